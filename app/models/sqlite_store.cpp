#include "app/models/change_log.hpp"
#include "app/models/connection.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace hangrix::models {

namespace {

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

bool is_busy(int rc) {
    int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

constexpr auto BUSY_TIMEOUT = std::chrono::milliseconds(5000);
// Idle connections kept per database file for the next units of work.
constexpr std::size_t IDLE_CONNECTIONS = 16;
// WAL pages after a commit past which the committer folds the WAL into the database file
// (SQLite's own automatic threshold).
constexpr int CHECKPOINT_PAGES = 1000;
// WAL pages past which each checkpoint also tries to have the next commit start the WAL over
// from its beginning, waiting for no reader; and past which it waits (up to RESTART_WAIT) for
// the readers of older snapshots to finish. Readers that overlap without end would otherwise
// keep the WAL growing for as long as they read, every commit appending to the file and every
// reader searching a longer WAL. Every writer waits while the checkpointer does (it holds the
// write lock), about as long as a reader's answer takes, so the wait comes rarely: it was a
// large part of what readers of long answers cost the writers beside them.
constexpr int RESTART_PAGES = 4000;
constexpr int RESTART_WAIT_PAGES = 16000;
constexpr auto RESTART_WAIT = std::chrono::milliseconds(200);

// WAL journal, but the SQLite this platform ships (3.40) has the WAL-reset race: a checkpoint
// that starts while another connection's commit resets the WAL can lose pages. So every write
// transaction of the process holds this lock from BEGIN IMMEDIATE to COMMIT, automatic
// checkpoints are off, and checkpoints run only under it. Not recursive: a thread asking again
// for the lock it holds is refused as busy (its second writer could never go ahead).
class WriteLock {
  public:
    bool acquire(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (held_ && owner_ == std::this_thread::get_id())
            return false;
        if (!freed_.wait_for(lock, timeout, [this] { return !held_; }))
            return false;
        held_ = true;
        owner_ = std::this_thread::get_id();
        return true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
            owner_ = {};
        }
        freed_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable freed_;
    bool held_ = false;
    std::thread::id owner_;
};

// Per database file, the WAL's pages at the last checkpoint, and past which the next restart is
// tried. Used under the write lock only.
struct WalMarks {
    int at_checkpoint = 0;
    int wait_at = RESTART_WAIT_PAGES;
};
std::unordered_map<std::string, WalMarks>& wal_marks() {
    static auto* marks = new std::unordered_map<std::string, WalMarks>;  // kept to the end
    return *marks;
}

WriteLock& write_lock() {
    static WriteLock lock;
    return lock;
}

void take_write_lock() {
    if (!write_lock().acquire(BUSY_TIMEOUT))
        throw DatabaseBusy("database is locked");
}

// Counts the WAL's pages after each commit of the connection; checkpoints are ours to run.
int note_wal_pages(void* pages, sqlite3*, const char*, int n) {
    *static_cast<int*>(pages) = n;
    return SQLITE_OK;
}

// SQLite keeps memory statistics behind one process-wide mutex that every allocation of every
// connection takes: with readers rendering long lists, a writer (holding the write lock) queues
// on it for its own allocations. Nothing reads the statistics. It must be set before SQLite's
// first use; after that the call is refused, harmlessly.
void configure_sqlite() {
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

sqlite3* open_connection(const std::filesystem::path& file) {
    configure_sqlite();
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(file.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw DatabaseError(rc & 0xff, "cannot open database " + file.string() + ": " + msg);
    }
    sqlite3_busy_timeout(db, static_cast<int>(BUSY_TIMEOUT.count()));
    sqlite3_extended_result_codes(db, 1);
    return db;
}

// The file a connection was opened on, to tell it from a file renamed over it since.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

class SqliteRow final : public RowView::Source {
  public:
    explicit SqliteRow(sqlite3_stmt* s) : s_(s) {}
    RowView::Type type(int column) const override {
        switch (sqlite3_column_type(s_, column)) {
            case SQLITE_INTEGER:
                return RowView::Type::Integer;
            case SQLITE_FLOAT:
                return RowView::Type::Real;
            case SQLITE_NULL:
                return RowView::Type::Null;
            default:
                return RowView::Type::Text;
        }
    }
    std::int64_t integer(int column) const override { return sqlite3_column_int64(s_, column); }
    double real(int column) const override { return sqlite3_column_double(s_, column); }
    std::string_view text(int column) const override {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, column));
        const int len = sqlite3_column_bytes(s_, column);
        return p ? std::string_view(p, static_cast<std::size_t>(len)) : std::string_view();
    }

  private:
    sqlite3_stmt* s_;
};

struct SqliteConnection final : Connection {
    sqlite3* db = nullptr;
    bool in_tx = false;
    bool writing = false;  // holds the write lock
    int wal_pages = 0;     // after this connection's last commit
    std::string key;       // the file as it was named
    FileIdentity file;
    pid_t pid = ::getpid();
    bool pooled = true;  // given back to the pool when its unit of work ends
    // Prepared statements are kept for the life of the connection: queries repeat per row.
    std::unordered_map<std::string, StatementPtr> cache;
    // Statements being stepped by each_row: preparing one of them again would reset it.
    std::vector<sqlite3_stmt*> running;
    // Every row change, for the change history (see change_log.hpp).
    std::unique_ptr<history::ChangeLog> changes;
    // Rows changed on this connection when the write transaction began; -1 outside one.
    sqlite3_int64 changes_at_begin = -1;

    // A write transaction that changed rows moves the data's version (data_version.hpp) in the
    // same transaction. A database without the version table has no cached answers to tag.
    void move_data_version() {
        if (changes_at_begin < 0 || sqlite3_total_changes64(db) == changes_at_begin)
            return;
        const int rc = sqlite3_exec(db, "UPDATE data_version SET counter = counter + 1", nullptr,
                                    nullptr, nullptr);
        if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_ERROR)
            fail(rc, "data_version");
    }

    [[noreturn]] void fail(int rc, const std::string& context) const {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        if (is_busy(rc))
            throw DatabaseBusy(msg);
        throw DatabaseError(rc & 0xff, context.empty() ? msg : msg + " (" + context + ")");
    }

    void plain(const char* sql) {
        char* err = nullptr;
        int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            std::string msg = err ? err : sqlite3_errstr(rc);
            sqlite3_free(err);
            if (is_busy(rc))
                throw DatabaseBusy(msg);
            throw DatabaseError(rc & 0xff, msg);
        }
    }

    sqlite3_stmt* prepare(std::string_view sql) {
        std::string key(sql);
        auto it = cache.find(key);
        if (it != cache.end()) {
            for (auto* r : running)
                if (r == it->second.get())
                    throw std::logic_error("statement run again inside its own rows: " + key);
            sqlite3_reset(it->second.get());
            sqlite3_clear_bindings(it->second.get());
            return it->second.get();
        }
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v2(db, key.c_str(), static_cast<int>(key.size()), &raw, nullptr);
        if (rc != SQLITE_OK)
            fail(rc, key);
        auto* s = raw;
        cache.emplace(std::move(key), StatementPtr(raw));
        return s;
    }

    void bind(sqlite3_stmt* s, const std::vector<Value>& params) {
        for (std::size_t i = 0; i < params.size(); ++i) {
            int idx = static_cast<int>(i + 1);
            int rc = SQLITE_OK;
            const auto& v = params[i];
            if (auto n = std::get_if<std::int64_t>(&v)) {
                rc = sqlite3_bind_int64(s, idx, *n);
            } else if (auto d = std::get_if<double>(&v)) {
                rc = sqlite3_bind_double(s, idx, *d);
            } else if (auto t = std::get_if<std::string>(&v)) {
                rc = sqlite3_bind_text(s, idx, t->data(), static_cast<int>(t->size()),
                                       SQLITE_TRANSIENT);
            } else {
                rc = sqlite3_bind_null(s, idx);
            }
            if (rc != SQLITE_OK)
                fail(rc, "");
        }
    }

    // The journal mode as text, read without the write lock (SQLite counts the statement as one
    // that writes).
    std::string journal_mode() {
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &raw, nullptr);
        if (rc != SQLITE_OK)
            fail(rc, "PRAGMA journal_mode");
        StatementPtr s(raw);
        rc = sqlite3_step(raw);
        if (rc != SQLITE_ROW)
            fail(rc, "PRAGMA journal_mode");
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
        return text ? text : "";
    }

    // A statement that writes takes the write lock first: in a transaction until it ends (a
    // read transaction turning into a write one), by itself for the statement alone.
    bool lock_for(sqlite3_stmt* s) {
        if (writing || sqlite3_stmt_readonly(s))
            return false;
        take_write_lock();
        writing = true;
        return !in_tx;
    }

    void unlock() {
        if (!writing)
            return;
        if (wal_pages > 0) {
            checkpoint_after_commit();
            wal_pages = 0;
        }
        writing = false;
        write_lock().release();
    }

    // Under the write lock, after a commit: no other commit can reset the WAL meanwhile.
    void checkpoint_after_commit() {
        // Readers still on older pages keep the WAL from starting over, so it stays past the
        // threshold: the next checkpoint waits until another CHECKPOINT_PAGES are written, not
        // the next commit (each would copy next to nothing and sync the database file).
        WalMarks& marks = wal_marks()[key];
        if (wal_pages < marks.at_checkpoint)
            marks = WalMarks{};  // the WAL started over from its beginning
        if (wal_pages - marks.at_checkpoint < CHECKPOINT_PAGES)
            return;
        // Passive: copies what no reader still needs and never waits for one.
        int log = 0;
        int copied = 0;
        if (sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &log, &copied) !=
            SQLITE_OK) {
            marks.at_checkpoint = 0;
            return;
        }
        marks.at_checkpoint = log;
        if (log < RESTART_PAGES)
            return;
        // The WAL is long, so readers kept it from starting over. When no reader is left on an
        // older snapshot the rest is copied and the next commit starts the WAL over. Past
        // marks.wait_at the checkpointer waits for those readers; one that stays longer than the
        // wait (a slow client of a streamed answer) puts the next wait off by RESTART_PAGES.
        const bool wait = log >= marks.wait_at;
        sqlite3_busy_timeout(db, wait ? static_cast<int>(RESTART_WAIT.count()) : 0);
        const int rc =
            sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_RESTART, &log, &copied);
        sqlite3_busy_timeout(db, static_cast<int>(BUSY_TIMEOUT.count()));
        if (wait && rc != SQLITE_OK)
            marks.wait_at = log + RESTART_PAGES;
    }

    // Releases the write lock a statement took for itself (outside a transaction).
    struct StatementLock {
        StatementLock(SqliteConnection& impl, sqlite3_stmt* s)
            : impl(impl), alone(impl.lock_for(s)) {}
        ~StatementLock() {
            if (alone)
                impl.unlock();
        }
        StatementLock(const StatementLock&) = delete;
        StatementLock& operator=(const StatementLock&) = delete;
        SqliteConnection& impl;
        bool alone;
    };

    SqliteConnection() = default;

    explicit SqliteConnection(const std::filesystem::path& file) {
        key = file.string();
        db = open_connection(file);
        if (auto id = identity_of(file))
            this->file = *id;
        plain("PRAGMA foreign_keys=OFF");
        plain("PRAGMA synchronous=FULL");
        // Checkpoints run under the write lock only (see WriteLock): none automatic after a
        // commit, none when the last connection closes.
        plain("PRAGMA wal_autocheckpoint=0");
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_wal_hook(db, note_wal_pages, &wal_pages);
        if (journal_mode() != "wal") {
            take_write_lock();
            writing = true;
            try {
                plain("PRAGMA journal_mode=WAL");
            } catch (...) {
                unlock();
                throw;
            }
            unlock();
        }
        changes = std::make_unique<history::ChangeLog>(db);
    }

    ~SqliteConnection() override {
        cache.clear();
        if (db) {
            if (in_tx)
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            unlock();
            sqlite3_close(db);
        }
    }

    // Ends the unit of work: an open transaction is undone (a connection still in one is
    // closed, not kept).
    void end_unit() {
        if (!db || !in_tx)
            return;
        for (auto& [sql, stmt] : cache)
            sqlite3_reset(stmt.get());
        const bool undone = sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
        in_tx = !undone;
        if (changes)
            changes->discard();
        unlock();
    }

    Store store() const override { return Store::Sqlite; }

    void begin(Access access) override {
        if (access == Access::Write) {
            take_write_lock();
            writing = true;
            try {
                plain("BEGIN IMMEDIATE");
            } catch (...) {
                unlock();
                throw;
            }
        } else {
            plain("BEGIN DEFERRED");
        }
        in_tx = true;
        if (changes)
            changes->discard();
        changes_at_begin = access == Access::Write ? sqlite3_total_changes64(db) : -1;
    }

    void prepare_commit(Database& owner) override {
        move_data_version();
        // The history entries of this transaction's changes go in with them.
        if (changes)
            changes->flush(owner);
    }

    void set_actor(std::optional<std::int64_t> user_id, std::optional<std::string> user_name,
                   std::string route) override {
        if (changes)
            changes->set_actor(user_id, std::move(user_name), std::move(route));
    }

    std::string file_name() const override {
        const char* f = sqlite3_db_filename(db, "main");
        return f ? f : "";
    }

    std::string location() const override { return file_name(); }

    void commit() override {
        if (!in_tx)
            return;
        // Reset cached statements so none holds a read lock past the commit.
        for (auto& [sql, stmt] : cache)
            sqlite3_reset(stmt.get());
        plain("COMMIT");  // a failed COMMIT leaves the transaction open: rollback() ends it
        in_tx = false;
        unlock();
    }

    void rollback() override {
        if (!in_tx)
            return;
        for (auto& [sql, stmt] : cache)
            sqlite3_reset(stmt.get());
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        in_tx = false;
        if (changes)
            changes->discard();
        unlock();
    }

    bool in_transaction() const override { return in_tx; }

    std::vector<Row> query(std::string_view sql, const std::vector<Value>& params) override {
        sqlite3_stmt* s = prepare(sql);
        bind(s, params);
        const StatementLock lock(*this, s);
        std::vector<Row> rows;
        const int n = sqlite3_column_count(s);
        for (;;) {
            int rc = sqlite3_step(s);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW) {
                sqlite3_reset(s);
                fail(rc, std::string(sql));
            }
            Row row;
            row.reserve(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) {
                switch (sqlite3_column_type(s, i)) {
                    case SQLITE_INTEGER:
                        row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(s, i)));
                        break;
                    case SQLITE_FLOAT:
                        row.emplace_back(sqlite3_column_double(s, i));
                        break;
                    case SQLITE_NULL:
                        row.emplace_back();
                        break;
                    default: {
                        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
                        int len = sqlite3_column_bytes(s, i);
                        row.emplace_back(std::string(p ? p : "", static_cast<std::size_t>(len)));
                    }
                }
            }
            rows.push_back(std::move(row));
        }
        sqlite3_reset(s);
        return rows;
    }

    void each_row(std::string_view sql, const std::vector<Value>& params,
                  FunctionRef<void(const RowView&)> each) override {
        sqlite3_stmt* s = prepare(sql);
        bind(s, params);
        const StatementLock lock(*this, s);
        running.push_back(s);
        struct Done {
            SqliteConnection& impl;
            sqlite3_stmt* s;
            ~Done() {
                impl.running.pop_back();
                sqlite3_reset(s);
            }
        } done{*this, s};
        const SqliteRow source(s);
        const RowView row(source);
        for (;;) {
            int rc = sqlite3_step(s);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW) {
                sqlite3_reset(s);
                fail(rc, std::string(sql));
            }
            each(row);
        }
    }

    std::int64_t exec(std::string_view sql, const std::vector<Value>& params) override {
        sqlite3_stmt* s = prepare(sql);
        bind(s, params);
        const std::size_t mark = changes ? changes->mark() : 0;
        const StatementLock lock(*this, s);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        }
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) {
            if (changes)
                changes->truncate(mark);
            fail(rc, std::string(sql));
        }
        return sqlite3_changes64(db);
    }

    std::int64_t last_insert_id() override { return sqlite3_last_insert_rowid(db); }

    std::int64_t first_integer(std::string_view sql, const std::vector<Value>& params) {
        auto rows = query(sql, params);
        auto* n =
            rows.empty() || rows[0].empty() ? nullptr : std::get_if<std::int64_t>(&rows[0][0]);
        return n ? *n : 0;
    }

    bool has_table(const std::string& table) override {
        return first_integer("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                             {Value{table}}) > 0;
    }

    bool has_column(const std::string& table, const std::string& column) override {
        return first_integer("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?",
                             {Value{table}, Value{column}}) > 0;
    }

    int user_version() override {
        return static_cast<int>(first_integer("PRAGMA user_version", {}));
    }

    void set_user_version(int version) override {
        exec("PRAGMA user_version = " + std::to_string(version), {});
    }

    std::vector<std::string> table_names() override {
        std::vector<std::string> out;
        for (auto& row : query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                               "LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name",
                               {}))
            if (auto* name = std::get_if<std::string>(&row[0]))
                out.push_back(std::move(*name));
        return out;
    }

    std::vector<TableColumn> table_columns(const std::string& table) override {
        std::vector<TableColumn> out;
        for (auto& row :
             query("SELECT name, upper(type), pk FROM pragma_table_info(?) ORDER BY cid",
                   {Value{table}})) {
            TableColumn c;
            c.name = std::get<std::string>(row.at(0));
            if (const auto* t = std::get_if<std::string>(&row.at(1)))
                c.type = *t;
            const auto* pk = std::get_if<std::int64_t>(&row.at(2));
            c.primary_key = pk && *pk > 0;
            out.push_back(std::move(c));
        }
        return out;
    }

    void exec_native(const std::string& sql) override { exec(sql, {}); }
};

// Connections are kept open between units of work: a new one would parse the schema, prepare
// every statement and, at its first commit, sync the folder of its WAL again. Never handed to
// another process (after a fork) nor used on a file renamed over the one it has open.
struct Pool {
    std::mutex mutex;
    std::unordered_map<std::string, std::vector<std::unique_ptr<SqliteConnection>>> idle;
};

Pool& pool() {
    static Pool* p = new Pool;  // left to the end of the process, as are its connections
    return *p;
}

std::unique_ptr<SqliteConnection> take(const std::filesystem::path& file) {
    const auto now = identity_of(file);
    std::vector<std::unique_ptr<SqliteConnection>> stale;
    std::unique_ptr<SqliteConnection> found;
    {
        std::lock_guard lock(pool().mutex);
        auto it = pool().idle.find(file.string());
        if (it == pool().idle.end())
            return nullptr;
        auto& list = it->second;
        while (!list.empty() && !found) {
            std::unique_ptr<SqliteConnection> c = std::move(list.back());
            list.pop_back();
            if (c->pid != ::getpid())
                (void)c.release();  // the parent's: not ours to use or close
            else if (now && c->file == *now)
                found = std::move(c);
            else
                stale.push_back(std::move(c));
        }
    }
    return found;  // stale ones close here, outside the pool's lock
}

}  // namespace

std::unique_ptr<Connection> open_sqlite(const std::filesystem::path& file) {
    if (auto c = take(file))
        return c;
    return std::make_unique<SqliteConnection>(file);
}

std::unique_ptr<Connection> open_sqlite_read_only(const std::filesystem::path& file) {
    if (store_of(file) != Store::Sqlite)
        throw DatabaseError(1, "a read-only view is for a SQLite file: " + file.string());
    configure_sqlite();
    auto c = std::make_unique<SqliteConnection>();
    int rc =
        sqlite3_open_v2(file.c_str(), &c->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = c->db ? sqlite3_errmsg(c->db) : sqlite3_errstr(rc);
        sqlite3_close(c->db);
        c->db = nullptr;
        throw DatabaseError(rc & 0xff, "cannot open database " + file.string() + ": " + msg);
    }
    sqlite3_busy_timeout(c->db, static_cast<int>(BUSY_TIMEOUT.count()));
    sqlite3_extended_result_codes(c->db, 1);
    c->pooled = false;  // a read-only view of a file is not for the units of work
    return c;
}

void give_back_sqlite(std::unique_ptr<Connection> connection) {
    std::unique_ptr<SqliteConnection> c(static_cast<SqliteConnection*>(connection.release()));
    c->end_unit();
    if (!c->pooled || !c->db || c->in_tx || c->writing || !c->running.empty() ||
        c->pid != ::getpid())
        return;
    // The next unit of work names its own actor.
    if (c->changes) {
        c->changes->discard();
        c->changes->set_actor(std::nullopt, std::nullopt, "");
    }
    std::lock_guard lock(pool().mutex);
    auto& list = pool().idle[c->key];
    if (list.size() < IDLE_CONNECTIONS)
        list.push_back(std::move(c));
}

void close_idle_sqlite(const std::filesystem::path& file) {
    std::vector<std::unique_ptr<SqliteConnection>> closing;
    {
        std::lock_guard lock(pool().mutex);
        auto it = pool().idle.find(file.string());
        if (it == pool().idle.end())
            return;
        closing = std::move(it->second);
        pool().idle.erase(it);
    }
    for (auto& c : closing)
        if (c->pid != ::getpid())
            (void)c.release();
}

void with_write_lock(FunctionRef<void()> write) {
    take_write_lock();
    struct Release {
        ~Release() { write_lock().release(); }
    } release;
    write();
}

void checkpoint_at_stop(const std::filesystem::path& file) {
    if (store_of(file) != Store::Sqlite)
        return;
    close_idle_sqlite(file);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return;
    try {
        sqlite3* db = open_connection(file);
        if (!write_lock().acquire(BUSY_TIMEOUT)) {
            sqlite3_close(db);
            return;
        }
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_close(db);  // the last connection of the file also removes the emptied WAL
        write_lock().release();
    } catch (const DatabaseError&) {
    }
}

}  // namespace hangrix::models
