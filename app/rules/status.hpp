#pragma once
// Time sources (which aircraft clock drives an item) and the due status of inspections.
// All functions are pure and thread-safe.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/records.hpp"
#include "app/rules/calendar.hpp"

namespace hangrix::rules {

enum class TimeSource { Airframe, Eng1, Eng2, Eng3, Eng4, Apu };

// The time source name in lower case; null or empty gives "airframe". Unknown names are kept
// (lower-cased): they read the airframe's clocks. Never throws.
std::string normalise_time_source(const models::Text& time_source);

// True for "airframe", "eng1" … "eng4" and "apu" (any case), and for null or empty. Never throws.
bool is_known_time_source(const models::Text& time_source);

// The clock a time source reads: compared in lower case; null, empty or unknown is the airframe.
// Never throws.
TimeSource time_source_of(const models::Text& time_source);

// The time source as answers show it: the stored text, or "airframe" when null or empty.
// Never throws.
std::string time_source_for_view(const models::Text& time_source);

// Current hours / landings (or cycles) of `aircraft` for a time source; nullopt when the clock is
// null or the aircraft is absent (nullptr). Never throws.
std::optional<double> get_time_source_hrs(const models::Aircraft* aircraft,
                                          const models::Text& time_source);
std::optional<std::int64_t> get_time_source_cycles(const models::Aircraft* aircraft,
                                                   const models::Text& time_source);

// Due status in rising urgency.
enum class DueStatus { Current = 0, DueSoon = 1, Overdue = 2 };

// "current", "due_soon" or "overdue". Never throws.
std::string_view status_word(DueStatus status);

// The more urgent of two statuses. Never throws.
inline DueStatus worst(DueStatus a, DueStatus b) {
    return a > b ? a : b;
}

// Days, hours and landings before a driver warns.
inline constexpr std::int64_t WARN_DAYS = 30;
inline constexpr double WARN_HOURS = 25;
inline constexpr std::int64_t WARN_LANDINGS = 50;

// The due status of an inspection against its own aircraft (nullptr when that aircraft does not
// exist: only the calendar rules apply) through the inspection's time source, on `today`.
// Changes nothing; callers store status_word(...) in `status` where they must.
// Throws RuleError when the stored `due_date` is not a date.
DueStatus inspection_status(const models::Inspection& inspection, const models::Aircraft* aircraft,
                            Date today);

}  // namespace hangrix::rules
