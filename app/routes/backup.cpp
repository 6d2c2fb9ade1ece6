// Backup state, the daily schedule, "back up now" and the Google Drive authorisation. Thin: the
// settings, archives, Drive calls and the cycle live in the backup component.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>

#include <spdlog/spdlog.h>

#include "app/routes/routes.hpp"
#include "backup/backup.hpp"

namespace hangrix::routes {

using service::Context;
using service::Guard;
using service::HttpError;
using service::json;
using service::Reply;
using service::Request;
using service::Tx;

namespace {

// The settings' values as the status object shows them (null when a key is absent).
json setting(const backup::Settings& settings, const char* key) {
    auto it = settings.find(key);
    if (it == settings.end())
        return nullptr;
    return json::parse(it->dump());
}

// false, null, 0 and the empty text are false; every other value is true.
bool truth_value(const json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() != 0.0;
    if (it->is_string())
        return !it->get_ref<const std::string&>().empty();
    return true;
}

// A whole number from a JSON number (a fraction cut toward zero) or from text holding a whole
// number (blanks around it and a sign allowed); 0 when the key is missing. Anything else, or a
// value beyond what the settings can hold, is refused.
std::int64_t whole_number(const json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end())
        return 0;
    const json& v = *it;
    const std::string refusal = std::string(key) + " must be a whole number";
    constexpr double LIMIT = 9007199254740992.0;  // 2^53: whole numbers a double holds exactly
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(LIMIT))
            throw HttpError(400, refusal);
        const std::int64_t n = v.get<std::int64_t>();
        if (n > static_cast<std::int64_t>(LIMIT) || n < -static_cast<std::int64_t>(LIMIT))
            throw HttpError(400, refusal);
        return n;
    }
    if (v.is_number_float()) {
        const double t = std::trunc(v.get<double>());
        if (!std::isfinite(t) || std::fabs(t) > LIMIT)
            throw HttpError(400, refusal);
        return static_cast<std::int64_t>(t);
    }
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        std::size_t first = 0, last = s.size();
        while (first < last && std::isspace(static_cast<unsigned char>(s[first])))
            ++first;
        while (last > first && std::isspace(static_cast<unsigned char>(s[last - 1])))
            --last;
        bool negative = false;
        if (first < last && (s[first] == '+' || s[first] == '-')) {
            negative = s[first] == '-';
            ++first;
        }
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(s.data() + first, s.data() + last, n);
        if (first == last || !std::isdigit(static_cast<unsigned char>(s[first])) ||
            ec != std::errc{} || end != s.data() + last || n > static_cast<std::int64_t>(LIMIT))
            throw HttpError(400, refusal);
        return negative ? -n : n;
    }
    throw HttpError(400, refusal);
}

Reply backup_status(Context& ctx, const Request&) {
    const auto& dir = ctx.config.data_dir;
    const backup::Settings settings = backup::load_config(dir);
    json status = {
        {"enabled", setting(settings, "enabled")},
        {"hour", setting(settings, "hour")},
        {"minute", setting(settings, "minute")},
        {"last_backup", setting(settings, "last_backup")},
        {"last_status", setting(settings, "last_status")},
        {"last_error", setting(settings, "last_error")},
        {"drive_configured", backup::client_secrets_present(dir)},
        {"drive_authorized", backup::token_present(dir)},
    };
    return Reply::json(status);
}

Reply save_backup_config(Context& ctx, const Request& req) {
    // Sessions without a role pass, as they always have; any other role than admin does not.
    if (ctx.user && ctx.user->role && *ctx.user->role != "admin")
        return Reply::error(403, "Admin access required");
    const json& body = req.json_object();
    // Every value is checked before the file is touched, so a refusal changes nothing.
    const bool enabled = truth_value(body, "enabled");
    const std::int64_t hour = whole_number(body, "hour");
    const std::int64_t minute = whole_number(body, "minute");
    backup::update_config(ctx.config.data_dir, [&](backup::Settings& s) {
        s["enabled"] = enabled;
        s["hour"] = hour;
        s["minute"] = minute;
    });
    return Reply::json({{"ok", true}});
}

// One cycle at a time: a request while one runs is told so and joins it, starting nothing.
Reply run_backup_now(Context& ctx, const Request&) {
    backup::BackupStart started;
    try {
        started = backup::start_backup_thread(ctx.config.data_dir);
    } catch (const std::system_error& e) {
        spdlog::error("Backup could not be started: {}", e.what());
        throw HttpError(503, std::string("The backup could not be started (") + e.what() +
                                 "); try again in a moment");
    }
    if (started == backup::BackupStart::AlreadyRunning)
        return Reply::json({{"ok", true}, {"message", "Backup already running in background"}});
    return Reply::json({{"ok", true}, {"message", "Backup started in background"}});
}

// Runs with no database held: the consent may keep this thread waiting for minutes.
Reply backup_authorize(Context& ctx, const Request&) {
    try {
        backup::authorize_drive(ctx.config.data_dir);
    } catch (const std::exception& e) {
        return Reply::json({{"ok", false}, {"error", e.what()}}, 400);
    }
    return Reply::json({{"ok", true}});
}

}  // namespace

void add_backup_routes(service::RouteTable& t) {
    t.push_back({"GET", "/api/backup/status", Guard::LoginRequired, Tx::None, backup_status});
    t.push_back({"POST", "/api/backup/config", Guard::LoginRequired, Tx::None, save_backup_config});
    t.push_back({"POST", "/api/backup/run", Guard::LoginRequired, Tx::None, run_backup_now});
    t.push_back(
        {"POST", "/api/backup/authorize", Guard::LoginRequired, Tx::None, backup_authorize});
}

void start_background_work(const service::Config& config) {
    backup::start_scheduler(config.data_dir);
}

}  // namespace hangrix::routes
