/*
 * Runs the SELECT statements behind the fleet-wide counters, task lists and search. Aircraft,
 * inspections and events come back as containers from Database::select, while the task readers
 * give for_each_task a column list, a statement tail and bound values, and the caller's callback
 * receives the tasks. Nothing here begins or ends a transaction; that stays with the caller.
 */
#include "app/models/dashboard_queries.hpp"

#include "app/models/database.hpp"
#include "app/models/task_queries.hpp"

#include <limits>

namespace hangrix::models {

std::int64_t count_aircraft(Database& db) {
    return db.count("SELECT COUNT(*) FROM aircraft");
}

std::int64_t count_events(Database& db) {
    return db.count("SELECT COUNT(*) FROM maintenance_event");
}

std::map<std::int64_t, Aircraft> aircraft_by_id(Database& db) {
    std::map<std::int64_t, Aircraft> out;
    // Non-const, so that a record can be moved into the map. One without an id has no key and is
    // skipped.
    for (auto& a : db.select<Aircraft>("ORDER BY id"))
        if (a.id)
            out.emplace(*a.id, std::move(a));
    return out;
}

std::vector<Inspection> all_inspections(Database& db) {
    return db.select<Inspection>("ORDER BY id");
}

// ?1 stands three times but binds one value. Wildcards are the caller's job: %50\%% finds text
// containing 50%, while a pattern without % must match the whole column. A NULL column does not
// stop another from matching.
std::vector<Inspection> inspections_like(Database& db, const std::string& pattern) {
    return db.select<Inspection>(
        "WHERE inspection_type LIKE ?1 ESCAPE '\\' OR description LIKE ?1 ESCAPE '\\' OR "
        "notes LIKE ?1 ESCAPE '\\' ORDER BY id",
        {Value{pattern}});
}

// Events with equal created_at are ordered by id, so which of them fall inside the limit is well
// defined.
std::vector<MaintenanceEvent> recent_events(Database& db, int limit) {
    return db.select<MaintenanceEvent>("ORDER BY created_at DESC, id DESC LIMIT ?",
                                       {Value{std::int64_t{limit}}});
}

const std::vector<std::string_view> FLEET_TASK_COLUMNS{"id",
                                                       "aircraft_id",
                                                       "task_no",
                                                       "description",
                                                       "ata_section",
                                                       "last_done_date",
                                                       "last_done_hrs",
                                                       "last_done_ldg",
                                                       "interval_hrs",
                                                       "interval_mos",
                                                       "interval_yrs",
                                                       "interval_ldg",
                                                       "due_date_est",
                                                       "due_hrs",
                                                       "due_ldg",
                                                       "remaining_hrs",
                                                       "remaining_ldg",
                                                       "time_source"};

// Holds the six columns tasks_like compares, and is_part, since the search returns parts as well
// as tasks.
const std::vector<std::string_view> SEARCH_TASK_COLUMNS{
    "id",           "aircraft_id",    "task_no",      "description",
    "ata_section",  "last_done_date", "interval_hrs", "interval_mos",
    "interval_yrs", "interval_ldg",   "due_date_est", "due_hrs",
    "due_ldg",      "is_part",        "part_number",  "part_serial",
    "position"};

// The condition and order match ix_imported_task_fleet_order: the rows come in the index's
// order, without sorting the fleet's tasks, and a page is found by stepping the index.
constexpr const char* FLEET_TASK_ORDER =
    "WHERE COALESCE(is_part, 0) = 0 ORDER BY ata_section, task_no, id";

void fleet_tasks(Database& db, const std::function<void(ImportedTask&)>& each) {
    for_each_task(db, FLEET_TASK_COLUMNS, FLEET_TASK_ORDER, {}, each);
}

void fleet_tasks(Database& db, std::optional<std::int64_t> limit, std::int64_t offset,
                 const std::function<void(ImportedTask&)>& each) {
    // With no limit and offset 20 the tail ends in LIMIT 9223372036854775807 OFFSET 20. The final
    // id in the order separates tasks equal in ata_section and task_no, so pages of unchanged data
    // neither repeat nor drop a row.
    if (!limit && offset == 0)
        return fleet_tasks(db, each);
    // The largest limit is none (LIMIT -1 is SQLite's only).
    for_each_task(db, FLEET_TASK_COLUMNS, std::string(FLEET_TASK_ORDER) + " LIMIT ? OFFSET ?",
                  {Value{limit.value_or(std::numeric_limits<std::int64_t>::max())}, Value{offset}},
                  each);
}

// Repeats the condition and order of FLEET_TASK_ORDER because the aircraft test must stand before
// ORDER BY; change both together. A NULL is_part counts as 0, so the row is listed.
void fleet_tasks_of_aircraft(Database& db, std::int64_t aircraft_id,
                             const std::function<void(ImportedTask&)>& each) {
    for_each_task(db, FLEET_TASK_COLUMNS,
                  "WHERE aircraft_id = ? AND COALESCE(is_part, 0) = 0 "
                  "ORDER BY ata_section, task_no, id",
                  {Value{aircraft_id}}, each);
}

void every_task(Database& db, const std::function<void(ImportedTask&)>& each) {
    for_each_task(db, SEARCH_TASK_COLUMNS, "ORDER BY id", {}, each);
}

// A further AND condition would need parentheses around the ORs, as AND binds tighter. Ordering by
// id gives matches the same sequence as every_task.
void tasks_like(Database& db, const std::string& pattern,
                const std::function<void(ImportedTask&)>& each) {
    for_each_task(db, SEARCH_TASK_COLUMNS,
                  "WHERE task_no LIKE ?1 ESCAPE '\\' OR description LIKE ?1 ESCAPE '\\' OR "
                  "ata_section LIKE ?1 ESCAPE '\\' OR part_number LIKE ?1 ESCAPE '\\' OR "
                  "part_serial LIKE ?1 ESCAPE '\\' OR position LIKE ?1 ESCAPE '\\' ORDER BY id",
                  {Value{pattern}}, each);
}

}  // namespace hangrix::models
