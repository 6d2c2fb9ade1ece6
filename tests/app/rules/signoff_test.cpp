/*
 * Tests what signing off work does to imported tasks and to inspections. The sign-off carries a
 * date and optional hours and landings: these set the last-done values, and intervals added to
 * them give the next due points. What remains, and whether the item is overdue or due soon, is
 * then measured against the aircraft's present clocks and a given date. A task is updated
 * directly, while inspections are first selected by comparing their type with the event type.
 */
#include "app/rules/signoff.hpp"

#include <gtest/gtest.h>

#include "app/rules/status.hpp"

namespace hangrix::rules {
namespace {

using namespace std::chrono;
using models::Aircraft;
using models::ImportedTask;
using models::Inspection;

// Sign-off dates and this date are kept apart: due points count from the former, overdue status
// from the latter.
constexpr Date TODAY{2024y / 6 / 15};
constexpr Date JAN15{2024y / 1 / 15};

// Fills in the airframe clocks alone. Tests of engine or APU items add those clocks themselves.
Aircraft aircraft_at(double hours, std::int64_t landings) {
    Aircraft a;
    a.id = 3;
    a.total_time = hours;
    a.total_landings = landings;
    return a;
}

// The due date is an old marker value. If it survives a sign-off, the test knows that the calendar
// rule left it alone.
ImportedTask task_of(models::Int mos, models::Real yrs) {
    ImportedTask t;
    t.id = 10;
    t.aircraft_id = 3;
    t.interval_mos = mos;
    t.interval_yrs = yrs;
    t.due_date_est = "2000-01-01";
    return t;
}

TEST(TaskSignoff, NextDueDateIsTheLastDayOfTheMonthIntervalAhead) {
    struct Case {
        models::Int mos;
        models::Real yrs;
        Date signed_on;
        const char* want;
    };
    // Years are turned into whole months: 1.5 years is 18, leading from January 2024 to July 2025,
    // and 0.05 years is 0.6, cut to 0, which stays in January. The due date then moves to the end
    // of the resulting month, whatever the day of the sign-off.
    const Case cases[] = {
        {1, std::nullopt, JAN15, "2024-02-29"},
        {12, std::nullopt, JAN15, "2025-01-31"},
        {std::nullopt, 1.5, JAN15, "2025-07-31"},
        {std::nullopt, 0.25, JAN15, "2024-04-30"},
        {std::nullopt, 0.05, JAN15, "2024-01-31"},  // truncates to 0 months
        {6, 1.0, JAN15, "2024-07-31"},              // months win
        {0, 1.0, JAN15, "2025-01-31"},              // a zero month interval is not set
        {11, std::nullopt, 2024y / 3 / 31, "2025-02-28"},
        {std::nullopt, std::nullopt, JAN15, "2000-01-01"},  // no calendar interval: kept
    };
    const Aircraft a = aircraft_at(0, 0);
    for (const auto& c : cases) {
        ImportedTask t = task_of(c.mos, c.yrs);
        _apply_signoff_to_task(t, {.date = c.signed_on}, &a, TODAY);
        EXPECT_EQ(t.due_date_est, c.want) << c.want;
        EXPECT_EQ(t.last_done_date, format_date(c.signed_on));
    }
}

TEST(TaskSignoff, HoursAreRoundedAndRemainingCountsFromTheAircraft) {
    const Aircraft a = aircraft_at(1234.56, 2000);
    ImportedTask t = task_of(std::nullopt, std::nullopt);
    t.interval_hrs = 100;
    t.interval_ldg = 500;
    // Due points count from the sign-off, what remains from the aircraft: 1990 + 500 = 2490
    // landings, less the present 2000, leaves 490. Due hours are 1334.56 rounded to 1334.6, and
    // 1334.6 - 1234.56 is rounded to 100.0. The last-done hours keep their hundredths.
    _apply_signoff_to_task(t, {.date = JAN15, .hours = 1234.56, .landings = 1990}, &a, TODAY);
    EXPECT_EQ(t.last_done_hrs, 1234.56);
    EXPECT_EQ(t.last_done_ldg, 1990);
    EXPECT_EQ(t.due_hrs, 1334.6);
    EXPECT_EQ(t.remaining_hrs, 100.0);
    EXPECT_EQ(t.due_ldg, 2490);
    EXPECT_EQ(t.remaining_ldg, 490);
    // The old marker date lies in the past, yet the task is not overdue, because a due date
    // without a calendar interval does not count.
    EXPECT_EQ(t.is_overdue, false);
}

TEST(TaskSignoff, WithoutHoursDueHoursStayAndRemainingIsRecomputed) {
    const Aircraft a = aircraft_at(1250, 2000);
    ImportedTask t = task_of(std::nullopt, std::nullopt);
    t.interval_hrs = 100;
    t.last_done_hrs = 1200;
    t.due_hrs = 1300;
    t.remaining_hrs = 77;
    t.interval_ldg = 100;
    t.last_done_ldg = 1900;
    // This deliberately differs from 1900 + 100 = 2000. A sign-off without landings must keep 2010
    // and not work it out again.
    t.due_ldg = 2010;
    _apply_signoff_to_task(t, {.date = JAN15}, &a, TODAY);
    EXPECT_EQ(t.last_done_hrs, 1200);
    EXPECT_EQ(t.due_hrs, 1300);
    // The stale 77 is replaced by 1300 - 1250 = 50, even though the sign-off gave no hours.
    EXPECT_EQ(t.remaining_hrs, 50.0);
    EXPECT_EQ(t.last_done_ldg, 1900);
    EXPECT_EQ(t.due_ldg, 2010);
    EXPECT_EQ(t.remaining_ldg, 10);
}

TEST(TaskSignoff, ZeroHoursAreGivenHours) {
    const Aircraft a = aircraft_at(0, 0);
    ImportedTask t = task_of(std::nullopt, std::nullopt);
    t.interval_hrs = 50;
    t.due_hrs = 900;
    // A given zero must be told apart from a missing value: it replaces the old due hours with 0 +
    // 50. Testing the number for truth in place of the optional would keep 900.
    _apply_signoff_to_task(t, {.date = JAN15, .hours = 0.0, .landings = 0}, &a, TODAY);
    EXPECT_EQ(t.last_done_hrs, 0.0);
    EXPECT_EQ(t.due_hrs, 50.0);
}

TEST(TaskSignoff, SignoffYearsBackLeavesTheTaskOverdue) {
    const Aircraft a = aircraft_at(0, 0);
    ImportedTask t = task_of(std::nullopt, 1.0);
    t.is_overdue = false;
    // A year from June 2021 ends on 2022-06-30, long before TODAY, so the sign-off itself makes
    // the task overdue. The later sign-off moves the due date to June 2025 and must clear the flag
    // again.
    _apply_signoff_to_task(t, {.date = 2021y / 6 / 1}, &a, TODAY);
    EXPECT_EQ(t.due_date_est, "2022-06-30");
    EXPECT_EQ(t.is_overdue, true);

    _apply_signoff_to_task(t, {.date = 2024y / 6 / 1}, &a, TODAY);
    EXPECT_EQ(t.is_overdue, false);
}

TEST(TaskSignoff, EngineTaskMeasuresAgainstEngineClocks) {
    Aircraft a = aircraft_at(5000, 4000);
    a.eng1_total_time = 900;
    a.eng1_cycles = 700;
    ImportedTask t = task_of(std::nullopt, std::nullopt);
    t.time_source = "eng1";
    t.interval_hrs = 200;
    t.interval_ldg = 100;
    // Due points are 890 + 200 = 1090 hours and 690 + 100 = 790 landings, compared with the
    // engine's 900 hours and 700 cycles. Against the airframe's 5000 hours the task would wrongly
    // be overdue.
    _apply_signoff_to_task(t, {.date = JAN15, .hours = 890.0, .landings = 690}, &a, TODAY);
    EXPECT_EQ(t.due_hrs, 1090.0);
    EXPECT_EQ(t.remaining_hrs, 190.0);
    EXPECT_EQ(t.remaining_ldg, 90);
    EXPECT_EQ(t.is_overdue, false);
}

TEST(TaskSignoff, MissingAircraftKeepsRemainingValues) {
    ImportedTask t = task_of(std::nullopt, std::nullopt);
    t.interval_hrs = 100;
    t.remaining_hrs = 12.5;
    t.due_hrs = 10;
    // A null aircraft is allowed. The due hours still follow from the sign-off, 20 + 100 = 120,
    // but with no clock to compare with, the stored remaining hours stay as they were.
    _apply_signoff_to_task(t, {.date = JAN15, .hours = 20.0}, nullptr, TODAY);
    EXPECT_EQ(t.due_hrs, 120.0);
    EXPECT_EQ(t.remaining_hrs, 12.5);
    EXPECT_EQ(t.is_overdue, false);
}

TEST(TaskSignoff, RefusesAnotherAircraftAndImpossibleValues) {
    Aircraft other = aircraft_at(0, 0);
    other.id = 99;
    ImportedTask t = task_of(12, std::nullopt);
    // A mismatched aircraft raises std::invalid_argument, while values that cannot be computed
    // raise RuleError, so callers can tell the two apart.
    EXPECT_THROW(_apply_signoff_to_task(t, {.date = JAN15}, &other, TODAY), std::invalid_argument);

    const Aircraft a = aircraft_at(0, 0);
    ImportedTask far = task_of(std::nullopt, 1e12);
    EXPECT_THROW(_apply_signoff_to_task(far, {.date = JAN15}, &a, TODAY), RuleError);
    // The new due points have to be worked out before the task is written to, or a failed sign-off
    // would leave it half updated.
    EXPECT_EQ(far.last_done_date, std::nullopt);  // refused before anything changed

    ImportedTask huge = task_of(std::nullopt, std::nullopt);
    // Adding the sign-off's 5 landings to this interval would overflow std::int64_t, so the sum
    // must be refused and not wrapped around.
    huge.interval_ldg = std::numeric_limits<std::int64_t>::max();
    EXPECT_THROW(_apply_signoff_to_task(huge, {.date = JAN15, .landings = 5}, &a, TODAY),
                 RuleError);
}

TEST(InspectionMatching, ContainmentEitherWayOrALongKeyword) {
    struct Case {
        const char* inspection_type;
        const char* event_type;
        bool want;
    };
    // A match needs one text to contain the other, or the inspection type to contain a word of the
    // event type longer than three letters. Such a word may sit inside a longer one, as hour does
    // in Hourly. An empty text on either side matches. Length is counted in letters, not bytes,
    // and case is ignored.
    const Case cases[] = {
        {"100 hour inspection", "100 Hour Inspection", true},
        {"Annual Inspection", "100 Hour Inspection", true},  // keyword inspection
        {"Hourly check", "100 Hour Inspection", true},       // keyword hour
        {"100 kt check", "100 Hour Inspection", false},      // 100 is no keyword
        {"Annual Inspection", "Annual", true},
        {"Oil", "Oil change", true},
        {"Gear swing", "Oil change", false},  // "oil" is too short to be a keyword
        {"Pitot static test", "", true},
        {"", "Oil change", true},
        {"ÜBERPRÜFUNG Fahrwerk", "überprüfung", true},  // case of non-ASCII letters too
        {"Dichtung für Tür", "für Öl", false},         // "für" is three letters, though four bytes
        {"Hour meter", "100\u00a0Hour\tcheck", true},  // any white space separates words
    };
    for (const auto& c : cases)
        EXPECT_EQ(inspection_matches_event(c.inspection_type, c.event_type), c.want)
            << c.inspection_type << " / " << c.event_type;
}

// Starts overdue with old due points, so a field that a sign-off leaves alone can be told from one
// it rewrites.
Inspection inspection(const char* type) {
    Inspection i;
    i.aircraft_id = 3;
    i.inspection_type = type;
    i.due_date = "2023-12-01";
    i.due_hours = 10;
    i.status = "overdue";
    return i;
}

TEST(InspectionSignoff, MatchingInspectionsGetNewDuePointsAndStatus) {
    std::vector<Inspection> list = {inspection("Annual Inspection"), inspection("Oil filter"),
                                    inspection("100 hour inspection")};
    list[0].interval_days = 365;
    list[1].interval_days = 30;
    list[2].interval_hours = 100;
    list[2].interval_landings = 50;
    const Aircraft a = aircraft_at(1234.56, 2000);

    const auto changed =
        _apply_signoff_to_inspection(list, &a, "100 Hour Inspection",
                                     {.date = JAN15, .hours = 1234.56, .landings = 2000}, TODAY);
    // The result holds positions in the list, in list order, and leaves out the oil filter, which
    // did not match.
    EXPECT_EQ(changed, (std::vector<std::size_t>{0, 2}));

    EXPECT_EQ(list[0].last_completed_date, "2024-01-15");
    EXPECT_EQ(list[0].last_completed_hours, 1234.56);
    EXPECT_EQ(list[0].last_completed_landings, 2000);
    // 365 days from 2024-01-15 cross a leap day and end on 14 January. Inspections count exact
    // days here, with no move to the month's end as for tasks.
    EXPECT_EQ(list[0].due_date, "2025-01-14");
    EXPECT_EQ(list[0].due_hours, 10);  // no hours interval: kept
    // The kept 10 due hours are far below the aircraft's 1234.56, yet the status is current: due
    // hours without an interval do not count.
    EXPECT_EQ(list[0].status, "current");

    EXPECT_EQ(list[1].last_completed_date, std::nullopt);  // untouched
    EXPECT_EQ(list[1].status, "overdue");

    EXPECT_EQ(list[2].due_date, "2023-12-01");  // no day interval: kept
    EXPECT_EQ(list[2].due_hours, 1334.6);
    EXPECT_EQ(list[2].due_landings, 2050);
    // The hours have 100 left, and the past due date does not count, since this inspection has
    // other intervals but none in days. The landings, 2050 - 2000, therefore decide.
    EXPECT_EQ(list[2].status, "due_soon");  // 50 landings left
}

TEST(InspectionSignoff, EmptyEventTypeMatchesEveryInspection) {
    std::vector<Inspection> list = {inspection("Annual"), inspection("Oil")};
    // An empty event type selects the whole list, and the null aircraft is accepted here as it is
    // for tasks.
    const auto changed = _apply_signoff_to_inspection(list, nullptr, "", {.date = JAN15}, TODAY);
    EXPECT_EQ(changed.size(), 2u);
    // Without the aircraft only the calendar counts; no day interval, so the one-time rule reads
    // the kept due date, which lies in the past.
    EXPECT_EQ(list[0].status, "overdue");
    EXPECT_EQ(list[1].last_completed_date, "2024-01-15");
}

TEST(InspectionSignoff, StatusSeesTheInspectionsOwnClock) {
    Aircraft a = aircraft_at(5000, 4000);
    a.apu_total_time = 95;
    std::vector<Inspection> list = {inspection("APU check")};
    // The time source picks the clock for the status: 180 - 95 leaves 85 hours on the APU, whereas
    // the airframe's 5000 would make the inspection overdue.
    list[0].time_source = "apu";
    list[0].interval_hours = 100;
    list[0].due_date = std::nullopt;
    // Hours given are used as they are, whatever the source; due 180, APU at 95: current.
    _apply_signoff_to_inspection(list, &a, "APU check", {.date = JAN15, .hours = 80.0}, TODAY);
    EXPECT_EQ(list[0].due_hours, 180.0);
    EXPECT_EQ(list[0].status, "current");
}

}  // namespace
}  // namespace hangrix::rules
