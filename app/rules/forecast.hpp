#pragma once
// Utilisation from an aircraft's clock readings and the projected due dates of its tasks and
// inspections, each with a sentence that explains it. Pure and thread-safe; "today" is a
// parameter.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models/records.hpp"
#include "app/rules/calendar.hpp"
#include "app/rules/status.hpp"

namespace hangrix::rules {

// Days of readings the measured rate looks back over.
inline constexpr std::int64_t UTILISATION_WINDOW_DAYS = 90;
// The readings must span at least this many days: two readings of one week tell little.
inline constexpr std::int64_t UTILISATION_MIN_SPAN_DAYS = 7;

// One reading of one clock.
struct ClockPoint {
    Date date;
    double value;
};

enum class RateBasis { None, Measured, Planned };

struct Rate {
    RateBasis basis = RateBasis::None;
    double per_day = 0;         // rounded to two decimals: the figure the explanations show
    std::int64_t readings = 0;  // readings the measured rate used
    std::optional<Date> first, last;
    std::optional<double> last_value;  // the value of the newest reading used
};

// The measured rate of one clock: the least-squares slope of value over day through the readings
// of the last UTILISATION_WINDOW_DAYS days up to `today` (oldest first, as stored). A reading
// lower than the one before it is a stray entry when a later reading climbs back above that one
// (it alone is left out), else a meter change: the series starts afresh from it, since the
// readings before it belong to another count. Fewer than two readings, or readings less than
// UTILISATION_MIN_SPAN_DAYS apart, give no rate (basis None). Never throws.
Rate measured_rate(const std::vector<ClockPoint>& points, Date today);

// A planned rate (set, non-negative) wins over the measured one.
Rate with_plan(const Rate& measured, std::optional<double> planned_per_day);

// One clock of an item's time source: its current value and how fast it moves.
struct ClockState {
    std::optional<double> current;
    Rate rate;
    std::string name;  // "" for the airframe, "engine 1", "the APU"
};

enum class Driver { Calendar, Hours, Landings };
// Whether the projection writes its explanation (No: the dates alone, for long lists that keep
// only the items of a window).
enum class Explain { Yes, No };
std::string_view driver_word(Driver driver);  // "calendar", "hours", "landings"

struct Projection {
    std::optional<Date> projected_date;  // absent: no driver gives a date
    Driver driver = Driver::Calendar;
    std::int64_t days_remaining = 0;
    std::optional<Date> tolerance_until;  // the last day the tolerance allows
    std::optional<double> tolerance_until_hours;
    std::optional<Date> calendar_date;  // each driver's own date, where it has one
    std::optional<Date> hours_date;
    std::optional<Date> landings_date;
    std::string explanation;
};

// Task drivers as the overdue test counts them: the calendar with a month or year interval and
// a due date, hours with an hours interval and due hours, landings with a landings interval and
// due landings. Hours and landings read the task's time source (`hours`, `cycles`).
// Throws RuleError when a stored date of the task is not a date.
Projection project_task(const models::ImportedTask& task, const ClockState& hours,
                        const ClockState& cycles, Date today, Explain explain = Explain::Yes);

// Inspection drivers as inspection_status counts them, tolerances included; a one-time
// inspection (a due date and no interval) is driven by its date.
// Throws RuleError when a stored date of the inspection is not a date.
Projection project_inspection(const models::Inspection& inspection, const ClockState& hours,
                              const ClockState& cycles, Date today, Explain explain = Explain::Yes);

// A component's limits as rules::component_life left them: each limit's date, and the hours and
// cycles left on the clocks of its time source.
struct ComponentLimit {
    std::string name;  // "life limit", "overhaul limit"
    std::optional<Date> date;
    std::optional<double> hours_left;
    std::optional<std::int64_t> cycles_left;
};
// The earliest point any limit is reached. Never throws for dates of the years 1 to 9999.
Projection project_component(const std::vector<ComponentLimit>& limits, const ClockState& hours,
                             const ClockState& cycles, Date today, Explain explain = Explain::Yes);

// "4,400.0" and "12,500": the forms the explanations use.
std::string format_hours(double hours);
std::string format_count(double count);

}  // namespace hangrix::rules
