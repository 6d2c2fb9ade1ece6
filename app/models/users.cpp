/*
 * Looks up accounts, decides whether a session still stands and stores settings by key. A session
 * can be ended in two ways: advance_session_generation outdates all sessions of a user that carry
 * an earlier number, while revoke_session bars a single sid. user_of_standing_session checks both.
 */
#include "app/models/users.hpp"

#include "app/models/database.hpp"

namespace hangrix::models {

std::optional<User> find_user_by_username(Database& db, const std::string& username) {
    // Should several rows match, the lowest id wins.
    auto rows = db.select<User>("WHERE username = ? ORDER BY id LIMIT 1", {Value{username}});
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}

std::optional<User> find_user_by_email(Database& db, const std::string& email) {
    auto rows = db.select<User>("WHERE email = ? ORDER BY id LIMIT 1", {Value{email}});
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}

std::int64_t count_users(Database& db) {
    auto rows = db.query("SELECT COUNT(*) FROM user");
    // COUNT yields one row even for an empty table, so the first cell exists.
    return std::get<std::int64_t>(rows.at(0).at(0));
}

std::vector<User> list_users(Database& db) {
    return db.select<User>("ORDER BY username");
}

std::int64_t session_generation(Database& db, std::int64_t user_id) {
    return db.count("SELECT session_generation FROM user WHERE id = ?", {Value{user_id}});
}

std::int64_t advance_session_generation(Database& db, std::int64_t user_id) {
    // The increment happens inside the statement, so no earlier read can be written back. Going
    // from 3 to 4 makes sessions carrying 3 fail the generation test.
    db.exec("UPDATE user SET session_generation = session_generation + 1 WHERE id = ?",
            {Value{user_id}});
    return session_generation(db, user_id);
}

std::optional<User> user_of_standing_session(Database& db, std::int64_t user_id,
                                             std::int64_t generation, const std::string& sid) {
    // One statement tests all three conditions; an empty result does not tell which failed. A
    // revocation counts as long as its row exists, whatever its expires_at.
    auto rows = db.select<User>(
        "WHERE id = ? AND session_generation = ? AND NOT EXISTS (SELECT 1 FROM revoked_session "
        "WHERE sid = ?)",
        {Value{user_id}, Value{generation}, Value{sid}});
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}

void revoke_session(Database& db, const std::string& sid, std::int64_t expires_at,
                    std::int64_t now) {
    // With now at 1000, a row expiring at 999 goes and one at 1000 stays. The purge relies on
    // expired sessions being refused by their own expiry.
    db.exec("DELETE FROM revoked_session WHERE expires_at < ?", {Value{now}});
    // Revoking the same sid again replaces its expiry instead of failing.
    db.exec(
        "INSERT INTO revoked_session (sid, expires_at) VALUES (?, ?) ON CONFLICT (sid) DO UPDATE "
        "SET expires_at = excluded.expires_at",
        {Value{sid}, Value{expires_at}});
}

std::optional<std::string> app_setting(Database& db, const std::string& key) {
    auto rows = db.query("SELECT value FROM app_setting WHERE key = ?", {Value{key}});
    if (rows.empty())
        return std::nullopt;
    // A value not held as text, such as null, is reported like a missing key; an empty string is
    // returned as a value.
    if (const auto* text = std::get_if<std::string>(&rows[0][0]))
        return *text;
    return std::nullopt;
}

void set_app_setting(Database& db, const std::string& key, const std::string& value) {
    db.exec(
        "INSERT INTO app_setting (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET "
        "value = excluded.value",
        {Value{key}, Value{value}});
}

}  // namespace hangrix::models
