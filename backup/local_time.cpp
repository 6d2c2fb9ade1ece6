/*
 * Maps time points and stored local stamps onto one scale of microseconds that knows no time zone,
 * so that the two can be compared by plain subtraction. Time points go through base::local_time
 * first; texts are checked field by field. Both then meet in the same calendar arithmetic.
 */
#include "backup/local_time.hpp"

#include <charconv>

#include <fmt/format.h>

#include "base/time.hpp"

namespace hangrix::backup::detail {

namespace {

// Treats the fields as if they were UTC: 1970-01-02 01:00 is 90,000 seconds, so 90,000,000,000.
// Widening `h` first keeps the multiplication out of 32 bits.
std::int64_t naive(int y, unsigned mo, unsigned d, int h, int mi, int s, std::int64_t us) {
    using namespace std::chrono;
    const sys_days day = year_month_day{year{y}, month{mo}, std::chrono::day{d}};
    return duration_cast<microseconds>(day.time_since_epoch()).count() +
           ((static_cast<std::int64_t>(h) * 60 + mi) * 60 + s) * 1'000'000 + us;
}

// The digit check comes first because from_chars would accept a minus sign; a number too large for
// int gives false.
bool read_int(std::string_view s, int& out) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc{};
}

}  // namespace

std::string iso_local(TimePoint t) {
    const auto micros = base::local_time(t).micros;
    std::string s = base::format_local(t, "%Y-%m-%dT%H:%M:%S");
    if (micros != 0)
        s += fmt::format(".{:06d}", micros);
    return s;
}

// When clocks are set back, two different instants get the same value, so differences across a
// clock change are not elapsed time.
std::int64_t local_naive_micros(TimePoint t) {
    const auto p = base::local_time(t);
    return naive(p.year, p.month, p.day, p.hour, p.minute, p.second, p.micros);
}

std::optional<std::int64_t> parse_iso_local_naive(std::string_view s) {
    // YYYY-MM-DD?HH:MM is the shortest accepted form.
    if (s.size() < 16 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') ||
        s[13] != ':')
        return std::nullopt;
    int y, mo, d, h, mi, sec = 0;
    std::int64_t us = 0;
    if (!read_int(s.substr(0, 4), y) || !read_int(s.substr(5, 2), mo) ||
        !read_int(s.substr(8, 2), d) || !read_int(s.substr(11, 2), h) ||
        !read_int(s.substr(14, 2), mi))
        return std::nullopt;
    std::string_view rest = s.substr(16);
    if (!rest.empty()) {
        if (rest.size() < 3 || rest[0] != ':' || !read_int(rest.substr(1, 2), sec))
            return std::nullopt;
        rest.remove_prefix(3);
        if (!rest.empty()) {
            // The dot must be followed by one to six digits, which is two to seven characters.
            if (rest[0] != '.' || rest.size() < 2 || rest.size() > 7)
                return std::nullopt;
            std::string digits(rest.substr(1));
            int frac;
            if (!read_int(digits, frac))
                return std::nullopt;
            // Padding on the right makes the digits a count of microseconds: ".5" turns into
            // "500000". The digits were checked before, so the second read cannot fail.
            digits.resize(6, '0');
            int micro;
            read_int(digits, micro);
            us = micro;
        }
    }
    using namespace std::chrono;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                             day{static_cast<unsigned>(d)}};
    // ok() refuses dates such as February 30; hour 24 and a leap second's 60 are refused as well.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 59)
        return std::nullopt;
    return naive(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), h, mi, sec, us);
}

}  // namespace hangrix::backup::detail
