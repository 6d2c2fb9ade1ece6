#include "importers/text.hpp"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace hangrix::importers::text {
namespace {

struct Decoded {
    char32_t cp;
    std::size_t len;
};

constexpr char32_t REPLACEMENT = 0xFFFD;

// One code point at s[i]; an ill-formed sequence gives U+FFFD over its maximal valid prefix.
Decoded decode_at(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) {
        return {b, 1};
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        if (b == 0xE0)
            lo = 0xA0;
        if (b == 0xED)
            hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xF0)
            lo = 0x90;
        if (b == 0xF4)
            hi = 0x8F;
    } else {
        return {REPLACEMENT, 1};
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) {
            return {REPLACEMENT, k};
        }
        unsigned char c = byte(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (c < l || c > h) {
            return {REPLACEMENT, k};
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, need + 1};
}

// The code point that ends at s[end) (end > 0), for trimming from the right.
Decoded decode_before(std::string_view s, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
        --start;
    }
    Decoded d = decode_at(s, start);
    if (start + d.len != end) {
        return {REPLACEMENT, 1};
    }
    return d;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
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
    while (k < 100 && cp - k > 0 && is_decimal_digit(cp - k - 1)) {
        ++k;
    }
    return k % 10;
}

template <typename Map>
std::string map_case(std::string_view s, Map map) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto [cp, len] = decode_at(s, i);
        append_utf8(out, static_cast<char32_t>(map(static_cast<utf8proc_int32_t>(cp))));
        i += len;
    }
    return out;
}

// The text with Unicode digits turned into ASCII ones; none when another non-ASCII character
// is left (such text is not a number anyway).
std::optional<std::string> ascii_digits(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto [cp, len] = decode_at(s, i);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (is_decimal_digit(cp)) {
            out.push_back(static_cast<char>('0' + digit_value(cp)));
        } else {
            return std::nullopt;
        }
        i += len;
    }
    return out;
}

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
            ++i;
        } else {
            break;
        }
    }
    return i;
}

}  // namespace

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view strip(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto d = decode_at(s, begin);
        if (!is_space(d.cp))
            break;
        begin += d.len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        auto d = decode_before(s, end);
        if (!is_space(d.cp))
            break;
        end -= d.len;
    }
    return s.substr(begin, end - begin);
}

std::vector<std::string_view> split(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0, word = std::string_view::npos;
    while (i < s.size()) {
        auto d = decode_at(s, i);
        if (is_space(d.cp)) {
            if (word != std::string_view::npos) {
                words.push_back(s.substr(word, i - word));
                word = std::string_view::npos;
            }
        } else if (word == std::string_view::npos) {
            word = i;
        }
        i += d.len;
    }
    if (word != std::string_view::npos) {
        words.push_back(s.substr(word));
    }
    return words;
}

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
        auto d = decode_at(s, i);
        bool boundary = d.cp == '\n' || d.cp == '\r' || d.cp == 0x0B || d.cp == 0x0C ||
                        (d.cp >= 0x1C && d.cp <= 0x1E) || d.cp == 0x85 || d.cp == 0x2028 ||
                        d.cp == 0x2029;
        if (!boundary) {
            i += d.len;
            continue;
        }
        line = s.substr(start, i - start);
        i += d.len;
        if (d.cp == '\r' && i < s.size() && s[i] == '\n') {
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

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        auto d = decode_at(bytes, i);
        if (d.cp == REPLACEMENT && !(d.len == 3 && bytes.substr(i, 3) == "\xEF\xBF\xBD")) {
            append_utf8(out, REPLACEMENT);
        } else {
            out.append(bytes.substr(i, d.len));
        }
        i += d.len;
    }
    return out;
}

bool is_well_formed_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        auto d = decode_at(bytes, i);
        if (d.cp == REPLACEMENT && !(d.len == 3 && bytes.substr(i, 3) == "\xEF\xBF\xBD")) {
            return false;
        }
        i += d.len;
    }
    return true;
}

std::string to_lower(std::string_view s) {
    return map_case(s, utf8proc_tolower);
}
std::string to_upper(std::string_view s) {
    return map_case(s, utf8proc_toupper);
}

std::string remove_all(std::string_view s, std::string_view needle) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (true) {
        std::size_t hit = needle.empty() ? std::string_view::npos : s.find(needle, i);
        if (hit == std::string_view::npos) {
            out.append(s.substr(i));
            return out;
        }
        out.append(s.substr(i, hit - i));
        i = hit + needle.size();
    }
}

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

std::string keep_digits_and_points(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        auto d = decode_at(s, i);
        if (d.cp == '.' || is_decimal_digit(d.cp)) {
            out.append(s.substr(i, d.len));
        }
        i += d.len;
    }
    return out;
}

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
        if (clean.size() == exp_start) {
            return std::nullopt;
        }
    }
    if (i != s.size()) {
        return std::nullopt;
    }
    const char* first = clean.data();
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
    std::string sign_and_digits = negative ? "-" : "";
    std::size_t end = scan_digits(*ascii, i, sign_and_digits);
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
    double t = std::trunc(value);
    // 2^63 is exactly representable; anything from there on does not fit.
    if (!std::isfinite(t) || t >= 9223372036854775808.0 || t < -9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(t);
}

namespace {

constexpr std::string_view MONTHS[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int y, int m) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : DAYS[m - 1];
}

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
        char c0 = i_ < s_.size() ? s_[i_] : '\0';
        char c1 = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
        if (ascii_digit(c0) && ascii_digit(c1)) {
            int v = (c0 - '0') * 10 + (c1 - '0');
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

std::optional<std::string> parse_date(std::string_view s, DateFormat format) {
    Cursor c(s);
    std::optional<int> y, m, d;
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
    if (!y || !m || !d || !c.done() || *y < 1 || *d > days_in_month(*y, *m)) {
        return std::nullopt;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", *y, *m, *d);
    return std::string(buf);
}

}  // namespace hangrix::importers::text
