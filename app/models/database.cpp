/*
 * Forwards the Database interface to a Connection, picked from the location when the object is
 * built, so that callers use one set of calls for both stores. Few things are decided here: which
 * store a location names, the extra step before a commit, and how values are read out of rows.
 */
#include "app/models/database.hpp"

#include "app/models/connection.hpp"
#include "base/time.hpp"

namespace hangrix::models {

Store store_of(const std::filesystem::path& location) {
    const std::string& s = location.native();
    return s.rfind("postgresql://", 0) == 0 || s.rfind("postgres://", 0) == 0 ? Store::Postgres
                                                                              : Store::Sqlite;
}

Database::Database(const std::filesystem::path& file, std::nullopt_t)
    : impl_(store_of(file) == Store::Postgres ? open_postgres(file.native()) : open_sqlite(file)) {}

// Once the delegated constructor has finished, the object counts as built: if begin throws, the
// destructor still runs and a SQLite connection is given back.
Database::Database(const std::filesystem::path& file, Access access)
    : Database(file, std::nullopt) {
    begin(access);
}

Database::Database(const std::filesystem::path& file, ReadOnly)
    : impl_(open_sqlite_read_only(file)) {}

// A SQLite connection is handed over to give_back_sqlite; a PostgreSQL one stays in impl_ and is
// destroyed with it.
Database::~Database() {
    if (impl_ && impl_->store() == Store::Sqlite)
        give_back_sqlite(std::move(impl_));
}

void Database::set_actor(std::optional<std::int64_t> user_id, std::optional<std::string> user_name,
                         std::string route) {
    impl_->set_actor(user_id, std::move(user_name), std::move(route));
}

std::string Database::file_name() const {
    return impl_->file_name();
}

std::string Database::location() const {
    return impl_->location();
}

void Database::close_idle(const std::filesystem::path& file) {
    if (store_of(file) == Store::Postgres)
        close_idle_connections(file.native());
    else
        close_idle_sqlite(file);
}

void Database::begin(Access access) {
    impl_->begin(access);
}

// prepare_commit runs while the transaction is open, so what it writes through this Database is
// committed or rolled back with the rest. If it throws, the commit is not reached.
void Database::commit() {
    if (impl_->in_transaction())
        impl_->prepare_commit(*this);
    impl_->commit();
}

void Database::rollback() {
    impl_->rollback();
}

bool Database::in_transaction() const {
    return impl_->in_transaction();
}

std::vector<Row> Database::query(std::string_view sql, const std::vector<Value>& params) {
    return impl_->query(sql, params);
}

void Database::each_row(std::string_view sql, const std::vector<Value>& params,
                        FunctionRef<void(const RowView&)> each) {
    impl_->each_row(sql, params, each);
}

// A first value that is not an integer also gives 0: a SUM over no rows is NULL and reads as 0.
std::int64_t Database::count(std::string_view sql, const std::vector<Value>& params) {
    auto rows = query(sql, params);
    auto* n = rows.empty() || rows[0].empty() ? nullptr : std::get_if<std::int64_t>(&rows[0][0]);
    return n ? *n : 0;
}

std::int64_t Database::exec(std::string_view sql, const std::vector<Value>& params) {
    return impl_->exec(sql, params);
}

std::int64_t Database::last_insert_id() const {
    return impl_->last_insert_id();
}

Store Database::store() const {
    return impl_->store();
}

bool Database::has_table(const std::string& table) {
    return impl_->has_table(table);
}

bool Database::has_column(const std::string& table, const std::string& column) {
    return impl_->has_column(table, column);
}

int Database::user_version() {
    return impl_->user_version();
}

void Database::set_user_version(int version) {
    impl_->set_user_version(version);
}

std::vector<std::string> Database::table_names() {
    return impl_->table_names();
}

std::vector<TableColumn> Database::table_columns(const std::string& table) {
    return impl_->table_columns(table);
}

void Database::exec_native(const std::string& sql) {
    impl_->exec_native(sql);
}

// Text leaves the switch and is copied into a string, because the view does not outlive the
// callback while the Value may.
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

// Reads this process's clock, not the database server's, whichever store is in use.
std::string Database::now_stamp() {
    return base::utc_stamp(std::chrono::system_clock::now());
}

}  // namespace hangrix::models
