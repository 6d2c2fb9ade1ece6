#include "app/service/service.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "app/models/data_version.hpp"
#include "app/models/history.hpp"
#include "app/models/schema.hpp"
#include "app/models/signatures.hpp"
#include "app/models/users.hpp"
#include "app/service/compression.hpp"
#include "app/service/errors.hpp"
#include "base/text.hpp"

namespace hangrix::service {

namespace {

constexpr std::int64_t SESSION_RENEW_SECONDS = 5 * 60;

bool allowed_host(const std::string& host, int port) {
    const std::string p = ":" + std::to_string(port);
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
        if (host == std::string(name) + p)
            return true;
    return false;
}

// Whether an If-None-Match header names `tag` (or is "*"); weak tags compare as strong ones.
bool tag_matches(const std::optional<std::string>& header, const std::string& tag) {
    if (!header)
        return false;
    std::string_view rest(*header);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view one = base::trim_ascii(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (one.substr(0, 2) == "W/")
            one.remove_prefix(2);
        if (one == "*" || one == tag)
            return true;
    }
    return false;
}

bool changes_state(const std::string& method) {
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// A page of another origin may not change anything here, even one of the same site (another
// port of 127.0.0.1 is the same site as the desktop service). Browsers say where a request comes
// from; clients that say nothing (scripts, tests) are not browsers' pages.
bool cross_site(const Request& request) {
    if (!changes_state(request.method))
        return false;
    if (auto site = request.header("sec-fetch-site")) {
        const std::string s = base::ascii_lower(*site);
        if (s == "cross-site" || s == "same-site")
            return true;
    }
    if (auto origin = request.header("origin")) {
        const std::string o = base::ascii_lower(*origin);
        const std::string host = base::ascii_lower(request.header("host").value_or(""));
        if (host.empty())
            return true;
        return o != "http://" + host && o != "https://" + host;
    }
    return false;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

void make_data_private(const std::filesystem::path& data_dir) {
    namespace fs = std::filesystem;
    ::umask(077);
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    fs::permissions(data_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    // Files written by earlier versions (the database, documents, archives) were readable by all.
    for (auto it = fs::recursive_directory_iterator(data_dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code e;
        const auto status = it->symlink_status(e);
        if (e || fs::is_symlink(status))
            continue;
        if (fs::is_directory(status))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::replace, e);
        else if (fs::is_regular_file(status))
            fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::replace, e);
    }
}

namespace {

// The user of a session that still opens anything at `now`, read by the check itself.
std::optional<models::User> user_of_current_session(models::Database& db, const Session& session,
                                                    std::int64_t now) {
    if (!session.user_id)
        return std::nullopt;
    if (session.issued_at) {
        const std::int64_t seen = session.last_seen.value_or(*session.issued_at);
        if (now - *session.issued_at > SESSION_LIFETIME_SECONDS ||
            now - seen > SESSION_IDLE_SECONDS)
            return std::nullopt;
    }
    return models::user_of_standing_session(db, *session.user_id, session.generation, session.sid);
}

}  // namespace

bool session_is_current(models::Database& db, const Session& session, std::int64_t now) {
    return user_of_current_session(db, session, now).has_value();
}

Service::Service(Config config, RouteTable routes, BeforeUpgrade before_upgrade)
    : config_(std::move(config)), routes_(std::move(routes)) {
    make_data_private(config_.data_dir);
    std::filesystem::create_directories(config_.upload_folder);
    const bool sqlite = models::store_of(config_.database) == models::Store::Sqlite;
    bool existed = sqlite && std::filesystem::exists(config_.database);
    models::Database db(config_.database, std::nullopt);
    if (!sqlite)
        existed = db.has_table("user");
    if (existed && before_upgrade && models::schema_version(db) < models::SCHEMA_VERSION) {
        db.rollback();
        before_upgrade(config_.data_dir);
    }
    db.begin(models::Access::Write);
    models::create_all(db);
    db.commit();
    models::run_startup_upgrades(db, std::cout);
    models::ensure_indexes(db);
    // A new epoch per start: tags given out before (perhaps by another program version, or
    // for data changed while the service was stopped) no longer match.
    db.begin(models::Access::Write);
    models::ensure_data_version(db);
    models::start_new_data_epoch(db);
    db.commit();
    if (models::schema_version(db) < models::SCHEMA_VERSION)
        models::set_schema_version(db, models::SCHEMA_VERSION);
    models::signatures::prepare_signature_tables(db);
    // Last, so that the history's baseline sees every upgrade's columns (and, on PostgreSQL,
    // every table gets the history's capture).
    models::history::prepare_history(db);
    kept_open_ = std::make_unique<models::Database>(config_.database, std::nullopt);
}

Service::~Service() {
    kept_open_.reset();
    models::checkpoint_at_stop(config_.database);
}

std::string content_type_for(const std::filesystem::path& file) {
    const std::string ext = base::ascii_lower(file.extension().string());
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
    if (cross_site(request))
        return Reply::error(403, "Cross-site request refused");
    try {
        return dispatch(request);
    } catch (...) {
        return error_reply(std::current_exception(), request);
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

// Runs of one unit of work that PostgreSQL gives up for a conflict before it answers busy.
constexpr int CONFLICT_ATTEMPTS = 3;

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
        // PostgreSQL may give a unit of work up for a conflict with another one: run it again,
        // a few times, before answering busy.
        const Session session = request.session;
        for (int attempt = 1;; ++attempt) {
            try {
                return run(route, request);
            } catch (const models::DatabaseConflict&) {
                if (attempt == CONFLICT_ATTEMPTS)
                    throw;
                request.session = session;
            }
        }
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
    Context ctx{config_, nullptr, clock(), std::nullopt, &throttle_};
    // Shared with a streamed body, which is written in this unit of work after the handler.
    std::shared_ptr<models::Database> db;
    const bool needs_user = route.guard != Guard::None;
    if (route.tx != Tx::None || needs_user) {
        db = std::make_shared<models::Database>(
            config_.database, route.tx == Tx::Write ? models::Access::Write : models::Access::Read);
        ctx.db = db.get();
    }

    // A session that has expired, was signed out or belongs to an older generation is none.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(ctx.now.time_since_epoch()).count();
    bool void_session = false;
    std::optional<models::User> session_user;  // the guards' user, read with the check
    if (db && !request.session.empty()) {
        session_user = user_of_current_session(*db, request.session, now);
        if (!session_user) {
            request.session = Session{};
            void_session = true;
        }
    }
    auto user_of_session = [&] {
        return session_user ? std::move(session_user)
                            : db->get<models::User>(*request.session.user_id);
    };
    auto finish = [&](Reply r) {
        if (void_session && r.session_change == Reply::SessionChange::None)
            r.session_change = Reply::SessionChange::Clear;
        return r;
    };
    // A deleted user's cookie no longer opens anything.
    auto refuse_and_clear = [](const char* message) {
        Reply r = Reply::error(401, message);
        r.session_change = Reply::SessionChange::Clear;
        return r;
    };

    // A deeper tail names no file: answered as every other unknown path is, whoever asks, and
    // as a handler's answer.
    const bool no_such_file =
        route.guard == Guard::LoginRequiredForFile && request.rest.find('/') != std::string::npos;
    const bool login_required = route.guard == Guard::LoginRequired ||
                                (route.guard == Guard::LoginRequiredForFile && !no_such_file);
    if (login_required) {
        if (!request.session.user_id)
            return finish(Reply::error(401, "Authentication required"));
        ctx.user = user_of_session();
        if (!ctx.user)
            return refuse_and_clear("Authentication required");
    } else if (route.guard == Guard::AdminRequired) {
        if (!request.session.user_id || *request.session.user_id == 0)
            return finish(Reply::error(401, "Not authenticated"));
        ctx.user = user_of_session();
        if (!ctx.user)
            return refuse_and_clear("Not authenticated");
        // The role comes from the record, so a demotion takes effect at once.
        if (ctx.user->role.value_or("") != "admin")
            return Reply::error(403, "Admin access required");
    }

    if (db) {
        const auto& u = ctx.user;
        db->set_actor(u ? u->id : request.session.user_id,
                      u ? u->username : std::optional<std::string>{},
                      request.method + " " + request.path);
    }
    if (route.tx == Tx::None && db) {
        db->rollback();  // the guard's read is done; long handlers hold no lock
    }
    Reply reply = no_such_file                      ? Reply::error(404, "Not found")
                  : route.cache == Cache::Versioned ? versioned(route, ctx, request)
                                                    : route.handler(ctx, request);
    if (reply.stream && db) {
        // The body is read from the same transaction: it ends when the body is written.
        reply.stream = [db, write = std::move(reply.stream)](BodyWriter& out) {
            write(out);
            if (db->in_transaction())
                db->commit();
        };
    } else if (db && db->in_transaction()) {
        db->commit();
    }
    // Sessions in use are renewed now and then, so that only idle ones expire.
    const auto& s = request.session;
    if (s.user_id && s.issued_at && reply.session_change == Reply::SessionChange::None &&
        now - s.last_seen.value_or(*s.issued_at) > SESSION_RENEW_SECONDS) {
        reply.session_change = Reply::SessionChange::Set;
        reply.new_session = s;
        reply.new_session.last_seen = now;
    }
    return finish(std::move(reply));
}

// A streamed answer is kept too when it turns out small enough: its pages are gathered as they
// pass, and dropped as soon as they outgrow what the cache keeps. One expected to be larger is
// not gathered at all.
BodyStream Service::keeping_streamed(BodyStream stream, std::size_t expected, std::string key,
                                     std::string tag, std::string content_type) const {
    if (!answers_.keeps(expected))
        return stream;
    return [this, stream = std::move(stream), key = std::move(key), tag = std::move(tag),
            content_type = std::move(content_type)](BodyWriter& out) {
        struct Gathering final : BodyWriter {
            Gathering(BodyWriter& to, const AnswerCache& cache) : to(to), cache(cache) {}
            void write(std::string_view bytes) override {
                if (keeping && cache.keeps(size + bytes.size())) {
                    pages.emplace_back(bytes);
                    size += bytes.size();
                } else if (keeping) {
                    keeping = false;
                    pages.clear();
                }
                to.write(bytes);
            }
            BodyWriter& to;
            const AnswerCache& cache;
            std::vector<std::string> pages;  // no copy of the whole as it grows
            std::size_t size = 0;
            bool keeping = true;
        } gathering(out, answers_);
        stream(gathering);
        if (!gathering.keeping)
            return;
        std::string body;
        body.reserve(gathering.size);
        for (const auto& page : gathering.pages)
            body += page;
        answers_.store(key, tag,
                       CachedAnswer{content_type,
                                    std::make_shared<const std::string>(std::move(body)), nullptr});
    };
}

Reply Service::versioned(const Route& route, Context& ctx, const Request& request) const {
    // Read in the request's own transaction, so the tag is that of the data the answer shows.
    const models::DataVersion version = models::data_version(ctx.database());
    if (version.epoch.empty())
        return route.handler(ctx, request);
    const auto day = ctx.today();
    const std::string tag =
        fmt::format("\"{}-{}-{:04}{:02}{:02}-{}\"", version.epoch, version.counter,
                    static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                    static_cast<unsigned>(day.day()), models::SCHEMA_VERSION);
    auto tagged = [&](Reply r) {
        r.headers.emplace_back("ETag", tag);
        // The browser asks again every time, and gets 304 while the tag holds.
        r.headers.emplace_back("Cache-Control", "private, no-cache");
        return r;
    };
    if (tag_matches(request.header("if-none-match"), tag)) {
        Reply r;
        r.status = 304;
        r.content_type.clear();
        return tagged(std::move(r));
    }

    // The role is part of the key: the answer may never reach a user it was not made for.
    std::string key = ctx.user ? ctx.user->role.value_or("") : std::string();
    key += '\0';
    key += request.path;
    for (const auto& [name, value] : request.query) {
        key += '\0';
        key += name;
        key += '=';
        key += value;
    }
    const bool gzip_wanted = offers_gzip(request);
    if (auto hit = answers_.find(key, tag)) {
        Reply r = Reply::bytes(*hit->body, hit->content_type);
        if (gzip_wanted && !hit->gzipped && hit->body->size() >= GZIP_MIN_BYTES &&
            compressible(hit->content_type)) {
            if (auto z = gzip(*hit->body)) {
                hit->gzipped = std::make_shared<const std::string>(std::move(*z));
                answers_.add_gzipped(key, tag, hit->gzipped);
            }
        }
        if (gzip_wanted)
            r.gzipped = hit->gzipped;
        return tagged(std::move(r));
    }
    Reply r = route.handler(ctx, request);
    // Only plain answers are kept: no refusal, no cookie, no headers of their own.
    if (r.status != 200 || r.session_change != Reply::SessionChange::None || !r.headers.empty())
        return r;
    if (r.stream) {
        r.stream = keeping_streamed(std::move(r.stream), r.stream_bytes, key, tag, r.content_type);
        return tagged(std::move(r));
    }
    if (!answers_.keeps(r.body.size()))
        return tagged(std::move(r));
    CachedAnswer answer{r.content_type, std::make_shared<const std::string>(r.body), nullptr};
    if (gzip_wanted && r.body.size() >= GZIP_MIN_BYTES && compressible(r.content_type)) {
        if (auto z = gzip(r.body)) {
            answer.gzipped = std::make_shared<const std::string>(std::move(*z));
            r.gzipped = answer.gzipped;
        }
    }
    answers_.store(key, tag, std::move(answer));
    return tagged(std::move(r));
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
