// Registration, login, logout, the current user and the administrator's user management.
#include "app/models/database.hpp"
#include "app/models/users.hpp"
#include "app/routes/request_values.hpp"
#include "app/routes/routes.hpp"
#include "app/service/passwords.hpp"

namespace hangrix::routes {

using service::Context;
using service::Guard;
using service::HttpError;
using service::json;
using service::Reply;
using service::Request;
using service::Tx;

namespace {

// Required account fields: an empty text counts as missing.
std::string account_field(const json& body, const std::string& key) {
    std::string v = required_text(body, key);
    if (v.empty()) throw HttpError(400, key + " is required");
    return v;
}

void refuse_duplicates(models::Database& db, const std::string& username, const std::string& email) {
    if (models::find_user_by_username(db, username)) throw HttpError(400, "Username already exists");
    if (models::find_user_by_email(db, email)) throw HttpError(400, "Email already exists");
}

Reply register_user(Context& ctx, const Request& req) {
    const json& body = req.json_object();
    std::string username = account_field(body, "username");
    std::string email = account_field(body, "email");
    std::string password = account_field(body, "password");
    auto& db = ctx.database();
    refuse_duplicates(db, username, email);
    models::User u;
    u.username = username;
    u.email = email;
    u.role = models::count_users(db) == 0 ? "admin" : "technician";
    u.password_hash = service::hash_password(password);
    db.insert(u);
    return Reply::json({{"message", "User created"}, {"role", *u.role}}, 201);
}

Reply login(Context& ctx, const Request& req) {
    const json& body = req.json_object();
    std::string username = required_text(body, "username");
    std::string password = required_text(body, "password");
    auto& db = ctx.database();
    auto user = models::find_user_by_username(db, username);
    if (!user || !service::check_password(user->password_hash.value_or(""), password))
        return Reply::error(401, "Invalid credentials");
    if (service::needs_rehash(*user->password_hash)) {
        // An earlier version's hash: replace it now that the password is known to be right.
        std::string fresh = service::hash_password(password);
        db.commit();
        db.begin(models::Access::Write);
        if (auto current = db.get<models::User>(*user->id)) {
            current->password_hash = fresh;
            db.update(*current);
        }
    }
    Reply r = Reply::json(
        {{"message", "Logged in"}, {"username", *user->username}, {"role", user->role ? json(*user->role) : json()}});
    r.session_change = Reply::SessionChange::Set;
    r.new_session.user_id = *user->id;
    r.new_session.username = *user->username;
    r.new_session.role = user->role.value_or("");
    return r;
}

Reply logout(Context&, const Request&) {
    Reply r = Reply::message("Logged out");
    r.session_change = Reply::SessionChange::Clear;
    return r;
}

json nullable(const models::Text& t) { return t ? json(*t) : json(); }

Reply me(Context& ctx, const Request&) {
    const auto& u = *ctx.user;
    return Reply::json({{"id", *u.id}, {"username", nullable(u.username)}, {"email", nullable(u.email)},
                        {"role", nullable(u.role)}});
}

Reply list_users(Context& ctx, const Request&) {
    json out = json::array();
    for (const auto& u : models::list_users(ctx.database())) {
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
    auto& db = ctx.database();
    refuse_duplicates(db, username, email);
    models::User u;
    u.username = username;
    u.email = email;
    u.role = role.value_or("technician");
    u.password_hash = service::hash_password(password);
    db.insert(u);
    return Reply::json({{"message", "User created"}, {"id", *u.id}}, 201);
}

Reply update_user(Context& ctx, const Request& req) {
    auto& db = ctx.database();
    auto user = ctx.get_or_404<models::User>(req.param(0));
    const json& body = req.json_object();
    auto role = body.find("role");
    if (*user.id == *ctx.user->id && role != body.end() && role->is_string() &&
        role->get<std::string>() == "technician")
        throw HttpError(400, "You cannot remove your own admin role");
    if (role != body.end()) {
        if (!role->is_null() && !role->is_string()) throw HttpError(400, "role must be text");
        user.role = role->is_null() ? models::Text{} : models::Text{role->get<std::string>()};
    }
    if (auto email = optional_text(body, "email"); email && !email->empty()) {
        auto other = models::find_user_by_email(db, *email);
        if (other && *other->id != *user.id) throw HttpError(400, "Email already exists");
        user.email = *email;
    }
    if (auto password = optional_text(body, "password"); password && !password->empty())
        user.password_hash = service::hash_password(*password);
    db.update(user);
    return Reply::message("Updated");
}

Reply delete_user(Context& ctx, const Request& req) {
    if (req.param(0) == *ctx.user->id) throw HttpError(400, "You cannot delete your own account");
    auto user = ctx.get_or_404<models::User>(req.param(0));
    ctx.database().remove<models::User>(*user.id);
    return Reply::message("Deleted");
}

}  // namespace

void add_auth_user_routes(service::RouteTable& t) {
    t.push_back({"POST", "/api/auth/register", Guard::None, Tx::Write, register_user});
    t.push_back({"POST", "/api/auth/login", Guard::None, Tx::Read, login});
    t.push_back({"POST", "/api/auth/logout", Guard::None, Tx::None, logout});
    t.push_back({"GET", "/api/auth/me", Guard::LoginRequired, Tx::Read, me});
    t.push_back({"GET", "/api/users", Guard::AdminRequired, Tx::Read, list_users});
    t.push_back({"POST", "/api/users", Guard::AdminRequired, Tx::Write, create_user});
    t.push_back({"PUT", "/api/users/{}", Guard::AdminRequired, Tx::Write, update_user});
    t.push_back({"DELETE", "/api/users/{}", Guard::AdminRequired, Tx::Write, delete_user});
}

}  // namespace hangrix::routes
