#pragma once
// Calendar helpers of the maintenance rules: stored date text, UTC today, month arithmetic.
// All functions are pure and thread-safe.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/models/records.hpp"
#include "app/rules/error.hpp"

namespace hangrix::rules {

using Date = std::chrono::year_month_day;

// Date text of the strict form "YYYY-M(M)-D(D)" (a real calendar date); nullopt otherwise.
// Never throws.
std::optional<Date> parse_date(std::string_view text);

// A stored DATE column: null or empty gives nullopt.
// Throws RuleError naming `column` when the text is not a date.
std::optional<Date> stored_date(const models::Text& value, std::string_view column);

// "YYYY-MM-DD". Never throws for dates of the years 1 to 9999.
std::string format_date(Date date);

// The current date in UTC.
Date utc_today();

// The month n calendar months after `from` (n may be negative; crosses year ends).
// Throws RuleError when the result leaves the years 1 to 9999.
std::chrono::year_month add_months(std::chrono::year_month from, std::int64_t n);

// The last day of a month: its 28th, 29th, 30th or 31st by the Gregorian calendar.
// Never throws.
Date last_day_of_month(std::chrono::year_month month);

// `date` moved by a whole number of days. Throws RuleError when the result leaves the years
// 1 to 9999.
Date add_days(Date date, std::int64_t days);

// Whole days from `from` to `to` (negative when `to` is earlier). Never throws.
std::int64_t days_between(Date from, Date to);

}  // namespace hangrix::rules
