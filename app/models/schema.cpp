#include "app/models/schema.hpp"

#include <cstring>
#include <ostream>
#include <string>

#include "app/models/airworthiness_queries.hpp"
#include "app/models/clock_reading_queries.hpp"
#include "app/models/database.hpp"

namespace hangrix::models {

namespace {

template <class R>
std::string create_sql(const std::vector<std::string>& constraints) {
    std::string sql = std::string("CREATE TABLE \"") + R::TABLE + "\" (\n";
    bool first = true;
    for (const auto& c : columns_of<R>()) {
        if (!first)
            sql += ",\n";
        first = false;
        sql += "\t\"";
        sql += c.name;
        sql += "\" ";
        // AUTOINCREMENT: an id is never handed out twice, so references kept after a deletion
        // (created_by, linked_task_ids) can never name a newer record.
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
    sql += "\n)";
    return sql;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> table_definitions() {
    return {
        {"user", create_sql<User>({"UNIQUE (username)", "UNIQUE (email)"})},
        {"aircraft", create_sql<Aircraft>({"UNIQUE (tail_number)"})},
        {"maintenance_event",
         create_sql<MaintenanceEvent>({"FOREIGN KEY(aircraft_id) REFERENCES aircraft (id)",
                                       "FOREIGN KEY(created_by) REFERENCES user (id)"})},
        {"inspection",
         create_sql<Inspection>({"FOREIGN KEY(aircraft_id) REFERENCES aircraft (id)"})},
        {"document", create_sql<Document>(
                         {"FOREIGN KEY(maintenance_event_id) REFERENCES maintenance_event (id)"})},
        {"imported_task", create_sql<ImportedTask>(
                              {"FOREIGN KEY(aircraft_id) REFERENCES aircraft (id)",
                               "FOREIGN KEY(linked_inspection_id) REFERENCES inspection (id)"})},
        {"task_signoff",
         create_sql<TaskSignoff>({"FOREIGN KEY(task_id) REFERENCES imported_task (id)",
                                  "FOREIGN KEY(aircraft_id) REFERENCES aircraft (id)",
                                  "FOREIGN KEY(created_by) REFERENCES user (id)"})},
        {"task_relationship",
         create_sql<TaskRelationship>(
             {"UNIQUE (parent_id, child_id)",
              "FOREIGN KEY(parent_id) REFERENCES imported_task (id) ON DELETE CASCADE",
              "FOREIGN KEY(child_id) REFERENCES imported_task (id) ON DELETE CASCADE"})},
    };
}

void create_all(Database& db) {
    for (const auto& [name, sql] : table_definitions()) {
        if (!db.has_table(name))
            db.exec(sql);
    }
}

void _migrate_is_part(Database& db, std::ostream& out) {
    try {
        // Null flags become 0, and parts without the flag get it: one pass that writes only the
        // rows whose flag changes (a current database has none, so a start writes nothing).
        static const std::string part =
            "((interval_hrs IS NULL OR interval_hrs = 0) AND "
            "(interval_mos IS NULL OR interval_mos = 0) AND "
            "(interval_yrs IS NULL OR interval_yrs = 0) AND "
            "(interval_ldg IS NULL OR interval_ldg = 0) AND ("
            "(part_number IS NOT NULL AND part_number NOT IN ('', 'N/A', 'NSN')) OR "
            "(part_serial IS NOT NULL AND part_serial NOT IN ('', 'N/A', 'NSN'))))";
        db.begin(Access::Write);
        db.exec("UPDATE imported_task SET is_part = CASE WHEN " + part +
                " THEN 1 ELSE 0 END WHERE is_part IS NULL OR (is_part != 1 AND " + part + ")");
        db.commit();
    } catch (const std::exception& e) {
        db.rollback();
        out << "[Hangrix] is_part migration warning: " << e.what() << std::endl;
    }
}

namespace {

bool has_table(Database& db, const std::string& table) {
    return db.has_table(table);
}

bool has_column(Database& db, const std::string& table, const std::string& column) {
    return db.has_column(table, column);
}

}  // namespace

void _migrate_columns(Database& db) {
    // Only a column that is really missing is added, so a busy or failing database is reported
    // instead of being taken for "the column exists".
    for (const char* table : {"imported_task", "inspection"}) {
        if (!has_table(db, table) || has_column(db, table, "time_source"))
            continue;
        db.exec(std::string("ALTER TABLE ") + table +
                " ADD COLUMN time_source VARCHAR(20) DEFAULT 'airframe'");
    }
}

void _migrate_sessions(Database& db) {
    db.begin(Access::Write);
    if (has_table(db, "user") && !has_column(db, "user", "session_generation"))
        db.exec("ALTER TABLE user ADD COLUMN session_generation INTEGER NOT NULL DEFAULT 0");
    db.exec(
        "CREATE TABLE IF NOT EXISTS revoked_session (\n\tsid VARCHAR(64) NOT NULL PRIMARY KEY,"
        "\n\texpires_at INTEGER NOT NULL\n)");
    db.exec(
        "CREATE TABLE IF NOT EXISTS app_setting (\n\tkey VARCHAR(100) NOT NULL PRIMARY KEY,"
        "\n\tvalue TEXT\n)");
    db.commit();
}

void _migrate_task_relationships(Database& db, std::ostream& out) {
    try {
        if (!db.has_table("task_relationship"))
            create_all(db);
    } catch (const std::exception& e) {
        out << "[Hangrix] task_relationship migration: " << e.what() << std::endl;
    }
}

int schema_version(Database& db) {
    return db.user_version();
}

void set_schema_version(Database& db, int version) {
    db.set_user_version(version);
}

void ensure_indexes(Database& db) {
    static const char* indexes[] = {
        "CREATE INDEX IF NOT EXISTS ix_maintenance_event_aircraft_id ON maintenance_event "
        "(aircraft_id)",
        "CREATE INDEX IF NOT EXISTS ix_inspection_aircraft_id ON inspection (aircraft_id)",
        "CREATE INDEX IF NOT EXISTS ix_document_maintenance_event_id ON document "
        "(maintenance_event_id)",
        "CREATE INDEX IF NOT EXISTS ix_imported_task_aircraft_id ON imported_task (aircraft_id)",
        "CREATE INDEX IF NOT EXISTS ix_task_signoff_task_id ON task_signoff (task_id)",
        "CREATE INDEX IF NOT EXISTS ix_task_relationship_child_id ON task_relationship (child_id)",
        // The fleet list's part counts and the fleet task list's order, read from small
        // indexes instead of every task row.
        "CREATE INDEX IF NOT EXISTS ix_imported_task_parts ON imported_task (aircraft_id) "
        "WHERE is_part = 1",
        "CREATE INDEX IF NOT EXISTS ix_imported_task_fleet_order ON imported_task "
        "(ata_section, task_no, id) WHERE COALESCE(is_part, 0) = 0",
        // The dashboard's newest events, and the columns every inspection's due status reads
        // (the fleet-wide counters step this index, not the inspections' rows).
        "CREATE INDEX IF NOT EXISTS ix_maintenance_event_created_at ON maintenance_event "
        "(created_at)",
        "CREATE INDEX IF NOT EXISTS ix_inspection_status_drivers ON inspection (aircraft_id, "
        "due_date, due_hours, due_landings, interval_days, interval_hours, interval_landings, "
        "tolerance_days, tolerance_hours, time_source)",
        // The columns the forecast projects every task from, by aircraft: the fleet forecast
        // steps this index in ranges of aircraft instead of the wide task rows.
        "CREATE INDEX IF NOT EXISTS ix_imported_task_forecast ON imported_task (aircraft_id, "
        "interval_hrs, interval_mos, interval_yrs, interval_ldg, due_date_est, due_hrs, due_ldg, "
        "remaining_hrs, remaining_ldg, is_part, time_source) WHERE (COALESCE(interval_mos, 0) "
        "!= 0 OR COALESCE(interval_yrs, 0) != 0 OR COALESCE(interval_hrs, 0) != 0 OR "
        "COALESCE(interval_ldg, 0) != 0)",
    };
    for (const char* sql : indexes) {
        // A PostgreSQL b-tree key holds at most about 2.7 kB, and these key texts of any
        // length (a longer one would refuse the row); there the query sorts instead (its
        // NULLS FIRST order would not step them either).
        if (db.store() == Store::Postgres && (std::strstr(sql, "ix_imported_task_fleet_order") ||
                                              std::strstr(sql, "ix_inspection_status_drivers") ||
                                              std::strstr(sql, "ix_imported_task_forecast")))
            continue;
        try {
            db.exec(sql);
        } catch (const std::exception&) {
            // An old database without one of these tables: nothing to index.
        }
    }
}

void _migrate_airworthiness(Database& db) {
    db.begin(Access::Write);
    ensure_airworthiness_tables(db);
    // A task table too old to hold kinds and part flags has no AD/SB tasks to link yet.
    bool tasks_readable = has_table(db, "imported_task");
    for (const auto& column : columns_of<ImportedTask>())
        tasks_readable = tasks_readable && has_column(db, "imported_task", column.name);
    if (tasks_readable)
        link_existing_compliance_tasks(db);
    db.commit();
}

void run_startup_upgrades(Database& db, std::ostream& out) {
    _migrate_is_part(db, out);
    _migrate_columns(db);
    _migrate_task_relationships(db, out);
    _migrate_sessions(db);
    _migrate_airworthiness(db);
    _migrate_clock_history(db);
}

}  // namespace hangrix::models
