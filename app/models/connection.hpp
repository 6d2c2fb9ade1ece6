#pragma once
// The store behind a Database: one connection and its transaction. Internal to app/models.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/database.hpp"

namespace hangrix::models {

class Connection {
  public:
    virtual ~Connection() = default;
    virtual Store store() const = 0;
    virtual void begin(Access access) = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    virtual bool in_transaction() const = 0;
    virtual std::vector<Row> query(std::string_view sql, const std::vector<Value>& params) = 0;
    virtual void each_row(std::string_view sql, const std::vector<Value>& params,
                          FunctionRef<void(const RowView&)> each) = 0;
    virtual std::int64_t exec(std::string_view sql, const std::vector<Value>& params) = 0;
    virtual std::int64_t last_insert_id() = 0;
    virtual bool has_table(const std::string& table) = 0;
    virtual bool has_column(const std::string& table, const std::string& column) = 0;
    virtual int user_version() = 0;
    virtual void set_user_version(int version) = 0;
    virtual std::vector<std::string> table_names() = 0;
    virtual std::vector<TableColumn> table_columns(const std::string& table) = 0;
    // A statement in the store's own dialect, untranslated, without parameters.
    virtual void exec_native(const std::string& sql) = 0;
    // Just before COMMIT of a transaction: the data version and the change history's entries
    // (through `db`, this connection's Database).
    virtual void prepare_commit(Database& db) = 0;
    virtual void set_actor(std::optional<std::int64_t> user_id,
                           std::optional<std::string> user_name, std::string route) = 0;
    virtual std::string file_name() const = 0;
    virtual std::string location() const = 0;
};

// A kept idle connection to `file` when there is one.
std::unique_ptr<Connection> open_sqlite(const std::filesystem::path& file);
std::unique_ptr<Connection> open_sqlite_read_only(const std::filesystem::path& file);
// Keeps `c` (a SQLite connection, its unit of work over) for the next one, or closes it.
void give_back_sqlite(std::unique_ptr<Connection> c);
void close_idle_sqlite(const std::filesystem::path& file);
std::unique_ptr<Connection> open_postgres(const std::string& url);

}  // namespace hangrix::models
