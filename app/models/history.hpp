#pragma once
// The change history: a hash-chained table `audit` of every record change, written by the store
// itself (see change_log.hpp), its start-up preparation, verification and reading.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/models/history_format.hpp"

namespace hangrix::models {

class Database;

namespace history {

// Whether connections opened from now on record their changes (on unless turned off). Only the
// benchmarks turn it off, to weigh what the history costs.
void set_recording(bool on);
bool is_recording();

// On PostgreSQL, the column that numbers the records of a table whose primary key is not one
// whole number (SQLite's hidden rowid does it there). Made by prepare_history and the copy from
// SQLite; never part of the record.
inline constexpr const char* ROW_KEY = "hangrix_rowid";
// Gives `table` (on PostgreSQL) the ROW_KEY column when its records need one, numbering the rows
// it holds. Inside the caller's write transaction.
void add_row_key(Database& db, const std::string& table);

// Tables whose rows are not records: the history itself (with the changes PostgreSQL's capture
// holds until the commit) and revoked session ids.
bool is_excluded_table(const std::string& name);

// Start-up, after every other upgrade: creates the history tables; writes a "baseline" entry
// that hashes every record of a database without history yet, and of tables whose columns
// changed since the last start. Runs its own write transaction.
void prepare_history(Database& db);

struct Head {
    std::int64_t count = 0;
    std::string hash = std::string(GENESIS_HASH);
};
// The chain head as stored beside the entries (inside the caller's transaction).
Head chain_head(Database& db);

struct Verification {
    bool ok = true;
    std::int64_t entries = 0;
    std::string head;
    // The first mismatch: what ("entry" or "record"), how ("edited", "deleted", "inserted",
    // "reordered"), and where.
    std::string what, kind;
    std::optional<std::int64_t> entry;
    std::string table;
    std::optional<std::int64_t> record_id;
    std::string message;
};
// Recomputes the chain and checks every record's current content against its last entry.
Verification verify_history(Database& db);

struct Filter {
    std::optional<std::string> table;
    std::optional<std::int64_t> record_id, aircraft_id, user_id;
    std::optional<std::string> since;  // stamp text; entries at or after it
    std::int64_t limit = 100;
};
// Newest first.
std::vector<Entry> list_history(Database& db, const Filter& filter);
// Entries of one record in chain order.
std::vector<Entry> record_history(Database& db, const std::string& table, std::int64_t id);
// Every entry in chain order, one at a time.
void for_each_entry(Database& db, const std::function<void(const Entry&)>& each);
// A record's current content as the history writes it (canonical JSON); nullopt when there is
// no such record or table.
std::optional<std::string> current_record_json(Database& db, const std::string& table,
                                               std::int64_t id);

}  // namespace history
}  // namespace hangrix::models
