#pragma once
// Task kind, the overdue test and the JSON view of a task. Pure and thread-safe.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/models/records.hpp"
#include "app/rules/calendar.hpp"

namespace hangrix::rules {

// "ad", "sb", "part" or "task"; a non-empty stored `task_type` wins unchanged. Never throws.
std::string get_task_type(const models::ImportedTask& task);

// The one authority on whether a task is overdue on `today`, against the given current hours and
// landings (absent: that driver cannot apply). Never reads the stored `is_overdue`.
// Throws RuleError when the stored `due_date_est` is not a date.
bool is_task_overdue(const models::ImportedTask& task, Date today,
                     std::optional<double> current_hours = std::nullopt,
                     std::optional<std::int64_t> current_landings = std::nullopt);

// The task view. `aircraft` is the task's own aircraft (nullptr when it does not exist), whose
// clocks of the task's time source drive `is_overdue`; `child_count` is the number of
// TaskRelationship records whose parent is this task.
// Throws RuleError when a stored date of the task is not a date.
nlohmann::json _task_to_dict(const models::ImportedTask& task, const models::Aircraft* aircraft,
                             std::int64_t child_count, Date today);

}  // namespace hangrix::rules
