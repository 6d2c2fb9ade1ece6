#pragma once
// Queries on user accounts.
#include <optional>
#include <string>
#include <vector>

#include "app/models/records.hpp"

namespace hangrix::models {
class Database;

std::optional<User> find_user_by_username(Database& db, const std::string& username);
std::optional<User> find_user_by_email(Database& db, const std::string& email);
std::int64_t count_users(Database& db);
// Ordered by username in the store's byte order.
std::vector<User> list_users(Database& db);

}  // namespace hangrix::models
