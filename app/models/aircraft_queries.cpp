/*
 * Reads and deletes the records behind the aircraft views through a Database passed in by the
 * caller; no state is kept between calls. Whole records come from select, while counts, task
 * numbers and summaries are picked column by column from query rows, so those SELECT lists and the
 * column indexes must change together. The fleet-wide inspection scan streams its rows through
 * callbacks instead of building a list. Deletion works from dependent rows up to the aircraft
 * itself.
 */
#include "app/models/aircraft_queries.hpp"

#include "app/models/database.hpp"
#include "app/models/record_rows.hpp"

namespace hangrix::models {

namespace {

// Expects an id in column 0 and a count in column 1. A row where either is not an integer, such as
// a NULL id, is skipped, and a repeated id would keep its last count.
CountById counts(Database& db, std::string_view sql, const std::vector<Value>& params = {}) {
    CountById out;
    for (const auto& row : db.query(sql, params)) {
        const auto* id = std::get_if<std::int64_t>(&row[0]);
        const auto* n = std::get_if<std::int64_t>(&row[1]);
        if (id && n)
            out[*id] = *n;
    }
    return out;
}

// A list of ids as JSON array text, for json_each().
std::string id_array(const std::vector<std::int64_t>& ids) {
    // Ids 3 and 7 give "[3,7]" and no ids give "[]". Passing the list as one text parameter keeps
    // the SQL the same for any number of ids.
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i)
            out += ',';
        out += std::to_string(ids[i]);
    }
    return out + "]";
}

}  // namespace

std::vector<Aircraft> list_aircraft(Database& db) {
    return db.select<Aircraft>("ORDER BY tail_number");
}

std::optional<Aircraft> find_aircraft_by_tail(Database& db, const std::string& tail_number) {
    // Should several aircraft share the tail number, the lowest id wins.
    auto rows =
        db.select<Aircraft>("WHERE tail_number = ? ORDER BY id LIMIT 1", {Value{tail_number}});
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}

void each_inspection_driver(Database& db,
                            const std::function<bool(std::optional<std::int64_t>)>& needed,
                            const std::function<void(const Inspection&)>& each) {
    // One record serves the whole scan, so `each` must copy whatever it wants to keep after it
    // returns. Fields outside the SELECT list, the inspection's id among them, are not filled in
    // from the row.
    Inspection in;
    db.each_row(
        // In the order of ix_inspection_status_drivers, which holds every column read.
        "SELECT aircraft_id, due_date, due_hours, due_landings, interval_days, interval_hours, "
        "interval_landings, tolerance_days, tolerance_hours, time_source FROM inspection "
        "ORDER BY aircraft_id",
        {}, [&](const RowView& row) {
            read_column(row, 0, in.aircraft_id);
            // Leaves this row only; the scan goes on with the next one. The other fields still
            // hold an earlier inspection's values at this point, which is harmless because `each`
            // is not called.
            if (!needed(in.aircraft_id))
                return;
            // The indexes follow the SELECT list above. A column added there needs its own read
            // here, otherwise the reused record would carry one inspection's value into the next.
            read_column(row, 1, in.due_date);
            read_column(row, 2, in.due_hours);
            read_column(row, 3, in.due_landings);
            read_column(row, 4, in.interval_days);
            read_column(row, 5, in.interval_hours);
            read_column(row, 6, in.interval_landings);
            read_column(row, 7, in.tolerance_days);
            read_column(row, 8, in.tolerance_hours);
            read_column(row, 9, in.time_source);
            each(in);
        });
}

void each_inspection_driver(Database& db, const std::function<void(const Inspection&)>& each) {
    each_inspection_driver(
        db, [](std::optional<std::int64_t>) { return true; }, each);
}

// Counted per aircraft over a range of an index: no grouping of the whole table.
CountById event_counts_by_aircraft(Database& db) {
    // The subquery yields 0 for an aircraft without events, so each aircraft has an entry, unlike
    // a GROUP BY over the events.
    return counts(db,
                  "SELECT a.id, (SELECT COUNT(*) FROM maintenance_event e WHERE e.aircraft_id = "
                  "a.id) FROM aircraft a");
}

CountById part_counts_by_aircraft(Database& db) {
    // A task whose is_part is NULL is not counted, since NULL = 1 is not true.
    return counts(db,
                  "SELECT a.id, (SELECT COUNT(*) FROM imported_task t WHERE t.aircraft_id = a.id "
                  "AND t.is_part = 1) FROM aircraft a");
}

std::vector<Inspection> inspections_of_aircraft(Database& db, std::int64_t aircraft_id) {
    return db.select<Inspection>("WHERE aircraft_id = ? ORDER BY id", {Value{aircraft_id}});
}

std::vector<TaskNumber> task_numbers_of_aircraft(Database& db, std::int64_t aircraft_id) {
    auto rows = db.query("SELECT id, task_no FROM imported_task WHERE aircraft_id = ? ORDER BY id",
                         {Value{aircraft_id}});
    std::vector<TaskNumber> out;
    out.reserve(rows.size());
    for (auto& row : rows) {
        Text no;
        // Goes through the optional Text so that a NULL task_no can become an empty string; the
        // task keeps its place in the list either way.
        from_value(row[1], no);
        out.push_back({std::get<std::int64_t>(row[0]), no.value_or("")});
    }
    return out;
}

CountById child_counts_of_aircraft_tasks(Database& db, std::int64_t aircraft_id) {
    // GROUP BY returns only parents that have children. A task missing from the map has none, so
    // look ids up with a default of 0.
    return counts(db,
                  "SELECT parent_id, COUNT(*) FROM task_relationship WHERE parent_id IN "
                  "(SELECT id FROM imported_task WHERE aircraft_id = ?) GROUP BY parent_id",
                  {Value{aircraft_id}});
}

std::vector<MaintenanceEvent> events_of_aircraft(Database& db, std::int64_t aircraft_id) {
    return db.select<MaintenanceEvent>("WHERE aircraft_id = ? ORDER BY date_performed DESC, id",
                                       {Value{aircraft_id}});
}

std::vector<Document> documents_of_aircraft_events(Database& db, std::int64_t aircraft_id) {
    return db.select<Document>(
        "WHERE maintenance_event_id IN (SELECT id FROM maintenance_event WHERE aircraft_id = ?) "
        "ORDER BY id",
        {Value{aircraft_id}});
}

std::unordered_map<std::int64_t, TaskSummary> task_summaries(Database& db,
                                                             const std::vector<std::int64_t>& ids) {
    std::unordered_map<std::int64_t, TaskSummary> out;
    if (ids.empty())
        return out;
    // An id without a task simply has no entry in the result, and a repeated id still yields one
    // row because IN only tests membership.
    auto rows = db.query(
        "SELECT id, task_no, description FROM imported_task WHERE id IN "
        "(SELECT CAST(value AS INTEGER) FROM json_each(?))",
        {Value{id_array(ids)}});
    for (auto& row : rows) {
        TaskSummary s{std::get<std::int64_t>(row[0]), {}, {}};
        from_value(row[1], s.task_no);
        from_value(row[2], s.description);
        out.emplace(s.id, std::move(s));
    }
    return out;
}

void store_inspection_status(Database& db, std::int64_t inspection_id, const std::string& status) {
    db.exec("UPDATE inspection SET status = ? WHERE id = ?", {Value{status}, Value{inspection_id}});
}

// Sign-offs, links and documents are found through imported_task or maintenance_event, so they
// must be deleted before those rows; afterwards the subqueries would find nothing and leave them
// behind. The aircraft goes last. Compliance records are not touched here:
// delete_compliance_records_of_aircraft is a separate call.
void delete_aircraft_records(Database& db, std::int64_t aircraft_id) {
    const std::vector<Value> id{Value{aircraft_id}};
    // ?1 names the same parameter in both places, so the one-element list is enough.
    db.exec(
        "DELETE FROM task_relationship WHERE parent_id IN "
        "(SELECT id FROM imported_task WHERE aircraft_id = ?1) OR child_id IN "
        "(SELECT id FROM imported_task WHERE aircraft_id = ?1)",
        id);
    db.exec(
        "DELETE FROM task_signoff WHERE aircraft_id = ?1 OR task_id IN "
        "(SELECT id FROM imported_task WHERE aircraft_id = ?1)",
        id);
    db.exec("DELETE FROM imported_task WHERE aircraft_id = ?", id);
    db.exec(
        "DELETE FROM document WHERE maintenance_event_id IN "
        "(SELECT id FROM maintenance_event WHERE aircraft_id = ?)",
        id);
    db.exec("DELETE FROM maintenance_event WHERE aircraft_id = ?", id);
    db.exec("DELETE FROM inspection WHERE aircraft_id = ?", id);
    db.exec("DELETE FROM aircraft WHERE id = ?", id);
}

}  // namespace hangrix::models
