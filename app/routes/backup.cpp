// Backup state, the daily schedule, "back up now", the Google Drive authorisation and restoring
// an archive. Thin: the settings, archives, Drive calls, the cycle and the restore live in the
// backup component.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <spdlog/spdlog.h>

#include "app/models/data_version.hpp"
#include "app/models/database.hpp"
#include "app/models/history.hpp"
#include "app/models/schema.hpp"
#include "app/models/signatures.hpp"
#include "app/routes/backup.hpp"
#include "app/routes/routes.hpp"
#include "backup/backup.hpp"
#include "backup/store.hpp"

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
    register_store(ctx.config);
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

// The start-up upgrades, as the service runs them at load, on a database file.
void upgrade_database(const std::filesystem::path& file) {
    {
        models::Database db(file, std::nullopt);
        db.begin(models::Access::Write);
        models::create_all(db);
        db.commit();
        models::run_startup_upgrades(db, std::cout);
        models::ensure_indexes(db);
        // The restored data replaces the live data: no tag given out for the live data may match.
        db.begin(models::Access::Write);
        models::ensure_data_version(db);
        models::start_new_data_epoch(db);
        db.commit();
        // On PostgreSQL the restore is the live database already, served on without a start:
        // it gets the history's capture now (an archive older than it has none).
        if (models::store_of(file) == models::Store::Postgres) {
            models::signatures::prepare_signature_tables(db);
            models::history::prepare_history(db);
        }
    }
    models::Database::close_idle(file);  // the file is the restore's again, to settle and move
}

json summary_json(const backup::ArchiveSummary& s, const std::string& name) {
    return {{"name", name},
            {"date", s.date},
            {"aircraft", s.aircraft},
            {"documents", s.documents},
            {"database_size", s.database_size},
            {"files", s.files}};
}

// The archive a restore request names: an upload in the multipart field "file", or
// {"name": ...} of an archive in the backups folder.
struct ChosenArchive {
    std::filesystem::path path;
    std::string name;
    std::unique_ptr<backup::UploadedArchive> upload;
};

ChosenArchive chosen_archive(const Context& ctx, const Request& req) {
    const auto& dir = ctx.config.data_dir;
    ChosenArchive chosen;
    const std::string type = req.header("content-type").value_or("");
    if (type.rfind("multipart/form-data", 0) == 0) {
        const service::UploadedFile* file = req.file("file");
        if (!file || file->content.empty())
            throw HttpError(400, "Choose a backup archive to restore");
        chosen.upload = std::make_unique<backup::UploadedArchive>(dir, file->content);
        chosen.path = chosen.upload->path();
        chosen.name = std::filesystem::path(file->filename).filename().string();
        return chosen;
    }
    const json& body = req.json_object();
    auto it = body.find("name");
    if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        throw HttpError(400, "name must be the file name of a backup archive");
    chosen.name = it->get<std::string>();
    auto found = backup::find_local_archive(dir, chosen.name);
    if (!found)
        throw HttpError(400, "No backup archive named " + chosen.name);
    chosen.path = *found;
    return chosen;
}

Reply restore_preview(Context& ctx, const Request& req) {
    ChosenArchive chosen = chosen_archive(ctx, req);
    return Reply::json(
        summary_json((register_store(ctx.config),
                      backup::inspect_archive(ctx.config.data_dir, chosen.path, chosen.name)),
                     chosen.name));
}

// A restore that failed after its checks says so in its answer, with the reason.
[[noreturn]] void restore_failed(const std::string& name, const std::exception& e) {
    spdlog::error("Restore of {} failed: {}", name, e.what());
    throw HttpError(500, std::string("The restore failed: ") + e.what());
}

// Runs with no unit of work: the database is replaced under the service, in one transaction of
// its own on the live file.
Reply restore_archive(Context& ctx, const Request& req) {
    ChosenArchive chosen = chosen_archive(ctx, req);
    backup::RestoreOptions options;
    options.upgrade = upgrade_database;
    options.with_write_lock = [](const std::function<void()>& write) {
        models::with_write_lock(write);
    };
    backup::RestoreResult result;
    try {
        register_store(ctx.config);
        result = backup::restore_backup(ctx.config.data_dir, chosen.path, chosen.name,
                                        backup::Swap::Live, options);
    } catch (const backup::BackupError& e) {
        if (e.kind() != backup::BackupError::Kind::Failed)
            throw;  // a refusal, answered as such
        restore_failed(chosen.name, e);
    } catch (const std::exception& e) {
        restore_failed(chosen.name, e);
    }
    json answer = summary_json(result.restored, chosen.name);
    answer["ok"] = true;
    answer["safety_backup"] = result.safety_backup;
    Reply reply = Reply::json(answer);
    // The accounts are the archive's now: whoever this id names there, sign in again.
    reply.session_change = Reply::SessionChange::Clear;
    return reply;
}

Reply list_archives(Context& ctx, const Request&) {
    json list = json::array();
    for (const auto& a : backup::list_local_archives(ctx.config.data_dir))
        list.push_back({{"name", a.name}, {"size", a.size}, {"modified", a.modified}});
    return Reply::json({{"archives", list}});
}

}  // namespace

int restore_from_command_line(const service::Config& config, const std::string& archive,
                              std::ostream& out, std::ostream& err) {
    try {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(archive, ec)) {
            err << "hangrix-server: no archive at " << archive << "\n";
            return 1;
        }
        std::filesystem::create_directories(config.data_dir);
        backup::RestoreOptions options;
        options.upgrade = upgrade_database;
        register_store(config);
        const auto r = backup::restore_backup(config.data_dir, archive,
                                              std::filesystem::path(archive).filename().string(),
                                              backup::Swap::Stopped, options);
        out << "Restored " << archive << " into " << config.data_dir.string() << "\n"
            << "  archive date:  " << r.restored.date << "\n"
            << "  aircraft:      " << r.restored.aircraft << "\n"
            << "  documents:     " << r.restored.documents << " (" << r.restored.files
            << " files)\n"
            << "  database size: " << r.restored.database_size << " bytes\n"
            << "The state before the restore is in "
            << (config.data_dir / backup::BACKUP_DIR / r.safety_backup).string() << "\n";
        return 0;
    } catch (const backup::RestoreRefused& e) {
        err << "hangrix-server: restore refused, nothing was changed: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        err << "hangrix-server: restore failed: " << e.what() << "\n";
        return 1;
    }
}

void add_backup_routes(service::RouteTable& t) {
    t.push_back({"GET", "/api/backup/status", Guard::LoginRequired, Tx::None, backup_status});
    t.push_back({"POST", "/api/backup/config", Guard::LoginRequired, Tx::None, save_backup_config});
    t.push_back({"POST", "/api/backup/run", Guard::LoginRequired, Tx::None, run_backup_now});
    t.push_back(
        {"POST", "/api/backup/authorize", Guard::LoginRequired, Tx::None, backup_authorize});
    t.push_back({"GET", "/api/backup/archives", Guard::AdminRequired, Tx::None, list_archives});
    // Archives come as uploads.
    t.push_back({"POST", "/api/backup/restore/preview", Guard::AdminRequired, Tx::None,
                 restore_preview, service::LARGE_BODY_LIMIT});
    t.push_back({"POST", "/api/backup/restore", Guard::AdminRequired, Tx::None, restore_archive,
                 service::LARGE_BODY_LIMIT});
}

void backup_before_upgrade(const std::filesystem::path& data_dir) {
    const auto archive = backup::create_backup_zip(data_dir);
    spdlog::info("Backed up the data as {} before upgrading the database",
                 archive.filename().string());
}

// The key of the daily backup's advisory lock among the instances on one PostgreSQL database.
constexpr std::int64_t DAILY_BACKUP_LOCK = 1213550441;

void register_store(const service::Config& config) {
    backup::StoreLocation where;
    if (models::store_of(config.database) == models::Store::Postgres) {
        where.database_url = config.database.native();
        // The instances on one database elect the one that runs the daily backup: whoever holds
        // this advisory lock, until its process or connection goes.
        auto lock = std::make_shared<models::InstanceLock>(where.database_url, DAILY_BACKUP_LOCK);
        where.runs_daily_backup = [lock] { return lock->held(); };
    }
    where.uploads = config.upload_folder;
    backup::set_store_location(config.data_dir, std::move(where));
}

void start_background_work(const service::Config& config) {
    register_store(config);
    backup::start_scheduler(config.data_dir);
}

}  // namespace hangrix::routes
