/*
 * Creates the compliance and component tables, fills compliance records from existing tasks and
 * answers the lookups on both. The tables come first: ensure_airworthiness_tables must have run
 * before link_existing_compliance_tasks, which selects candidate tasks, lets compliance_kind
 * classify each and stores what compliance_from_task builds. The list queries assemble their WHERE
 * clause from the filter fields that are set, with values bound as parameters. Column definitions
 * are derived from the record types, so a change to a record also changes the SQL for a newly
 * created table.
 */
#include "app/models/airworthiness_queries.hpp"

#include <cctype>
#include <cmath>

#include "app/models/database.hpp"

namespace hangrix::models {

namespace {

// Builds the statement from R's column list followed by the table constraints. IF NOT EXISTS
// leaves an existing table as it is, so a column added to R later does not reach a database that
// already has the table.
template <class R>
std::string create_if_missing_sql(const std::vector<std::string>& constraints) {
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS \"") + R::TABLE + "\" (\n";
    bool first = true;
    for (const auto& c : columns_of<R>()) {
        if (!first)
            sql += ",\n";
        first = false;
        sql += "\t\"" + std::string(c.name) + "\" ";
        // The id ignores its declared sql_type and gets the key definition instead. `first` is
        // already cleared above, so the early continue does not upset the commas.
        if (std::string(c.name) == "id") {
            sql += "INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT";
            continue;
        }
        sql += c.sql_type;
        if (c.not_null)
            sql += " NOT NULL";
    }
    for (const auto& k : constraints)
        sql += ",\n\t" + k;
    return sql + "\n)";
}

}  // namespace

void ensure_airworthiness_tables(Database& db) {
    db.exec(create_if_missing_sql<ComplianceRecord>(
        {"FOREIGN KEY(aircraft_id) REFERENCES aircraft (id)",
         "FOREIGN KEY(task_id) REFERENCES imported_task (id)",
         "FOREIGN KEY(signoff_id) REFERENCES task_signoff (id)",
         "FOREIGN KEY(event_id) REFERENCES maintenance_event (id)"}));
    // The UNIQUE pair is what lets component_by_number expect at most one row. Component is also
    // created before component_event, which refers to it.
    db.exec(
        create_if_missing_sql<Component>({"UNIQUE (part_number, serial_number)",
                                          "FOREIGN KEY(aircraft_id) REFERENCES aircraft (id)"}));
    db.exec(create_if_missing_sql<ComponentEvent>(
        {"FOREIGN KEY(component_id) REFERENCES component (id)",
         "FOREIGN KEY(aircraft_id) REFERENCES aircraft (id)",
         "FOREIGN KEY(created_by) REFERENCES user (id)"}));
    // These indexes serve the lookups below by aircraft, task and component.
    db.exec(
        "CREATE INDEX IF NOT EXISTS compliance_record_by_aircraft ON compliance_record "
        "(aircraft_id)");
    db.exec("CREATE INDEX IF NOT EXISTS compliance_record_by_task ON compliance_record (task_id)");
    db.exec("CREATE INDEX IF NOT EXISTS component_by_aircraft ON component (aircraft_id)");
    db.exec(
        "CREATE INDEX IF NOT EXISTS component_event_by_component ON component_event "
        "(component_id)");
}

// Only builds the record; the caller inserts it. Due points are copied from the task, not
// calculated from the intervals.
ComplianceRecord compliance_from_task(const ImportedTask& task, const std::string& kind) {
    ComplianceRecord r;
    r.aircraft_id = task.aircraft_id;
    r.task_id = task.id;
    r.kind = kind;
    r.number = task.task_no.value_or("");
    r.subject = task.description;
    r.time_source = task.time_source;
    // A missing, zero or negative interval counts as none, so it cannot make the record recurring.
    auto positive = [](const auto& v) { return v && *v > 0; };
    if (positive(task.interval_hrs))
        r.interval_hrs = task.interval_hrs;
    if (positive(task.interval_ldg))
        r.interval_ldg = task.interval_ldg;
    // Months take precedence over years. Otherwise years become whole months, rounded down: 1.5
    // years gives 18, while 0.05 years gives 0.6, which truncates to 0 and is left out rather than
    // stored as a zero interval.
    if (positive(task.interval_mos))
        r.interval_mos = task.interval_mos;
    else if (positive(task.interval_yrs) && std::trunc(*task.interval_yrs * 12) >= 1)
        r.interval_mos = static_cast<std::int64_t>(std::trunc(*task.interval_yrs * 12));
    r.recurring = r.interval_hrs || r.interval_ldg || r.interval_mos;
    r.due_date = task.due_date_est;
    r.due_hrs = task.due_hrs;
    r.due_ldg = task.due_ldg;
    // The date decides whether the task was ever done. Last-done hours or landings without a date
    // are not copied, and the status stays open even when intervals make the record recurring.
    if (task.last_done_date) {
        r.complied_date = task.last_done_date;
        r.complied_hrs = task.last_done_hrs;
        r.complied_ldg = task.last_done_ldg;
        r.status = *r.recurring ? "recurring" : "complied";
    } else {
        r.status = "open";
    }
    return r;
}

// The tests run from the most to the least certain source: part flag, stored kind, then section
// text. An empty result means the task gets no compliance record.
std::string compliance_kind(const ImportedTask& task) {
    if (task.is_part.value_or(false))
        return "";
    std::string stored = task.task_type.value_or("");
    if (stored == "ad" || stored == "sb")
        return stored;
    // Any other stored kind is final, so its section is not examined. Only an empty kind or "task"
    // goes on to the text rules.
    if (!stored.empty() && stored != "task")
        return "";
    // Upper-cases ASCII letters by hand on a copy, which makes the searches below independent of
    // case and locale.
    std::string section = task.ata_section.value_or("");
    for (char& c : section)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    // Leading blanks would defeat the prefix test for AD. A section of blanks alone is left as it
    // is and matches nothing below.
    const auto first = section.find_first_not_of(" \t");
    if (first != std::string::npos)
        section.erase(0, first);
    // Tested before the service bulletin text, so a section that names both is an "ad".
    if (section.find("AIRWORTHINESS") != std::string::npos)
        return "ad";
    // rfind with position 0 is a prefix test. `next` is the index just after AD or ADS, where the
    // word must end: "AD NOTES" has a space at 2 and matches, "ADS" ends at 3 and matches,
    // "ADDITIONAL" has a D at 2 and does not.
    if (section.rfind("AD", 0) == 0) {
        const std::size_t next = section.size() > 2 && section[2] == 'S' ? 3 : 2;
        // The cast matters because isalnum is undefined for negative char values, which non-ASCII
        // bytes can be.
        if (section.size() == next || !std::isalnum(static_cast<unsigned char>(section[next])))
            return "ad";
    }
    if (section.find("SERVICE BULLETIN") != std::string::npos ||
        section.find("SERVICE LETTER") != std::string::npos)
        return "sb";
    return "";
}

// The subquery leaves out NULL task_id values because NOT IN against a set containing NULL is
// never true, and one unlinked record would then hide every task. Tasks that already have a record
// are excluded, which makes a repeated run add nothing; a record deleted while its task remains is
// made again on the next run.
void link_existing_compliance_tasks(Database& db) {
    // The store narrows the candidates (upper() maps ASCII letters, all the keywords need);
    // compliance_kind decides.
    const auto tasks = db.select<ImportedTask>(
        "WHERE (is_part IS NULL OR is_part = 0) AND id NOT IN (SELECT task_id FROM "
        "compliance_record WHERE task_id IS NOT NULL) AND (task_type IN ('ad', 'sb') OR "
        "upper(coalesce(ata_section, '')) LIKE '%AIRWORTHINESS%' OR "
        "upper(ltrim(coalesce(ata_section, ''))) LIKE 'AD%' OR "
        "upper(coalesce(ata_section, '')) LIKE '%SERVICE BULLETIN%' OR "
        "upper(coalesce(ata_section, '')) LIKE '%SERVICE LETTER%') ORDER BY id");
    for (const auto& task : tasks) {
        const std::string kind = compliance_kind(task);
        // The LIKE patterns are wider than the rule: a section "ADDITIONAL" passes 'AD%' and is
        // dropped here.
        if (kind.empty())
            continue;
        auto record = compliance_from_task(task, kind);
        db.insert(record);
    }
}

std::vector<ComplianceRecord> compliance_records(Database& db, const ComplianceFilter& filter) {
    // The condition that is always true lets each filter append its own AND. Each appended ? needs
    // its value pushed in the same order: aircraft 4 with status "open" gives "WHERE 1 = 1 AND
    // aircraft_id = ? AND status = ?" with 4, then "open".
    std::string where = "WHERE 1 = 1";
    std::vector<Value> params;
    if (filter.aircraft_id) {
        where += " AND aircraft_id = ?";
        params.emplace_back(*filter.aircraft_id);
    }
    if (!filter.status.empty()) {
        where += " AND status = ?";
        params.emplace_back(filter.status);
    }
    if (!filter.kind.empty()) {
        where += " AND kind = ?";
        params.emplace_back(filter.kind);
    }
    return db.select<ComplianceRecord>(where + " ORDER BY aircraft_id, kind, number, id", params);
}

// Sorted by the record's own id. The table puts no unique constraint on task_id, so callers should
// allow for several records of one task.
std::vector<ComplianceRecord> compliance_records_of_tasks(Database& db, std::int64_t aircraft_id) {
    return db.select<ComplianceRecord>("WHERE aircraft_id = ? AND task_id IS NOT NULL ORDER BY id",
                                       {Value{aircraft_id}});
}

std::optional<ComplianceRecord> compliance_record_of_task(Database& db, std::int64_t task_id) {
    // With several records for the task, the lowest id is returned.
    auto rows =
        db.select<ComplianceRecord>("WHERE task_id = ? ORDER BY id LIMIT 1", {Value{task_id}});
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

// Matches the record's own aircraft_id. These rows refer to aircraft, tasks, sign-offs and events,
// so where foreign keys are enforced this must run before delete_aircraft_records.
void delete_compliance_records_of_aircraft(Database& db, std::int64_t aircraft_id) {
    db.exec("DELETE FROM compliance_record WHERE aircraft_id = ?", {Value{aircraft_id}});
}

std::vector<std::pair<std::int64_t, std::string>> tail_numbers(Database& db) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const auto& row : db.query("SELECT id, tail_number FROM aircraft ORDER BY id")) {
        const auto* id = std::get_if<std::int64_t>(&row[0]);
        const auto* tail = std::get_if<std::string>(&row[1]);
        // An aircraft without a tail number stays in the list with an empty string.
        if (id)
            out.emplace_back(*id, tail ? *tail : std::string());
    }
    return out;
}

std::vector<Component> components(Database& db, const ComponentFilter& filter) {
    std::string where = "WHERE 1 = 1";
    std::vector<Value> params;
    if (filter.aircraft_id) {
        where += " AND aircraft_id = ?";
        params.emplace_back(*filter.aircraft_id);
    }
    // Combined with an aircraft_id this matches nothing, since the column cannot equal a value and
    // be NULL at once.
    if (filter.in_stock)
        where += " AND aircraft_id IS NULL";
    if (!filter.category.empty()) {
        where += " AND category = ?";
        params.emplace_back(filter.category);
    }
    return db.select<Component>(
        where + " ORDER BY aircraft_id, position, part_number, serial_number, id", params);
}

std::optional<Component> component_by_number(Database& db, const std::string& part_number,
                                             const std::string& serial_number) {
    auto rows = db.select<Component>("WHERE part_number = ? AND serial_number = ?",
                                     {Value{part_number}, Value{serial_number}});
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

std::optional<Component> powerplant_at(Database& db, std::int64_t aircraft_id,
                                       const std::string& position) {
    // Only the stored position is lower-cased, so the caller must pass `position` in lower case:
    // "LEFT" would never match. If two engines or APUs share a position, the lowest id is taken.
    auto rows = db.select<Component>(
        "WHERE aircraft_id = ? AND category IN ('engine', 'apu') AND lower(position) = ? "
        "ORDER BY id LIMIT 1",
        {Value{aircraft_id}, Value{position}});
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

std::vector<ComponentEvent> component_history(Database& db, std::int64_t component_id) {
    // Events of one date follow in id order, which keeps the history stable.
    return db.select<ComponentEvent>("WHERE component_id = ? ORDER BY event_date, id",
                                     {Value{component_id}});
}

}  // namespace hangrix::models
