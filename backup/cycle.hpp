#pragma once
// One backup cycle: archive, Drive upload when configured, pruning, outcome in the settings.
#include <filesystem>
#include <string>

#include "backup/drive.hpp"

namespace hangrix::backup {

struct BackupResult {
    bool ok = false;
    std::string message;  // when ok
    std::string error;    // when not ok
};

// Runs a cycle on the calling thread. Every failure of the cycle is logged, recorded in the
// settings (last_status "error", last_error) and returned; only a failure to save the settings
// themselves is thrown. On success last_backup, last_status "ok" and last_error null are
// recorded; no other key of the settings is touched, so a schedule saved meanwhile survives.
// Thread-safe: cycles may run side by side.
BackupResult run_backup(const std::filesystem::path& data_dir, const DriveOptions& options = {});

// Starts run_backup on a detached thread that never takes the process down, and returns at
// once. Throws std::system_error when the thread cannot be started.
void start_backup_thread(const std::filesystem::path& data_dir, const DriveOptions& options = {});

}  // namespace hangrix::backup
