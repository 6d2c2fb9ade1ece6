/*
 * Answers questions about packages, which are tasks that appear as the parent in
 * task_relationship. The two directions, children of a parent and parents of a child, share
 * `linked`, which reads the link and the task at its far end from one joined row. The other
 * functions gather counts or aircraft for a whole list at once, or support adding a link by
 * checking for a duplicate and finding the next position.
 */
#include "app/models/package_queries.hpp"

#include "app/models/database.hpp"
#include "app/models/record_rows.hpp"

namespace hangrix::models {

namespace {

// Links and the task at one end of each, in one statement: a link whose task no longer exists
// comes with none.
std::vector<LinkedTask> linked(Database& db, const char* link_where, bool to_child,
                               std::int64_t id) {
    std::string sql;
    int links = 0;
    // The select list must follow the order in which visit_columns later reads the fields, because
    // columns are matched by position. `links` ends as the index of the first task column: with
    // four link columns, the task starts at 4.
    for (const auto& c : columns_of<TaskRelationship>()) {
        sql += sql.empty() ? "SELECT l." : ", l.";
        sql += c.name;
        ++links;
    }
    for (const auto& c : columns_of<ImportedTask>()) {
        sql += ", t.\"";
        sql += c.name;
        sql += "\"";
    }
    // The join goes to the end opposite the one filtered on: a search by parent loads the child,
    // and the reverse. LEFT JOIN keeps links whose task is missing.
    sql += to_child ? " FROM task_relationship l LEFT JOIN imported_task t ON t.id = l.child_id "
                    : " FROM task_relationship l LEFT JOIN imported_task t ON t.id = l.parent_id ";
    sql += link_where;
    std::vector<LinkedTask> out;
    db.each_row(sql, {Value{id}}, [&](const RowView& row) {
        LinkedTask lt;
        int c = 0;
        visit_columns(lt.link,
                      [&](const char*, ColumnKind, auto& field) { read_column(row, c++, field); });
        // This test needs id to be the first column of ImportedTask. It is null only when the join
        // found no task, and `lt.task` then stays empty.
        if (row.type(links) != RowView::Type::Null) {  // the task's id
            lt.task.emplace();
            // `c` carries on from the link's last column, so the link must be read first.
            visit_columns(*lt.task, [&](const char*, ColumnKind, auto& field) {
                read_column(row, c++, field);
            });
        }
        out.push_back(std::move(lt));
    });
    return out;
}

}  // namespace

std::vector<LinkedTask> package_children(Database& db, std::int64_t parent_id) {
    return linked(db, "WHERE l.parent_id = ? ORDER BY l.sort_order, l.id", true, parent_id);
}

std::vector<LinkedTask> task_parents(Database& db, std::int64_t child_id) {
    return linked(db, "WHERE l.child_id = ? ORDER BY l.id", false, child_id);
}

// The ids travel as one JSON array, such as `[3,7]`, so the SQL text and its single bound value
// stay the same for a list of any length. Repeated ids do not inflate a count. A parent without
// links is missing from the map rather than mapped to zero.
std::map<std::int64_t, std::int64_t> child_counts(Database& db,
                                                  const std::vector<std::int64_t>& parent_ids) {
    std::map<std::int64_t, std::int64_t> out;
    if (parent_ids.empty())
        return out;
    // The links of the given parents only, counted over their range of the (parent_id,
    // child_id) index: not every link of the fleet.
    std::string array = "[";
    for (std::size_t i = 0; i < parent_ids.size(); ++i) {
        if (i)
            array += ',';
        array += std::to_string(parent_ids[i]);
    }
    array += "]";
    auto rows = db.query(
        "SELECT parent_id, COUNT(*) FROM task_relationship WHERE parent_id IN (SELECT "
        "CAST(value AS INTEGER) FROM json_each(?)) GROUP BY parent_id",
        {Value{array}});
    for (const auto& r : rows) {
        auto* p = std::get_if<std::int64_t>(&r.at(0));
        auto* n = std::get_if<std::int64_t>(&r.at(1));
        if (p && n)
            out[*p] = *n;
    }
    return out;
}

// Loads the aircraft table once instead of querying per task, so the map can also hold aircraft
// that none of the tasks refer to. If no task has an aircraft id, the query is skipped.
std::map<std::int64_t, Aircraft> aircraft_of_tasks(Database& db,
                                                   const std::vector<ImportedTask>& tasks) {
    std::map<std::int64_t, Aircraft> out;
    bool any = false;
    for (const auto& t : tasks)
        any = any || t.aircraft_id.has_value();
    if (!any)
        return out;
    for (auto& a : db.select<Aircraft>("ORDER BY id"))
        if (a.id)
            out.emplace(*a.id, std::move(a));
    return out;
}

bool link_exists(Database& db, std::int64_t parent_id, std::int64_t child_id) {
    return !db.query("SELECT 1 FROM task_relationship WHERE parent_id = ? AND child_id = ?",
                     {Value{parent_id}, Value{child_id}})
                .empty();
}

// MAX over no rows gives one row holding NULL, so a parent without links starts at 1. Gaps are not
// filled: orders 1, 2 and 5 give 6. The number is not reserved, only computed.
std::int64_t next_sort_order(Database& db, std::int64_t parent_id) {
    auto rows = db.query("SELECT MAX(sort_order) FROM task_relationship WHERE parent_id = ?",
                         {Value{parent_id}});
    std::int64_t highest = 0;
    if (!rows.empty())
        if (auto* n = std::get_if<std::int64_t>(&rows[0].at(0)))
            highest = *n;
    return highest + 1;
}

// IN returns a package once however many children it has, where a join on the links would repeat
// it. The final id makes the order stable when section and task number are equal.
std::vector<ImportedTask> aircraft_packages(Database& db, std::int64_t aircraft_id) {
    return db.select<ImportedTask>(
        "WHERE aircraft_id = ? AND id IN (SELECT parent_id FROM task_relationship) "
        "ORDER BY ata_section, task_no, id",
        {Value{aircraft_id}});
}

}  // namespace hangrix::models
