#pragma once
// The version of the stored data, for the tags of cached answers: a counter that every write
// transaction that changed a row moves before it commits (Database::commit), and an epoch that
// each start of the service and each restore replaces (a restored database's counter may repeat
// values the live one has given out already, and a new program may render the same data
// otherwise). Both live in the database, so every process that opens it sees the same version
// and no version is ever given out twice. Throws DatabaseBusy / DatabaseError.
#include <cstdint>
#include <string>

namespace hangrix::models {
class Database;

struct DataVersion {
    std::string epoch;
    std::int64_t counter = 0;
    bool operator==(const DataVersion&) const = default;
};

// Creates the version's table and row when missing. Idempotent.
void ensure_data_version(Database& db);

// Gives the database a new epoch: every tag handed out before no longer matches.
void start_new_data_epoch(Database& db);

// The version as the current transaction sees it; an empty epoch when the database has no
// version row (one the service has not started on).
DataVersion data_version(Database& db);

}  // namespace hangrix::models
