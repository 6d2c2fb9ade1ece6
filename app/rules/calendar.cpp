/*
 * Reads, prints and moves calendar dates with std::chrono types. Both kinds of move limit the step
 * first, then calculate, then check the resulting year, and throw RuleError if either test fails.
 */
#include "app/rules/calendar.hpp"

#include <cstdio>
#include <string>

#include "app/models/record_json.hpp"

namespace hangrix::rules {
namespace {

using namespace std::chrono;

constexpr int MIN_YEAR = 1;
constexpr int MAX_YEAR = 9999;
// Wider than any move between the years 1 and 9999, small enough never to overflow.
constexpr std::int64_t MAX_DAYS = 4'000'000;
// January of year 1 to December 9999 is 119,987 months, so this limit turns away no move that
// could stay in range.
constexpr std::int64_t MAX_MONTHS = 130'000;

bool in_range(year y) {
    return int{y} >= MIN_YEAR && int{y} <= MAX_YEAR;
}

}  // namespace

std::optional<Date> parse_date(std::string_view text) {
    return models::strict_date(text);
}

std::optional<Date> stored_date(const models::Text& value, std::string_view column) {
    if (!value || value->empty())
        return std::nullopt;
    if (auto d = parse_date(*value))
        return d;
    throw RuleError(std::string(column) + " is not a date: " + *value);
}

std::string format_date(Date date) {
    char buf[32];
    // Zero padding keeps the text sortable by date: year 987 prints as 0987.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int{date.year()}, unsigned{date.month()},
                  unsigned{date.day()});
    return buf;
}

Date utc_today() {
    return Date{floor<days>(system_clock::now())};
}

year_month add_months(year_month from, std::int64_t n) {
    // Tested before the addition, because chrono's year has a small range and a huge step could
    // wrap to a plausible one.
    if (n > MAX_MONTHS || n < -MAX_MONTHS)
        throw RuleError("month interval out of range");
    year_month to = from + months{n};
    if (!in_range(to.year()))
        throw RuleError("date out of range");
    return to;
}

Date last_day_of_month(year_month ym) {
    return Date{year_month_day_last{ym.year(), month_day_last{ym.month()}}};
}

Date add_days(Date date, std::int64_t n) {
    if (n > MAX_DAYS || n < -MAX_DAYS)
        throw RuleError("day interval out of range");
    // Counting through sys_days handles month ends and leap days: 2024-02-28 plus 2 gives
    // 2024-03-01.
    Date to{sys_days{date} + days{n}};
    if (!in_range(to.year()))
        throw RuleError("date out of range");
    return to;
}

std::int64_t days_between(Date from, Date to) {
    return (sys_days{to} - sys_days{from}).count();
}

}  // namespace hangrix::rules
