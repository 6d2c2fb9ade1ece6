#pragma once
// One backup cycle: archive, Drive upload when configured, pruning, outcome in the settings.
// At most one cycle runs at a time for a data directory; a cycle asked for while one runs joins
// the running one.
#include <filesystem>
#include <functional>
#include <string>

#include "backup/drive.hpp"

namespace hangrix::backup {

struct BackupResult {
    bool ok = false;
    std::string message;  // when ok
    std::string error;    // when not ok
};

// Runs a cycle on the calling thread, or, when a cycle for the same data directory is already
// running, waits for that one to end and returns its result. Every failure of the cycle is
// logged, recorded in the settings (last_status "error", last_error) and returned; only a
// failure to save the settings themselves is thrown. On success last_backup, last_status "ok"
// and last_error null are recorded; no other key of the settings is touched, so a schedule
// saved meanwhile survives. Thread-safe.
BackupResult run_backup(const std::filesystem::path& data_dir, const DriveOptions& options = {});

enum class BackupStart {
    Started,         // a new cycle runs on a background thread
    AlreadyRunning,  // a cycle was running (or about to); no thread was started
};

// Starts a cycle on a detached thread that never takes the process down, and returns at once;
// when a cycle for the data directory is already running nothing is started. Throws
// std::system_error when the thread cannot be started. Thread-safe.
BackupStart start_backup_thread(const std::filesystem::path& data_dir,
                                const DriveOptions& options = {});

// True while a cycle for the data directory runs or waits to run.
bool backup_running(const std::filesystem::path& data_dir);

enum class Exclusive { Ran, CycleRunning, AlreadyExclusive };

// Runs `work` on the calling thread while no cycle runs for the data directory; cycles asked
// for meanwhile wait until it has returned. Does not wait: when a cycle (or other exclusive
// work) is under way, `work` is not run and the reason is returned. Rethrows what `work`
// throws. Thread-safe.
Exclusive run_exclusive_of_cycles(const std::filesystem::path& data_dir,
                                  const std::function<void()>& work);

}  // namespace hangrix::backup
