#pragma once
// The pieces of the report downloads that are not PDF: attachment headers, the CSV status report
// and the due-list window values read from the query string.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/records.hpp"

namespace hangrix::routes::report_formats {

// `attachment; filename="<name>"`. A name holding a double quote, a backslash, a control
// character or anything outside ASCII gets an ASCII fallback with each of those characters
// replaced by "_", followed by `filename*=UTF-8''` and the percent-encoded name, so the header
// can be neither split nor spoofed. Bytes that are not UTF-8 count as U+FFFD.
std::string content_disposition(std::string_view file_name);

// A task number as it stands in a file name: "/" becomes "-", a space "_".
std::string task_no_for_file_name(std::string task_no);

// The CSV status report: header rows, one row per maintenance item, then the parts inventory when
// there are parts. `tasks` are all of the aircraft's tasks in report order; `now` gives the
// "Generated" row (UTC) and `today` the UTC date of the overdue test.
// Throws rules::RuleError when a stored due date is no date.
std::string status_report_csv(const models::Aircraft& aircraft,
                              const std::vector<models::ImportedTask>& tasks,
                              std::chrono::system_clock::time_point now,
                              std::chrono::year_month_day today);

// One CSV field, quoted only when it holds a comma, a double quote or a line break.
std::string csv_field(std::string_view text);
// The shortest decimal text that reads back as the same double, never in exponent form, always
// with a decimal point: 125 → "125.0", 0.1 → "0.1".
std::string csv_decimal(double value);

// The due-list windows. Absent or empty: no window. `hrs` must otherwise be a decimal number and
// `ldg` a whole number (optional sign); anything else is refused with 400.
std::optional<double> hours_window(const std::optional<std::string>& value);
std::optional<std::int64_t> landings_window(const std::optional<std::string>& value);

}  // namespace hangrix::routes::report_formats
