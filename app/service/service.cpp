#include "app/service/service.hpp"

#include <spdlog/spdlog.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "app/models/schema.hpp"

namespace hangrix::service {

namespace {

bool allowed_host(const std::string& host, int port) {
    const std::string p = ":" + std::to_string(port);
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
        if (host == std::string(name) + p)
            return true;
    return false;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

Service::Service(Config config, RouteTable routes)
    : config_(std::move(config)), routes_(std::move(routes)) {
    std::filesystem::create_directories(config_.data_dir);
    std::filesystem::create_directories(config_.upload_folder);
    models::Database db(config_.database, std::nullopt);
    db.begin(models::Access::Write);
    models::create_all(db);
    db.commit();
    models::run_startup_upgrades(db, std::cout);
    models::ensure_indexes(db);
}

std::string content_type_for(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    for (auto& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".ico", "image/vnd.microsoft.icon"},
        {".pdf", "application/pdf"},
        {".txt", "text/plain; charset=utf-8"},
        {".csv", "text/csv; charset=utf-8"},
        {".doc", "application/msword"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".xls", "application/vnd.ms-excel"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".woff2", "font/woff2"},
    };
    for (const auto& [e, t] : types)
        if (ext == e)
            return t;
    return "application/octet-stream";
}

std::optional<std::filesystem::path> safe_file_in(const std::filesystem::path& root,
                                                  const std::string& relative) {
    if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string::npos ||
        relative.find('\\') != std::string::npos)
        return std::nullopt;
    std::filesystem::path rel(relative);
    for (const auto& part : rel)
        if (part == ".." || part == "." || part.empty())
            return std::nullopt;
    std::error_code ec;
    auto base = std::filesystem::canonical(root, ec);
    if (ec)
        return std::nullopt;
    auto full = std::filesystem::canonical(base / rel, ec);
    if (ec)
        return std::nullopt;
    auto b = base.string() + "/";
    if (full.string().compare(0, b.size(), b) != 0)
        return std::nullopt;
    if (!std::filesystem::is_regular_file(full, ec))
        return std::nullopt;
    return full;
}

Reply Service::handle(Request& request) const {
    if (config_.loopback_host_port &&
        !allowed_host(request.header("host").value_or(""), *config_.loopback_host_port))
        return Reply::error(403, "Forbidden host");
    try {
        return dispatch(request);
    } catch (const HttpError& e) {
        return Reply::error(e.status, e.message);
    } catch (const NotFound&) {
        return Reply::not_found_page();
    } catch (const models::DatabaseBusy&) {
        return Reply::error(503, "Database is busy, try again");
    } catch (const std::exception& e) {
        spdlog::error("{} {} failed: {}", request.method, request.path, e.what());
        return Reply::error(500, "Internal server error");
    }
}

std::size_t Service::body_limit(const std::string& method, const std::string& path) const {
    const std::string& m = method == "HEAD" ? std::string("GET") : method;
    std::vector<std::int64_t> params;
    std::string rest;
    for (const auto& route : routes_) {
        if (route.method == m && match_route(route.pattern, path, params, rest))
            return route.max_body;
        params.clear();
    }
    return SMALL_BODY_LIMIT;
}

Reply Service::dispatch(Request& request) const {
    bool path_known = false;
    std::string allowed;
    const std::string& method = request.method == "HEAD" ? std::string("GET") : request.method;
    for (const auto& route : routes_) {
        std::vector<std::int64_t> params;
        std::string rest;
        if (!match_route(route.pattern, request.path, params, rest))
            continue;
        path_known = true;
        if (route.method != method) {
            if (allowed.find(route.method) == std::string::npos)
                allowed += (allowed.empty() ? "" : ", ") + route.method;
            continue;
        }
        request.params = std::move(params);
        request.rest = std::move(rest);
        return run(route, request);
    }
    std::vector<std::int64_t> params;
    std::string rest;
    if (match_route("/static/{*}", request.path, params, rest)) {
        if (method != "GET")
            return Reply::error(405, "Method not allowed");
        request.rest = rest;
        return serve_static(request);
    }
    if (method == "GET" && !path_known)
        return serve_spa(request);
    Reply r = Reply::error(405, "Method not allowed");
    r.headers.emplace_back("Allow", path_known ? allowed : "GET");
    return r;
}

Reply Service::run(const Route& route, Request& request) const {
    Context ctx{config_, nullptr, clock(), std::nullopt};
    std::optional<models::Database> db;
    const bool needs_user = route.guard != Guard::None;
    if (route.tx != Tx::None || needs_user) {
        db.emplace(config_.database,
                   route.tx == Tx::Write ? models::Access::Write : models::Access::Read);
        ctx.db = &*db;
    }

    if (route.guard == Guard::LoginRequired) {
        if (!request.session.user_id)
            return Reply::error(401, "Authentication required");
        ctx.user = db->get<models::User>(*request.session.user_id);
        if (!ctx.user) {
            // A deleted user's cookie no longer opens anything.
            Reply r = Reply::error(401, "Authentication required");
            r.session_change = Reply::SessionChange::Clear;
            return r;
        }
    } else if (route.guard == Guard::AdminRequired) {
        if (!request.session.user_id || *request.session.user_id == 0)
            return Reply::error(401, "Not authenticated");
        ctx.user = db->get<models::User>(*request.session.user_id);
        if (!ctx.user) {
            Reply r = Reply::error(401, "Not authenticated");
            r.session_change = Reply::SessionChange::Clear;
            return r;
        }
        // The role comes from the record, so a demotion takes effect at once.
        if (ctx.user->role.value_or("") != "admin")
            return Reply::error(403, "Admin access required");
    }

    if (route.tx == Tx::None && db) {
        db->rollback();  // the guard's read is done; long handlers hold no lock
    }
    Reply reply = route.handler(ctx, request);
    if (db && db->in_transaction())
        db->commit();
    return reply;
}

Reply Service::serve_spa(const Request& request) const {
    std::string p = request.path;
    if (!p.empty() && p.front() == '/')
        p.erase(0, 1);
    if (p.rfind("api/", 0) == 0 || p.rfind("uploads/", 0) == 0)
        return Reply::error(404, "Not found");
    auto index = config_.templates_dir / "index.html";
    if (!std::filesystem::is_regular_file(index))
        return Reply::not_found_page();
    Reply r = Reply::bytes(read_file(index), "text/html; charset=utf-8");
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
}

Reply Service::serve_static(const Request& request) const {
    auto file = safe_file_in(config_.static_dir, request.rest);
    if (!file)
        return Reply::not_found_page();
    Reply r = Reply::bytes(read_file(*file), content_type_for(*file));
    r.headers.emplace_back("Cache-Control", "no-cache");
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return r;
}

}  // namespace hangrix::service
