/*
 * Keeps a hash-chained log of row changes and checks both the chain and the live records against
 * it. Changes reach a ChangeLog from SQLite's pre-update hook or, on PostgreSQL, from triggers
 * that fill audit_pending, which collect_pending drains. flush then merges them per record,
 * renders them as JSON and chains the entries onto the row in audit_head. prepare_history has to
 * run first: it makes the tables, attaches the triggers and writes a baseline of digests.
 * verify_history compares texts, so record_json (the writing side) and row_json (the reading side)
 * must render a record identically, byte for byte.
 */
#include "app/models/history.hpp"

// The platform's SQLite is built with the pre-update hook; its declarations need this.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numeric>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "app/models/change_log.hpp"
#include "app/models/database.hpp"

namespace hangrix::models::history {

namespace {

// A table's columns in stored order and the order of their names.
struct Shape {
    // While this is false the other fields are empty, and callers skip the table.
    bool audited = false;
    std::string key;         // the column that numbers the records, as SQL
    std::string key_column;  // ... its name (PostgreSQL)
    std::vector<std::string> names;
    // For stored columns id, name, age this holds {2, 0, 1}: age, id, name. A fixed order keeps
    // the JSON independent of the order in which columns were added.
    std::vector<std::size_t> sorted;  // indexes into names, by name
    std::vector<bool> real;           // REAL affinity: SQLite may keep 5.0 as 5 in the record
    std::string select_sql;           // the key, then the columns by name
};

// Quotes an identifier for SQL, doubling quotes inside it: a"b becomes "a""b".
std::string sql_name(const std::string& name) {
    std::string out = "\"";
    for (char c : name)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + '"';
}

// Follows SQLite's affinity rules, where the order of the tests matters: FLOATING POINT contains
// INT (in POINT) and so counts as integer, not real. The search is case-sensitive and expects the
// type in capitals.
bool real_affinity(const std::string& t) {
    return t.find("INT") == std::string::npos && t.find("CHAR") == std::string::npos &&
           t.find("CLOB") == std::string::npos && t.find("TEXT") == std::string::npos &&
           t.find("BLOB") == std::string::npos &&
           (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos ||
            t.find("DOUB") != std::string::npos);
}

// On PostgreSQL a record is numbered by its table's whole-number primary key, as SQLite's rowid
// is that key; a table keyed otherwise gets the column ROW_KEY in its stead.
std::string postgres_key(const std::vector<TableColumn>& columns) {
    // Points at the last primary key column seen, and is read only when exactly one was counted. A
    // key of two columns therefore falls through to ROW_KEY, or to an empty string when the table
    // has no such column yet.
    const TableColumn* key = nullptr;
    int keys = 0;
    bool row_key = false;
    for (const auto& c : columns) {
        if (c.primary_key)
            ++keys, key = &c;
        row_key = row_key || c.name == ROW_KEY;
    }
    if (keys == 1 && key->type.find("INT") != std::string::npos)
        return key->name;
    return row_key ? std::string(ROW_KEY) : std::string();
}

Shape shape_of(Database& db, const std::string& table) {
    Shape s;
    if (is_excluded_table(table))
        return s;
    const bool postgres = db.store() == Store::Postgres;
    if (!postgres) {
        // wr = 0 leaves out WITHOUT ROWID tables, which have no rowid to number their records by;
        // the type test leaves out views and virtual tables.
        s.audited = db.count(
                        "SELECT COUNT(*) FROM pragma_table_list WHERE schema = 'main' AND "
                        "name = ? AND type = 'table' AND wr = 0",
                        {Value{table}}) > 0;
        if (!s.audited)
            return s;
    }
    const auto columns = db.table_columns(table);
    if (postgres) {
        const std::string key = postgres_key(columns);
        if (key.empty())
            return s;  // not a record table until prepare_history gives it a key
        s.audited = true;
        s.key = sql_name(key);
        s.key_column = key;
    } else {
        s.key = "rowid";
    }
    for (const auto& c : columns) {
        // The added key numbers the rows but is no content of the record, so it stays out of the
        // JSON.
        if (postgres && c.name == ROW_KEY)
            continue;
        s.names.push_back(c.name);
        // Kept in step with names: both are indexed by stored column position.
        s.real.push_back(real_affinity(c.type));
    }
    s.sorted.resize(s.names.size());
    std::iota(s.sorted.begin(), s.sorted.end(), 0);
    std::sort(s.sorted.begin(), s.sorted.end(),
              [&](std::size_t a, std::size_t b) { return s.names[a] < s.names[b]; });
    // Column 0 is the key and the sorted columns start at 1, which row_json counts on. Other code
    // builds on the shape of this text too: prepare_history appends a LIMIT, and
    // current_record_json cuts it at the final ORDER BY.
    s.select_sql = "SELECT " + s.key;
    for (auto i : s.sorted)
        s.select_sql += ", " + sql_name(s.names[i]);
    s.select_sql += " FROM " + sql_name(table) + " ORDER BY " + s.key;
    return s;
}

// Renders values given in stored column order, as the hook and collect_pending deliver them, and
// writes them out by name. The result has to equal what row_json makes of the same row read back
// later.
std::string record_json(const Shape& s, const std::vector<Value>& values) {
    std::string out = "{";
    bool first = true;
    for (auto i : s.sorted) {
        if (!first)
            out += ',';
        first = false;
        append_json_string(out, s.names[i]);
        out += ':';
        // A column beyond the end of the values is written as null.
        const Value& v = i < values.size() ? values[i] : Value{};
        // A whole number in a REAL column can arrive from the hook as the integer 5, while a
        // SELECT returns 5.0. Writing it as a real here keeps the entry equal to the text that
        // verification builds from the row.
        if (const auto* n = std::get_if<std::int64_t>(&v); n && s.real[i])
            append_json_real(out, static_cast<double>(*n));
        else
            append_json_value(out, v);
    }
    out += '}';
    return out;
}

// The row of shape.select_sql (the key first) as canonical record JSON.
void row_json(std::string& out, const Shape& s, const RowView& row) {
    // Appends without clearing, so a caller that reuses its buffer must empty it between rows.
    out += '{';
    for (std::size_t k = 0; k < s.sorted.size(); ++k) {
        if (k)
            out += ',';
        append_json_string(out, s.names[s.sorted[k]]);
        out += ':';
        // Skips the key in column 0: the first sorted name is read from column 1.
        const int c = static_cast<int>(k) + 1;
        switch (row.type(c)) {
            case RowView::Type::Null:
                out += "null";
                break;
            case RowView::Type::Integer:
                append_json_value(out, Value{row.integer(c)});
                break;
            case RowView::Type::Real:
                append_json_real(out, row.real(c));
                break;
            case RowView::Type::Text:
                append_json_string(out, row.text(c));
                break;
        }
    }
    out += '}';
}

// The tables whose rows are records (on PostgreSQL, shape_of tells whether one has its key).
std::vector<std::string> audited_tables(Database& db) {
    // On SQLite the query repeats the conditions of shape_of, so its names are audited there. On
    // PostgreSQL a table without a usable key is still listed, and callers have to test
    // Shape::audited.
    std::vector<std::string> out;
    if (db.store() == Store::Postgres) {
        for (auto& name : db.table_names())
            if (!is_excluded_table(name))
                out.push_back(std::move(name));
        return out;
    }
    for (auto& row : db.query("SELECT name FROM pragma_table_list WHERE schema = 'main' AND "
                              "type = 'table' AND wr = 0 ORDER BY name")) {
        auto name = std::get<std::string>(row.at(0));
        if (!is_excluded_table(name))
            out.push_back(std::move(name));
    }
    return out;
}

// What the head is read for: entries about to be appended hold its row until the commit.
enum class HeadFor { Reading, Appending };

// Tells two empty cases apart: nullopt means that the history tables do not exist, while a default
// Head means that they exist but hold no entry yet, so the next one will be the first.
std::optional<Head> read_head(Database& db, HeadFor purpose = HeadFor::Reading) {
    if (db.store() == Store::Postgres) {
        // A failed statement would end the transaction there: ask first. Appending, the
        // writers' lock is held and the tables are known to be there; FOR UPDATE turns a
        // snapshot older than the last append (a read unit of work that went on to write) into
        // a conflict, run again, never into a second chain.
        if (purpose == HeadFor::Reading && !db.has_table("audit_head"))
            return std::nullopt;
        auto rows = db.query(purpose == HeadFor::Appending
                                 ? "SELECT seq, hash FROM audit_head WHERE id = 1 FOR UPDATE"
                                 : "SELECT seq, hash FROM audit_head WHERE id = 1");
        Head h;
        if (!rows.empty()) {
            h.count = std::get<std::int64_t>(rows[0].at(0));
            h.hash = std::get<std::string>(rows[0].at(1));
        }
        return h;
    }
    try {
        auto rows = db.query("SELECT seq, hash FROM audit_head WHERE id = 1");
        Head h;
        if (!rows.empty()) {
            h.count = std::get<std::int64_t>(rows[0].at(0));
            h.hash = std::get<std::string>(rows[0].at(1));
        }
        return h;
    } catch (const DatabaseError& e) {
        // A busy database must not pass for a missing table: flush would take nullopt as leave to
        // drop the changes, and they would be committed without entries.
        if (e.kind() == DatabaseError::Kind::Busy)
            throw;
        return std::nullopt;  // no history tables yet: the start-up before prepare_history
    }
}

Value opt(const std::optional<std::int64_t>& v) {
    return v ? Value{*v} : Value{};
}
Value opt(const std::optional<std::string>& v) {
    return v ? Value{*v} : Value{};
}

// Entries chained onto `head` and written, a batch per statement (one round trip to a
// PostgreSQL server for a whole unit of work).
class EntryWriter {
  public:
    // Keeps references: the caller's Head is advanced by append and must outlive the writer.
    EntryWriter(Database& db, Head& head) : db_(db), head_(head) {}
    // Destruction writes nothing, so rows still queued are lost unless write() was called before.
    ~EntryWriter() = default;
    EntryWriter(const EntryWriter&) = delete;
    EntryWriter& operator=(const EntryWriter&) = delete;

    void append(Entry& e) {
        // The link is set before the hash is taken. From a head of (7, H7) the entry gets seq 8
        // and prev_hash H7, and the head becomes (8, H8) for the next one.
        e.seq = head_.count + 1;
        e.prev_hash = head_.hash;
        e.hash = hasher_.hash(e);
        // These thirteen values must stay in the order of the column list in write(), since they
        // are bound by position.
        for (Value v :
             {Value{e.seq}, Value{e.at}, opt(e.user_id), opt(e.user_name), Value{e.action},
              Value{e.table}, opt(e.record_id), opt(e.aircraft_id), opt(e.before), opt(e.after),
              opt(e.route), Value{e.prev_hash}, Value{e.hash}})
            values_.push_back(std::move(v));
        head_.count = e.seq;
        head_.hash = e.hash;
        if (++rows_ == BATCH)
            write();
    }
    // Writes what is left; call before the head is stored.
    void write() {
        // Without rows the statement would end at VALUES, which is a syntax error.
        if (rows_ == 0)
            return;
        std::string sql =
            "INSERT INTO audit (seq, at, user_id, user_name, action, table_name, record_id, "
            "aircraft_id, before, after, route, prev_hash, hash) VALUES ";
        for (std::size_t i = 0; i < rows_; ++i)
            sql += i ? ", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                     : "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
        db_.exec(sql, values_);
        values_.clear();
        rows_ = 0;
    }

  private:
    // A full batch binds 64 * 13 = 832 parameters; more columns or a larger batch bring the
    // statement closer to the store's limit on bound parameters.
    static constexpr std::size_t BATCH = 64;
    Database& db_;
    Head& head_;
    EntryHasher hasher_;
    std::vector<Value> values_;
    std::size_t rows_ = 0;
};

// Replaces the single row with id 1. It belongs in the same transaction as the entries, because
// verification reports a head that disagrees with the last entry.
void write_head(Database& db, const Head& head) {
    db.exec(
        "INSERT INTO audit_head (id, seq, hash) VALUES (1, ?, ?) ON CONFLICT (id) DO UPDATE SET "
        "seq = excluded.seq, hash = excluded.hash",
        {Value{head.count}, Value{head.hash}});
}

// Gives the aircraft under which an entry is filed: the record itself in the aircraft table,
// otherwise the value of its aircraft_id column. A null, or a table without that column, files it
// under none. The values are in stored order, matching s.names.
std::optional<std::int64_t> aircraft_of(const std::string& table, std::int64_t key, const Shape& s,
                                        const std::vector<Value>& values) {
    if (table == "aircraft")
        return key;
    for (std::size_t i = 0; i < s.names.size() && i < values.size(); ++i)
        if (s.names[i] == "aircraft_id")
            if (const auto* n = std::get_if<std::int64_t>(&values[i]))
                return *n;
    return std::nullopt;
}

std::string join(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : ",") + n;
    return out;
}

// The baseline entry's content: {table: {rowid: SHA-256 of the record JSON}}.
std::string baseline_of(Database& db, const std::vector<std::string>& tables) {
    nlohmann::json all = nlohmann::json::object();
    std::string text;
    for (const auto& t : tables) {
        const Shape s = shape_of(db, t);
        if (!s.audited)
            continue;
        // A table without rows still gets an empty object, since verify_history forgets its
        // earlier expectations just for the tables named in the baseline.
        auto& digests = all[t] = nlohmann::json::object();
        db.each_row(s.select_sql, {}, [&](const RowView& row) {
            text.clear();
            row_json(text, s, row);
            digests[std::to_string(row.integer(0))] = sha256_hex(text);
        });
    }
    return all.dump();
}

// Copies the value out, because SQLite keeps the sqlite3_value of a pre-update callback valid only
// until that callback returns.
Value value_of(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER:
            return Value{static_cast<std::int64_t>(sqlite3_value_int64(v))};
        case SQLITE_FLOAT:
            return Value{sqlite3_value_double(v)};
        case SQLITE_NULL:
            return Value{};
        default: {
            // The text is fetched before its length: the call may convert the value, and the byte
            // count must be that of the converted form. Taking the length from SQLite also keeps
            // embedded zero bytes.
            const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
            return Value{std::string(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v)))};
        }
    }
}

// Runs before SQLite changes a row, so the old values are still readable. The old key (key1) has
// no meaning for an insert and the new key (key2) none for a delete, which is why each branch
// picks its own.
void on_change(void* self, sqlite3* db, int op, const char* schema, const char* table,
               sqlite3_int64 key1, sqlite3_int64 key2) {
    // Temporary and attached schemas are not recorded. Excluding the audit tables matters too: the
    // entries that flush writes would otherwise be captured as changes themselves.
    if (std::string_view(schema) != "main" || is_excluded_table(table))
        return;
    auto* log = static_cast<ChangeLog*>(self);
    const int n = sqlite3_preupdate_count(db);
    auto values = [&](bool old_side) {
        std::vector<Value> out;
        out.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            sqlite3_value* v = nullptr;
            if ((old_side ? sqlite3_preupdate_old(db, i, &v) : sqlite3_preupdate_new(db, i, &v)) !=
                    SQLITE_OK ||
                !v)
                out.emplace_back();
            else
                out.push_back(value_of(v));
        }
        return out;
    };
    // Changing id 5 to 9 is recorded as a delete of 5 with the old values and an insert of 9 with
    // the new ones, so that both records have a matching last entry.
    if (op == SQLITE_UPDATE && key1 != key2) {  // the row's id changed: a move
        log->record({table, SQLITE_DELETE, key1, values(true), {}});
        log->record({table, SQLITE_INSERT, key2, {}, values(false)});
    } else if (op == SQLITE_INSERT) {
        log->record({table, op, key2, {}, values(false)});
    } else if (op == SQLITE_DELETE) {
        log->record({table, op, key1, values(true), {}});
    } else {
        log->record({table, op, key1, values(true), values(false)});
    }
}

// Several changes of one record in one transaction make one entry.
std::vector<ChangeLog::Change> coalesce(std::vector<ChangeLog::Change> changes) {
    std::vector<ChangeLog::Change> out;
    // Maps a record to its position in `out`; `gone` runs parallel to `out` and marks the records
    // that cancelled out.
    std::map<std::pair<std::string, std::int64_t>, std::size_t> at;
    std::vector<bool> gone;
    for (auto& c : changes) {
        auto key = std::make_pair(c.table, c.key);
        auto it = at.find(key);
        // A record that cancelled out starts afresh when it appears again: insert, delete, insert
        // yields one insert at the later position.
        if (it == at.end() || gone[it->second]) {
            at[key] = out.size();
            out.push_back(std::move(c));
            gone.push_back(false);
            continue;
        }
        auto& e = out[it->second];
        if (c.op == SQLITE_DELETE) {
            // The record did not exist before the transaction and does not exist after it, so
            // there is nothing to log.
            if (e.op == SQLITE_INSERT)
                gone[it->second] = true;
            else
                e.op = SQLITE_DELETE, e.after.clear();
        } else if (e.op == SQLITE_DELETE) {  // deleted and made again: a change of content
            // `before` still holds the values from ahead of the delete. If the new content is the
            // same, flush finds both sides equal and writes no entry.
            e.op = SQLITE_UPDATE;
            e.after = std::move(c.after);
        } else {
            // The operation and the first `before` stay as they are; only the final state moves
            // on.
            e.after = std::move(c.after);
        }
    }
    std::vector<ChangeLog::Change> kept;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (!gone[i])
            kept.push_back(std::move(out[i]));
    return kept;
}

// Table shapes are looked up once per process, not per request: a store, table and column count
// (upgrades only ever add columns) name one shape.
const Shape& cached_shape(Database& db, const std::string& table, std::size_t values) {
    static std::mutex lock;
    static std::map<std::tuple<std::string, std::string, std::size_t>, Shape> shapes;
    auto key = std::make_tuple(db.location(), table, values);
    {
        std::lock_guard<std::mutex> g(lock);
        if (auto it = shapes.find(key); it != shapes.end())
            return it->second;
    }
    // The queries run outside the lock so that other threads need not wait for them. Two threads
    // may build the same shape at once; emplace then keeps the first and drops the other.
    Shape s = shape_of(db, table);
    std::lock_guard<std::mutex> g(lock);
    return shapes.emplace(std::move(key), std::move(s)).first->second;
}

const char* action_name(int op) {
    return op == SQLITE_INSERT ? "create" : op == SQLITE_DELETE ? "delete" : "update";
}

}  // namespace

// A table named here is neither captured, nor baselined, nor verified, so adding a name ends its
// history. The rfind from position 0 is a prefix test for SQLite's own tables.
bool is_excluded_table(const std::string& name) {
    return name == "audit" || name == "audit_head" || name == "audit_meta" ||
           name == "audit_pending" || name == "revoked_session" || name == "data_version" ||
           name.rfind("sqlite_", 0) == 0;
}

namespace {
// One switch for the whole process. It is read when a ChangeLog is built and in prepare_history,
// not for each change.
std::atomic<bool> recording{true};
}  // namespace

// A hook installed earlier goes on capturing after this is switched off, as on_change does not
// look at the switch.
void set_recording(bool on) {
    recording = on;
}

bool is_recording() {
    return recording;
}

// The connection keeps the raw `this`, so the object has to stay at one address for as long as the
// connection can change rows. A null db installs no hook; changes then arrive through
// collect_pending.
ChangeLog::ChangeLog(sqlite3* db) {
    if (db && recording)
        sqlite3_preupdate_hook(db, &on_change, this);
}

ChangeLog::~ChangeLog() = default;

// The actor stays in force until it is set again, and flush stamps it on the entries it writes. An
// empty route leaves the entry's route null.
void ChangeLog::set_actor(std::optional<std::int64_t> user_id, std::optional<std::string> user_name,
                          std::string route) {
    user_id_ = user_id;
    user_name_ = std::move(user_name);
    route_ = std::move(route);
}

// Has to run inside the transaction that made the changes, before its commit, so that records,
// entries and head are stored or rolled back together.
void ChangeLog::flush(Database& db) {
    if (pending_.empty())
        return;
    auto changes = coalesce(std::move(pending_));
    // A moved-from vector has no promised content, so it is emptied explicitly for the next unit
    // of work.
    pending_.clear();
    auto head = read_head(db, HeadFor::Appending);
    // Before prepare_history has made the tables there is no chain to extend. Changes from that
    // time are covered by the first baseline, which digests the records as they stand.
    if (!head)
        return;
    EntryWriter writer(db, *head);
    // One Entry serves the whole loop, sharing time, actor and route; the fields that belong to a
    // record are set again in each round.
    Entry e;
    e.at = Database::now_stamp();
    e.user_id = user_id_;
    e.user_name = user_name_;
    if (!route_.empty())
        e.route = route_;
    for (const auto& c : changes) {
        // One side is empty for an insert or a delete, so the longer side gives the column count
        // that names the shape.
        const Shape& s = cached_shape(db, c.table, std::max(c.before.size(), c.after.size()));
        if (!s.audited)
            continue;
        e.before.reset();
        e.after.reset();
        if (c.op != SQLITE_INSERT)
            e.before = record_json(s, c.before);
        if (c.op != SQLITE_DELETE)
            e.after = record_json(s, c.after);
        if (c.op == SQLITE_UPDATE && e.before == e.after)
            continue;  // written unchanged: nothing happened to the record
        e.action = action_name(c.op);
        e.table = c.table;
        e.record_id = c.key;
        // A delete has no values afterwards. For an update the new values count, so a record moved
        // to another aircraft is filed under the new one.
        e.aircraft_id = aircraft_of(c.table, c.key, s, c.op == SQLITE_DELETE ? c.before : c.after);
        writer.append(e);
    }
    // The last, partly filled batch goes out before the head that already counts it.
    writer.write();
    write_head(db, *head);
}

namespace {

// Turns a value from a trigger's row JSON into what record_json expects. Booleans become 1 or 0,
// and nested arrays or objects are kept as their JSON text.
Value json_value(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            return Value{};
        case nlohmann::json::value_t::boolean:
            return Value{std::int64_t{v.get<bool>() ? 1 : 0}};
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return Value{v.get<std::int64_t>()};
        case nlohmann::json::value_t::number_float:
            return Value{v.get<double>()};
        case nlohmann::json::value_t::string:
            return Value{v.get<std::string>()};
        default:
            return Value{v.dump()};
    }
}

// PostgreSQL's capture: one trigger function on every record table appends each row change
// (the rows as JSON) to audit_pending in the writer's own transaction; Connection::prepare_commit
// takes them out again and writes the entries (ChangeLog::collect_pending). Only the service's
// own connections capture (hangrix.history = on): a write through any other connection leaves
// no entry, and verification reports it, as on SQLite.
// The rows are numbered by a counter of the transaction's own (a sequence would move the
// lastval() that gives an insert its id).
constexpr const char* PENDING_TABLE =
    "CREATE TABLE IF NOT EXISTS audit_pending (xact BIGINT NOT NULL DEFAULT txid_current(), n "
    "BIGINT NOT NULL, table_name TEXT NOT NULL, op INTEGER NOT NULL, before TEXT, after TEXT)";
// The op numbers 18, 9 and 23 are SQLITE_INSERT, SQLITE_DELETE and SQLITE_UPDATE, which
// collect_pending compares against. The counter is set with a transaction-local set_config, so
// numbering starts at 1 in every transaction; NULLIF is needed because such a setting can read as
// an empty string once an earlier transaction has ended. The `true` passed to current_setting
// gives null instead of an error where the setting is unknown. An AFTER row trigger's return value
// is ignored, hence RETURN NULL.
constexpr const char* CAPTURE_FUNCTION = R"(CREATE OR REPLACE FUNCTION hangrix_capture()
RETURNS trigger LANGUAGE plpgsql AS $capture$
DECLARE
    n BIGINT;
BEGIN
    IF current_setting('hangrix.history', true) IS DISTINCT FROM 'on' THEN
        RETURN NULL;
    END IF;
    IF TG_OP = 'UPDATE' AND OLD IS NOT DISTINCT FROM NEW THEN
        RETURN NULL;
    END IF;
    n := COALESCE(NULLIF(current_setting('hangrix.pending', true), ''), '0')::BIGINT + 1;
    PERFORM set_config('hangrix.pending', n::TEXT, true);
    IF TG_OP = 'INSERT' THEN
        INSERT INTO audit_pending (n, table_name, op, after)
            VALUES (n, TG_TABLE_NAME, 18, row_to_json(NEW)::TEXT);
    ELSIF TG_OP = 'DELETE' THEN
        INSERT INTO audit_pending (n, table_name, op, before)
            VALUES (n, TG_TABLE_NAME, 9, row_to_json(OLD)::TEXT);
    ELSE
        INSERT INTO audit_pending (n, table_name, op, before, after)
            VALUES (n, TG_TABLE_NAME, 23, row_to_json(OLD)::TEXT, row_to_json(NEW)::TEXT);
    END IF;
    RETURN NULL;
END
$capture$)";

// The table and the function come before the triggers that use them. CREATE OR REPLACE also renews
// the function behind triggers attached at an earlier start, which are not created again.
void install_capture(Database& db) {
    db.exec_native(PENDING_TABLE);
    db.exec_native(CAPTURE_FUNCTION);
    // Attached once per table: attaching locks the table against writers, which another
    // instance may be serving.
    std::set<std::string> attached;
    for (auto& row : db.query(
             "SELECT c.relname FROM pg_catalog.pg_trigger t JOIN pg_catalog.pg_class c ON c.oid = "
             "t.tgrelid WHERE t.tgname = 'hangrix_history' AND c.relnamespace = "
             "current_schema()::regnamespace"))
        if (const auto* name = std::get_if<std::string>(&row.at(0)))
            attached.insert(*name);
    for (const auto& t : audited_tables(db)) {
        // The key is needed first: without one shape_of calls the table unaudited, and
        // collect_pending would skip its rows.
        add_row_key(db, t);
        if (!attached.count(t))
            db.exec_native("CREATE TRIGGER hangrix_history AFTER INSERT OR UPDATE OR DELETE ON " +
                           sql_name(t) + " FOR EACH ROW EXECUTE FUNCTION hangrix_capture()");
    }
}

}  // namespace

// Can be repeated: once the column exists postgres_key returns it and nothing is altered. A table
// with its own single whole-number key is left alone.
void add_row_key(Database& db, const std::string& table) {
    if (db.store() != Store::Postgres || is_excluded_table(table))
        return;
    const auto columns = db.table_columns(table);
    if (columns.empty() || !postgres_key(columns).empty())
        return;
    // PostgreSQL numbers the existing rows while adding an identity column. BY DEFAULT still
    // accepts an explicit number, and UNIQUE gives the lookup by key an index.
    db.exec_native("ALTER TABLE " + sql_name(table) + " ADD COLUMN " + ROW_KEY +
                   " BIGINT GENERATED BY DEFAULT AS IDENTITY UNIQUE");
}

// Turns the rows left by the triggers into the same calls of record() that on_change makes, so
// that flush need not know the store. It has to run before flush in the same transaction.
void ChangeLog::collect_pending(Database& db) {
    // Taken out in one statement; rows that another transaction of this connection left (a write
    // outside any unit of work) go with them, unrecorded, as SQLite's hook forgets them.
    auto rows = db.query(
        "DELETE FROM audit_pending RETURNING xact = txid_current(), n, table_name, op, before, "
        "after");
    std::erase_if(rows, [](const Row& r) {
        const auto* own = std::get_if<std::int64_t>(&r.at(0));
        return !own || *own == 0;
    });
    // DELETE ... RETURNING promises no order, while coalesce depends on the order of the changes.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return std::get<std::int64_t>(a.at(1)) < std::get<std::int64_t>(b.at(1));
    });
    for (auto& row : rows) {
        // Drops the transaction flag and the counter, so from here on 0 is the table, 1 the
        // operation, 2 `before` and 3 `after`.
        row.erase(row.begin(), row.begin() + 2);
        const auto* table = std::get_if<std::string>(&row.at(0));
        const auto* op = std::get_if<std::int64_t>(&row.at(1));
        if (!table || !op)
            continue;
        // Parses without throwing: SQL null gives JSON null and malformed text gives a discarded
        // value. Neither is an object, so a row with no usable side is skipped below.
        auto parse = [](const Value& text) {
            const auto* t = std::get_if<std::string>(&text);
            return t ? nlohmann::json::parse(*t, nullptr, false) : nlohmann::json();
        };
        const auto before = parse(row.at(2)), after = parse(row.at(3));
        const auto& sample = before.is_object() ? before : after;
        if (!sample.is_object())
            continue;
        // The trigger's JSON has a member per column, including ROW_KEY, so its size serves as the
        // column count.
        const Shape& s = cached_shape(db, *table, sample.size());
        if (!s.audited)
            continue;
        // The record's values in the table's column order, as SQLite's hook gives them.
        auto values = [&](const nlohmann::json& j, std::int64_t& key) {
            std::vector<Value> out;
            out.reserve(s.names.size());
            for (const auto& name : s.names) {
                auto it = j.find(name);
                out.push_back(it == j.end() ? Value{} : json_value(*it));
            }
            // Looked up apart from the values, because ROW_KEY is not among s.names.
            auto k = j.find(s.key_column);
            key = k != j.end() && k->is_number_integer() ? k->get<std::int64_t>() : 0;
            return out;
        };
        std::int64_t old_key = 0, new_key = 0;
        if (*op == SQLITE_INSERT) {
            auto v = values(after, new_key);
            record({*table, SQLITE_INSERT, new_key, {}, std::move(v)});
        } else if (*op == SQLITE_DELETE) {
            auto v = values(before, old_key);
            record({*table, SQLITE_DELETE, old_key, std::move(v), {}});
        } else {
            auto b = values(before, old_key);
            auto a = values(after, new_key);
            // The same split as in on_change, since one entry can name only one record.
            if (old_key != new_key) {  // the row's key changed: a move
                record({*table, SQLITE_DELETE, old_key, std::move(b), {}});
                record({*table, SQLITE_INSERT, new_key, {}, std::move(a)});
            } else {
                record({*table, SQLITE_UPDATE, old_key, std::move(b), std::move(a)});
            }
        }
    }
}

// Meant to run at each start. Tables, triggers, column lists and baseline share one write
// transaction, so a failure part of the way leaves none of them committed.
void prepare_history(Database& db) {
    db.begin(Access::Write);
    db.exec(
        "CREATE TABLE IF NOT EXISTS audit (\n\tseq INTEGER NOT NULL PRIMARY KEY,\n\tat DATETIME "
        "NOT NULL,\n\tuser_id INTEGER,\n\tuser_name VARCHAR(80),\n\taction VARCHAR(10) NOT "
        "NULL,\n\ttable_name VARCHAR(64) NOT NULL,\n\trecord_id INTEGER,\n\taircraft_id "
        "INTEGER,\n\tbefore TEXT,\n\tafter TEXT,\n\troute VARCHAR(200),\n\tprev_hash CHAR(64) "
        "NOT NULL,\n\thash CHAR(64) NOT NULL\n)");
    db.exec(
        "CREATE TABLE IF NOT EXISTS audit_head (\n\tid INTEGER NOT NULL PRIMARY KEY,\n\tseq "
        "INTEGER NOT NULL,\n\thash CHAR(64) NOT NULL\n)");
    db.exec(
        "CREATE TABLE IF NOT EXISTS audit_meta (\n\ttable_name VARCHAR(64) NOT NULL PRIMARY "
        "KEY,\n\tcolumns TEXT NOT NULL\n)");
    db.exec("CREATE INDEX IF NOT EXISTS ix_audit_record ON audit (table_name, record_id)");
    db.exec("CREATE INDEX IF NOT EXISTS ix_audit_aircraft ON audit (aircraft_id)");
    // Comes before the loop over the tables: it gives keyless tables their key, without which
    // shape_of would leave them out of the baseline.
    if (db.store() == Store::Postgres && recording)
        install_capture(db);
    // The tables were created above, so read_head has a value to return here.
    Head head = *read_head(db);
    std::vector<std::string> rebase;
    for (const auto& t : audited_tables(db)) {
        const Shape s = shape_of(db, t);
        if (!s.audited)
            continue;
        std::vector<std::string> names;
        for (auto i : s.sorted)
            names.push_back(s.names[i]);
        const std::string cols = join(names);
        // The stored list holds the sorted column names of the last start, joined by commas. A
        // difference means that the record JSON has a new form and that older entries no longer
        // equal the live rows.
        auto known = db.query("SELECT columns FROM audit_meta WHERE table_name = ?", {Value{t}});
        const bool same = !known.empty() && std::get_if<std::string>(&known[0][0]) &&
                          std::get<std::string>(known[0][0]) == cols;
        // A table new since the last start holds only rows the hook has seen, unless an upgrade
        // filled it before this ran; its columns are recorded either way.
        const bool empty_new = known.empty() && db.count("SELECT COUNT(*) FROM (" + s.select_sql +
                                                         " LIMIT 1) AS first_row") == 0;
        // With an empty chain every audited table is digested. Later, a table whose columns
        // changed is digested anew, while a new table without rows only has its columns noted.
        if (head.count == 0 || (!same && !empty_new))
            rebase.push_back(t);
        if (!same)
            db.exec(
                "INSERT INTO audit_meta (table_name, columns) VALUES (?, ?) ON CONFLICT "
                "(table_name) DO UPDATE SET columns = excluded.columns",
                {Value{t}, Value{cols}});
    }
    if (!rebase.empty()) {
        // One entry covers the whole list of tables. It is chained like any other, so the digests
        // are protected by the same hashes.
        EntryWriter writer(db, head);
        Entry e;
        e.at = Database::now_stamp();
        e.action = "baseline";
        e.table = "*";
        e.route = "start-up";
        e.after = baseline_of(db, rebase);
        writer.append(e);
        writer.write();
        write_head(db, head);
    }
    db.commit();
}

// A database without history tables yields the default Head instead of an error.
Head chain_head(Database& db) {
    return read_head(db).value_or(Head{});
}

namespace {

// The positions follow ENTRY_COLUMNS. Texts are copied, so the entry can be kept after the row has
// gone.
Entry entry_of(const RowView& r) {
    Entry e;
    auto opt_int = [&](int c) -> std::optional<std::int64_t> {
        if (r.type(c) == RowView::Type::Null)
            return std::nullopt;
        return r.integer(c);
    };
    auto opt_text = [&](int c) -> std::optional<std::string> {
        if (r.type(c) == RowView::Type::Null)
            return std::nullopt;
        return std::string(r.text(c));
    };
    e.seq = r.integer(0);
    e.at = std::string(r.text(1));
    e.user_id = opt_int(2);
    e.user_name = opt_text(3);
    e.action = std::string(r.text(4));
    e.table = std::string(r.text(5));
    e.record_id = opt_int(6);
    e.aircraft_id = opt_int(7);
    e.before = opt_text(8);
    e.after = opt_text(9);
    e.route = opt_text(10);
    e.prev_hash = std::string(r.text(11));
    e.hash = std::string(r.text(12));
    return e;
}

// Column order is relied on by position in entry_of and view_at, and wherever column 12 is read as
// the stored hash. The trailing space lets callers append their WHERE or ORDER BY.
constexpr const char* ENTRY_COLUMNS =
    "SELECT seq, at, user_id, user_name, action, table_name, record_id, aircraft_id, before, "
    "after, route, prev_hash, hash FROM audit ";

// `select` (columns FROM audit) over the entries with lo < seq <= last in seq order, a slice of
// seq numbers per statement: PostgreSQL hands a statement's whole result over at once, and a
// long chain must never be held in memory whole. Stops between slices once `done`.
constexpr std::int64_t SLICE = 50000;
void each_entry_slice(Database& db, const std::string& select, std::int64_t lo, std::int64_t last,
                      const bool& done, FunctionRef<void(const RowView&)> each) {
    const std::string sql = select + "WHERE seq > ? AND seq <= ? ORDER BY seq";
    for (;;) {
        // `lo` is exclusive and `hi` inclusive. With last = 120000 and the lowest possible start,
        // the slices end at 50000, 100000 and 120000. The separate case for a negative `lo` avoids
        // last - lo, which would overflow from the lowest int64.
        const std::int64_t hi = lo < 0              ? std::min(last, SLICE)
                                : last - lo > SLICE ? lo + SLICE
                                                    : last;
        db.each_row(sql, {Value{lo}, Value{hi}}, each);
        // `done` is a reference to the caller's flag. It is looked at between slices only, so the
        // callback itself must ignore the remaining rows of the current one.
        if (done || hi >= last)
            return;
        lo = hi;
    }
}

// What a record must look like now, by its last entry.
struct Expect {
    // False after a delete entry. verify_history also clears it once the live row has matched, so
    // whatever is still true at the end has no row.
    bool present = false;
    bool digest = false;  // `text` is the SHA-256 of the record JSON (a baseline)
    std::string text;
    std::int64_t seq = 0;  // else the entry whose after the record must equal
};

// The counterpart of entry_of without copies: its texts are views into the row and must not be
// kept beyond the callback. The stored hash in column 12 is left for the caller to compare.
EntryView view_at(const RowView& r) {
    EntryView e;
    auto opt_int = [&](int c) -> std::optional<std::int64_t> {
        if (r.type(c) == RowView::Type::Null)
            return std::nullopt;
        return r.integer(c);
    };
    auto opt_text = [&](int c) -> std::optional<std::string_view> {
        if (r.type(c) == RowView::Type::Null)
            return std::nullopt;
        return r.text(c);
    };
    e.seq = r.integer(0);
    e.at = r.text(1);
    e.user_id = opt_int(2);
    e.user_name = opt_text(3);
    e.action = r.text(4);
    e.table = r.text(5);
    e.record_id = opt_int(6);
    e.aircraft_id = opt_int(7);
    e.before = opt_text(8);
    e.after = opt_text(9);
    e.route = opt_text(10);
    e.prev_hash = r.text(11);
    return e;
}

}  // namespace

namespace {

// Each entry's prev_hash is stored, so its own hash needs nothing of the entries before it:
// workers, each on a connection of its own (read-only to a SQLite file), hash seq ranges of the
// chain while the caller's connection walks the links and the records. Entries are only ever
// appended, so the workers' later view holds the caller's range unchanged. The earliest entry
// whose stored hash is wrong is kept.
class SegmentHashers {
  public:
    SegmentHashers(const std::string& location, Store store, std::int64_t last_seq,
                   unsigned workers) {
        if (location.empty() || last_seq <= 0 || workers == 0)
            return;
        // Rounded up so that the ranges cover the whole chain. Ten entries and four workers give 3
        // per range: 1-3, 4-6, 7-9 and 10-10. Five entries give 2 per range and start just three
        // threads.
        const std::int64_t per = (last_seq + workers - 1) / workers;
        for (std::int64_t from = 1; from <= last_seq; from += per)
            threads_.emplace_back(
                [this, location, store, from, to = std::min(last_seq, from + per - 1)] {
                    hash_range(location, store, from, to);
                });
    }
    // Destroying a joinable std::thread ends the process, so the threads are joined even when the
    // caller leaves by an exception. After an explicit finish() the list is empty and this does
    // nothing.
    ~SegmentHashers() { finish(); }
    SegmentHashers(const SegmentHashers&) = delete;
    SegmentHashers& operator=(const SegmentHashers&) = delete;

    // False when the caller must hash on its own connection (an in-memory store, a failure).
    bool active() const { return !threads_.empty(); }

    // Joining first makes the results final; first_bad_ and failed() say nothing conclusive while
    // a worker still runs.
    std::optional<std::int64_t> finish() {
        for (auto& t : threads_)
            t.join();
        threads_.clear();
        const auto bad = first_bad_.load();
        return bad == NONE ? std::nullopt : std::optional<std::int64_t>(bad);
    }
    bool failed() const { return failed_; }

  private:
    static constexpr std::int64_t NONE = INT64_MAX;

    void hash_range(const std::string& location, Store store, std::int64_t from, std::int64_t to) {
        // An exception that left a thread function would end the process. It is turned into
        // failed_ instead, and the caller hashes the chain itself.
        try {
            std::optional<Database> opened;
            if (store == Store::Sqlite) {
                opened.emplace(location, Database::ReadOnly{});
                // Pages straight from the file mapping, not copied into the page cache.
                opened->exec("PRAGMA mmap_size = 1073741824");
            } else {
                opened.emplace(location, std::nullopt);
            }
            Database& db = *opened;
            db.begin(Access::Read);
            EntryHasher hasher;
            bool stop = false;
            // The lower bound is exclusive, hence from - 1.
            each_entry_slice(db, ENTRY_COLUMNS, from - 1, to, stop, [&](const RowView& r) {
                if (stop)
                    return;
                const EntryView e = view_at(r);
                // Only the earliest bad entry counts, so a worker gives up once another has found
                // one before its position. A stale relaxed read merely costs some extra hashing.
                if (e.seq >= first_bad_.load(std::memory_order_relaxed)) {
                    stop = true;
                    return;
                }
                if (hasher.hash(e) != r.text(12)) {
                    auto seen = first_bad_.load();
                    // Lowers the shared minimum. A failed exchange reloads `seen`, and the loop
                    // ends when the other value is already smaller: with 900 stored, 400 replaces
                    // it, and a later 600 does not.
                    while (e.seq < seen && !first_bad_.compare_exchange_weak(seen, e.seq)) {
                    }
                    stop = true;
                }
            });
            db.rollback();
        } catch (const std::exception&) {
            failed_ = true;
        }
    }

    std::atomic<std::int64_t> first_bad_{NONE};
    std::atomic<bool> failed_{false};
    std::vector<std::thread> threads_;
};

unsigned hashing_workers() {
    const unsigned n = std::thread::hardware_concurrency();
    // Leaves one core to the thread that walks the chain. Eight cores give 4 workers and two give
    // 1; an unknown count is reported as 0 and also gives 1.
    return std::clamp(n > 1 ? n - 1 : 1u, 1u, 4u);
}

}  // namespace

// Checks in stages and returns the first finding: the links between entries, each entry's own
// hash, the stored head, and then every audited table's live rows against the last entry for each
// record.
Verification verify_history(Database& db) {
    Verification v;
    auto fail = [&](const char* what, const char* kind, std::optional<std::int64_t> entry,
                    std::string table = {}, std::optional<std::int64_t> record = std::nullopt) {
        v.ok = false;
        v.what = what;
        v.kind = kind;
        v.entry = entry;
        v.table = std::move(table);
        v.record_id = record;
        // Reads like "entry #12 edited" or "record aircraft 7 deleted".
        v.message =
            entry ? "entry #" + std::to_string(*entry) + " " + kind
                  : "record " + v.table + " " + std::to_string(record.value_or(0)) + " " + kind;
    };
    // Tells whether the entry with this hash stands further on in the chain; used to recognise a
    // changed order.
    auto hash_after = [&](const std::string& hash, std::int64_t seq) {
        return db.count("SELECT COUNT(*) FROM audit WHERE hash = ? AND seq > ?",
                        {Value{hash}, Value{seq}}) > 0;
    };

    std::unordered_map<std::string, std::unordered_map<std::int64_t, Expect>> expect;
    const std::int64_t max_seq = db.count("SELECT MAX(seq) FROM audit");
    SegmentHashers hashers(db.location(), db.store(), max_seq, hashing_workers());
    EntryHasher hasher;  // only when the workers cannot read the file
    // The first entry must have seq 1 and link to GENESIS_HASH, so the walk starts as if that were
    // the entry before it.
    std::string last_hash(GENESIS_HASH), before_last(GENESIS_HASH);
    std::int64_t last_seq = 0;
    bool broken = false;
    std::string current_table;
    // Remembers the map of the table last seen, which saves a lookup for runs of entries of one
    // table. The pointer survives growth of `expect`, as unordered_map does not move its elements.
    std::unordered_map<std::int64_t, Expect>* current = nullptr;
    // With the hashing done by the workers, this pass reads only what links entries and records.
    const bool narrow = hashers.active();
    const std::string sql =
        narrow ? "SELECT seq, action, table_name, record_id, prev_hash, hash FROM audit "
               : std::string(ENTRY_COLUMNS);
    std::string baseline_after;
    // From the lowest number there could be: a tampered entry may carry any.
    each_entry_slice(
        db, sql, std::numeric_limits<std::int64_t>::min(), max_seq, broken, [&](const RowView& r) {
            if (broken)
                return;
            EntryView e;
            std::string_view stored_hash;
            if (narrow) {
                e.seq = r.integer(0);
                e.action = r.text(1);
                e.table = r.text(2);
                if (r.type(3) != RowView::Type::Null)
                    e.record_id = r.integer(3);
                e.prev_hash = r.text(4);
                stored_hash = r.text(5);
                // The narrow query leaves `after` out, but a baseline's digests are needed right
                // away. The text is held outside the callback because e.after only views it.
                if (e.action == "baseline") {
                    auto rows = db.query("SELECT after FROM audit WHERE seq = ?", {Value{e.seq}});
                    const auto* t = rows.empty() ? nullptr : std::get_if<std::string>(&rows[0][0]);
                    if (t) {
                        baseline_after = *t;
                        e.after = baseline_after;
                    }
                }
            } else {
                e = view_at(r);
                stored_hash = r.text(12);
            }
            if (e.prev_hash != last_hash || e.seq != last_seq + 1) {
                broken = true;
                const std::string prev(e.prev_hash);
                // The order of these tests decides the finding. A link to the entry before the
                // last one makes the last one the extra. A link to an entry further on means a
                // changed order. After 4, a 7 means that 5 is missing. If a later entry still
                // links to the last good hash, this one was put in between. What remains counts as
                // edited. The last_seq > 0 guard is there because both hashes start as
                // GENESIS_HASH, when no last entry exists to name.
                if (last_seq > 0 && prev == before_last)
                    fail("entry", "inserted", last_seq);
                else if (hash_after(prev, e.seq))
                    fail("entry", "reordered", e.seq);
                else if (e.seq > last_seq + 1)
                    fail("entry", "deleted", last_seq + 1);
                else if (db.count("SELECT COUNT(*) FROM audit WHERE seq > ? AND prev_hash = ?",
                                  {Value{e.seq}, Value{last_hash}}) > 0)
                    fail("entry", "inserted", e.seq);
                else
                    fail("entry", "edited", e.seq);
                return;
            }
            if (!hashers.active() && hasher.hash(e) != stored_hash) {
                broken = true;
                fail("entry", "edited", e.seq);
                return;
            }
            // The swap moves the previous hash into before_last and reuses the other string's
            // buffer for the new one.
            before_last.swap(last_hash);
            last_hash.assign(stored_hash);
            last_seq = e.seq;
            ++v.entries;
            if (e.action == "baseline") {
                current = nullptr;
                if (!e.after)
                    return;
                auto all = nlohmann::json::parse(*e.after, nullptr, false);
                if (!all.is_object())
                    return;
                for (auto& [table, digests] : all.items()) {
                    // A baseline replaces what was expected of the tables it names; tables it does
                    // not name keep the expectations from their own entries.
                    auto& t = expect[table];
                    t.clear();
                    if (!digests.is_object())
                        continue;
                    for (auto& [id, digest] : digests.items())
                        if (digest.is_string())
                            t[std::stoll(id)] = Expect{true, true, digest.get<std::string>(), 0};
                }
                return;
            }
            if (!e.record_id)
                return;
            if (!current || current_table != e.table) {
                current_table.assign(e.table);
                current = &expect[current_table];
            }
            auto& x = (*current)[*e.record_id];
            // Later entries overwrite earlier ones, so the last entry for a record decides. It
            // also supersedes a baseline digest, which described the record before this change.
            x.present = e.action != "delete";
            x.digest = false;
            x.seq = e.seq;  // its after is read again only for the record check
        });
    v.head = last_hash;
    // An entry whose own hash is wrong comes before any broken link after it.
    auto bad = hashers.finish();
    if (hashers.failed()) {  // a worker could not read: hash here instead
        // The other workers may have found something, but a range went unread, so the whole walked
        // part is hashed again.
        bad.reset();
        db.each_row(std::string(ENTRY_COLUMNS) + "WHERE seq <= ? ORDER BY seq", {Value{last_seq}},
                    [&](const RowView& r) {
                        const EntryView e = view_at(r);
                        if (!bad && hasher.hash(e) != r.text(12))
                            bad = e.seq;
                    });
    }
    // A bad hash beyond the last good link is ignored, as the broken link was found first.
    if (bad && *bad <= last_seq) {
        // Discards what the walk found and reports the chain as good up to the entry before. With
        // *bad == 5 that is 4 entries and the hash of #4; with *bad == 1 there is none, and the
        // head is GENESIS_HASH.
        v = Verification{};
        fail("entry", "edited", *bad);
        v.entries = *bad - 1;
        auto rows = db.query("SELECT hash FROM audit WHERE seq = ?", {Value{*bad - 1}});
        const auto* h = rows.empty() ? nullptr : std::get_if<std::string>(&rows[0][0]);
        v.head = h ? *h : std::string(GENESIS_HASH);
        return v;
    }
    if (!v.ok)
        return v;

    const Head head = chain_head(db);
    // Catches entries cut off at the end, which leaves the remaining links whole. A head of 10
    // with a chain ending at 8 reports #9 as deleted; a head of 8 with a chain ending at 10
    // reports #9 as inserted.
    if (head.count != last_seq || head.hash != last_hash) {
        if (head.count > last_seq)
            fail("entry", "deleted", last_seq + 1);
        else if (head.count < last_seq)
            fail("entry", "inserted", head.count + 1);
        else
            fail("entry", "edited", last_seq);
        return v;
    }

    auto after_of = [&](std::int64_t seq) {
        auto rows = db.query("SELECT after FROM audit WHERE seq = ?", {Value{seq}});
        const auto* t = rows.empty() ? nullptr : std::get_if<std::string>(&rows[0][0]);
        // A missing text gives an empty string, which equals no record JSON, as that has at least
        // its braces.
        return t ? *t : std::string();
    };
    std::string text;
    for (const auto& t : audited_tables(db)) {
        const Shape s = shape_of(db, t);
        if (!s.audited)
            continue;
        auto& want = expect[t];
        std::optional<std::int64_t> bad;
        const char* kind = nullptr;
        std::size_t present_seen = 0;
        db.each_row(s.select_sql, {}, [&](const RowView& row) {
            if (bad)
                return;
            const std::int64_t id = row.integer(0);
            auto it = want.find(id);
            // The row is there although no entry made it, or although its last entry deleted it.
            if (it == want.end() || !it->second.present) {
                bad = id, kind = "inserted";
                return;
            }
            ++present_seen;
            text.clear();
            row_json(text, s, row);
            // Fetched one record at a time and cleared after the match, so the texts of a whole
            // table are not held together.
            if (!it->second.digest)
                it->second.text = after_of(it->second.seq);
            // A baseline offers just a digest to compare with, a later entry the full text. A
            // match clears `present`, which leaves the records without a row for the search below.
            if (it->second.digest ? sha256_hex(text) != it->second.text : text != it->second.text)
                bad = id, kind = "edited";
            else
                it->second.text.clear(), it->second.digest = false, it->second.present = false;
        });
        if (!bad) {
            // Picks the lowest id, so the report does not depend on the order of the hash map:
            // with 12 and 7 missing it names 7.
            std::optional<std::int64_t> missing;
            for (const auto& [id, x] : want)
                if (x.present && (!missing || id < *missing))
                    missing = id;
            if (missing)
                bad = missing, kind = "deleted";
        }
        if (bad) {
            fail("record", kind, std::nullopt, t, bad);
            return v;
        }
    }
    return v;
}

std::vector<Entry> list_history(Database& db, const Filter& f) {
    std::string where;
    std::vector<Value> params;
    // The conditions are fixed texts, and the filter values go in as parameters in the same order
    // as their placeholders; the limit is therefore added last.
    auto add = [&](const char* cond, Value v) {
        where += where.empty() ? "WHERE " : " AND ";
        where += cond;
        params.push_back(std::move(v));
    };
    if (f.table)
        add("table_name = ?", Value{*f.table});
    if (f.record_id)
        add("record_id = ?", Value{*f.record_id});
    if (f.aircraft_id)
        add("aircraft_id = ?", Value{*f.aircraft_id});
    if (f.user_id)
        add("user_id = ?", Value{*f.user_id});
    if (f.since)
        add("at >= ?", Value{*f.since});
    params.emplace_back(f.limit);
    std::vector<Entry> out;
    // Newest first, so the limit keeps the latest entries.
    db.each_row(std::string(ENTRY_COLUMNS) + where + " ORDER BY seq DESC LIMIT ?", params,
                [&](const RowView& r) { out.push_back(entry_of(r)); });
    return out;
}

// Oldest first, unlike list_history, and without a limit: the record's life as it happened.
std::vector<Entry> record_history(Database& db, const std::string& table, std::int64_t id) {
    std::vector<Entry> out;
    db.each_row(std::string(ENTRY_COLUMNS) + "WHERE table_name = ? AND record_id = ? ORDER BY seq",
                {Value{table}, Value{id}}, [&](const RowView& r) { out.push_back(entry_of(r)); });
    return out;
}

// Hands over entries one at a time in chain order, each an owned copy made for that call.
void for_each_entry(Database& db, const std::function<void(const Entry&)>& each) {
    db.each_row(std::string(ENTRY_COLUMNS) + "ORDER BY seq", {},
                [&](const RowView& r) { each(entry_of(r)); });
}

// Returns nullopt both for a table that is not audited and for an id without a row.
std::optional<std::string> current_record_json(Database& db, const std::string& table,
                                               std::int64_t id) {
    const Shape s = shape_of(db, table);
    if (!s.audited)
        return std::nullopt;
    // Swaps the closing ORDER BY for a condition on the key, giving SELECT rowid, ... FROM
    // "aircraft" WHERE rowid = ? on SQLite. Reusing select_sql keeps the column positions that
    // row_json expects.
    const std::string sql =
        s.select_sql.substr(0, s.select_sql.rfind(" ORDER BY")) + " WHERE " + s.key + " = ?";
    std::optional<std::string> out;
    db.each_row(sql, {Value{id}}, [&](const RowView& row) {
        out.emplace();
        row_json(*out, s, row);
    });
    return out;
}

}  // namespace hangrix::models::history
