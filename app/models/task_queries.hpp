#pragma once
// Queries of the task endpoints: an aircraft's task list, one task's sign-offs, deletion with
// its links, and the records a sign-off touches.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models/records.hpp"

namespace hangrix::models {
class Database;

// Kind filter of the task list, tested on stored values.
enum class KindFilter { None, Ad, Sb, Task };

struct TaskListFilter {
    bool parts = false;           // is_part true instead of false
    std::string section;          // prefix (LIKE pattern, ASCII case-insensitive); empty: no filter
    bool stored_overdue = false;  // only tasks whose stored is_overdue flag is true
    KindFilter kind = KindFilter::None;
};

// The aircraft's tasks (or parts) passing the filter, ordered by ata_section then task_no in the
// store's text order (absent first, then byte order).
std::vector<ImportedTask> list_aircraft_tasks(Database& db, std::int64_t aircraft_id,
                                              const TaskListFilter& filter);

// Distinct non-empty sections of the aircraft's tasks (or parts), ascending.
std::vector<std::string> task_sections(Database& db, std::int64_t aircraft_id, bool parts);

// Sign-offs of a task, newest sign-off date first.
std::vector<TaskSignoff> task_signoffs(Database& db, std::int64_t task_id);

// Removes the task, its sign-offs and every link in which it is parent or child.
void delete_task_with_links(Database& db, std::int64_t task_id);

// Inspections of an aircraft in the order they were stored.
std::vector<Inspection> aircraft_inspections(Database& db, std::int64_t aircraft_id);

}  // namespace hangrix::models
