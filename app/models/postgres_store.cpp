// The PostgreSQL store: libpq connections from a process-wide pool, statements translated from
// SQLite's dialect (postgres_sql.hpp) and prepared once per connection, values sent as text and
// read back with the storage classes SQLite would give them.
#include <libpq-fe.h>

#include <charconv>
#include <mutex>
#include <unordered_map>

#include "app/models/change_log.hpp"
#include "app/models/connection.hpp"
#include "app/models/history.hpp"
#include "app/models/postgres_sql.hpp"

namespace hangrix::models {

namespace {

// Every writer of every instance takes this transaction-level advisory lock first: writers run
// one at a time, as they do on SQLite, so no write transaction sees a conflict.
constexpr const char* WRITER_LOCK = "SELECT pg_advisory_xact_lock(1213550440)";
constexpr std::size_t IDLE_PER_URL = 64;
// One snapshot for the whole unit of work, as SQLite's read transaction has.
constexpr const char* BEGIN_READ = "BEGIN ISOLATION LEVEL REPEATABLE READ";

// PostgreSQL type oids (pg_type.dat).
constexpr Oid BOOL_OID = 16, INT8_OID = 20, INT2_OID = 21, INT4_OID = 23, OID_OID = 26,
              FLOAT4_OID = 700, FLOAT8_OID = 701, NUMERIC_OID = 1700;

// A connection whose server notices ("already exists, skipping") are not printed.
PGconn* connect(const std::string& url) {
    PGconn* conn = PQconnectdb(url.c_str());
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    return conn;
}

struct Session {
    PGconn* conn = nullptr;
    std::unordered_map<std::string, std::string> prepared;  // SQL as written → statement name
    bool capturing = false;  // hangrix.history is on: the history's triggers capture its writes
    bool history = false;    // the database has the history's tables
    bool commit_pending = false;  // a read's COMMIT was sent and its answer not yet read
    ~Session() { PQfinish(conn); }
};

// Reads the answer of a read's COMMIT sent earlier; false when the connection is unusable.
bool settle(Session& s) {
    if (s.commit_pending) {
        s.commit_pending = false;
        while (PGresult* r = PQgetResult(s.conn))
            PQclear(r);
    }
    return PQstatus(s.conn) == CONNECTION_OK && PQtransactionStatus(s.conn) == PQTRANS_IDLE;
}

class Pool {
  public:
    std::unique_ptr<Session> take(const std::string& url) {
        std::lock_guard lock(mutex_);
        auto& idle = idle_[url];
        if (idle.empty())
            return nullptr;
        auto s = std::move(idle.back());
        idle.pop_back();
        return s;
    }
    void give(const std::string& url, std::unique_ptr<Session> s) {
        std::lock_guard lock(mutex_);
        auto& idle = idle_[url];
        if (idle.size() < IDLE_PER_URL)
            idle.push_back(std::move(s));
    }
    void close(const std::string& url) {
        std::vector<std::unique_ptr<Session>> gone;
        std::lock_guard lock(mutex_);
        if (auto it = idle_.find(url); it != idle_.end()) {
            gone = std::move(it->second);
            idle_.erase(it);
        }
    }

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::vector<std::unique_ptr<Session>>> idle_;
};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed: connections outlive static destruction order
    return *p;
}

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

[[noreturn]] void fail(PGconn* conn, const PGresult* r, std::string_view sql) {
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string msg = primary ? primary : PQerrorMessage(conn);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' '))
        msg.pop_back();
    const std::string code = state ? state : "";
    if (code == "55P03" || code == "57014")  // lock_not_available, query_canceled
        throw DatabaseBusy("database is locked: " + msg);
    if (code == "40001" || code == "40P01")  // serialization_failure, deadlock_detected
        throw DatabaseConflict(msg);
    if (code.rfind("23", 0) == 0)  // integrity constraint violation
        throw DatabaseError(19, msg);
    throw DatabaseError(1, sql.empty() ? msg : msg + " (" + std::string(sql) + ")");
}

bool writes(std::string_view sql) {
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i])))
        ++i;
    auto starts = [&](const char* w) {
        for (std::size_t k = 0; w[k]; ++k)
            if (i + k >= sql.size() || std::toupper(static_cast<unsigned char>(sql[i + k])) != w[k])
                return false;
        return true;
    };
    return !starts("SELECT");
}

class PostgresRow final : public RowView::Source {
  public:
    PostgresRow(const PGresult* r, const std::vector<RowView::Type>& types)
        : r_(r), types_(types) {}
    void at(int row) { row_ = row; }
    RowView::Type type(int c) const override {
        return PQgetisnull(r_, row_, c) ? RowView::Type::Null : types_[static_cast<std::size_t>(c)];
    }
    std::int64_t integer(int c) const override {
        const char* p = PQgetvalue(r_, row_, c);
        if (*p == 't' || *p == 'f')
            return *p == 't';
        std::int64_t n = 0;
        std::from_chars(p, p + PQgetlength(r_, row_, c), n);
        return n;
    }
    double real(int c) const override {
        const char* p = PQgetvalue(r_, row_, c);
        double d = 0;
        std::from_chars(p, p + PQgetlength(r_, row_, c), d);
        return d;
    }
    std::string_view text(int c) const override {
        return {PQgetvalue(r_, row_, c), static_cast<std::size_t>(PQgetlength(r_, row_, c))};
    }

  private:
    const PGresult* r_;
    const std::vector<RowView::Type>& types_;
    int row_ = 0;
};

// The storage class SQLite would give each column: whole numbers (booleans as 0 and 1), reals,
// text. A numeric (SUM, AVG) is whole when written without a point.
std::vector<RowView::Type> column_types(const PGresult* r) {
    std::vector<RowView::Type> out;
    const int n = PQnfields(r);
    for (int c = 0; c < n; ++c) {
        switch (PQftype(r, c)) {
            case BOOL_OID:
            case INT2_OID:
            case INT4_OID:
            case INT8_OID:
            case OID_OID:
                out.push_back(RowView::Type::Integer);
                break;
            case FLOAT4_OID:
            case FLOAT8_OID:
                out.push_back(RowView::Type::Real);
                break;
            case NUMERIC_OID: {
                bool whole = true;
                for (int row = 0; row < PQntuples(r) && whole; ++row)
                    if (!PQgetisnull(r, row, c)) {
                        const std::string_view v(PQgetvalue(r, row, c));
                        whole = v.find_first_of(".eEN") == std::string_view::npos;
                    }
                out.push_back(whole ? RowView::Type::Integer : RowView::Type::Real);
                break;
            }
            default:
                out.push_back(RowView::Type::Text);
        }
    }
    return out;
}

class PostgresConnection final : public Connection {
  public:
    explicit PostgresConnection(std::string url) : url_(std::move(url)) {
        session_ = pool().take(url_);
        pooled_ = session_ != nullptr;
        if (session_ && !settle(*session_))
            session_.reset();
        if (!session_)
            open_session();
        sync_capture();
    }

    ~PostgresConnection() override {
        if (!session_)
            return;
        if (PQstatus(session_->conn) == CONNECTION_OK && in_tx_ && !deferred_begin_)
            PQclear(PQexec(conn(), "ROLLBACK"));
        // A read's COMMIT still on its way: the next unit of work reads its answer. One left
        // inside a pipeline that failed half-way serves nobody.
        if (PQstatus(session_->conn) == CONNECTION_OK &&
            PQpipelineStatus(session_->conn) == PQ_PIPELINE_OFF &&
            (session_->commit_pending || PQtransactionStatus(session_->conn) == PQTRANS_IDLE))
            pool().give(url_, std::move(session_));
    }

    Store store() const override { return Store::Postgres; }

    void begin(Access access) override {
        changed_ = wrote_ = false;
        changes_.discard();
        if (access == Access::Read) {
            // BEGIN travels with the first statement (run_first): one round trip less.
            settle(*session_);
            in_tx_ = deferred_begin_ = true;
            locked_ = write_tx_ = false;
            return;
        }
        const std::string sql = std::string("BEGIN; ") + WRITER_LOCK;
        try {
            plain_in_tx(sql);
        } catch (const DatabaseError&) {
            // A pooled connection the server has dropped (a restart, a failover) shows at its
            // first statement: a new one, once.
            if (!pooled_ || PQstatus(session_->conn) == CONNECTION_OK)
                throw;
            pooled_ = false;
            open_session();
            sync_capture();
            plain_in_tx(sql);
        }
        locked_ = write_tx_ = true;
    }

    // A write transaction that changed rows moves the data's version (data_version.hpp); the
    // rows its statements changed become history entries (captured by the history's triggers).
    void prepare_commit(Database& owner) override {
        if (write_tx_ && changed_) {
            changed_ = false;
            if (has_table("data_version"))
                exec("UPDATE data_version SET counter = counter + 1", {});
        }
        if (!wrote_ || !session_->capturing)
            return;
        wrote_ = false;
        if (!session_->history)
            session_->history = has_table("audit_pending");
        if (!session_->history)
            return;  // the start-up before prepare_history
        changes_.collect_pending(owner);
        changes_.flush(owner);
    }

    void set_actor(std::optional<std::int64_t> user_id, std::optional<std::string> user_name,
                   std::string route) override {
        changes_.set_actor(user_id, std::move(user_name), std::move(route));
    }

    std::string file_name() const override { return ""; }
    std::string location() const override { return url_; }

    void commit() override {
        if (!in_tx_)
            return;
        if (deferred_begin_ || !locked_) {
            // Nothing to make durable: a read's COMMIT is sent without waiting for its answer.
            const bool begun = !deferred_begin_;
            in_tx_ = deferred_begin_ = false;
            write_tx_ = changed_ = wrote_ = false;
            if (begun) {
                if (!PQsendQuery(conn(), "COMMIT"))
                    fail(session_->conn, nullptr, "COMMIT");
                session_->commit_pending = true;
            }
            return;
        }
        Result r(PQexec(conn(), "COMMIT"));
        in_tx_ = false;
        locked_ = false;
        write_tx_ = changed_ = wrote_ = false;
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
            fail(session_->conn, r.get(), "COMMIT");
    }

    void rollback() override {
        if (!in_tx_)
            return;
        if (!deferred_begin_)
            PQclear(PQexec(conn(), "ROLLBACK"));
        in_tx_ = deferred_begin_ = false;
        locked_ = false;
        write_tx_ = changed_ = wrote_ = false;
        changes_.discard();
    }

    bool in_transaction() const override { return in_tx_; }

    std::vector<Row> query(std::string_view sql, const std::vector<Value>& params) override {
        Result r = run(sql, params);
        const auto types = column_types(r.get());
        PostgresRow source(r.get(), types);
        const int rows = PQntuples(r.get()), n = PQnfields(r.get());
        std::vector<Row> out;
        out.reserve(static_cast<std::size_t>(rows));
        for (int i = 0; i < rows; ++i) {
            source.at(i);
            const RowView view(source);
            Row row;
            row.reserve(static_cast<std::size_t>(n));
            for (int c = 0; c < n; ++c)
                row.push_back(view.value(c));
            out.push_back(std::move(row));
        }
        return out;
    }

    void each_row(std::string_view sql, const std::vector<Value>& params,
                  FunctionRef<void(const RowView&)> each) override {
        Result r = run(sql, params);
        const auto types = column_types(r.get());
        PostgresRow source(r.get(), types);
        const RowView view(source);
        const int rows = PQntuples(r.get());
        for (int i = 0; i < rows; ++i) {
            source.at(i);
            each(view);
        }
    }

    std::int64_t exec(std::string_view sql, const std::vector<Value>& params) override {
        Result r = run(sql, params);
        const char* n = PQcmdTuples(r.get());
        std::int64_t changed = 0;
        std::from_chars(n, n + std::char_traits<char>::length(n), changed);
        if (changed > 0 && write_tx_)
            changed_ = true;
        if (changed > 0 && in_tx_)
            wrote_ = true;
        return changed;
    }

    std::int64_t last_insert_id() override {
        Result r(PQexec(conn(), "SELECT lastval()"));
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
            fail(session_->conn, r.get(), "SELECT lastval()");
        std::int64_t id = 0;
        const char* p = PQgetvalue(r.get(), 0, 0);
        std::from_chars(p, p + PQgetlength(r.get(), 0, 0), id);
        return id;
    }

    std::int64_t first_integer(std::string_view sql, const std::vector<Value>& params) {
        auto rows = query(sql, params);
        auto* n =
            rows.empty() || rows[0].empty() ? nullptr : std::get_if<std::int64_t>(&rows[0][0]);
        return n ? *n : 0;
    }

    bool has_table(const std::string& table) override {
        return first_integer(
                   "SELECT COUNT(*) FROM pg_catalog.pg_tables WHERE schemaname = "
                   "current_schema() AND tablename = ?",
                   {Value{table}}) > 0;
    }

    bool has_column(const std::string& table, const std::string& column) override {
        return first_integer(
                   "SELECT COUNT(*) FROM information_schema.columns WHERE "
                   "table_schema = current_schema() AND table_name = ? AND "
                   "column_name = ?",
                   {Value{table}, Value{column}}) > 0;
    }

    // PostgreSQL has no user_version: a one-row table of its own keeps the number.
    int user_version() override {
        if (!has_table("hangrix_schema"))
            return 0;
        return static_cast<int>(first_integer("SELECT version FROM hangrix_schema", {}));
    }

    void set_user_version(int version) override {
        exec("CREATE TABLE IF NOT EXISTS hangrix_schema (version INTEGER NOT NULL)", {});
        exec("DELETE FROM hangrix_schema", {});
        exec("INSERT INTO hangrix_schema (version) VALUES (?)", {Value{std::int64_t{version}}});
    }

    std::vector<std::string> table_names() override {
        std::vector<std::string> out;
        for (auto& row : query("SELECT tablename FROM pg_catalog.pg_tables WHERE schemaname = "
                               "current_schema() AND tablename != 'hangrix_schema' ORDER BY "
                               "tablename",
                               {}))
            if (auto* name = std::get_if<std::string>(&row[0]))
                out.push_back(std::move(*name));
        return out;
    }

    std::vector<TableColumn> table_columns(const std::string& table) override {
        std::vector<TableColumn> out;
        for (auto& row : query(
                 // The catalog itself: information_schema's views of keys take tens of
                 // milliseconds per table.
                 "SELECT a.attname, upper(format_type(a.atttypid, NULL)), CASE WHEN a.attnum = "
                 "ANY(i.indkey) THEN 1 ELSE 0 END FROM pg_catalog.pg_attribute a JOIN "
                 "pg_catalog.pg_class c ON c.oid = a.attrelid LEFT JOIN pg_catalog.pg_index i ON "
                 "i.indrelid = c.oid AND i.indisprimary WHERE c.relname = ? AND c.relnamespace = "
                 "current_schema()::regnamespace AND c.relkind = 'r' AND a.attnum > 0 AND NOT "
                 "a.attisdropped ORDER BY a.attnum",
                 {Value{table}})) {
            TableColumn c;
            c.name = std::get<std::string>(row.at(0));
            c.type = std::get<std::string>(row.at(1));
            c.primary_key = std::get<std::int64_t>(row.at(2)) > 0;
            out.push_back(std::move(c));
        }
        return out;
    }

    // Data definition of the start-up: under the writers' lock, as every write.
    void exec_native(const std::string& sql) override {
        if (deferred_begin_) {
            deferred_begin_ = false;
            plain_in_tx(std::string(BEGIN_READ) + "; " + WRITER_LOCK);
            locked_ = true;
        }
        if (!in_tx_) {
            plain_in_tx(std::string("BEGIN; ") + WRITER_LOCK);
            try {
                plain(sql);
            } catch (...) {
                rollback();
                throw;
            }
            commit();
            return;
        }
        if (!locked_) {
            plain(WRITER_LOCK);
            locked_ = true;
        }
        plain(sql);
    }

  private:
    PGconn* conn() {
        settle(*session_);
        return session_->conn;
    }

    // The history's triggers capture the writes of the service's connections only, and only
    // while the process records (history::set_recording).
    void sync_capture() {
        const bool on = history::is_recording();
        if (session_->capturing == on)
            return;
        plain(on ? "SET hangrix.history = 'on'" : "SET hangrix.history = 'off'");
        session_->capturing = on;
    }

    void open_session() {
        session_ = std::make_unique<Session>();
        session_->conn = connect(url_);
        if (PQstatus(session_->conn) != CONNECTION_OK) {
            std::string msg = PQerrorMessage(session_->conn);
            while (!msg.empty() && msg.back() == '\n')
                msg.pop_back();
            throw DatabaseError(1, "cannot connect to the database: " + msg);
        }
        PQsetClientEncoding(session_->conn, "UTF8");
        // Writers wait for the lock at most as long as SQLite's busy timeout; reals print with
        // the shortest text that reads back exactly.
        plain("SET lock_timeout = '5s'; SET extra_float_digits = 1; SET TIME ZONE 'UTC'");
        // Short statements of many users: sorts of a fleet's tasks in memory, no JIT
        // compilation or parallel workers to start for each of them, and each prepared
        // statement planned once rather than again for every execution's values.
        plain(
            "SET work_mem = '64MB'; SET jit = off; SET max_parallel_workers_per_gather = 0; "
            "SET plan_cache_mode = force_generic_plan");
    }

    void plain(const std::string& sql) {
        Result r(PQexec(conn(), sql.c_str()));
        const auto st = PQresultStatus(r.get());
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
            fail(session_->conn, r.get(), "");
    }

    // Starts a transaction with `sql`; a failure leaves none open.
    void plain_in_tx(const std::string& sql) {
        Result r(PQexec(conn(), sql.c_str()));
        const auto st = PQresultStatus(r.get());
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
            if (PQtransactionStatus(session_->conn) != PQTRANS_IDLE)
                PQclear(PQexec(session_->conn, "ROLLBACK"));
            fail(session_->conn, r.get(), "");
        }
        in_tx_ = true;
    }

    const std::string& prepared(std::string_view sql) {
        std::string key(sql);
        auto it = session_->prepared.find(key);
        if (it != session_->prepared.end())
            return it->second;
        const std::string translated = translate_to_postgres(sql);
        std::string name = "h" + std::to_string(session_->prepared.size());
        Result r(PQprepare(conn(), name.c_str(), translated.c_str(), 0, nullptr));
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
            fail(session_->conn, r.get(), translated);
        return session_->prepared.emplace(std::move(key), std::move(name)).first->second;
    }

    Result run(std::string_view sql, const std::vector<Value>& params) {
        // A write outside a transaction takes the writers' lock for itself; a write in a read
        // transaction takes it until the transaction ends.
        const bool write = !locked_ && writes(sql);
        bool alone = false;
        if (write) {
            if (!in_tx_) {
                plain_in_tx(std::string("BEGIN; ") + WRITER_LOCK);
                alone = true;
            } else if (deferred_begin_) {
                deferred_begin_ = false;
                plain_in_tx(std::string(BEGIN_READ) + "; " + WRITER_LOCK);
            } else {
                Result r(PQexec(conn(), WRITER_LOCK));
                if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
                    fail(session_->conn, r.get(), "");
            }
            locked_ = true;
        }
        struct Alone {
            PostgresConnection& c;
            bool on;
            ~Alone() {
                if (on)
                    c.rollback();
            }
        } guard{*this, alone};

        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        for (std::size_t i = 0; i < params.size(); ++i) {
            const auto& v = params[i];
            if (auto n = std::get_if<std::int64_t>(&v)) {
                texts[i] = std::to_string(*n);
            } else if (auto d = std::get_if<double>(&v)) {
                char buf[64];
                auto res = std::to_chars(buf, buf + sizeof buf, *d);
                texts[i].assign(buf, res.ptr);
            } else if (auto t = std::get_if<std::string>(&v)) {
                texts[i] = *t;
            } else {
                continue;  // NULL
            }
            values[i] = texts[i].c_str();
        }
        if (deferred_begin_)
            return run_first(sql, values);
        const std::string& name = prepared(sql);
        Result r(PQexecPrepared(conn(), name.c_str(), static_cast<int>(params.size()),
                                values.data(), nullptr, nullptr, 0));
        const auto st = PQresultStatus(r.get());
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
            fail(session_->conn, r.get(), sql);
        if (alone) {
            guard.on = false;
            commit();
        }
        return r;
    }

    // The first statement of a read transaction: BEGIN, its PREPARE when this connection has
    // not prepared it yet, and the statement itself in one pipeline, one round trip.
    Result run_first(std::string_view sql, const std::vector<const char*>& values) {
        for (int attempt = 0;; ++attempt) {
            PGconn* c = conn();
            std::string key(sql);
            const auto known = session_->prepared.find(key);
            const bool prepare = known == session_->prepared.end();
            const std::string name =
                prepare ? "h" + std::to_string(session_->prepared.size()) : known->second;
            const std::string translated = prepare ? translate_to_postgres(sql) : "";
            const bool sent =
                PQenterPipelineMode(c) &&
                PQsendQueryParams(c, BEGIN_READ, 0, nullptr, nullptr, nullptr, nullptr, 0) &&
                (!prepare || PQsendPrepare(c, name.c_str(), translated.c_str(), 0, nullptr)) &&
                PQsendQueryPrepared(c, name.c_str(), static_cast<int>(values.size()), values.data(),
                                    nullptr, nullptr, 0) &&
                PQpipelineSync(c);
            // Each command's result is followed by a null; the pipeline ends with its sync.
            Result results[3];
            const int expected = prepare ? 3 : 2;
            bool complete = sent;
            for (int i = 0; i < expected && complete; ++i) {
                results[i].reset(PQgetResult(c));
                complete = results[i] != nullptr;
                while (PGresult* extra = complete ? PQgetResult(c) : nullptr)
                    PQclear(extra);
            }
            if (complete) {
                Result sync(PQgetResult(c));
                complete = sync && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC;
            }
            complete = complete && PQexitPipelineMode(c);
            if (!complete && PQstatus(c) != CONNECTION_OK && pooled_ && attempt == 0) {
                // A pooled connection the server has dropped: a new one, once.
                pooled_ = false;
                open_session();
                sync_capture();
                continue;
            }
            if (!complete)
                fail(c, nullptr, sql);
            if (PQresultStatus(results[0].get()) != PGRES_COMMAND_OK)
                fail(c, results[0].get(), "");
            deferred_begin_ = false;  // the transaction is open on the server now
            if (prepare) {
                if (PQresultStatus(results[1].get()) != PGRES_COMMAND_OK)
                    fail(c, results[1].get(), translated);
                session_->prepared.emplace(std::move(key), name);
            }
            Result& r = results[expected - 1];
            const auto st = PQresultStatus(r.get());
            if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
                fail(c, r.get(), sql);
            return std::move(r);
        }
    }

    std::string url_;
    std::unique_ptr<Session> session_;
    bool in_tx_ = false;
    bool deferred_begin_ = false;  // a read transaction whose BEGIN is not sent yet
    bool locked_ = false;          // holds the writers' lock
    bool pooled_ = false;          // the connection came from the pool
    bool write_tx_ = false;        // in a transaction begun for writing
    bool changed_ = false;         // ... that has changed rows
    bool wrote_ = false;           // a statement of this transaction changed rows
    history::ChangeLog changes_{nullptr};
};

}  // namespace

std::unique_ptr<Connection> open_postgres(const std::string& url) {
    return std::make_unique<PostgresConnection>(url);
}

void close_idle_connections(const std::string& url) {
    pool().close(url);
}

struct InstanceLock::Impl {
    std::string url;
    std::int64_t key;
    std::mutex mutex;
    std::unique_ptr<Session> session;
    bool holding = false;
};

InstanceLock::InstanceLock(std::string url, std::int64_t key) : impl_(new Impl) {
    impl_->url = std::move(url);
    impl_->key = key;
}

InstanceLock::~InstanceLock() = default;  // closing the connection frees the lock

bool InstanceLock::held() {
    std::lock_guard lock(impl_->mutex);
    auto& s = impl_->session;
    if (s && PQstatus(s->conn) == CONNECTION_OK && impl_->holding) {
        // Still connected? A lost connection has lost the lock with it.
        Result r(PQexec(s->conn, "SELECT 1"));
        if (PQresultStatus(r.get()) == PGRES_TUPLES_OK)
            return true;
    }
    impl_->holding = false;
    if (!s || PQstatus(s->conn) != CONNECTION_OK) {
        s = std::make_unique<Session>();
        s->conn = connect(impl_->url);
        if (PQstatus(s->conn) != CONNECTION_OK) {
            s.reset();
            return false;
        }
    }
    const std::string sql = "SELECT pg_try_advisory_lock(" + std::to_string(impl_->key) + ")";
    Result r(PQexec(s->conn, sql.c_str()));
    impl_->holding = PQresultStatus(r.get()) == PGRES_TUPLES_OK && PQntuples(r.get()) == 1 &&
                     *PQgetvalue(r.get(), 0, 0) == 't';
    return impl_->holding;
}

std::string with_database_name(const std::string& url, const std::string& name) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const auto slash = url.find('/', scheme + 3);
    const auto query = url.find('?', scheme + 3);
    if (slash == std::string::npos || (query != std::string::npos && slash > query))
        return url.substr(0, query == std::string::npos ? url.size() : query) + "/" + name +
               (query == std::string::npos ? "" : url.substr(query));
    return url.substr(0, slash + 1) + name + (query == std::string::npos ? "" : url.substr(query));
}

namespace {

void admin(const std::string& admin_url, const std::string& sql) {
    Session s;
    s.conn = connect(admin_url);
    if (PQstatus(s.conn) != CONNECTION_OK)
        throw DatabaseError(
            1, std::string("cannot connect to the database: ") + PQerrorMessage(s.conn));
    Result r(PQexec(s.conn, sql.c_str()));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
        fail(s.conn, r.get(), sql);
}

void check_identifier(const std::string& name) {
    if (name.empty() || name.size() > 63 ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
        throw DatabaseError(1, "not a plain database name: " + name);
}

}  // namespace

void create_database(const std::string& admin_url, const std::string& name) {
    check_identifier(name);
    admin(admin_url, "CREATE DATABASE " + name + " TEMPLATE template0 ENCODING 'UTF8'");
}

void drop_database(const std::string& admin_url, const std::string& name) {
    check_identifier(name);
    close_idle_connections(with_database_name(admin_url, name));
    admin(admin_url, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

}  // namespace hangrix::models
