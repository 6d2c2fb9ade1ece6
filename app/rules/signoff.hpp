#pragma once
// What a sign-off does to a task and to the aircraft's matching inspections. The functions change
// the records passed in and store nothing; the caller writes the new clocks into the aircraft
// first, then applies the sign-off, then stores the changed records in its unit of work.
// Pure and thread-safe.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/records.hpp"
#include "app/rules/calendar.hpp"

namespace hangrix::rules {

// Work done on `date`, at `hours` and `landings` when given. The values are used as they are,
// whatever the item's time source.
struct Signoff {
    Date date;
    std::optional<double> hours = std::nullopt;
    std::optional<std::int64_t> landings = std::nullopt;
};

// `value` rounded to one decimal: the exact binary value to the nearest tenth, exact halves to
// the even tenth (as printf("%.1f") does). Never throws.
double round_tenth(double value);

// Applies a sign-off to a task: last-done values, next due date / hours / landings, remaining
// values against `aircraft` (the task's own aircraft, nullptr when it does not exist) through the
// task's time source, and the stored `is_overdue` on `today`.
// Throws RuleError when a stored date is not a date, the next due date leaves the years 1 to
// 9999 or a landings sum overflows; std::invalid_argument when `aircraft` is not the task's.
// On a throw the task may be partly changed: the caller must not store it.
void _apply_signoff_to_task(models::ImportedTask& task, const Signoff& signoff,
                            const models::Aircraft* aircraft, Date today);

// True when an inspection of type `inspection_type` is completed by work of type `event_type`:
// compared in lower case, either text contains the other, or the inspection type contains a word
// of the event type longer than three characters. Never throws.
bool inspection_matches_event(std::string_view inspection_type, std::string_view event_type);

// inspection_matches_event for one event type against many inspection types: the event type is
// lower-cased and split into its words once.
class EventTypeMatcher {
  public:
    explicit EventTypeMatcher(std::string_view event_type);
    bool matches(std::string_view inspection_type) const;

  private:
    std::string event_;
    std::vector<std::string> keywords_;  // distinct words longer than three characters
};

// Applies a sign-off to every inspection of `inspections` (all inspections of the aircraft, in
// the order they were stored) that matches `event_type`: last-completed values, next due points
// and the stored `status` against `aircraft` (nullptr when it does not exist) on `today`.
// Answers the positions of the changed inspections; the others are untouched.
// Throws RuleError as _apply_signoff_to_task does; the caller must then store none of them.
std::vector<std::size_t> _apply_signoff_to_inspection(std::vector<models::Inspection>& inspections,
                                                      const models::Aircraft* aircraft,
                                                      std::string_view event_type,
                                                      const Signoff& signoff, Date today);

}  // namespace hangrix::rules
