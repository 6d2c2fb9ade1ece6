/*
 * Runs the daily backup from one detached thread per data directory. Each pass reads the settings,
 * compares the scheduled hour and minute with the local time and, when they match, runs a backup
 * cycle on the loop's own thread, then sleeps into the next minute. Running loops are kept in a
 * mutex-guarded map keyed by directory, which lets starting avoid duplicates and lets stopping
 * signal the loops and wait on their futures.
 */
#include "backup/scheduler.hpp"

#include "backup/store.hpp"

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "backup/cycle.hpp"
#include "backup/local_time.hpp"
#include "base/time.hpp"

namespace hangrix::backup {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// One hour short of a day, so yesterday's run does not block today's when it was recorded late: a
// stamp of 02:40 yesterday is 23 h 20 min old at 02:00 today and the backup still runs.
constexpr auto RECENT = hours(23);

// Accepts whatever JSON type a hand-edited file holds. Null, zero, an empty string and an empty
// array or object count as off; a non-empty string counts as on, even "false".
bool truthy(const Settings& v) {
    if (v.is_null())
        return false;
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0.0;
    if (v.is_string())
        return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

// Booleans and strings never match, so "hour": "3" leaves the schedule idle, while 3 and 3.0 both
// match hour 3.
bool equals_number(const Settings& v, int n) {
    if (v.is_number_integer())
        return v.get<long long>() == n;
    if (v.is_number_float())
        return v.get<double>() == n;
    return false;
}

// Until just past the next minute boundary, so each minute is looked at once and none is
// skipped however long a check takes; never more than a minute.
milliseconds until_next_minute(system_clock::time_point now) {
    // At 10:15:42.500 the boundary is 17,500 ms away and the result is 17,600 ms. The extra 100 ms
    // also covers the fraction of a millisecond the cast drops, so the loop does not wake still
    // inside the old minute.
    const auto next = floor<minutes>(now) + minutes(1);
    return duration_cast<milliseconds>(next - now) + milliseconds(100);
}

}  // namespace

system_clock::time_point SystemClock::now() {
    return system_clock::now();
}

void SystemClock::sleep_for(milliseconds d, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is always false, so a spurious wake-up does not cut the wait short; only the
    // timeout or a stop request ends it. The mutex and condition are local because no other thread
    // notifies them.
    cv.wait_for(lock, stop, d, [] { return false; });
}

ScheduleCheck check_schedule(const fs::path& data_dir, Clock& clock, const DriveOptions& options) {
    // Settings first, then the time: a backup recorded before the read is never "in the future".
    const Settings cfg = load_config(data_dir);
    const auto now = clock.now();
    const auto hm = base::local_time(now);
    // The minute must match exactly, so a scheduled minute that passes without a check is not made
    // up later that day.
    if (!truthy(cfg.value("enabled", Settings(false))) ||
        !equals_number(cfg.value("hour", Settings(0)), hm.hour) ||
        !equals_number(cfg.value("minute", Settings(0)), hm.minute))
        return ScheduleCheck::NotDue;
    const Settings last = cfg.value("last_backup", Settings(nullptr));
    if (!last.is_null()) {
        std::optional<std::int64_t> at;
        if (last.is_string())
            at = detail::parse_iso_local_naive(last.get<std::string>());
        if (!at) {
            // A damaged stamp must not stop the daily backup for good.
            spdlog::warn("Ignoring unreadable last_backup value in the backup settings");
        } else {
            // Both values are local wall-clock microseconds, so the age is a wall-clock
            // difference. A stamp that lies ahead of now gives a negative age and does not hold
            // the backup back.
            const auto age = microseconds(detail::local_naive_micros(now) - *at);
            if (age >= microseconds(0) && age < RECENT)
                return ScheduleCheck::SkippedRecentBackup;
        }
    }
    // Asked last, only when a backup is really due. The reference keeps the returned temporary
    // alive for the whole statement, and since that is a copy, the callback runs without the
    // registry lock held.
    if (const auto& leads = store_location(data_dir).runs_daily_backup; leads && !leads())
        return ScheduleCheck::OtherInstance;
    run_backup(data_dir, options);
    return ScheduleCheck::Ran;
}

void run_scheduler(const fs::path& data_dir, Clock& clock, const DriveOptions& options,
                   std::stop_token stop) {
    spdlog::info("Backup scheduler running");
    while (!stop.stop_requested()) {
        // Stays at a full minute when the check throws, so a lasting error is logged about once a
        // minute instead of in a tight loop.
        milliseconds wait = minutes(1);
        try {
            check_schedule(data_dir, clock, options);
            // Reads the clock again after the check, because a cycle may have taken many minutes.
            wait = until_next_minute(clock.now());
        } catch (const std::exception& e) {
            spdlog::error("Scheduler error: {}", e.what());
        }
        if (stop.stop_requested())
            break;
        clock.sleep_for(wait, stop);
    }
}

namespace {

// A loop started by start_scheduler; `ended` is set by its thread as its last act.
struct Loop {
    std::stop_source stop;
    std::shared_ptr<std::promise<void>> ended;
    std::shared_future<void> ended_future;
};

// Never destroyed: the detached loop threads may outlive static destruction at exit.
struct Loops {
    std::mutex mutex;
    std::map<fs::path, Loop> running;
};
Loops& loops() {
    static Loops* l = new Loops;
    return *l;
}

}  // namespace

std::stop_source start_scheduler(const fs::path& data_dir, std::shared_ptr<Clock> clock,
                                 const DriveOptions& options) {
    Loops& all = loops();
    std::lock_guard lock(all.mutex);
    std::error_code ec;
    // Different spellings of one directory must give one key, or two loops would back up the same
    // data. The weak form also accepts a path whose last parts do not exist yet.
    fs::path key = fs::weakly_canonical(fs::absolute(data_dir), ec);
    if (ec)
        key = data_dir;
    auto it = all.running.find(key);
    // A loop that was asked to stop no longer counts as running, even if its thread is still
    // finishing, so a new one takes its entry.
    if (it != all.running.end() && !it->second.stop.stop_requested())
        return it->second.stop;
    if (!clock)
        clock = std::make_shared<SystemClock>();
    Loop loop;
    loop.ended = std::make_shared<std::promise<void>>();
    loop.ended_future = loop.ended->get_future().share();
    // Everything is captured by value because the detached thread outlives this call. The shared
    // promise also survives the removal of the map entry.
    std::thread([data_dir, clock, options, token = loop.stop.get_token(), ended = loop.ended] {
        try {
            run_scheduler(data_dir, *clock, options, token);
        } catch (const std::exception& e) {
            spdlog::error("Scheduler error: {}", e.what());
        }
        ended->set_value();
    }).detach();
    all.running[key] = loop;
    return loop.stop;
}

// Must not be called from a loop's own thread, which would then wait for itself.
void stop_schedulers() {
    std::vector<std::shared_future<void>> ended;
    {
        Loops& all = loops();
        std::lock_guard lock(all.mutex);
        for (auto& [key, loop] : all.running) {
            loop.stop.request_stop();
            ended.push_back(loop.ended_future);
        }
        all.running.clear();
    }
    // Waits with the mutex released, so a long cycle does not block a start_scheduler call in the
    // meantime.
    for (auto& f : ended)
        f.wait();
}

}  // namespace hangrix::backup
