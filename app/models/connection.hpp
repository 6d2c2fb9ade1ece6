#pragma once
// The store behind a Database: one connection and its transaction. Internal to app/models.
#include <filesystem>
#include <memory>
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
};

std::unique_ptr<Connection> open_sqlite(const std::filesystem::path& file);
std::unique_ptr<Connection> open_postgres(const std::string& url);

}  // namespace hangrix::models
