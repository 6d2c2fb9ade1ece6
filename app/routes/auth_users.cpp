// Registration, login, logout, the current user and the administrator's user management.
#include <sodium.h>

#include "app/models/database.hpp"
#include "app/models/users.hpp"
#include "app/routes/request_values.hpp"
#include "app/routes/routes.hpp"
#include "app/routes/signing.hpp"
#include "app/service/passwords.hpp"
#include "base/text.hpp"

namespace hangrix::routes {

using service::Context;
using service::Guard;
using service::HttpError;
using service::json;
using service::Reply;
using service::Request;
using service::Tx;

namespace {

// Longest accepted account fields: a user name, an e-mail address (RFC 5321's path limit), and a
// password in bytes (hashing a longer one only costs time).
constexpr std::size_t MAX_USERNAME = 150;
constexpr std::size_t MAX_EMAIL = 254;
constexpr std::size_t MAX_PASSWORD_BYTES = 1024;

// Keys that end in "password" are measured in bytes, others in characters. That covers "password"
// and "new_password" alike, so a new password key needs no change here as long as it keeps the
// ending.
void check_length(const std::string& key, const std::string& value) {
    // The size test guards the subtraction, which would wrap around for a short key such as
    // "email". "new_password" has 12 characters, so the comparison starts at position 4.
    if (key.size() >= 8 && key.compare(key.size() - 8, 8, "password") == 0) {
        if (value.size() > MAX_PASSWORD_BYTES)
            throw HttpError(400, key + " must be at most 1024 bytes");
        return;
    }
    const std::size_t max = key == "email" ? MAX_EMAIL : MAX_USERNAME;
    if (base::lead_byte_count(value) > max)
        throw HttpError(400, key + " must be at most " + std::to_string(max) + " characters");
}

// Required account fields: an empty text counts as missing.
std::string account_field(const json& body, const std::string& key) {
    std::string v = required_text(body, key);
    if (v.empty())
        throw HttpError(400, key + " is required");
    check_length(key, v);
    return v;
}

// Unlike account_field, an empty text passes. update_user treats it as not given, so a form may
// send blank fields without changing anything.
std::optional<std::string> optional_account_field(const json& body, const std::string& key) {
    auto v = optional_text(body, key);
    if (v)
        check_length(key, *v);
    return v;
}

// Both callers run this inside the write transaction that also inserts the user, so no other
// writer can take the name or address in between. If both are taken, the user name is the one
// reported.
void refuse_duplicates(models::Database& db, const std::string& username,
                       const std::string& email) {
    if (models::find_user_by_username(db, username))
        throw HttpError(400, "Username already exists");
    if (models::find_user_by_email(db, email))
        throw HttpError(400, "Email already exists");
}

std::int64_t unix_now(const Context& ctx) {
    return std::chrono::duration_cast<std::chrono::seconds>(ctx.now.time_since_epoch()).count();
}

// 16 random bytes become 32 hex digits. The 33rd character is for the terminating zero that
// sodium_bin2hex writes, and the conversion to std::string depends on it.
std::string new_session_id() {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

// `generation` must be the user's current one, just read or just advanced, as a session signed
// with another does not stand. Each call makes a new `sid`, so signing out one session leaves the
// user's others alone.
service::Session session_for(const models::User& u, std::int64_t generation, std::int64_t now) {
    service::Session s;
    s.user_id = *u.id;
    s.username = u.username.value_or("");
    s.role = u.role.value_or("");
    s.generation = generation;
    s.sid = new_session_id();
    s.issued_at = now;
    s.last_seen = now;
    return s;
}

// "open" or "closed": the environment's word when the operator set one, else the setting.
std::string registration_state(const Context& ctx, models::Database& db) {
    if (ctx.config.registration)
        return *ctx.config.registration;
    // A database that has no such setting yet counts as open.
    return models::app_setting(db, "registration").value_or("open");
}

Reply too_many_tries(std::chrono::seconds wait) {
    Reply r =
        Reply::error(429, "Too many failed sign-ins; try again in " + std::to_string(wait.count()) +
                              (wait.count() == 1 ? " second" : " seconds"));
    r.headers.emplace_back("Retry-After", std::to_string(wait.count()));
    return r;
}

// A hash of the same cost as real ones, checked when the user name is unknown, so that the
// answer takes as long either way.
const std::string& stand_in_hash() {
    // A local static is made once, on first use, and C++ lets only one thread do it; later calls
    // reuse the same hash.
    static const std::string hash = service::hash_password("no such user: a password nobody has");
    return hash;
}

// The route runs with Tx::None, so this handler opens its own database for writing and has to
// commit it.
Reply register_user(Context& ctx, const Request& req) {
    const json& body = req.json_object();
    std::string username = account_field(body, "username");
    std::string email = account_field(body, "email");
    std::string password = account_field(body, "password");
    // Hashed before the write lock is taken: it takes tens of milliseconds.
    std::string hash = service::hash_password(password);
    models::Database db(ctx.config.database, models::Access::Write);
    // The count, the duplicate check and the insert share one write transaction. Otherwise two
    // first registrations at the same moment could both count zero users and both become admin.
    const bool first = models::count_users(db) == 0;
    // With nobody registered yet the first account must stay possible, whatever the setting.
    if (!first && registration_state(ctx, db) == "closed")
        throw HttpError(403, "Registration is closed");
    refuse_duplicates(db, username, email);
    models::User u;
    u.username = username;
    u.email = email;
    u.role = first ? "admin" : "technician";
    u.password_hash = hash;
    db.insert(u);
    db.commit();
    return Reply::json({{"message", "User created"}, {"role", *u.role}}, 201);
}

// The order is by cost: lengths, then the throttle, then a short database read, and the hash check
// last with no database open. An unknown name and a wrong password leave by the same path with the
// same answer.
Reply login(Context& ctx, const Request& req) {
    const json& body = req.json_object();
    std::string username = required_text(body, "username");
    std::string password = required_text(body, "password");
    // An over-long name or password cannot belong to an account made here, so it gets the ordinary
    // refusal without a hash being worked out.
    if (base::lead_byte_count(username) > MAX_USERNAME || password.size() > MAX_PASSWORD_BYTES)
        return Reply::error(401, "Invalid credentials");
    auto& throttle = *ctx.throttle;
    if (auto wait = throttle.wait_before_try(username, req.remote_address, ctx.now))
        return too_many_tries(*wait);

    std::optional<models::User> user;
    std::int64_t generation = 0;
    {
        // Read, then let go of the database before the slow hash check.
        models::Database db(ctx.config.database, models::Access::Read);
        // The generation is read along with the record whose hash is checked. If the password is
        // changed while the check runs, the session gets the old generation and does not stand.
        user = models::find_user_by_username(db, username);
        if (user)
            generation = models::session_generation(db, *user->id);
    }
    const bool good = user ? service::check_password(user->password_hash.value_or(""), password)
                           : (service::check_password(stand_in_hash(), password), false);
    if (!good) {
        // Failures count for unknown names too, so the throttle does not give away which names
        // exist.
        throttle.record_failure(username, req.remote_address, ctx.now);
        return Reply::error(401, "Invalid credentials");
    }
    throttle.record_success(username, req.remote_address);
    if (service::needs_rehash(*user->password_hash)) {
        // An earlier version's hash: replace it now that the password is known to be right.
        std::string fresh = service::hash_password(password);
        models::Database db(ctx.config.database, models::Access::Write);
        // Fetched again because `user` came from a read that is already closed; storing that copy
        // would put back old values of the other columns.
        if (auto current = db.get<models::User>(*user->id)) {
            current->password_hash = fresh;
            db.update(*current);
        }
        db.commit();
    }
    Reply r = Reply::json({{"message", "Logged in"},
                           {"username", *user->username},
                           {"role", user->role ? json(*user->role) : json()}});
    r.session_change = Reply::SessionChange::Set;
    r.new_session = session_for(*user, generation, unix_now(ctx));
    return r;
}

Reply logout(Context& ctx, const Request& req) {
    // This one cookie stops working, even if it was copied; other sign-ins stay.
    const auto& s = req.session;
    // All three are needed to name the session and work out its end. Without them nothing is
    // stored, but the cookie is still cleared and the answer is the same.
    if (s.user_id && !s.sid.empty() && s.issued_at) {
        models::Database db(ctx.config.database, models::Access::Write);
        // The entry has to last until the session would have ended by itself, counted from its
        // issue and not from now: with a lifetime of 500 seconds, one issued at 1000 is kept until
        // 1500.
        models::revoke_session(db, s.sid, *s.issued_at + service::SESSION_LIFETIME_SECONDS,
                               unix_now(ctx));
        db.commit();
    }
    Reply r = Reply::message("Logged out");
    r.session_change = Reply::SessionChange::Clear;
    return r;
}

// Raising one number voids every session signed with the earlier one, so no list of sessions is
// needed. This one is void as well, which is why its cookie is cleared.
Reply logout_everywhere(Context& ctx, const Request&) {
    models::advance_session_generation(ctx.database(), *ctx.user->id);
    Reply r = Reply::message("Signed out everywhere");
    r.session_change = Reply::SessionChange::Clear;
    return r;
}

// The slow work comes first (checking the current password, hashing the new one, resealing the
// signing key), and the write transaction opens only for the results.
Reply change_password(Context& ctx, const Request& req) {
    const json& body = req.json_object();
    std::string current = required_text(body, "current_password");
    std::string fresh = account_field(body, "new_password");
    const std::string username = ctx.user->username.value_or("");
    auto& throttle = *ctx.throttle;
    // The same throttle as for login, under the same user name, so guesses at the current password
    // count together with failed sign-ins.
    if (auto wait = throttle.wait_before_try(username, req.remote_address, ctx.now))
        return too_many_tries(*wait);
    if (!service::check_password(ctx.user->password_hash.value_or(""), current)) {
        throttle.record_failure(username, req.remote_address, ctx.now);
        throw HttpError(400, "Current password is wrong");
    }
    throttle.record_success(username, req.remote_address);
    std::string hash = service::hash_password(fresh);
    auto& db = ctx.database();
    // The signing key follows the password: only the new one unlocks it from now on.
    const auto resealed = signing::reseal_for(db, *ctx.user->id, current, fresh);
    db.begin(models::Access::Write);
    // ctx.user was loaded before the transaction began, so the record is fetched again; other
    // columns changed since then are kept.
    auto user = ctx.get_or_404<models::User>(*ctx.user->id);
    user.password_hash = hash;
    db.update(user);
    // The resealed key is stored in the same transaction as the new hash. If only one of them were
    // kept, the password that signs in would no longer unlock the signing key.
    resealed.store(db);
    // Every other sign-in ends; this one goes on with the new generation.
    const std::int64_t generation = models::advance_session_generation(db, *user.id);
    Reply r = Reply::message("Password changed");
    r.session_change = Reply::SessionChange::Set;
    r.new_session = session_for(user, generation, unix_now(ctx));
    return r;
}

json nullable(const models::Text& t) {
    return t ? json(*t) : json();
}

Reply me(Context& ctx, const Request&) {
    const auto& u = *ctx.user;
    return Reply::json({{"id", *u.id},
                        {"username", nullable(u.username)},
                        {"email", nullable(u.email)},
                        {"role", nullable(u.role)}});
}

Reply registration_status(Context& ctx, const Request&) {
    // The first account can always be made, so a fresh server offers it.
    auto& db = ctx.database();
    return Reply::json(
        {{"registration", models::count_users(db) == 0 ? "open" : registration_state(ctx, db)}});
}

Reply get_settings(Context& ctx, const Request&) {
    // registration_fixed tells the client that the environment decides, in which case
    // update_settings refuses a change.
    return Reply::json({{"registration", registration_state(ctx, ctx.database())},
                        {"registration_fixed", ctx.config.registration.has_value()}});
}

Reply update_settings(Context& ctx, const Request& req) {
    const json& body = req.json_object();
    // A body without "registration" changes nothing and just gets the current settings back.
    if (auto registration = optional_text(body, "registration")) {
        if (*registration != "open" && *registration != "closed")
            throw HttpError(400, "registration must be open or closed");
        if (ctx.config.registration)
            throw HttpError(400, "Registration is fixed by HANGRIX_REGISTRATION on this server");
        models::set_app_setting(ctx.database(), "registration", *registration);
    }
    return get_settings(ctx, req);
}

Reply list_users(Context& ctx, const Request&) {
    json out = json::array();
    for (const auto& u : models::list_users(ctx.database())) {
        // created_at is cut to its first ten characters, the length of "YYYY-MM-DD"; null stays
        // null.
        out.push_back({{"id", *u.id},
                       {"username", nullable(u.username)},
                       {"email", nullable(u.email)},
                       {"role", nullable(u.role)},
                       {"created_at", u.created_at ? json(u.created_at->substr(0, 10)) : json()}});
    }
    return Reply::json(out);
}

Reply create_user(Context& ctx, const Request& req) {
    const json& body = req.json_object();
    std::string username = account_field(body, "username");
    std::string email = account_field(body, "email");
    std::string password = account_field(body, "password");
    auto role = optional_text(body, "role");
    std::string hash = service::hash_password(password);
    auto& db = ctx.database();
    // Begun after the hash is made, so that other writers do not wait for it, and before
    // refuse_duplicates, so that its answer still holds at the insert.
    db.begin(models::Access::Write);
    refuse_duplicates(db, username, email);
    models::User u;
    u.username = username;
    u.email = email;
    u.role = role.value_or("technician");
    u.password_hash = hash;
    db.insert(u);
    return Reply::json({{"message", "User created"}, {"id", *u.id}}, 201);
}

// Hash and key pair are made before the write transaction, as both depend only on the request. The
// user is then fetched a second time, since the first look-up only served the 404 and may be out
// of date.
Reply update_user(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    ctx.get_or_404<models::User>(req.param(0));  // an unknown id answers before the body is read
    const json& body = req.json_object();
    auto email = optional_account_field(body, "email");
    auto password = optional_account_field(body, "password");
    std::optional<std::string> hash;
    std::optional<models::signatures::UserKey> key;
    // An empty password means no change. `hash` and `key` are set together here, so a new password
    // always brings a new signing key with it.
    if (password && !password->empty()) {
        hash = service::hash_password(*password);
        // Nobody else knows the old password: a new key pair, the old one kept for verifying.
        key = signing::new_sealed_key(req.param(0), *password);
    }
    db.begin(models::Access::Write);
    auto user = ctx.get_or_404<models::User>(req.param(0));
    auto role = body.find("role");
    if (*user.id == *ctx.user->id && role != body.end() && role->is_string() &&
        role->get<std::string>() == "technician")
        throw HttpError(400, "You cannot remove your own admin role");
    if (role != body.end()) {
        if (!role->is_null() && !role->is_string())
            throw HttpError(400, "role must be text");
        user.role = role->is_null() ? models::Text{} : models::Text{role->get<std::string>()};
    }
    if (email && !email->empty()) {
        // Finding the user's own record is no clash, so the unchanged address may be sent back.
        auto other = models::find_user_by_email(db, *email);
        if (other && *other->id != *user.id)
            throw HttpError(400, "Email already exists");
        user.email = *email;
    }
    if (hash)
        user.password_hash = *hash;
    db.update(user);
    // A password set by an administrator ends the user's sessions everywhere.
    if (hash)
        models::advance_session_generation(db, *user.id);
    // retire_keys is given only the user and a time, so it has to run before the insert;
    // afterwards it could retire the new key too.
    if (key) {
        models::signatures::retire_keys(db, *user.id, models::Database::now_stamp());
        models::signatures::insert_key(db, *key);
    }
    return Reply::message("Updated");
}

Reply delete_user(Context& ctx, const Request& req) {
    // The caller is an administrator by the route's guard, so refusing this one case means that a
    // deletion always leaves at least one administrator.
    if (req.param(0) == *ctx.user->id)
        throw HttpError(400, "You cannot delete your own account");
    auto user = ctx.get_or_404<models::User>(req.param(0));
    ctx.database().remove<models::User>(*user.id);
    return Reply::message("Deleted");
}

}  // namespace

void add_auth_user_routes(service::RouteTable& t) {
    // The routes that hash a password open their write transaction only after hashing.
    t.push_back({"POST", "/api/auth/register", Guard::None, Tx::None, register_user});
    t.push_back({"POST", "/api/auth/login", Guard::None, Tx::None, login});
    // Open without a login, so a browser whose session no longer stands can still have its cookie
    // cleared.
    t.push_back({"POST", "/api/auth/logout", Guard::None, Tx::None, logout});
    t.push_back({"POST", "/api/auth/logout-everywhere", Guard::LoginRequired, Tx::Write,
                 logout_everywhere});
    t.push_back({"POST", "/api/auth/password", Guard::LoginRequired, Tx::None, change_password});
    t.push_back({"GET", "/api/auth/me", Guard::LoginRequired, Tx::Read, me});
    t.push_back({"GET", "/api/auth/registration", Guard::None, Tx::Read, registration_status});
    t.push_back({"GET", "/api/settings", Guard::AdminRequired, Tx::Read, get_settings});
    t.push_back({"PUT", "/api/settings", Guard::AdminRequired, Tx::Write, update_settings});
    t.push_back({"GET", "/api/users", Guard::AdminRequired, Tx::Read, list_users});
    t.push_back({"POST", "/api/users", Guard::AdminRequired, Tx::None, create_user});
    t.push_back({"PUT", "/api/users/{}", Guard::AdminRequired, Tx::None, update_user});
    t.push_back({"DELETE", "/api/users/{}", Guard::AdminRequired, Tx::Write, delete_user});
}

}  // namespace hangrix::routes
