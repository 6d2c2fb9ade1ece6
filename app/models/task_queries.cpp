/*
 * Builds the SQL tails and bound values for reading an aircraft's tasks, forecasts, sign-offs and
 * inspections, and deletes a task with its links. The task readers funnel into for_each_task and
 * differ only in column list, conditions and values, so a row goes from the database straight to
 * the caller's callback. Conditions are appended as text while their values go into a separate
 * list, so both must grow in the same order. Fields outside the chosen column list stay absent in
 * the record, whatever the row stores.
 */
#include "app/models/task_queries.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "app/models/database.hpp"
#include "app/models/record_rows.hpp"

namespace hangrix::models {

namespace {

// The kind filters read the stored kind and the section; LIKE compares ASCII letters without
// regard to case. A task without a section counts as an ordinary task.
const char* kind_condition(KindFilter kind) {
    // Each fragment begins with " AND", so it can only follow a condition that is already there,
    // and it holds no placeholder. The Ad and Sb filters can overlap: a row of type 'sb' in an
    // AIRWORTHINESS section passes both.
    switch (kind) {
        case KindFilter::Ad:
            return " AND (task_type = 'ad' OR ata_section LIKE '%AIRWORTHINESS%')";
        case KindFilter::Sb:
            return " AND (task_type = 'sb' OR ata_section LIKE '%SERVICE BULLET%'"
                   " OR ata_section LIKE '%SERVICE LETTER%')";
        case KindFilter::Task:
            // This is the exact complement of the two cases above. A comparison with NULL gives
            // NULL and would drop the row, hence the IS NULL test for the type and COALESCE for
            // the section.
            return " AND (task_type IS NULL OR task_type NOT IN ('ad', 'sb'))"
                   " AND COALESCE(ata_section, '') NOT LIKE '%AIRWORTHINESS%'"
                   " AND COALESCE(ata_section, '') NOT LIKE '%SERVICE BULLET%'"
                   " AND COALESCE(ata_section, '') NOT LIKE '%SERVICE LETTER%'";
        case KindFilter::None:
            break;
    }
    return "";
}

}  // namespace

void for_each_task(Database& db, const std::vector<std::string_view>& columns,
                   const std::string& tail_sql, const std::vector<Value>& params,
                   const std::function<void(ImportedTask&)>& each) {
    for_each_record<ImportedTask>(db, columns, tail_sql, params, each);
}

std::vector<ImportedTask> select_tasks(Database& db, const std::vector<std::string_view>& columns,
                                       const std::string& tail_sql,
                                       const std::vector<Value>& params) {
    std::vector<ImportedTask> out;
    // Moving out of the record spares a copy of its texts; the next row fills the record again.
    for_each_task(db, columns, tail_sql, params,
                  [&](ImportedTask& t) { out.push_back(std::move(t)); });
    return out;
}

std::int64_t task_row_bound(Database& db, std::optional<std::int64_t> aircraft_id) {
    // No is_part condition is applied: 120 tasks and 30 parts give 150, so a list of either kind
    // stays below the bound.
    return aircraft_id ? db.count("SELECT COUNT(*) FROM imported_task WHERE aircraft_id = ?",
                                  {Value{*aircraft_id}})
                       : db.count("SELECT COUNT(*) FROM imported_task");
}

namespace {

// Shared by forecast_tasks and forecast_tasks_by_ids, so a callback sees the same fields from
// both. A field newly read by such a callback needs its column here.
const std::vector<std::string_view> FORECAST_TASK_COLUMNS{"id",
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
                                                          "is_part",
                                                          "task_type",
                                                          "time_source"};

// Compared with the list above, this one lacks task_no, description, ata_section, the last_done
// values and task_type; callbacks of the projection readers must not rely on them.
const std::vector<std::string_view> FORECAST_PROJECTION_COLUMNS{
    "id",           "aircraft_id", "interval_hrs", "interval_mos",  "interval_yrs",  "interval_ldg",
    "due_date_est", "due_hrs",     "due_ldg",      "remaining_hrs", "remaining_ldg", "is_part",
    "time_source"};

// ix_imported_task_forecast is partial on this very text: SQLite steps it only while the two
// stay alike.
constexpr const char* WITH_INTERVAL =
    "(COALESCE(interval_mos, 0) != 0 OR COALESCE(interval_yrs, 0) != 0 OR "
    "COALESCE(interval_hrs, 0) != 0 OR COALESCE(interval_ldg, 0) != 0)";

void tasks_with_interval(Database& db, const std::vector<std::string_view>& columns,
                         std::optional<std::int64_t> aircraft_id,
                         const std::function<void(ImportedTask&)>& each) {
    // COALESCE makes a null interval count as 0: a row with only interval_hrs 100 passes, one with
    // interval_mos 0 and the rest null does not. The constant's outer parentheses keep its ORs
    // together once the aircraft condition is appended.
    std::string where = std::string("WHERE ") + WITH_INTERVAL;
    std::vector<Value> params;
    if (aircraft_id) {
        where += " AND aircraft_id = ?";
        params.emplace_back(*aircraft_id);
    }
    for_each_task(db, columns, where, params, each);
}

}  // namespace

void forecast_tasks(Database& db, std::optional<std::int64_t> aircraft_id,
                    const std::function<void(ImportedTask&)>& each) {
    tasks_with_interval(db, FORECAST_TASK_COLUMNS, aircraft_id, each);
}

void forecast_task_projections(Database& db, std::optional<std::int64_t> aircraft_id,
                               const std::function<void(ImportedTask&)>& each) {
    tasks_with_interval(db, FORECAST_PROJECTION_COLUMNS, aircraft_id, each);
}

void forecast_task_projections_between(Database& db, std::int64_t first_aircraft_id,
                                       std::int64_t last_aircraft_id,
                                       const std::function<void(ImportedTask&)>& each) {
    // BETWEEN includes both ends, so neighbouring ranges must not share an id: 1 to 50 and 51 to
    // 100 cover a hundred ids once each. If the first id is above the last, no row matches.
    for_each_task(db, FORECAST_PROJECTION_COLUMNS,
                  std::string("WHERE aircraft_id BETWEEN ? AND ? AND ") + WITH_INTERVAL,
                  {Value{first_aircraft_id}, Value{last_aircraft_id}}, each);
}

void forecast_tasks_by_ids(Database& db, const std::vector<std::int64_t>& ids,
                           const std::function<void(ImportedTask&)>& each) {
    constexpr std::size_t CHUNK = 500;  // bound parameters per statement
    // With 1200 ids this runs three statements of 500, 500 and 200 values; with none it runs no
    // statement. An id repeated within one chunk yields its row once, but repeated across chunks
    // it yields the row again. Ids without a row are passed over.
    for (std::size_t i = 0; i < ids.size(); i += CHUNK) {
        // Both are rebuilt for each chunk so that the number of placeholders equals the number of
        // values.
        std::string in_list;
        std::vector<Value> chunk;
        for (std::size_t j = i; j < std::min(ids.size(), i + CHUNK); ++j) {
            in_list += in_list.empty() ? "?" : ", ?";
            chunk.emplace_back(ids[j]);
        }
        for_each_task(db, FORECAST_TASK_COLUMNS, "WHERE id IN (" + in_list + ")", chunk, each);
    }
}

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be local to this file. aircraft_id and is_overdue are not read, although
// list_aircraft_tasks tests them in its WHERE clause.
const std::vector<std::string_view> TASK_LIST_COLUMNS{"id",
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
                                                      "is_mandatory",
                                                      "is_on_condition",
                                                      "is_part",
                                                      "task_type",
                                                      "part_number",
                                                      "part_serial",
                                                      "position"};

void list_aircraft_tasks(Database& db, std::int64_t aircraft_id, const TaskListFilter& filter,
                         const std::function<void(ImportedTask&)>& each) {
    // A null is_part counts as 0, so such a row is listed among the tasks and not among the parts.
    std::string tail = "WHERE aircraft_id = ? AND COALESCE(is_part, 0) = ?";
    std::vector<Value> params{Value{aircraft_id}, Value{std::int64_t{filter.parts ? 1 : 0}}};
    if (!filter.section.empty()) {
        tail += " AND ata_section LIKE ?";
        // The pattern is bound as a value, not pasted into the SQL: section "05" becomes "05%" and
        // matches "05-20". This value must come third, after the two set above.
        params.emplace_back(filter.section + "%");
    }
    if (filter.stored_overdue)
        tail += " AND is_overdue = 1";
    tail += kind_condition(filter.kind);
    // The id settles ties, so rows with equal section and task number keep one order from call to
    // call. ORDER BY has to be appended after the last condition.
    tail += " ORDER BY ata_section, task_no, id";
    for_each_task(db, TASK_LIST_COLUMNS, tail, params, each);
}

std::vector<std::string> task_sections(Database& db, std::int64_t aircraft_id, bool parts) {
    auto rows = db.query(
        "SELECT DISTINCT ata_section FROM imported_task WHERE aircraft_id = ? AND "
        "COALESCE(is_part, 0) = ? AND ata_section IS NOT NULL AND ata_section != '' "
        "ORDER BY ata_section",
        {Value{aircraft_id}, Value{std::int64_t{parts ? 1 : 0}}});
    std::vector<std::string> out;
    out.reserve(rows.size());
    // The row set is local, so its strings can be moved out; a value not held as text is skipped.
    for (auto& row : rows)
        if (auto* s = std::get_if<std::string>(&row.at(0)))
            out.push_back(std::move(*s));
    return out;
}

std::vector<TaskSignoff> task_signoffs(Database& db, std::int64_t task_id) {
    // Among sign-offs of the same date the higher id comes first. SQLite sorts nulls lowest, so
    // undated ones end up last.
    return db.select<TaskSignoff>("WHERE task_id = ? ORDER BY sign_off_date DESC, id DESC",
                                  {Value{task_id}});
}

void delete_task_with_links(Database& db, std::int64_t task_id) {
    // Sign-offs and links go before the task itself, so they never refer to a task row that is
    // already gone.
    db.exec("DELETE FROM task_signoff WHERE task_id = ?", {Value{task_id}});
    db.exec("DELETE FROM task_relationship WHERE parent_id = ? OR child_id = ?",
            {Value{task_id}, Value{task_id}});
    db.remove<ImportedTask>(task_id);
}

std::vector<Inspection> aircraft_inspections(Database& db, std::int64_t aircraft_id) {
    return db.select<Inspection>("WHERE aircraft_id = ? ORDER BY id", {Value{aircraft_id}});
}

std::vector<Inspection> aircraft_inspections_where(Database& db, std::int64_t aircraft_id,
                                                   const std::function<bool(const Text&)>& keep) {
    // The position is looked up once, on the first call, and kept for later ones. It is used as a
    // result column index, so columns_of must list the columns in the order select_columns_sql
    // selects them.
    static const int type_column = [] {
        const auto cols = columns_of<Inspection>();
        for (std::size_t i = 0; i < cols.size(); ++i)
            if (std::string_view(cols[i].name) == "inspection_type")
                return static_cast<int>(i);
        throw std::logic_error("inspection has no inspection_type");
    }();
    std::vector<Inspection> out;
    // The condition and order match those of aircraft_inspections, so kept records appear in the
    // same sequence; change both together.
    db.each_row(select_columns_sql<Inspection>() + "WHERE aircraft_id = ? ORDER BY id",
                {Value{aircraft_id}}, [&](const RowView& row) {
                    // Only the type is converted before the test. The return for a refused row
                    // leaves the lambda, not the whole read.
                    Text type;
                    from_value(row.value(type_column), type);
                    if (!keep(type))
                        return;
                    Inspection r;
                    // Fields are filled by position: i advances once per visited column, so the
                    // visiting order must equal the order of the select.
                    int i = 0;
                    visit_columns(r, [&](const char*, ColumnKind, auto& field) {
                        from_value(row.value(i++), field);
                    });
                    out.push_back(std::move(r));
                });
    return out;
}

}  // namespace hangrix::models
