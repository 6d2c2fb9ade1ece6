#pragma once
// Calendar dates and clock stamps in the text forms the store, the reports and the backups use.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hangrix::base {

using TimePoint = std::chrono::system_clock::time_point;

// "YYYY-M-D" with a four-digit year from 1, a one- or two-digit month and day, nothing before
// or after, naming a real calendar date.
std::optional<std::chrono::year_month_day> parse_strict_date(std::string_view text);

// "YYYY-MM-DD".
std::string format_date(std::chrono::year_month_day date);

// The broken-down clock time of a time point, in UTC or in the local zone.
struct CivilTime {
    int year;
    unsigned month;  // 1-12
    unsigned day;    // 1-31
    int hour;
    int minute;
    int second;
    std::int64_t micros;  // 0-999999

    std::chrono::year_month_day date() const;
};
CivilTime utc_time(TimePoint t);
CivilTime local_time(TimePoint t);

// "YYYY-MM-DD HH:MM:SS.ffffff" in UTC, as the store writes its time stamps.
std::string utc_stamp(TimePoint t);

// strftime of `t` in UTC or in local time (whole seconds).
std::string format_utc(TimePoint t, const char* format);
std::string format_local(TimePoint t, const char* format);

}  // namespace hangrix::base
