#pragma once
// Queries of the task endpoints: an aircraft's task list, one task's sign-offs, deletion with
// its links, and the records a sign-off touches.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/records.hpp"

namespace hangrix::models {
class Database;

// Tasks selected with `tail_sql` ("WHERE ... ORDER BY ..."), reading only `columns` (all when
// empty; the others stay absent).
std::vector<ImportedTask> select_tasks(Database& db, const std::vector<std::string_view>& columns,
                                       const std::string& tail_sql,
                                       const std::vector<Value>& params = {});

// The same rows handed one at a time to `each` as the store steps them, in one reused record
// that `each` may move from: neither a row set nor a list of records is built (the lists run to
// tens of thousands of rows).
void for_each_task(Database& db, const std::vector<std::string_view>& columns,
                   const std::string& tail_sql, const std::vector<Value>& params,
                   const std::function<void(ImportedTask&)>& each);

// How many task rows (tasks and parts) the aircraft has, or the whole fleet when no id is
// given: a bound on a list's length, read from the index without stepping the rows.
std::int64_t task_row_bound(Database& db, std::optional<std::int64_t> aircraft_id);

// The tasks and parts with an interval (only those have a driver by the overdue test) of the
// aircraft, or of the whole fleet when no id is given, handed to `each` as for_each_task does.
// forecast_tasks reads what a forecast row shows; forecast_task_projections only what its dates
// and status need, no texts.
void forecast_tasks(Database& db, std::optional<std::int64_t> aircraft_id,
                    const std::function<void(ImportedTask&)>& each);
void forecast_task_projections(Database& db, std::optional<std::int64_t> aircraft_id,
                               const std::function<void(ImportedTask&)>& each);
// forecast_task_projections for the aircraft with ids from `first_aircraft_id` to
// `last_aircraft_id`: one range of a fleet split over several readers.
void forecast_task_projections_between(Database& db, std::int64_t first_aircraft_id,
                                       std::int64_t last_aircraft_id,
                                       const std::function<void(ImportedTask&)>& each);
// The tasks of `ids` with the columns of forecast_tasks, in statements of at most 500 bound
// parameters; in no particular order.
void forecast_tasks_by_ids(Database& db, const std::vector<std::int64_t>& ids,
                           const std::function<void(ImportedTask&)>& each);

// Kind filter of the task list, tested on stored values.
enum class KindFilter { None, Ad, Sb, Task };

struct TaskListFilter {
    bool parts = false;           // is_part true instead of false
    std::string section;          // prefix (LIKE pattern, ASCII case-insensitive); empty: no filter
    bool stored_overdue = false;  // only tasks whose stored is_overdue flag is true
    KindFilter kind = KindFilter::None;
};

// The aircraft's tasks (or parts) passing the filter, handed to `each` one at a time (see
// for_each_task) ordered by ata_section then task_no in the store's text order (absent first,
// then byte order). Only the columns of TASK_LIST_COLUMNS are read: the list rows and the
// overdue test need no more.
void list_aircraft_tasks(Database& db, std::int64_t aircraft_id, const TaskListFilter& filter,
                         const std::function<void(ImportedTask&)>& each);
extern const std::vector<std::string_view> TASK_LIST_COLUMNS;

// Distinct non-empty sections of the aircraft's tasks (or parts), ascending.
std::vector<std::string> task_sections(Database& db, std::int64_t aircraft_id, bool parts);

// Sign-offs of a task, newest sign-off date first.
std::vector<TaskSignoff> task_signoffs(Database& db, std::int64_t task_id);

// Removes the task, its sign-offs and every link in which it is parent or child.
void delete_task_with_links(Database& db, std::int64_t task_id);

// Inspections of an aircraft in the order they were stored.
std::vector<Inspection> aircraft_inspections(Database& db, std::int64_t aircraft_id);
// The same, only those whose inspection_type `keep` accepts: the others are not made into
// records.
std::vector<Inspection> aircraft_inspections_where(Database& db, std::int64_t aircraft_id,
                                                   const std::function<bool(const Text&)>& keep);

}  // namespace hangrix::models
