#include "app/models/database.hpp"
#include "app/models/change_log.hpp"
#include "base/time.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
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

}  // namespace

struct Database::Impl {
    sqlite3* db = nullptr;
    bool in_tx = false;
    // Prepared statements are kept for the life of the connection: queries repeat per row.
    std::unordered_map<std::string, StatementPtr> cache;
    // Statements being stepped by each_row: preparing one of them again would reset it.
    std::vector<sqlite3_stmt*> running;
    // Every row change, for the change history (see change_log.hpp).
    std::unique_ptr<history::ChangeLog> changes;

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
};

Database::Database(const std::filesystem::path& file, std::nullopt_t) : impl_(new Impl) {
    int rc =
        sqlite3_open_v2(file.c_str(), &impl_->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = impl_->db ? sqlite3_errmsg(impl_->db) : sqlite3_errstr(rc);
        sqlite3_close(impl_->db);
        impl_->db = nullptr;
        throw DatabaseError(rc & 0xff, "cannot open database " + file.string() + ": " + msg);
    }
    sqlite3_busy_timeout(impl_->db, 5000);
    sqlite3_extended_result_codes(impl_->db, 1);
    // Rollback journal on purpose: see DESIGN (WAL race in the SQLite this platform ships).
    impl_->plain("PRAGMA foreign_keys=OFF");
    impl_->plain("PRAGMA synchronous=FULL");
    impl_->plain("PRAGMA journal_mode=DELETE");
    impl_->changes = std::make_unique<history::ChangeLog>(impl_->db);
}

Database::Database(const std::filesystem::path& file, ReadOnly) : impl_(new Impl) {
    int rc = sqlite3_open_v2(file.c_str(), &impl_->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = impl_->db ? sqlite3_errmsg(impl_->db) : sqlite3_errstr(rc);
        sqlite3_close(impl_->db);
        impl_->db = nullptr;
        throw DatabaseError(rc & 0xff, "cannot open database " + file.string() + ": " + msg);
    }
    sqlite3_busy_timeout(impl_->db, 5000);
    sqlite3_extended_result_codes(impl_->db, 1);
}

void Database::set_actor(std::optional<std::int64_t> user_id, std::optional<std::string> user_name,
                         std::string route) {
    if (impl_->changes)
        impl_->changes->set_actor(user_id, std::move(user_name), std::move(route));
}

Database::Database(const std::filesystem::path& file, Access access)
    : Database(file, std::nullopt) {
    begin(access);
}

Database::~Database() {
    if (!impl_)
        return;
    impl_->cache.clear();
    impl_->changes.reset();
    if (impl_->db) {
        if (impl_->in_tx)
            sqlite3_exec(impl_->db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(impl_->db);
    }
}

void Database::begin(Access access) {
    impl_->plain(access == Access::Write ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
    impl_->in_tx = true;
    if (impl_->changes)
        impl_->changes->discard();
}

void Database::commit() {
    if (!impl_->in_tx)
        return;
    // The history entries of this transaction's changes go in with them.
    if (impl_->changes)
        impl_->changes->flush(*this);
    // Reset cached statements so none holds a read lock past the commit.
    for (auto& [sql, stmt] : impl_->cache)
        sqlite3_reset(stmt.get());
    impl_->plain("COMMIT");
    impl_->in_tx = false;
}

void Database::rollback() {
    if (!impl_->in_tx)
        return;
    for (auto& [sql, stmt] : impl_->cache)
        sqlite3_reset(stmt.get());
    sqlite3_exec(impl_->db, "ROLLBACK", nullptr, nullptr, nullptr);
    impl_->in_tx = false;
    if (impl_->changes)
        impl_->changes->discard();
}

bool Database::in_transaction() const {
    return impl_->in_tx;
}

std::vector<Row> Database::query(std::string_view sql, const std::vector<Value>& params) {
    sqlite3_stmt* s = impl_->prepare(sql);
    impl_->bind(s, params);
    std::vector<Row> rows;
    const int n = sqlite3_column_count(s);
    for (;;) {
        int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW) {
            sqlite3_reset(s);
            impl_->fail(rc, std::string(sql));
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

void Database::each_row(std::string_view sql, const std::vector<Value>& params,
                        FunctionRef<void(const RowView&)> each) {
    sqlite3_stmt* s = impl_->prepare(sql);
    impl_->bind(s, params);
    impl_->running.push_back(s);
    struct Done {
        Impl& impl;
        sqlite3_stmt* s;
        ~Done() {
            impl.running.pop_back();
            sqlite3_reset(s);
        }
    } done{*impl_, s};
    const RowView row(s);
    for (;;) {
        int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW) {
            sqlite3_reset(s);
            impl_->fail(rc, std::string(sql));
        }
        each(row);
    }
}

std::int64_t Database::count(std::string_view sql, const std::vector<Value>& params) {
    auto rows = query(sql, params);
    auto* n = rows.empty() || rows[0].empty() ? nullptr : std::get_if<std::int64_t>(&rows[0][0]);
    return n ? *n : 0;
}

RowView::Type RowView::type(int column) const {
    switch (sqlite3_column_type(static_cast<sqlite3_stmt*>(statement_), column)) {
        case SQLITE_INTEGER:
            return Type::Integer;
        case SQLITE_FLOAT:
            return Type::Real;
        case SQLITE_NULL:
            return Type::Null;
        default:
            return Type::Text;
    }
}

std::int64_t RowView::integer(int column) const {
    return sqlite3_column_int64(static_cast<sqlite3_stmt*>(statement_), column);
}

double RowView::real(int column) const {
    return sqlite3_column_double(static_cast<sqlite3_stmt*>(statement_), column);
}

std::string_view RowView::text(int column) const {
    auto* s = static_cast<sqlite3_stmt*>(statement_);
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    const int len = sqlite3_column_bytes(s, column);
    return p ? std::string_view(p, static_cast<std::size_t>(len)) : std::string_view();
}

Value RowView::value(int column) const {
    switch (type(column)) {
        case Type::Integer:
            return integer(column);
        case Type::Real:
            return real(column);
        case Type::Null:
            return {};
        case Type::Text:
            break;
    }
    return std::string(text(column));
}

std::int64_t Database::exec(std::string_view sql, const std::vector<Value>& params) {
    sqlite3_stmt* s = impl_->prepare(sql);
    impl_->bind(s, params);
    const std::size_t mark = impl_->changes ? impl_->changes->mark() : 0;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
        if (impl_->changes)
            impl_->changes->truncate(mark);
        impl_->fail(rc, std::string(sql));
    }
    return sqlite3_changes64(impl_->db);
}

std::int64_t Database::last_insert_id() const {
    return sqlite3_last_insert_rowid(impl_->db);
}

std::string Database::now_stamp() {
    return base::utc_stamp(std::chrono::system_clock::now());
}

}  // namespace hangrix::models
