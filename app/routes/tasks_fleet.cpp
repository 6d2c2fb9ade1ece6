/*
 * Sorts one task into overdue, due soon or current. The overdue test goes first and ends the
 * matter; after that any one of the three windows is enough for due soon, tried in the order date,
 * hours, landings.
 */
#include "app/routes/tasks_fleet.hpp"

#include "app/routes/tasks_common.hpp"
#include "app/rules/calendar.hpp"
#include "app/rules/tasks.hpp"

namespace hangrix::routes {

FleetStatus fleet_status(const models::ImportedTask& task, const models::Aircraft* aircraft,
                         rules::Date today, const DueSoonWindows& windows) {
    const auto hours = rules::get_time_source_hrs(aircraft, task.time_source);
    const auto cycles = rules::get_time_source_cycles(aircraft, task.time_source);
    FleetStatus s;
    s.overdue = rules::is_task_overdue(task, today, hours, cycles);
    if (s.overdue) {
        s.status = rules::DueStatus::Overdue;
        return s;
    }
    bool soon = false;
    // A date already past counts too: the task was not found overdue (no calendar interval).
    if (const auto due = rules::stored_date(task.due_date_est, "due_date_est"))
        soon = rules::days_between(today, *due) <= windows.days;
    // Both ends matter: with a window of 50, 50 hours left is soon, 50.1 is not, and zero or less
    // does not count here.
    if (!soon && hours && *hours != 0 && task.remaining_hrs)
        soon = *task.remaining_hrs > 0 && *task.remaining_hrs <= windows.hours;
    if (!soon && cycles && *cycles != 0 && task.remaining_ldg)
        soon = *task.remaining_ldg > 0 && *task.remaining_ldg <= windows.landings;
    if (soon)
        s.status = rules::DueStatus::DueSoon;
    return s;
}

}  // namespace hangrix::routes
