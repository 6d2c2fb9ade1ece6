#include "backup/cycle.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "backup/archive.hpp"
#include "backup/local_time.hpp"

namespace hangrix::backup {

namespace {

std::string local_minute_now() {
    return detail::format_local(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M");
}

}  // namespace

BackupResult run_backup(const std::filesystem::path& data_dir, const DriveOptions& options) {
    spdlog::info("Starting backup");
    try {
        const auto archive = create_backup_zip(data_dir);
        std::string message;
        if (client_secrets_present(data_dir)) {
            DriveService service = _get_drive_service(data_dir, options);
            const std::string folder = _get_or_create_folder(service, DRIVE_FOLDER_NAME);
            _upload_to_drive(service, archive, folder);
            _prune_drive_backups(service, folder);
            message = fmt::format("Backed up to Google Drive at {}", local_minute_now());
        } else {
            message = fmt::format("Local backup created at {} (Drive not configured)",
                                  local_minute_now());
        }
        prune_local_backups(data_dir);
        update_config(data_dir, [](Settings& s) {
            s["last_backup"] = detail::iso_local(std::chrono::system_clock::now());
            s["last_status"] = "ok";
            s["last_error"] = nullptr;
        });
        spdlog::info("Backup complete: {}", message);
        return {true, message, {}};
    } catch (const std::exception& e) {
        const std::string error = e.what();
        spdlog::error("Backup failed: {}", error);
        update_config(data_dir, [&](Settings& s) {
            s["last_status"] = "error";
            s["last_error"] = error;
        });
        return {false, {}, error};
    }
}

void start_backup_thread(const std::filesystem::path& data_dir, const DriveOptions& options) {
    std::thread([data_dir, options] {
        try {
            run_backup(data_dir, options);
        } catch (const std::exception& e) {
            spdlog::error("Backup failed: {}", e.what());
        } catch (...) {
            spdlog::error("Backup failed: unknown error");
        }
    }).detach();
}

}  // namespace hangrix::backup
