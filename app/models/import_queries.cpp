/*
 * Reads and deletes one aircraft's imported tasks and the rows tied to them. Each function passes
 * the aircraft id as a bound value and lets SQL select the set, so the number of statements does
 * not grow with the number of tasks.
 */
#include "app/models/import_queries.hpp"

#include "app/models/database.hpp"

namespace hangrix::models {

std::vector<ImportedTask> tasks_for_import(Database& db, std::int64_t aircraft_id) {
    return db.select<ImportedTask>("WHERE aircraft_id = ? ORDER BY id", {Value{aircraft_id}});
}

std::vector<std::string> inspection_types_of_aircraft(Database& db, std::int64_t aircraft_id) {
    std::vector<std::string> out;
    for (auto& row : db.query("SELECT inspection_type FROM inspection WHERE aircraft_id = ?",
                              {Value{aircraft_id}})) {
        // A null column holds another alternative of the variant, so get_if skips it. Repeated
        // types stay in the list.
        if (auto* type = std::get_if<std::string>(&row[0]))
            out.push_back(std::move(*type));
    }
    return out;
}

// Tasks go last: the first two statements find their rows through imported_task and would match
// nothing once it was emptied. No transaction is opened here, so a caller that needs all or
// nothing must hold one.
void delete_tasks_of_aircraft(Database& db, std::int64_t aircraft_id) {
    const std::vector<Value> id{Value{aircraft_id}};
    db.exec(
        "DELETE FROM task_signoff WHERE task_id IN "
        "(SELECT id FROM imported_task WHERE aircraft_id = ?)",
        id);
    // The numbered `?1` lets one bound id serve both subqueries.
    db.exec(
        "DELETE FROM task_relationship WHERE "
        "parent_id IN (SELECT id FROM imported_task WHERE aircraft_id = ?1) OR "
        "child_id IN (SELECT id FROM imported_task WHERE aircraft_id = ?1)",
        id);
    db.exec("DELETE FROM imported_task WHERE aircraft_id = ?", id);
}

// CASE without ELSE gives NULL, which COUNT skips, so a task with a null is_part is in neither
// total: 1, 1, 0, NULL gives parts 2 and tasks 1.
TaskPartCounts task_part_counts(Database& db, std::int64_t aircraft_id) {
    auto rows = db.query(
        "SELECT COUNT(CASE WHEN is_part = 1 THEN 1 END), "
        "COUNT(CASE WHEN is_part = 0 THEN 1 END) "
        "FROM imported_task WHERE aircraft_id = ?",
        {Value{aircraft_id}});
    TaskPartCounts out;
    if (!rows.empty()) {
        if (auto* n = std::get_if<std::int64_t>(&rows[0][0]))
            out.parts = *n;
        if (auto* n = std::get_if<std::int64_t>(&rows[0][1]))
            out.tasks = *n;
    }
    return out;
}

}  // namespace hangrix::models
