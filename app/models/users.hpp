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

// The user's session generation: sessions signed with another one are void. 0 for no user.
std::int64_t session_generation(Database& db, std::int64_t user_id);
// Moves the generation on (sign-out everywhere, a password change or reset) and answers the new
// one.
std::int64_t advance_session_generation(Database& db, std::int64_t user_id);

// The user of a session that still stands (absent: it does not): the user's generation is
// `generation` and `sid` (when not empty) was not signed out. One statement, the user's record
// with it: every request asks.
std::optional<User> user_of_standing_session(Database& db, std::int64_t user_id,
                                             std::int64_t generation, const std::string& sid);

// Signed-out sessions, kept until they would have expired anyway (`expires_at`, Unix seconds).
void revoke_session(Database& db, const std::string& sid, std::int64_t expires_at,
                    std::int64_t now);

// Settings of the service kept in the database (absent: nullopt).
std::optional<std::string> app_setting(Database& db, const std::string& key);
void set_app_setting(Database& db, const std::string& key, const std::string& value);

}  // namespace hangrix::models
