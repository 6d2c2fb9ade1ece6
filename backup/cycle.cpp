/*
 * Carries out backup cycles and keeps, per data folder, the state that stops two of them from
 * overlapping. run_backup and start_backup_thread both claim the folder under the registry's mutex
 * and hand over to run_claimed, which waits for exclusive work to end, lets run_cycle do the work
 * and publishes the result. Callers of run_backup that find a claim wait on the shared condition
 * variable for that result. The mutex guards flags and results only; it is not held during a cycle
 * or exclusive work.
 */
#include "backup/cycle.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "backup/archive.hpp"
#include "backup/local_time.hpp"
#include "base/time.hpp"

namespace hangrix::backup {

namespace fs = std::filesystem;

namespace {

std::string local_minute_now() {
    return base::format_local(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M");
}

// The archive is made first, so a Drive failure still leaves a fresh local copy. Failures become a
// returned result, except one thrown while the failure itself is being recorded.
BackupResult run_cycle(const fs::path& data_dir, const DriveOptions& options) {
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
        // Reached only once the Drive steps have succeeded, so a failed upload deletes no older
        // local archive.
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
        // last_backup is left alone here and keeps the time of the last success.
        update_config(data_dir, [&](Settings& s) {
            s["last_status"] = "error";
            s["last_error"] = error;
        });
        return {false, {}, error};
    }
}

// What runs for one data directory. A cycle is "claimed" from the moment it is asked for until
// it has ended, so requests arriving meanwhile join it instead of starting another.
struct DirState {
    bool cycle_claimed = false;
    bool exclusive = false;  // a restore (or the like) holds the folder
    // Tells a joiner that its cycle has ended even if the next one is claimed before it wakes,
    // which cycle_claimed alone could not show.
    std::uint64_t cycles_ended = 0;
    BackupResult last;
};

// Never destroyed: detached cycle threads may still use it while the process exits.
struct Registry {
    std::mutex mutex;
    // Shared by all folders, so each waiter checks its own folder's state again after waking.
    std::condition_variable changed;
    std::map<fs::path, DirState> states;
};
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// Different spellings of one folder, such as a relative path and its absolute form, must give one
// key, or two cycles could run in it at once. The path as given serves when it cannot be resolved.
fs::path key_of(const fs::path& data_dir) {
    std::error_code ec;
    fs::path key = fs::weakly_canonical(fs::absolute(data_dir), ec);
    return ec ? data_dir : key;
}

// Clears `flag` of the folder's state and wakes whoever waits for it.
void release(const fs::path& key, bool DirState::*flag) {
    // Locks the registry's mutex, so the caller must not hold it.
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.states[key].*flag = false;
    r.changed.notify_all();
}

// Runs the claimed cycle once no exclusive work holds the folder, then releases the claim.
BackupResult run_claimed(const fs::path& key, const fs::path& data_dir,
                         const DriveOptions& options) {
    Registry& r = registry();
    {
        // The claim already stands during this wait, so no new exclusive work can get in ahead of
        // the cycle.
        std::unique_lock lock(r.mutex);
        r.changed.wait(lock, [&] { return !r.states[key].exclusive; });
    }
    // Claim, result and count change under one lock, so a woken joiner finds the result that
    // belongs to the new count.
    auto finish = [&](const BackupResult& result) {
        std::lock_guard lock(r.mutex);
        DirState& s = r.states[key];
        s.cycle_claimed = false;
        s.last = result;
        ++s.cycles_ended;
        r.changed.notify_all();
    };
    BackupResult result;
    try {
        result = run_cycle(data_dir, options);
    } catch (const std::exception& e) {
        // Joiners need a result here too, or they would wait on; the exception goes to the cycle's
        // own caller.
        finish({false, {}, e.what()});
        throw;
    }
    finish(result);
    return result;
}

}  // namespace

BackupResult run_backup(const fs::path& data_dir, const DriveOptions& options) {
    const fs::path key = key_of(data_dir);
    Registry& r = registry();
    {
        std::unique_lock lock(r.mutex);
        DirState& s = r.states[key];
        if (s.cycle_claimed) {
            // If 4 cycles have ended so far, the joiner waits until the count is no longer 4.
            const std::uint64_t running = s.cycles_ended;
            r.changed.wait(lock, [&] { return r.states[key].cycles_ended != running; });
            return r.states[key].last;
        }
        s.cycle_claimed = true;
    }
    return run_claimed(key, data_dir, options);
}

BackupStart start_backup_thread(const fs::path& data_dir, const DriveOptions& options) {
    const fs::path key = key_of(data_dir);
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        DirState& s = r.states[key];
        if (s.cycle_claimed)
            return BackupStart::AlreadyRunning;
        // Claimed before the thread exists, so a second call is refused even if the thread has not
        // yet been scheduled.
        s.cycle_claimed = true;
    }
    try {
        // Captured by value, since the detached thread can outlive the caller's arguments.
        std::thread([key, data_dir, options] {
            try {
                run_claimed(key, data_dir, options);
            } catch (const std::exception& e) {
                // An exception leaving a thread's function would end the process.
                spdlog::error("Backup failed: {}", e.what());
            } catch (...) {
                spdlog::error("Backup failed: unknown error");
            }
        }).detach();
    } catch (...) {
        // No thread will run the cycle, so the claim must be given back or later starts would be
        // refused.
        release(key, &DirState::cycle_claimed);
        throw;
    }
    return BackupStart::Started;
}

bool backup_running(const fs::path& data_dir) {
    const fs::path key = key_of(data_dir);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.states[key].cycle_claimed;
}

Exclusive run_exclusive_of_cycles(const fs::path& data_dir, const std::function<void()>& work) {
    const fs::path key = key_of(data_dir);
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        DirState& s = r.states[key];
        // Tested before the claim: when a cycle is waiting behind exclusive work both flags are
        // set, and the answer is AlreadyExclusive.
        if (s.exclusive)
            return Exclusive::AlreadyExclusive;
        if (s.cycle_claimed)
            return Exclusive::CycleRunning;
        s.exclusive = true;
    }
    try {
        // The work must not call run_backup for the same folder: that would wait for this flag to
        // clear, which happens only after the work returns.
        work();
    } catch (...) {
        release(key, &DirState::exclusive);
        throw;
    }
    release(key, &DirState::exclusive);
    return Exclusive::Ran;
}

}  // namespace hangrix::backup
