/*
 * Text helpers for the importers: trimming and splitting by Unicode blanks, removing characters,
 * and strict reading of numbers and dates. The number readers trim the text, turn Unicode digits
 * into ASCII, copy the accepted characters into a clean buffer and convert that. Dates are read by
 * a small cursor that moves over the text part by part. Text that does not fit completely gives an
 * empty optional, not a partial value or an exception. Functions that return string views point
 * into the caller's text, which must outlive them.
 */
#include "importers/text.hpp"

#include "base/text.hpp"
#include "base/time.hpp"

#include <utf8proc.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

namespace hangrix::importers::text {
namespace {

// The code point that ends at s[end) (end > 0), for trimming from the right.
base::Utf8Step decode_before(std::string_view s, std::size_t end) {
    // Steps back over at most three continuation bytes (those of the form 10xxxxxx) to where a
    // character of up to four bytes could start, then decodes forwards from there.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
        --start;
    }
    base::Utf8Step d = base::decode_utf8(s, start);
    // The decoded character must end exactly at `end`. If it does not, as with a stray
    // continuation byte after "a", the last byte alone is reported as ill-formed, and trimming
    // stops there because that is not a blank.
    if (start + d.length != end) {
        return {base::REPLACEMENT_CHARACTER, 1, false};
    }
    return d;
}

bool is_decimal_digit(char32_t cp) {
    return utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ND;
}

// Unicode keeps every set of decimal digits contiguous and starting at zero, so the value is
// the position within the run of digits modulo ten.
int digit_value(char32_t cp) {
    if (cp >= '0' && cp <= '9') {
        return static_cast<int>(cp - '0');
    }
    int k = 0;
    // Counts the digits directly before this one. U+0665 has five before it, so it is 5; U+1D7D8
    // lies ten places into a run of several digit sets, so it is 0. The limit of 100 bounds the
    // walk, and the test on `cp - k` prevents going below zero.
    while (k < 100 && cp - k > 0 && is_decimal_digit(cp - k - 1)) {
        ++k;
    }
    return k % 10;
}

// The text with Unicode digits turned into ASCII ones; none when another non-ASCII character
// is left (such text is not a number anyway).
std::optional<std::string> ascii_digits(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const base::Utf8Step d = base::decode_utf8(s, i);
        if (d.code_point < 0x80) {
            out.push_back(static_cast<char>(d.code_point));
        } else if (is_decimal_digit(d.code_point)) {
            out.push_back(static_cast<char>('0' + digit_value(d.code_point)));
        } else {
            return std::nullopt;
        }
        i += d.length;
    }
    return out;
}

// Accepts any char value, including negative ones from UTF-8 bytes, which std::isdigit does not
// allow. It also ignores the locale.
bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Digits with single underscores between them, from s[i]; returns the end, copying the digits.
std::size_t scan_digits(const std::string& s, std::size_t i, std::string& out) {
    std::size_t start = i;
    while (i < s.size()) {
        if (ascii_digit(s[i])) {
            out.push_back(s[i]);
            ++i;
        } else if (s[i] == '_' && i > start && ascii_digit(s[i - 1]) && i + 1 < s.size() &&
                   ascii_digit(s[i + 1])) {
            // The underscore is passed over but not copied: "1_000" yields "1000". In "1__0" the
            // scan stops at the first underscore, and the caller then refuses the text because
            // some of it is unread.
            ++i;
        } else {
            break;
        }
    }
    return i;
}

}  // namespace

// Besides the usual blanks this covers the separators 0x1C to 0x1F, the next-line control and the
// no-break spaces. The zero-width space U+200B is not included.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Works by whole characters from both ends, so a multi-byte blank such as U+00A0 is removed
// completely. Text made up of blanks gives an empty view.
std::string_view strip(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto d = base::decode_utf8(s, begin);
        if (!is_space(d.code_point))
            break;
        begin += d.length;
    }
    std::size_t end = s.size();
    // Stopping at `begin` keeps the backward pass from going over what the forward pass already
    // removed.
    while (end > begin) {
        auto d = decode_before(s, end);
        if (!is_space(d.code_point))
            break;
        end -= d.length;
    }
    return s.substr(begin, end - begin);
}

std::vector<std::string_view> split(std::string_view s) {
    std::vector<std::string_view> words;
    // `word` is the start of the current word, or npos between words. Runs of blanks therefore
    // produce no empty words.
    std::size_t i = 0, word = std::string_view::npos;
    while (i < s.size()) {
        auto d = base::decode_utf8(s, i);
        if (is_space(d.code_point)) {
            if (word != std::string_view::npos) {
                words.push_back(s.substr(word, i - word));
                word = std::string_view::npos;
            }
        } else if (word == std::string_view::npos) {
            word = i;
        }
        i += d.length;
    }
    // A word that reaches the end of the text has no blank after it to close it.
    if (word != std::string_view::npos) {
        words.push_back(s.substr(word));
    }
    return words;
}

// `pos` is the caller's place in the text: start it at 0 and pass it back unchanged. Lines come
// without their terminator, and a final terminator adds no empty line, so "a\n\nb\n" gives "a", ""
// and "b".
bool next_line(std::string_view s, std::size_t& pos, std::string_view& line) {
    if (pos >= s.size()) {
        return false;
    }
    const std::size_t start = pos;
    std::size_t i = pos;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        // Every boundary is a control character below 0x20 or starts with 0xC2 (NEL) or 0xE2.
        if (b >= 0x20 && b < 0x80) {
            ++i;
            continue;
        }
        auto d = base::decode_utf8(s, i);
        bool boundary = d.code_point == '\n' || d.code_point == '\r' || d.code_point == 0x0B ||
                        d.code_point == 0x0C || (d.code_point >= 0x1C && d.code_point <= 0x1E) ||
                        d.code_point == 0x85 || d.code_point == 0x2028 || d.code_point == 0x2029;
        if (!boundary) {
            i += d.length;
            continue;
        }
        line = s.substr(start, i - start);
        i += d.length;
        // A carriage return followed by a line feed is one boundary; otherwise each such pair
        // would add an empty line.
        if (d.code_point == '\r' && i < s.size() && s[i] == '\n') {
            ++i;
        }
        pos = i;
        return true;
    }
    line = s.substr(start);
    pos = s.size();
    return true;
}

std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    for (std::string_view line; next_line(s, pos, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Importers replace ill-formed bytes before mapping, where the shared mapping keeps them: what
// they return goes into JSON, which takes only valid UTF-8.
std::string to_lower(std::string_view s) {
    return base::is_valid_utf8(s) ? base::unicode_lower(s)
                                  : base::unicode_lower(base::replace_invalid_utf8(s));
}
std::string to_upper(std::string_view s) {
    return base::is_valid_utf8(s) ? base::unicode_upper(s)
                                  : base::unicode_upper(base::replace_invalid_utf8(s));
}

std::string remove_all(std::string_view s, std::string_view needle) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (true) {
        // An empty needle would be found at every position without moving `i`, and the loop would
        // never end, so it counts as not found.
        std::size_t hit = needle.empty() ? std::string_view::npos : s.find(needle, i);
        if (hit == std::string_view::npos) {
            out.append(s.substr(i));
            return out;
        }
        out.append(s.substr(i, hit - i));
        // The search goes on after the match and does not look again at text joined by the
        // removal: taking "ab" out of "aabb" leaves "ab".
        i = hit + needle.size();
    }
}

// Compares single bytes, so `chars` should be ASCII. The bytes of a longer character could also
// occur inside other characters and damage them.
std::string remove_chars(std::string_view s, std::string_view chars) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (chars.find(c) == std::string_view::npos) {
            out.push_back(c);
        }
    }
    return out;
}

// Digits of other scripts are kept as they are, not converted. Signs and separators go, so
// "-1,234.5 h" becomes "1234.5".
std::string keep_digits_and_points(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        auto d = base::decode_utf8(s, i);
        if (d.code_point == '.' || is_decimal_digit(d.code_point)) {
            out.append(s.substr(i, d.length));
        }
        i += d.length;
    }
    return out;
}

// Accepts an optional sign, digits with single underscores, a point and an exponent. ".5" and "5."
// are numbers, but "." is not, and neither are "inf" and "nan". Thousands commas must be removed
// beforehand.
std::optional<double> parse_number(std::string_view raw) {
    auto ascii = ascii_digits(strip(raw));
    if (!ascii || ascii->empty()) {
        return std::nullopt;
    }
    const std::string& s = *ascii;
    std::string clean;
    std::size_t i = 0;
    if (s[i] == '+' || s[i] == '-') {
        clean.push_back(s[i++]);
    }
    // Measured after the sign, so that a sign alone does not count as having digits.
    std::size_t int_start = clean.size();
    i = scan_digits(s, i, clean);
    bool int_digits = clean.size() > int_start;
    bool frac_digits = false;
    if (i < s.size() && s[i] == '.') {
        clean.push_back('.');
        ++i;
        std::size_t frac_start = clean.size();
        if (i < s.size() && ascii_digit(s[i])) {
            i = scan_digits(s, i, clean);
        }
        frac_digits = clean.size() > frac_start;
    }
    if (!int_digits && !frac_digits) {
        return std::nullopt;
    }
    // std::from_chars reports too large and too small with the same error, so the sign of the
    // exponent is remembered to tell them apart: 1e-400 reads as zero, 1e400 gives none.
    bool negative_exponent = false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        clean.push_back('e');
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            negative_exponent = s[i] == '-';
            clean.push_back(s[i++]);
        }
        std::size_t exp_start = clean.size();
        if (i < s.size() && ascii_digit(s[i])) {
            i = scan_digits(s, i, clean);
        }
        // An exponent mark needs digits, so "1e" and "1e+" are refused.
        if (clean.size() == exp_start) {
            return std::nullopt;
        }
    }
    // Anything left over refuses the whole text, so "12 h" does not read as 12.
    if (i != s.size()) {
        return std::nullopt;
    }
    const char* first = clean.data();
    // std::from_chars takes a leading minus but not a plus.
    if (*first == '+') {
        ++first;
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(first, clean.data() + clean.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too small to represent reads as zero; too large is not a usable figure.
        if (!negative_exponent) {
            return std::nullopt;
        }
        return clean[0] == '-' ? -0.0 : 0.0;
    }
    if (ec != std::errc() || ptr != clean.data() + clean.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Reads a sign and digits, with no point or exponent, so "12.0" is refused. A value outside the
// signed 64-bit range gives none.
std::optional<std::int64_t> parse_whole(std::string_view raw) {
    auto ascii = ascii_digits(strip(raw));
    if (!ascii || ascii->empty()) {
        return std::nullopt;
    }
    std::string digits;
    std::size_t i = 0;
    bool negative = false;
    if ((*ascii)[0] == '+' || (*ascii)[0] == '-') {
        negative = (*ascii)[0] == '-';
        ++i;
    }
    // A minus goes into the buffer and a plus is left out, since std::from_chars would refuse it.
    std::string sign_and_digits = negative ? "-" : "";
    std::size_t end = scan_digits(*ascii, i, sign_and_digits);
    // A buffer holding no more than the sign means there were no digits, as with "-" or empty
    // brackets of input such as "+".
    if (end != ascii->size() || sign_and_digits.size() == (negative ? 1u : 0u)) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(sign_and_digits.data(),
                                     sign_and_digits.data() + sign_and_digits.size(), value);
    if (ec != std::errc()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> truncate_whole(double value) {
    // Cuts towards zero, so 2.7 gives 2 and -2.7 gives -2. NaN and infinity pass through
    // std::trunc and are caught by the test below.
    double t = std::trunc(value);
    // 2^63 is exactly representable; anything from there on does not fit.
    if (!std::isfinite(t) || t >= 9223372036854775808.0 || t < -9223372036854775808.0) {
        return std::nullopt;
    }
    // Converting a double that does not fit is undefined behaviour, so the range has to be tested
    // before this cast.
    return static_cast<std::int64_t>(t);
}

namespace {

// In calendar order and lower case: month_name() returns the index plus one and compares against
// lower-cased text.
constexpr std::string_view MONTHS[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};

// Reads a date from left to right. A reader that fails leaves the position where it was; one that
// succeeds moves past what it took.
class Cursor {
  public:
    explicit Cursor(std::string_view s) : s_(s) {}
    bool done() const { return i_ == s_.size(); }
    bool literal(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // Four digits.
    std::optional<int> year() {
        if (i_ + 4 > s_.size())
            return std::nullopt;
        int v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[i_ + k];
            if (!ascii_digit(c))
                return std::nullopt;
            v = v * 10 + (c - '0');
        }
        i_ += 4;
        return v;
    }
    // One or two digits from 1 to `max`, preferring two; a day may also be a blank and a digit.
    std::optional<int> small(int max, bool blank_pad) {
        // Past the end a zero character stands in, which matches neither a digit nor a blank, so
        // the tests below need no bounds checks.
        char c0 = i_ < s_.size() ? s_[i_] : '\0';
        char c1 = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
        if (ascii_digit(c0) && ascii_digit(c1)) {
            int v = (c0 - '0') * 10 + (c1 - '0');
            // Two digits out of range fall back to the first one: with a `max` of 12, "13" reads
            // as 1 and leaves the 3, which then fails the separator test in parse_date(). "00"
            // gives none.
            if (v >= 1 && v <= max) {
                i_ += 2;
                return v;
            }
        }
        if (blank_pad && c0 == ' ' && c1 >= '1' && c1 <= '9') {
            i_ += 2;
            return c1 - '0';
        }
        if (c0 >= '1' && c0 <= '9') {
            ++i_;
            return c0 - '0';
        }
        return std::nullopt;
    }
    std::optional<int> month_name() {
        if (i_ + 3 > s_.size())
            return std::nullopt;
        // Takes three bytes in any letter case. For "March" it reads "Mar", and the separator
        // expected next then refuses the "c".
        std::string name = to_lower(s_.substr(i_, 3));
        for (int m = 0; m < 12; ++m) {
            if (name == MONTHS[m]) {
                i_ += 3;
                return m + 1;
            }
        }
        return std::nullopt;
    }

  private:
    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

// Does not trim, so blanks around the date refuse it, apart from the blank that may pad a
// one-digit day, as in " 5-Mar-2024".
std::optional<std::string> parse_date(std::string_view s, DateFormat format) {
    Cursor c(s);
    std::optional<int> y, m, d;
    // Each chain stops at the first part that fails and leaves the later parts empty, so one test
    // after the switch covers every layout.
    switch (format) {
        case DateFormat::YearMonthDay:
            if ((y = c.year()) && c.literal('-') && (m = c.small(12, false)) && c.literal('-')) {
                d = c.small(31, true);
            }
            break;
        case DateFormat::MonthDayYear:
            if ((m = c.small(12, false)) && c.literal('/') && (d = c.small(31, true)) &&
                c.literal('/')) {
                y = c.year();
            }
            break;
        case DateFormat::DayMonthNameYear:
            if ((d = c.small(31, true)) && c.literal('-') && (m = c.month_name()) &&
                c.literal('-')) {
                y = c.year();
            }
            break;
    }
    // done() refuses trailing text such as a time of day. Year 0000 passes the four-digit reader
    // and is turned away here.
    if (!y || !m || !d || !c.done() || *y < 1) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{*y},
                                           std::chrono::month{static_cast<unsigned>(*m)},
                                           std::chrono::day{static_cast<unsigned>(*d)}};
    // The day reader allows up to 31 in any month; this applies month lengths and leap years.
    // 29-Feb-2024 is accepted, while 29-Feb-2023 is not.
    if (!date.ok()) {
        return std::nullopt;
    }
    return base::format_date(date);
}

}  // namespace hangrix::importers::text
