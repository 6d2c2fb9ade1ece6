#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace hangrix::models {

class Database;

// CREATE TABLE statements of the eight tables, columns in table order.
std::vector<std::pair<std::string, std::string>> table_definitions();

// Creates each table that does not exist yet; never alters an existing one.
void create_all(Database& db);

// The start-up upgrades for databases of earlier versions, in their fixed order. Their two
// warnings go to `out` (standard output in the service). `_migrate_columns` and
// `_migrate_sessions` throw when the database cannot be read or written (DatabaseBusy,
// DatabaseError): a start on a database that could not be upgraded must not go on.
void _migrate_is_part(Database& db, std::ostream& out);
void _migrate_columns(Database& db);
void _migrate_task_relationships(Database& db, std::ostream& out);
// Session generations on the user records, revoked sessions and the service's own settings.
void _migrate_sessions(Database& db);
// Compliance records, components and their history; AD/SB tasks gain their compliance records.
void _migrate_airworthiness(Database& db);
void run_startup_upgrades(Database& db, std::ostream& out);

// The layout this version of the store writes, kept in the database's user_version. A database
// of a lower number is upgraded at start (and backed up first).
inline constexpr int SCHEMA_VERSION = 2;  // 2: clock history
int schema_version(Database& db);
void set_schema_version(Database& db, int version);

// Look-up indexes on the columns every per-aircraft and per-task query filters by. Idempotent;
// indexes leave the tables themselves unchanged.
void ensure_indexes(Database& db);

}  // namespace hangrix::models
