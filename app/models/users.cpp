#include "app/models/users.hpp"

#include "app/models/database.hpp"

namespace hangrix::models {

std::optional<User> find_user_by_username(Database& db, const std::string& username) {
    auto rows = db.select<User>("WHERE username = ? ORDER BY id LIMIT 1", {Value{username}});
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

std::optional<User> find_user_by_email(Database& db, const std::string& email) {
    auto rows = db.select<User>("WHERE email = ? ORDER BY id LIMIT 1", {Value{email}});
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

std::int64_t count_users(Database& db) {
    auto rows = db.query("SELECT COUNT(*) FROM user");
    return std::get<std::int64_t>(rows.at(0).at(0));
}

std::vector<User> list_users(Database& db) { return db.select<User>("ORDER BY username"); }

}  // namespace hangrix::models
