#include "app/models/dashboard_queries.hpp"

#include "app/models/database.hpp"

namespace hangrix::models {

namespace {
std::int64_t count(Database& db, const char* sql) {
    auto rows = db.query(sql);
    auto* n = rows.empty() ? nullptr : std::get_if<std::int64_t>(&rows[0].at(0));
    return n ? *n : 0;
}
}  // namespace

std::int64_t count_aircraft(Database& db) {
    return count(db, "SELECT COUNT(*) FROM aircraft");
}

std::int64_t count_events(Database& db) {
    return count(db, "SELECT COUNT(*) FROM maintenance_event");
}

std::map<std::int64_t, Aircraft> aircraft_by_id(Database& db) {
    std::map<std::int64_t, Aircraft> out;
    for (auto& a : db.select<Aircraft>("ORDER BY id"))
        if (a.id)
            out.emplace(*a.id, std::move(a));
    return out;
}

std::vector<Inspection> all_inspections(Database& db) {
    return db.select<Inspection>("ORDER BY id");
}

std::vector<MaintenanceEvent> recent_events(Database& db, int limit) {
    return db.select<MaintenanceEvent>("ORDER BY created_at DESC, id DESC LIMIT ?",
                                       {Value{std::int64_t{limit}}});
}

std::vector<ImportedTask> fleet_tasks(Database& db) {
    return db.select<ImportedTask>(
        "WHERE COALESCE(is_part, 0) = 0 ORDER BY ata_section, task_no, id");
}

std::vector<ImportedTask> every_task(Database& db) {
    return db.select<ImportedTask>("ORDER BY id");
}

}  // namespace hangrix::models
