/*
 * Checks how a due status is worked out from an inspection, an aircraft's counters and a given
 * day. Small builders each set up one kind of driver (calendar, hours, landings or a one-time
 * date), and a table pairs their results with the expected status. The time source tests settle
 * which counter a named source reads, which the hours rows then depend on. The remaining tests
 * cover a null aircraft, extreme landing counts and a stored date that cannot be read.
 */
#include "app/rules/status.hpp"

#include <gtest/gtest.h>

namespace hangrix::rules {
namespace {

using namespace std::chrono;
using models::Aircraft;
using models::Inspection;

// Passed to the rules in place of the system clock, so the date literals below stay valid:
// 2024-07-15 is exactly 30 days later, 2024-07-16 is 31.
constexpr Date TODAY{2024y / 6 / 15};

// Each counter set here has its own value, so reading the wrong clock cannot give the right number
// by chance. Changing a figure also moves the margins in DriversAndThresholds, which are counted
// from 1000 hours and 2000 landings.
Aircraft fleet_aircraft() {
    Aircraft a;
    a.id = 1;
    a.total_time = 1000;
    a.total_landings = 2000;
    a.eng1_total_time = 400;
    a.eng1_cycles = 300;
    a.eng2_cycles = 310;  // eng2 hours unknown
    a.eng3_total_time = 430;
    a.eng3_cycles = 330;
    a.eng4_total_time = 440;
    a.eng4_cycles = 340;
    a.apu_total_time = 50;
    a.apu_cycles = 60;
    return a;
}

// Names match in any letter case but are not trimmed, so a leading space makes " eng1" an unknown
// name. Engine 2 has cycles but no hours: its hours must come back empty, not fall back to the
// airframe's 1000.
TEST(TimeSource, PicksTheClockOfTheNamedSource) {
    const Aircraft a = fleet_aircraft();
    struct Case {
        models::Text source;
        std::optional<double> hours;
        std::optional<std::int64_t> cycles;
    };
    const Case cases[] = {
        {std::nullopt, 1000.0, 2000}, {"", 1000.0, 2000},      {"airframe", 1000.0, 2000},
        {"eng1", 400.0, 300},         {"ENG1", 400.0, 300},    {"eng2", std::nullopt, 310},
        {"Eng3", 430.0, 330},         {"eng4", 440.0, 340},    {"APU", 50.0, 60},
        {"prop", 1000.0, 2000},       {" eng1", 1000.0, 2000},  // not a known name: the airframe
    };
    for (const auto& c : cases) {
        const std::string label = c.source.value_or("<null>");
        EXPECT_EQ(get_time_source_hrs(&a, c.source), c.hours) << label;
        EXPECT_EQ(get_time_source_cycles(&a, c.source), c.cycles) << label;
    }
    // Without an aircraft there is no clock to fall back to, so even a null source, which
    // otherwise means the airframe, gives no value.
    EXPECT_EQ(get_time_source_hrs(nullptr, "eng1"), std::nullopt);
    EXPECT_EQ(get_time_source_cycles(nullptr, std::nullopt), std::nullopt);
}

// The same stored text is treated in two ways: lower-cased for reading, but kept as spelled for
// views. Null and empty become "airframe" in both. An unknown name such as "Prop" survives
// normalising as "prop"; it is time_source_of that maps it to the airframe.
TEST(TimeSource, NamesAreNormalisedForReadingAndKeptForViews) {
    EXPECT_EQ(normalise_time_source(std::nullopt), "airframe");
    EXPECT_EQ(normalise_time_source(""), "airframe");
    EXPECT_EQ(normalise_time_source("ENG2"), "eng2");
    EXPECT_EQ(normalise_time_source("Prop"), "prop");
    EXPECT_EQ(time_source_of("Prop"), TimeSource::Airframe);
    EXPECT_EQ(time_source_for_view(std::nullopt), "airframe");
    EXPECT_EQ(time_source_for_view(""), "airframe");
    EXPECT_EQ(time_source_for_view("ENG1"), "ENG1");
}

struct StatusCase {
    const char* name;
    Inspection insp;
    DueStatus want;
};

Inspection calendar(const char* due, std::optional<std::int64_t> tolerance = std::nullopt) {
    Inspection i;
    i.interval_days = 365;
    // Text(due) is spelled out because a bare const char* and nullopt have no common type for the
    // conditional. A null due leaves an interval without a date, which must count as Current.
    i.due_date = due ? models::Text(due) : std::nullopt;
    i.tolerance_days = tolerance;
    return i;
}

// With no source given the airframe's 1000 hours apply, so a due of 1025 leaves 25. A due of 0 is
// expected to be Current, although 1000 hours have been flown.
Inspection by_hours(double due, std::optional<double> tolerance = std::nullopt,
                    models::Text source = std::nullopt) {
    Inspection i;
    i.interval_hours = 100;
    i.due_hours = due;
    i.tolerance_hours = tolerance;
    i.time_source = source;
    return i;
}

Inspection by_landings(std::int64_t due) {
    Inspection i;
    i.interval_landings = 500;
    i.due_landings = due;
    return i;
}

// Sets no interval, unlike calendar(): the due date alone must be enough to drive the status.
Inspection one_time(const char* due) {
    Inspection i;
    i.due_date = due;
    return i;
}

// The two drivers disagree: the date is more than six months ahead, but 990 due hours are already
// passed at 1000, so Overdue must win.
Inspection combined() {
    Inspection i = calendar("2025-01-01");
    i.interval_hours = 100;
    i.due_hours = 990;
    return i;
}

// At 1000 airframe hours a due of 900 would be Overdue if the zero interval counted, so Current
// shows that the driver is skipped.
Inspection zero_intervals_with_due_hours() {
    Inspection i;
    i.interval_days = 0;
    i.interval_hours = 0;
    i.due_hours = 900;  // no hours driver: 0 interval is not set
    return i;
}

// The DueSoon limits are inclusive: 30 days, 25 hours or 50 landings left still count. Tolerance
// moves only the edge to Overdue: with 5 days, June 10 is 5 days past and DueSoon, June 9 is 6
// days past and Overdue.
TEST(InspectionStatus, DriversAndThresholds) {
    const StatusCase cases[] = {
        {"30 days ahead", calendar("2024-07-15"), DueStatus::DueSoon},
        {"31 days ahead", calendar("2024-07-16"), DueStatus::Current},
        {"due today", calendar("2024-06-15"), DueStatus::DueSoon},
        {"yesterday no tolerance", calendar("2024-06-14"), DueStatus::Overdue},
        {"yesterday within tolerance", calendar("2024-06-14", 5), DueStatus::DueSoon},
        {"6 days past tolerance 5", calendar("2024-06-09", 5), DueStatus::Overdue},
        {"5 days past tolerance 5", calendar("2024-06-10", 5), DueStatus::DueSoon},
        {"interval but no due date", calendar(nullptr), DueStatus::Current},
        {"25 hours left", by_hours(1025), DueStatus::DueSoon},
        {"25.1 hours left", by_hours(1025.1), DueStatus::Current},
        {"0.5 past tolerance 1", by_hours(999.5, 1), DueStatus::DueSoon},
        {"1.5 past tolerance 1", by_hours(998.5, 1), DueStatus::Overdue},
        {"just past no tolerance", by_hours(999.9), DueStatus::Overdue},
        {"due hours 0", by_hours(0), DueStatus::Current},
        {"eng2 hours unknown", by_hours(10, std::nullopt, "eng2"), DueStatus::Current},
        {"eng1 hours", by_hours(410, std::nullopt, "ENG1"), DueStatus::DueSoon},
        {"unknown source reads airframe", by_hours(1010, std::nullopt, "prop"), DueStatus::DueSoon},
        {"50 landings left", by_landings(2050), DueStatus::DueSoon},
        {"51 landings left", by_landings(2051), DueStatus::Current},
        {"due at current landings", by_landings(2000), DueStatus::DueSoon},
        {"one landing past", by_landings(1999), DueStatus::Overdue},
        {"most urgent driver wins", combined(), DueStatus::Overdue},
        {"one-time 10 days ahead", one_time("2024-06-25"), DueStatus::DueSoon},
        {"one-time 31 days ahead", one_time("2024-07-16"), DueStatus::Current},
        {"one-time yesterday", one_time("2024-06-14"), DueStatus::Overdue},
        {"zero intervals are not drivers", zero_intervals_with_due_hours(), DueStatus::Current},
    };
    const Aircraft a = fleet_aircraft();
    for (const auto& c : cases)
        EXPECT_EQ(inspection_status(c.insp, &a, TODAY), c.want) << c.name;
}

TEST(InspectionStatus, WithoutAircraftOnlyTheCalendarApplies) {
    EXPECT_EQ(inspection_status(by_hours(10), nullptr, TODAY), DueStatus::Current);
    EXPECT_EQ(inspection_status(by_landings(10), nullptr, TODAY), DueStatus::Current);
    EXPECT_EQ(inspection_status(calendar("2024-06-01"), nullptr, TODAY), DueStatus::Overdue);
}

// The distance from the lowest to the highest int64 does not fit in an int64, so a plain
// subtraction would overflow, which is undefined for signed numbers. The second case overflows the
// other way, since -5 minus the maximum lies below the minimum.
TEST(InspectionStatus, LandingsFarApartDoNotOverflow) {
    Aircraft a = fleet_aircraft();
    a.total_landings = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(inspection_status(by_landings(std::numeric_limits<std::int64_t>::max()), &a, TODAY),
              DueStatus::Current);
    a.total_landings = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(inspection_status(by_landings(-5), &a, TODAY), DueStatus::Overdue);
}

// Treating unreadable text like a missing date would report Current and hide a due item, so it has
// to throw.
TEST(InspectionStatus, StoredDueDateThatIsNoDateIsAnError) {
    const Aircraft a = fleet_aircraft();
    EXPECT_THROW(inspection_status(calendar("15/06/2024"), &a, TODAY), RuleError);
}

// DueSoon is the first argument both times, once as the winner and once as the loser, so a worst()
// that returned a fixed side would fail.
TEST(DueStatus, WordsAndRanks) {
    EXPECT_EQ(status_word(DueStatus::Current), "current");
    EXPECT_EQ(status_word(DueStatus::DueSoon), "due_soon");
    EXPECT_EQ(status_word(DueStatus::Overdue), "overdue");
    EXPECT_EQ(worst(DueStatus::DueSoon, DueStatus::Current), DueStatus::DueSoon);
    EXPECT_EQ(worst(DueStatus::DueSoon, DueStatus::Overdue), DueStatus::Overdue);
}

}  // namespace
}  // namespace hangrix::rules
