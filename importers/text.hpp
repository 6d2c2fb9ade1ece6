#pragma once
// Text helpers shared by the importers. They follow the conventions of the reports' own
// tooling: white space and digits are Unicode-aware, numbers read like a decimal literal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hangrix::importers::text {

// Unicode white space (tabs, line breaks, no-break and ideographic spaces...).
bool is_space(char32_t c);

// The text without white space at either end.
std::string_view strip(std::string_view s);

// The words of s, split at runs of white space; none for blank text.
std::vector<std::string_view> split(std::string_view s);

// The lines of s, split at every line boundary: LF, CR, CR LF, VT, FF, FS, GS, RS, NEL,
// U+2028 and U+2029. The boundaries are not kept; a final boundary ends the last line.
std::vector<std::string_view> split_lines(std::string_view s);

// The same one line at a time: the line that starts at `pos`, with `pos` moved past its
// boundary; false once the text is used up.
bool next_line(std::string_view s, std::size_t& pos, std::string_view& line);

// Unicode case mapping; each ill-formed sequence becomes U+FFFD.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// s with every occurrence of `needle` removed.
std::string remove_all(std::string_view s, std::string_view needle);
// s without any of the characters in `chars` (ASCII only).
std::string remove_chars(std::string_view s, std::string_view chars);
// s with every character that is neither a decimal digit nor "." removed.
std::string keep_digits_and_points(std::string_view s);

// A decimal number: optional sign, digits with an optional fraction and exponent, single
// underscores between digits, surrounding white space, any Unicode decimal digits. Infinite
// and not-a-number values are refused, since no report figure is one.
std::optional<double> parse_number(std::string_view s);

// A whole number written with digits only (after trimming, optional sign); none when it does
// not fit 64 bits.
std::optional<std::int64_t> parse_whole(std::string_view s);

// The number truncated toward zero; none when it does not fit 64 bits.
std::optional<std::int64_t> truncate_whole(double value);

enum class DateFormat {
    YearMonthDay,      // 2023-04-01
    MonthDayYear,      // 4/1/2023
    DayMonthNameYear,  // 01-Apr-2023 (month name in any letter case)
};

// The whole text read in one date format, as "YYYY-MM-DD"; none when it is not a real date.
std::optional<std::string> parse_date(std::string_view s, DateFormat format);

}  // namespace hangrix::importers::text
