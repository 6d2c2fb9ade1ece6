#pragma once
// The daily scheduled backup.
#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>

#include "backup/drive.hpp"

namespace hangrix::backup {

// Wall-clock time and waiting, replaceable in tests.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() = 0;
    // Waits `d`, or less when `stop` is requested.
    virtual void sleep_for(std::chrono::milliseconds d, std::stop_token stop) = 0;
};

class SystemClock : public Clock {
  public:
    std::chrono::system_clock::time_point now() override;
    void sleep_for(std::chrono::milliseconds d, std::stop_token stop) override;
};

enum class ScheduleCheck {
    NotDue,               // off, or not the scheduled minute
    SkippedRecentBackup,  // the scheduled minute, but a backup succeeded less than 23 h before
    Ran,                  // a cycle ran (whatever its outcome)
    OtherInstance,        // the scheduled minute, but another instance on the database runs it
};

// One look at the schedule: when `enabled` is on and the local time is the scheduled hour and
// minute, runs a cycle on this thread unless `last_backup` lies less than 23 hours before now.
ScheduleCheck check_schedule(const std::filesystem::path& data_dir, Clock& clock,
                             const DriveOptions& options = {});

// Logs "Backup scheduler running", then checks the schedule once a minute (a check that runs a
// cycle delays the next) until `stop` is requested. Errors are logged as "Scheduler error: %s"
// and do not end the loop.
void run_scheduler(const std::filesystem::path& data_dir, Clock& clock,
                   const DriveOptions& options = {}, std::stop_token stop = {});

// Runs run_scheduler on a background thread (the service calls this at load). A second call
// for the same data directory while its loop runs starts nothing and returns the running loop's
// stop source. `clock` defaults to the system clock. Thread-safe.
std::stop_source start_scheduler(const std::filesystem::path& data_dir,
                                 std::shared_ptr<Clock> clock = nullptr,
                                 const DriveOptions& options = {});

// Stops every loop start_scheduler started and waits until each has ended: a loop waiting for
// its next look ends at once, one running a cycle when that cycle has ended. For a clean
// shutdown (SIGTERM); manual cycles on their own threads are not waited for, and one cut off by
// the process's end leaves no file under an archive's name. Thread-safe; does nothing when no
// loop runs. A later start_scheduler starts a new loop.
void stop_schedulers();

}  // namespace hangrix::backup
