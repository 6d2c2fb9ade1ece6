#include "backup/scheduler.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "backup/settings.hpp"
#include "tests/backup/test_util.hpp"
#include "tests/support/temp_dir.hpp"

namespace hangrix::backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testsupport::TempDir;

// Local wall-clock time as a time point (January: no zone changes its offset then).
system_clock::time_point local(int y, int mo, int d, int h, int mi, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm));
}

// A clock that moves only when slept on; ends the loop once it passes `until`.
class FakeClock : public Clock {
  public:
    explicit FakeClock(system_clock::time_point start) : now_(start) {}
    system_clock::time_point now() override {
        std::lock_guard l(m_);
        if (std::exchange(fail_, false))
            throw std::runtime_error("clock unavailable");
        return now_;
    }
    void sleep_for(milliseconds d, std::stop_token) override {
        {
            std::lock_guard l(m_);
            sleeps_.push_back(d);
            now_ += d;
            if (until_ && now_ > *until_)
                stop_.request_stop();
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    void stop_after(system_clock::time_point t) { until_ = t; }
    void fail_next_now() { fail_ = true; }
    std::stop_source stop_;
    std::vector<milliseconds> sleeps() {
        std::lock_guard l(m_);
        return sleeps_;
    }

  private:
    std::mutex m_;
    system_clock::time_point now_;
    std::optional<system_clock::time_point> until_;
    std::vector<milliseconds> sleeps_;
    bool fail_ = false;
};

Settings schedule(bool enabled, int hour, int minute, Settings last_backup) {
    Settings s = default_config();
    s["enabled"] = enabled;
    s["hour"] = hour;
    s["minute"] = minute;
    s["last_backup"] = std::move(last_backup);
    return s;
}

std::size_t archives(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(dir / BACKUP_DIR, ec), end; !ec && it != end; ++it)
        ++n;
    return n;
}

TEST(BackupSchedule, TheTwentyThreeHourRule) {
    struct Case {
        const char* name;
        Settings settings;
        system_clock::time_point now;
        ScheduleCheck expected;
    };
    const auto at_0230 = local(2024, 1, 10, 2, 30, 15);
    const Case cases[] = {
        {"manual backup 4.5 h before", schedule(true, 2, 30, "2024-01-09T22:00:00"), at_0230,
         ScheduleCheck::SkippedRecentBackup},
        {"manual backup 23.5 h before", schedule(true, 2, 30, "2024-01-09T03:00:00.250000"),
         at_0230, ScheduleCheck::Ran},
        {"never backed up", schedule(true, 2, 30, nullptr), at_0230, ScheduleCheck::Ran},
        {"backup stamp damaged", schedule(true, 2, 30, "yesterday"), at_0230, ScheduleCheck::Ran},
        {"backup stamp in the future", schedule(true, 2, 30, "2024-01-11T01:00:00"), at_0230,
         ScheduleCheck::Ran},
        {"another minute", schedule(true, 2, 30, nullptr), local(2024, 1, 10, 2, 31),
         ScheduleCheck::NotDue},
        {"another hour", schedule(true, 2, 30, nullptr), local(2024, 1, 10, 3, 30),
         ScheduleCheck::NotDue},
        {"switched off", schedule(false, 2, 30, nullptr), at_0230, ScheduleCheck::NotDue},
        {"hour out of range", schedule(true, 25, 30, nullptr), at_0230, ScheduleCheck::NotDue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        save_config(dir.path(), c.settings);
        FakeClock clock(c.now);
        EXPECT_EQ(check_schedule(dir.path(), clock), c.expected);
        EXPECT_EQ(archives(dir.path()), c.expected == ScheduleCheck::Ran ? 1u : 0u);
        if (c.expected == ScheduleCheck::Ran) {
            EXPECT_EQ(load_config(dir.path())["last_status"], "ok");
        }
    }
}

TEST(BackupSchedule, SwitchedOffRunsNothingWhateverTheTime) {
    TempDir dir;
    Settings s = schedule(false, 0, 0, nullptr);
    s["enabled"] = 0;
    save_config(dir.path(), s);
    FakeClock clock(local(2024, 1, 10, 0, 0));
    EXPECT_EQ(check_schedule(dir.path(), clock), ScheduleCheck::NotDue);
    TempDir defaults;  // no settings file: off
    EXPECT_EQ(check_schedule(defaults.path(), clock), ScheduleCheck::NotDue);
}

TEST(BackupSchedule, LoopLooksOnceAMinuteAndRunsTheDayOnce) {
    TempDir dir;
    save_config(dir.path(), schedule(true, 2, 30, "2024-01-09T01:00:00"));
    FakeClock clock(local(2024, 1, 10, 2, 28, 40));
    clock.stop_after(local(2024, 1, 10, 2, 35));
    run_scheduler(dir.path(), clock, {}, clock.stop_.get_token());
    EXPECT_EQ(archives(dir.path()), 1u);
    EXPECT_EQ(load_config(dir.path())["last_status"], "ok");
    for (auto d : clock.sleeps()) {
        EXPECT_GT(d, milliseconds(0));
        EXPECT_LE(d, seconds(61));
    }
    // 02:28:40 to 02:35: one look per minute.
    EXPECT_EQ(clock.sleeps().size(), 7u);
}

TEST(BackupSchedule, LoopSurvivesErrors) {
    TempDir dir;
    save_config(dir.path(), schedule(true, 2, 30, nullptr));
    FakeClock clock(local(2024, 1, 10, 2, 29, 50));
    clock.fail_next_now();
    clock.stop_after(local(2024, 1, 10, 2, 32));
    run_scheduler(dir.path(), clock, {}, clock.stop_.get_token());
    // The failed look waited a minute, then the loop went on and ran the 02:30 backup.
    ASSERT_FALSE(clock.sleeps().empty());
    EXPECT_EQ(clock.sleeps()[0], minutes(1));
    EXPECT_EQ(archives(dir.path()), 1u);
}

TEST(BackupSchedule, StartedOnABackgroundThread) {
    TempDir dir;
    save_config(dir.path(), schedule(true, 2, 30, nullptr));
    auto clock = std::make_shared<FakeClock>(local(2024, 1, 10, 2, 30));
    std::stop_source stop = start_scheduler(dir.path(), clock);
    // A second start for the same folder is the same loop.
    std::stop_source again = start_scheduler(dir.path(), clock);
    EXPECT_TRUE(stop == again);
    const auto give_up = steady_clock::now() + seconds(60);
    while (load_config(dir.path())["last_status"].is_null() && steady_clock::now() < give_up)
        std::this_thread::sleep_for(milliseconds(20));
    // Waits for the loop to end: a thread still logging while the process exits races with
    // the logger's destruction.
    stop_schedulers();
    EXPECT_EQ(load_config(dir.path())["last_status"], "ok");
    EXPECT_EQ(archives(dir.path()), 1u);
}

// A clock whose waits end only when the loop is told to stop.
class StoppableClock : public Clock {
  public:
    system_clock::time_point now() override { return local(2024, 1, 10, 9, 0); }
    void sleep_for(milliseconds, std::stop_token stop) override {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
    }
};

TEST(BackupSchedule, StopEndsAWaitingLoopAndALaterStartRunsAgain) {
    TempDir dir;
    auto clock = std::make_shared<StoppableClock>();
    std::stop_source first = start_scheduler(dir.path(), clock);
    stop_schedulers();  // returns only once the loop has ended
    EXPECT_TRUE(first.stop_requested());
    stop_schedulers();  // nothing runs: nothing to do

    std::stop_source second = start_scheduler(dir.path(), clock);
    EXPECT_FALSE(second == first);
    EXPECT_FALSE(second.stop_requested());
    stop_schedulers();
    EXPECT_TRUE(second.stop_requested());
}

}  // namespace
}  // namespace hangrix::backup
