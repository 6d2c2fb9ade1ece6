#pragma once
// The fleet task list's own classification: overdue by the overdue test against the task's time
// source, due soon by calendar, hours and landings windows.
#include <cstdint>

#include "app/models/records.hpp"
#include "app/rules/calendar.hpp"
#include "app/rules/status.hpp"

namespace hangrix::routes {

struct DueSoonWindows {
    std::int64_t days = 30;
    double hours = 50;
    std::int64_t landings = 50;
};

struct FleetStatus {
    bool overdue = false;
    rules::DueStatus status = rules::DueStatus::Current;
};

// `aircraft` is the task's own aircraft, nullptr when it does not exist. The hours and landings
// windows read the stored remaining values, and only when the current clock is known and not
// zero. Throws rules::RuleError when the stored due date is not a date.
FleetStatus fleet_status(const models::ImportedTask& task, const models::Aircraft* aircraft,
                         rules::Date today, const DueSoonWindows& windows);

}  // namespace hangrix::routes
