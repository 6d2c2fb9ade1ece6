/*
 * Converts between time points, calendar fields and text. The conversions from a time point go
 * through broken(), which splits it into whole seconds and microseconds and picks UTC or the local
 * zone; civil() and the formatters then work on that split. Date parsing and date formatting are
 * independent of it and use no time zone.
 */
#include "base/time.hpp"

#include <time.h>

#include <cstdio>
#include <ctime>

namespace hangrix::base {
namespace {

using namespace std::chrono;

struct Broken {
    std::tm tm{};
    std::int64_t micros = 0;
};

// Uses the reentrant _r functions, which fill the caller's struct instead of a shared static one,
// so threads can convert at the same time.
Broken broken(TimePoint t, bool local) {
    // Rounds down, not toward zero, so the microseconds stay non-negative before 1970: a quarter
    // second before the epoch becomes second -1 with 750,000 microseconds.
    const auto secs = floor<seconds>(t);
    Broken b;
    const std::time_t tt = system_clock::to_time_t(secs);
    if (local)
        localtime_r(&tt, &b.tm);
    else
        gmtime_r(&tt, &b.tm);
    b.micros = duration_cast<microseconds>(t - secs).count();
    return b;
}

// std::tm counts years from 1900 and months from 0, so both are shifted here.
CivilTime civil(const Broken& b) {
    return {b.tm.tm_year + 1900,
            static_cast<unsigned>(b.tm.tm_mon + 1),
            static_cast<unsigned>(b.tm.tm_mday),
            b.tm.tm_hour,
            b.tm.tm_min,
            b.tm.tm_sec,
            b.micros};
}

std::string format(const std::tm& tm, const char* pattern) {
    char buf[128];
    // strftime returns 0 when the text and its terminator do not fit in the buffer, and the result
    // is then an empty string.
    const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<year_month_day> parse_strict_date(std::string_view t) {
    // Read without allocating: every stored date of a task list passes through here.
    if (t.size() < 8 || t.size() > 10)
        return std::nullopt;
    int y = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (!digit(t[i]))
            return std::nullopt;
        y = y * 10 + (t[i] - '0');
    }
    if (t[4] != '-')
        return std::nullopt;
    std::size_t p = 5;
    // Takes at most two digits and fails on none. A third digit stays unread and fails the
    // separator or end test that follows, as in "2024-123".
    auto number = [&](unsigned& out) {
        const std::size_t start = p;
        out = 0;
        while (p < t.size() && digit(t[p]) && p - start < 2)
            out = out * 10 + static_cast<unsigned>(t[p++] - '0');
        return p != start;
    };
    unsigned m = 0, d = 0;
    if (!number(m) || p >= t.size() || t[p] != '-')
        return std::nullopt;
    ++p;
    if (!number(d) || p != t.size())
        return std::nullopt;
    // ok() rejects dates such as 30 February, but it accepts year 0, so that is tested separately.
    const year_month_day ymd{year{y}, month{m}, day{d}};
    if (!ymd.ok() || y < 1)
        return std::nullopt;
    return ymd;
}

std::string format_date(year_month_day date) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int{date.year()}, unsigned{date.month()},
                  unsigned{date.day()});
    return buf;
}

year_month_day CivilTime::date() const {
    return year_month_day{std::chrono::year{year}, std::chrono::month{month},
                          std::chrono::day{day}};
}

CivilTime utc_time(TimePoint t) {
    return civil(broken(t, false));
}

CivilTime local_time(TimePoint t) {
    return civil(broken(t, true));
}

std::string utc_stamp(TimePoint t) {
    const CivilTime c = utc_time(t);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d.%06lld", c.year, c.month, c.day,
                  c.hour, c.minute, c.second, static_cast<long long>(c.micros));
    return buf;
}

std::string format_utc(TimePoint t, const char* pattern) {
    return format(broken(t, false).tm, pattern);
}

std::string format_local(TimePoint t, const char* pattern) {
    return format(broken(t, true).tm, pattern);
}

}  // namespace hangrix::base
