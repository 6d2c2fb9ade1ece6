/*
 * Checks strict date parsing and the formatting of time points in UTC and local time. Parsed dates
 * are written out again with format_date, so one table covers both directions. The local test
 * changes the TZ variable of the whole process and has to put it back.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace hangrix::base {
namespace {

using namespace std::chrono;

TEST(StrictDate, AcceptsOnlyRealDatesInTheStoredForm) {
    struct Case {
        const char* text;
        const char* normalised;  // nullptr: refused
    };
    // Month and day may have one digit and come back padded, so 2024-2-9 becomes 2024-02-09. The
    // year needs four digits and may not be 0000, and signs or blanks are refused anywhere.
    const Case cases[] = {
        {"2024-02-29", "2024-02-29"}, {"2024-2-9", "2024-02-09"},
        {"0001-01-01", "0001-01-01"}, {"2023-02-29", nullptr},
        {"0000-01-01", nullptr},      {"2024-13-01", nullptr},
        {"2024-00-10", nullptr},      {"2024-01-001", nullptr},
        {"2024-01-01 ", nullptr},     {" 2024-01-01", nullptr},
        {"24-01-01", nullptr},        {"2024/01/01", nullptr},
        {"2024-01-", nullptr},        {"-202-01-01", nullptr},
        {"2024-+1-01", nullptr},      {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto d = parse_strict_date(c.text);
        if (c.normalised) {
            // ASSERT leaves the test before *d could read an empty optional.
            ASSERT_TRUE(d) << c.text;
            EXPECT_EQ(format_date(*d), c.normalised);
        } else {
            EXPECT_FALSE(d) << c.text;
        }
    }
}

TEST(Stamps, UtcStampCarriesMicroseconds) {
    const TimePoint t = sys_days{2024y / March / 5} + 7h + 8min + 9s + 12us;
    // The 12 microseconds are padded to six digits, giving .000012.
    EXPECT_EQ(utc_stamp(t), "2024-03-05 07:08:09.000012");
    EXPECT_EQ(format_utc(t, "%Y-%m-%dT%H:%M:%SZ"), "2024-03-05T07:08:09Z");
    const CivilTime c = utc_time(t);
    EXPECT_EQ(c.date(), 2024y / March / 5);
    EXPECT_EQ(c.micros, 12);
}

TEST(Stamps, LocalTimeFollowsTheZone) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may overwrite the text that getenv points to.
    const std::string saved = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // 23:30 UTC on New Year's Eve is already the next day in Berlin.
    const TimePoint t = sys_days{2023y / December / 31} + 23h + 30min;
    EXPECT_EQ(format_local(t, "%Y-%m-%d %H:%M"), "2024-01-01 00:30");
    EXPECT_EQ(local_time(t).date(), 2024y / January / 1);
    EXPECT_EQ(local_time(t).hour, 0);
    // The checks above are EXPECT, not ASSERT, so even after a failure this point is reached and
    // later tests get their zone back. A TZ that was not set is removed again.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace hangrix::base
