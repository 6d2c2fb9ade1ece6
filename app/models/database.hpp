#pragma once
// One connection and one transaction: the unit of work of a request.
// Not thread-safe: a Database belongs to the thread that opened it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/models/records.hpp"

namespace hangrix::models {

enum class Access { Read, Write };

// The store's one failure type. Busy: still locked after the busy timeout; Constraint: a
// UNIQUE, NOT NULL or CHECK constraint refused the change; Failed: any other SQL or I/O failure.
class DatabaseError : public std::runtime_error {
  public:
    enum class Kind { Busy, Constraint, Failed };
    // `code` is SQLite's primary result code.
    DatabaseError(int code, const std::string& what)
        : std::runtime_error(what),
          code_(code),
          kind_(code == 19 ? Kind::Constraint : Kind::Failed) {}  // 19: SQLITE_CONSTRAINT
    int code() const { return code_; }
    Kind kind() const { return kind_; }
    bool is_constraint() const { return kind_ == Kind::Constraint; }

  protected:
    DatabaseError(Kind kind, int code, const std::string& what)
        : std::runtime_error(what), code_(code), kind_(kind) {}

  private:
    int code_;
    Kind kind_;
};

// The database stayed locked past the busy timeout.
class DatabaseBusy : public DatabaseError {
  public:
    explicit DatabaseBusy(const std::string& what)
        : DatabaseError(Kind::Busy, 5, what) {}  // SQLITE_BUSY
};

// PostgreSQL gave up the transaction for a conflict with another one (a serialization failure
// or a deadlock): the whole unit of work may be run again. Left unretried, it is busy.
class DatabaseConflict : public DatabaseBusy {
  public:
    using DatabaseBusy::DatabaseBusy;
};

// The two stores behind Database: the SQLite file in the data directory (the default), or a
// PostgreSQL server named by a postgresql:// URL (HANGRIX_DATABASE_URL).
enum class Store { Sqlite, Postgres };
// Postgres when `location` is a postgresql:// or postgres:// URL, else a SQLite file path.
Store store_of(const std::filesystem::path& location);

using Row = std::vector<Value>;

// A column of a stored table: its name, its declared type in upper case (SQLite's as written,
// PostgreSQL's data type) and whether it belongs to the primary key.
struct TableColumn {
    std::string name;
    std::string type;
    bool primary_key = false;
};

// The current row of a running statement (see Database::each_row). Text views stay valid only
// until the callback returns.
class RowView {
  public:
    enum class Type { Null, Integer, Real, Text };
    // What each store gives a row through.
    class Source {
      public:
        virtual Type type(int column) const = 0;
        virtual std::int64_t integer(int column) const = 0;
        virtual double real(int column) const = 0;
        virtual std::string_view text(int column) const = 0;

      protected:
        ~Source() = default;
    };
    explicit RowView(const Source& source) : source_(&source) {}
    Type type(int column) const { return source_->type(column); }
    std::int64_t integer(int column) const { return source_->integer(column); }
    double real(int column) const { return source_->real(column); }
    // Also for BLOBs, as query() reads them.
    std::string_view text(int column) const { return source_->text(column); }
    // The column as a Value (allocates for text).
    Value value(int column) const;

  private:
    const Source* source_;
};

class Connection;

// A callback taken by reference without std::function's copy or allocation.
template <class Signature>
class FunctionRef;
template <class R, class... Args>
class FunctionRef<R(Args...)> {
  public:
    template <class F>
    FunctionRef(F&& f)  // NOLINT: converting on purpose, like std::function
        : object_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* o, Args... a) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(a)...);
          }) {}
    R operator()(Args... a) const { return call_(object_, std::forward<Args>(a)...); }

  private:
    void* object_;
    R (*call_)(void*, Args...);
};

class Database {
  public:
    // `file` is a SQLite file path or a postgresql:// URL (see store_of). On PostgreSQL, a
    // connection comes from the process's pool; a write transaction takes one advisory lock
    // that every writer of every instance shares (writers run one at a time, as on SQLite), a
    // read transaction is REPEATABLE READ (one snapshot, as SQLite's); a lock still taken after
    // 5 s is DatabaseBusy. Statements are written in SQLite's dialect within the rules of
    // postgres_sql.hpp and translated.
    //
    // Opens `file` (created when missing; an idle connection to it is taken when there is one)
    // in WAL mode with synchronous=FULL, a 5 s busy timeout
    // and foreign keys off, then begins a transaction: BEGIN IMMEDIATE for Write, a deferred one
    // for Read. A write transaction holds the process-wide write lock until it ends (so does a
    // read one from its first write, and a write outside any transaction for its statement).
    // Throws DatabaseBusy (also when this thread holds the write lock already) or DatabaseError.
    Database(const std::filesystem::path& file, Access access);
    // Opens without starting a transaction (start-up work that manages its own).
    Database(const std::filesystem::path& file, std::nullopt_t);
    // Opens an existing file read-only, without a transaction (verifying a copy or a live store
    // beside its service). Throws DatabaseError. SQLite only.
    struct ReadOnly {};
    Database(const std::filesystem::path& file, ReadOnly);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void begin(Access access);
    // A write transaction that changed rows first moves the data's version (data_version.hpp).
    void commit();
    void rollback();
    bool in_transaction() const;

    // Raw statements with bound parameters; for the query files of this folder only.
    std::vector<Row> query(std::string_view sql, const std::vector<Value>& params = {});
    // The same, handing each row to `each` as it is stepped: no row set is built. `each` must
    // not run `sql` itself again (it throws std::logic_error).
    void each_row(std::string_view sql, const std::vector<Value>& params,
                  FunctionRef<void(const RowView&)> each);
    // The whole number in the first column of the first row (a COUNT); 0 when there is none.
    std::int64_t count(std::string_view sql, const std::vector<Value>& params = {});
    std::int64_t exec(std::string_view sql, const std::vector<Value>& params = {});
    std::int64_t last_insert_id() const;  // the id the last INSERT of this connection took

    // Record-level operations.
    template <class R>
    std::optional<R> get(std::int64_t id);
    template <class R>
    std::vector<R> select(std::string_view tail_sql, const std::vector<Value>& params = {});
    // Fills defaults, inserts, and stores the new id in r.id.
    template <class R>
    void insert(R& r);
    // Writes every column of r (by r.id).
    template <class R>
    void update(const R& r);
    template <class R>
    void remove(std::int64_t id);

    // Schema questions each store answers its own way.
    Store store() const;
    bool has_table(const std::string& table);
    bool has_column(const std::string& table, const std::string& column);
    // The layout number of the database (SQLite's user_version).
    int user_version();
    void set_user_version(int version);
    // Names of the tables, in name order.
    std::vector<std::string> table_names();
    // The columns of `table` in stored order; empty when there is no such table.
    std::vector<TableColumn> table_columns(const std::string& table);
    // Runs one statement in the store's own dialect, untranslated and without parameters (the
    // PostgreSQL-only parts of the start-up upgrades). Throws DatabaseError.
    void exec_native(const std::string& sql);

    // Who the change history names for the writes of this unit of work, and the route.
    void set_actor(std::optional<std::int64_t> user_id, std::optional<std::string> user_name,
                   std::string route);

    // The database file's path (empty for an in-memory database and on PostgreSQL).
    std::string file_name() const;
    // Where another connection to the same store opens: the file's path (empty in memory) or
    // the postgresql:// URL.
    std::string location() const;

    // UTC time stamp text as the store keeps it: "YYYY-MM-DD HH:MM:SS.ffffff".
    static std::string now_stamp();

    // Closes the connections to `file` (or a postgresql:// URL) that wait idle for the next unit
    // of work (connections are kept open between units of work). Thread-safe.
    static void close_idle(const std::filesystem::path& file);

  private:
    std::unique_ptr<Connection> impl_;
};

// Closes the pooled PostgreSQL connections to `url` that are idle (before dropping a database).
void close_idle_connections(const std::string& url);

// A session-level advisory lock of the PostgreSQL server at `url`, held on a connection of its
// own for as long as this lives and that connection stays up: one instance among several on one
// database does a job (the daily backup), and another takes over when it goes. Thread-safe.
class InstanceLock {
  public:
    InstanceLock(std::string url, std::int64_t key);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    // True when this process holds the lock; takes it when it is free (reconnecting when the
    // connection was lost). Never throws: an unreachable server answers false.
    bool held();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// `url` (postgresql://...) naming the database `name` instead of its own.
std::string with_database_name(const std::string& url, const std::string& name);
// CREATE DATABASE / DROP DATABASE (connections to it ended) through the server at `admin_url`;
// `name` is a plain identifier made by the caller (letters, digits, _). Throw DatabaseError.
void create_database(const std::string& admin_url, const std::string& name);
void drop_database(const std::string& admin_url, const std::string& name);

// Runs `write` holding the process-wide write lock: for a writer into a database of this
// process that does not go through Database (a restore through SQLite's backup API). Throws
// DatabaseBusy when the lock stays taken past the busy timeout.
void with_write_lock(FunctionRef<void()> write);

// Folds the WAL into the database file and empties it, under the write lock: at a clean stop,
// after the last request. A failure is ignored: the WAL stays and is applied at the next open.
void checkpoint_at_stop(const std::filesystem::path& file);

template <class R>
std::string select_columns_sql() {
    std::string cols;
    for (const auto& c : columns_of<R>()) {
        if (!cols.empty())
            cols += ", ";
        cols += "\"";
        cols += c.name;
        cols += "\"";
    }
    return "SELECT " + cols + " FROM \"" + R::TABLE + "\" ";
}

template <class R>
std::optional<R> Database::get(std::int64_t id) {
    auto rows = query(select_columns_sql<R>() + "WHERE id = ?", {Value{id}});
    if (rows.empty())
        return std::nullopt;
    return from_values<R>(rows.front());
}

template <class R>
std::vector<R> Database::select(std::string_view tail_sql, const std::vector<Value>& params) {
    auto rows = query(select_columns_sql<R>() + std::string(tail_sql), params);
    std::vector<R> out;
    out.reserve(rows.size());
    for (const auto& row : rows)
        out.push_back(from_values<R>(row));
    return out;
}

template <class R>
void Database::insert(R& r) {
    apply_defaults(r, now_stamp());
    auto values = to_values(r);
    const auto cols = columns_of<R>();
    std::string names, marks;
    std::vector<Value> params;
    for (std::size_t i = 1; i < cols.size(); ++i) {  // id is handed out by the store
        if (!names.empty()) {
            names += ", ";
            marks += ", ";
        }
        names += std::string("\"") + cols[i].name + "\"";
        marks += "?";
        params.push_back(values[i]);
    }
    exec(std::string("INSERT INTO \"") + R::TABLE + "\" (" + names + ") VALUES (" + marks + ")",
         params);
    r.id = last_insert_id();
}

template <class R>
void Database::update(const R& r) {
    auto values = to_values(r);
    const auto cols = columns_of<R>();
    std::string sets;
    std::vector<Value> params;
    for (std::size_t i = 1; i < cols.size(); ++i) {
        if (!sets.empty())
            sets += ", ";
        sets += std::string("\"") + cols[i].name + "\" = ?";
        params.push_back(values[i]);
    }
    params.push_back(values[0]);
    exec(std::string("UPDATE \"") + R::TABLE + "\" SET " + sets + " WHERE id = ?", params);
}

template <class R>
void Database::remove(std::int64_t id) {
    exec(std::string("DELETE FROM \"") + R::TABLE + "\" WHERE id = ?", {Value{id}});
}

}  // namespace hangrix::models
