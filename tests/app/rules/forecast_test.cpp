/*
 * Tests the forecast from raw clock readings to the sentence shown to the user. measured_rate
 * turns readings into a daily rate, with_plan may replace that rate, and a ClockState carries it
 * with the current reading into project_task or project_inspection. Those compare the calendar,
 * hours and landings limits, take the earliest date and explain the choice. Explanations are
 * compared word for word, so a change in wording or number format breaks these tests.
 */
#include "app/rules/forecast.hpp"

#include <gtest/gtest.h>

namespace hangrix::rules {
namespace {

using namespace std::chrono;

// Chosen dates sit close to the year's end, so short projections cross into 2027.
constexpr Date TODAY{2026y / 12 / 21};

// Readings are written as days before TODAY, which makes their age and spacing easy to read.
Date ago(int days) {
    return add_days(TODAY, -days);
}

TEST(MeasuredRate, FromTablesOfReadings) {
    struct Case {
        const char* name;
        std::vector<ClockPoint> points;
        RateBasis basis;
        double per_day;
        std::int64_t readings;
    };
    // A rate needs two usable readings at least seven days apart. Without that the basis is None
    // and the rate 0, yet the readings are still counted. After a drop, the following entries tell
    // the two cases apart: 10, 25, 40 goes on from the low value, so just those three count and
    // give 30 / 20 = 1.5, while 104 is followed by 1060, above the earlier 1020, so 104 alone is
    // dropped and the rate is 60 / 30 = 2.
    const Case cases[] = {
        {"steady: 2 h a day, weekly",
         {{ago(28), 100}, {ago(21), 114}, {ago(14), 128}, {ago(7), 142}, {TODAY, 156}},
         RateBasis::Measured,
         2.0,
         5},
        // Least squares: the late entry of 30 days ago moves the rate a little, first-and-last
        // would ignore it entirely; irregular gaps count by their real length.
        {"gaps and one late entry",
         {{ago(80), 0}, {ago(30), 90}, {ago(29), 102}, {ago(0), 160}},
         RateBasis::Measured,
         1.99,
         4},
        {"a meter change going down starts afresh",
         {{ago(60), 5000}, {ago(40), 5040}, {ago(20), 10}, {ago(10), 25}, {TODAY, 40}},
         RateBasis::Measured,
         1.5,
         3},
        {"a stray low entry is left out, not taken for a meter change",
         {{ago(30), 1000}, {ago(20), 1020}, {ago(10), 104}, {TODAY, 1060}},
         RateBasis::Measured,
         2.0,
         3},
        {"a single reading", {{ago(3), 100}}, RateBasis::None, 0, 1},
        {"two readings less than a week apart",
         {{ago(6), 100}, {TODAY, 112}},
         RateBasis::None,
         0,
         2},
        {"exactly a week apart", {{ago(7), 100}, {TODAY, 114}}, RateBasis::Measured, 2.0, 2},
        {"readings older than 90 days are left out",
         {{ago(200), 0}, {ago(90), 10}, {ago(89), 100}, {ago(9), 260}},
         RateBasis::Measured,
         2.0,
         2},
        {"no flying", {{ago(30), 100}, {TODAY, 100}}, RateBasis::Measured, 0, 2},
        {"no readings", {}, RateBasis::None, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Rate r = measured_rate(c.points, TODAY);
        EXPECT_EQ(r.basis, c.basis);
        // Rates are rounded to hundredths. For the row with the late entry, the least-squares
        // slope is 6574 / 3310.75, about 1.986, which becomes 1.99; first and last alone would
        // give 160 / 80 = 2.
        EXPECT_DOUBLE_EQ(r.per_day, c.per_day);
        // This counts the readings used, not those passed in. A reading exactly 90 days old is
        // already out, so the row with readings 200, 90, 89 and 9 days old keeps two, and (260 -
        // 100) / 80 = 2.
        EXPECT_EQ(r.readings, c.readings);
    }
}

TEST(MeasuredRate, PlannedUtilisationWinsWhenSet) {
    const Rate measured = measured_rate({{ago(20), 100}, {TODAY, 140}}, TODAY);
    // The plan replaces the rate and its basis but leaves the date of the last reading alone,
    // since that is the day a projection starts from.
    EXPECT_DOUBLE_EQ(with_plan(measured, 3.0).per_day, 3.0);
    EXPECT_EQ(with_plan(measured, 3.0).basis, RateBasis::Planned);
    EXPECT_EQ(with_plan(measured, 3.0).last, TODAY);  // projections still count from the reading
    EXPECT_EQ(with_plan(measured, std::nullopt).basis, RateBasis::Measured);
    EXPECT_EQ(with_plan(Rate{}, 0.5).basis, RateBasis::Planned);  // a plan needs no readings
}

// Builds a clock whose last reading was taken today. A test that needs an older reading changes
// rate.last afterwards.
ClockState clock(std::optional<double> current, double per_day,
                 RateBasis basis = RateBasis::Measured, std::string name = "") {
    ClockState c;
    c.current = current;
    c.rate.basis = basis;
    c.rate.per_day = per_day;
    // Without a current value the reading date and value stay unset as well, which models a clock
    // that is not recorded even though a rate is given.
    if (current) {
        c.rate.last = TODAY;
        c.rate.last_value = current;
    }
    c.name = std::move(name);
    return c;
}

// The hours limit is 3800 + 600 = 4400, and the calendar limit is a year and some days away. Which
// one comes first depends on the clock passed with the task.
models::ImportedTask hours_and_months_task() {
    models::ImportedTask t;
    t.id = 1;
    t.interval_hrs = 600;
    t.last_done_hrs = 3800;
    t.due_hrs = 4400;
    t.interval_mos = 12;
    t.last_done_date = "2026-03-15";
    t.due_date_est = "2027-03-31";
    return t;
}

TEST(ProjectTask, HoursBeforeTheCalendarLimitExplained) {
    const auto p = project_task(hours_and_months_task(), clock(4213.5, 2.1), clock(900, 1), TODAY);
    // ASSERT ends the test when there is no date, because dereferencing an empty optional below
    // would be undefined behaviour.
    ASSERT_TRUE(p.projected_date);
    // 186.5 h at 2.10 h a day: 88 whole days.
    EXPECT_EQ(*p.projected_date, Date{2027y / 3 / 19});
    EXPECT_EQ(p.driver, Driver::Hours);
    EXPECT_EQ(p.days_remaining, 88);
    EXPECT_EQ(p.explanation,
              "Due at 4,400.0 h (last done at 3,800.0 h + 600 h); 186.5 h to go from 4,213.5 h "
              "today. At 2.10 h/day over the last 90 days that is about 2027-03-19; its 12-month "
              "limit, 2027-03-31, comes later.");
}

TEST(ProjectTask, CountsFromTheLastReadingAndSaysSo) {
    auto h = clock(4213.5, 2.1, RateBasis::Planned);
    // The 88 days run from the reading on 2026-12-11 and not from today, so the date moves ten
    // days earlier, to 2027-03-09. The text then names the reading's date and says the rate is
    // planned.
    h.rate.last = ago(10);
    const auto p = project_task(hours_and_months_task(), h, clock(900, 1), TODAY);
    EXPECT_EQ(*p.projected_date, Date{2027y / 3 / 9});
    EXPECT_EQ(p.explanation,
              "Due at 4,400.0 h (last done at 3,800.0 h + 600 h); 186.5 h to go from 4,213.5 h on "
              "2026-12-11. At the planned 2.10 h/day that is about 2027-03-09; its 12-month "
              "limit, 2027-03-31, comes later.");
}

TEST(ProjectTask, Boundaries) {
    struct Case {
        const char* name;
        models::ImportedTask task;
        ClockState hours, cycles;
        std::optional<Date> date;
        Driver driver;
        const char* explanation;
    };
    // Each row's function sets just the fields that matter to it on an otherwise empty task, so a
    // limit not named there is unset.
    auto task = [](auto&& set) {
        models::ImportedTask t;
        t.id = 1;
        set(t);
        return t;
    };
    const Case cases[] = {
        {"calendar due exactly today", task([](auto& t) {
             t.interval_mos = 6;
             t.due_date_est = "2026-12-21";
         }),
         clock(100, 1), clock(10, 1), TODAY, Driver::Calendar,
         "Due on 2026-12-21, its 6-month limit, today."},
        {"all three limits: landings first", task([](auto& t) {
             // Landings have 10 to go at 1 a day, which gives ten days. Hours have 100 to go at 2
             // a day, which gives fifty days and 2027-02-09. The limits that lose are still
             // mentioned, each with its own date.
             t.interval_mos = 12;
             t.due_date_est = "2027-06-30";
             t.interval_hrs = 100;
             t.due_hrs = 1100;
             t.interval_ldg = 500;
             t.last_done_ldg = 1500;
             t.due_ldg = 2000;
         }),
         clock(1000, 2), clock(1990, 1), Date{2026y / 12 / 31}, Driver::Landings,
         "Due at 2,000 landings (last done at 1,500 landings + 500 landings); 10 landings to go "
         "from 1,990 landings today. At 1.00 landings/day over the last 90 days that is about "
         "2026-12-31; its 12-month limit, 2027-06-30, comes later; its 1,100.0 h point, about "
         "2027-02-09, comes later."},
        {"a tie goes to the calendar", task([](auto& t) {
             // Ten hours at 1 a day also end on 2026-12-31. On equal dates the calendar is named
             // as the driver and the hours point is said to come the same day.
             t.interval_yrs = 2;
             t.due_date_est = "2026-12-31";
             t.interval_hrs = 100;
             t.due_hrs = 1010;
         }),
         clock(1000, 1), clock(0, 0), Date{2026y / 12 / 31}, Driver::Calendar,
         "Due on 2026-12-31, its 2-year limit; its 1,010.0 h point, about 2026-12-31, comes the "
         "same day."},
        {"engine time source: its clock and its name", task([](auto& t) {
             // The clocks passed in are already the engine's; the name they carry appears in the
             // text. 50 hours at 5 a day give ten days.
             t.interval_hrs = 50;
             t.due_hrs = 450;
             t.time_source = "eng1";
         }),
         clock(400, 5, RateBasis::Measured, "engine 1"),
         clock(300, 1, RateBasis::Measured, "engine 1"), Date{2026y / 12 / 31}, Driver::Hours,
         "Due at 450.0 h on engine 1 (every 50 h); 50.0 h to go from 400.0 h today. At 5.00 "
         "h/day on engine 1 over the last 90 days that is about 2026-12-31."},
        {"hours past due", task([](auto& t) {
             // A limit already passed on the clock is projected to today, not to a guessed day in
             // the past.
             t.interval_hrs = 100;
             t.due_hrs = 1000;
         }),
         clock(1012.5, 2), clock(0, 0), TODAY, Driver::Hours,
         "Due at 1,000.0 h (every 100 h); the clock stands at 1,012.5 h, 12.5 h past it."},
        {"no utilisation yet: the calendar alone gives the date", task([](auto& t) {
             // A rate with basis None must not be divided by. The hours limit yields no date, but
             // the text still says why, so the reader knows it was not overlooked.
             t.interval_mos = 12;
             t.due_date_est = "2027-06-30";
             t.interval_hrs = 100;
             t.due_hrs = 1100;
         }),
         clock(1000, 0, RateBasis::None), clock(0, 0), Date{2027y / 6 / 30}, Driver::Calendar,
         "Due on 2027-06-30, its 12-month limit. Its 1,100.0 h point gives no date: no "
         "utilisation yet (fewer than two readings a week apart in the last 90 days)."},
        {"unknown clock and no other driver: no date", task([](auto& t) {
             // A usable rate does not help when the current reading is unknown. With no other
             // limit the result has no date, while the due point is still explained.
             t.interval_hrs = 100;
             t.due_hrs = 1100;
             t.time_source = "eng2";
         }),
         clock(std::nullopt, 1, RateBasis::Measured, "engine 2"), clock(0, 0), std::nullopt,
         Driver::Calendar,
         "Due at 1,100.0 h on engine 2 (every 100 h). Its 1,100.0 h point on engine 2 gives no "
         "date: the hours of engine 2 are not recorded."},
        {"due points without an interval are no driver", task([](auto& t) {
             // For an imported task, a due date or due hours without the matching interval is
             // ignored, leaving neither a date nor a text.
             t.due_date_est = "2026-12-25";
             t.due_hrs = 1001;
         }),
         clock(1000, 1), clock(0, 0), std::nullopt, Driver::Calendar, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = project_task(c.task, c.hours, c.cycles, TODAY);
        EXPECT_EQ(p.projected_date, c.date);
        // The driver has no meaning without a date, so rows without one do not check it.
        if (c.date) {
            EXPECT_EQ(p.driver, c.driver);
        }
        EXPECT_EQ(p.explanation, c.explanation);
        // The dates alone come out the same without the texts.
        const auto quick = project_task(c.task, c.hours, c.cycles, TODAY, Explain::No);
        EXPECT_EQ(quick.projected_date, p.projected_date);
        EXPECT_TRUE(quick.explanation.empty());
    }
}

TEST(ProjectInspection, ToleranceWindows) {
    models::Inspection in;
    in.id = 3;
    in.interval_days = 365;
    in.last_completed_date = "2026-01-20";
    in.due_date = "2027-01-20";
    in.tolerance_days = 10;
    // The tolerance gives a separate end date, 2027-01-20 plus 10 days, and does not move the
    // projected date itself.
    auto p = project_inspection(in, clock(1000, 1), clock(0, 0), TODAY);
    EXPECT_EQ(p.projected_date, Date{2027y / 1 / 20});
    EXPECT_EQ(p.tolerance_until, Date{2027y / 1 / 30});
    EXPECT_EQ(p.explanation,
              "Due on 2027-01-20, its 365-day limit (last done on 2026-01-20). Its tolerance "
              "allows 10 days more, to 2027-01-30.");

    models::Inspection hourly;
    hourly.id = 4;
    hourly.interval_hours = 100;
    hourly.last_completed_hours = 950;
    hourly.due_hours = 1050;
    hourly.tolerance_hours = 10;
    // 50 hours at 2.5 a day are 20 days, to 2027-01-10. With the tolerance 60 hours remain, which
    // is 24 days and 2027-01-14.
    p = project_inspection(hourly, clock(1000, 2.5), clock(0, 0), TODAY);
    EXPECT_EQ(p.projected_date, Date{2027y / 1 / 10});
    EXPECT_EQ(p.tolerance_until_hours, 1060.0);
    EXPECT_EQ(p.tolerance_until, Date{2027y / 1 / 14});
    EXPECT_EQ(p.explanation,
              "Due at 1,050.0 h (last done at 950.0 h + 100 h); 50.0 h to go from 1,000.0 h today. "
              "At 2.50 h/day over the last 90 days that is about 2027-01-10. Its tolerance allows "
              "10 h more (1,060.0 h), about 2027-01-14.");

    models::Inspection once;  // one-time: a due date and no interval
    once.id = 5;
    once.due_date = "2026-12-20";
    // Unlike an imported task, an inspection may be due by its date alone. A calendar date in the
    // past is kept as it is, so the days remaining turn negative, whereas passed hours are
    // projected to today.
    p = project_inspection(once, clock(1000, 1), clock(0, 0), TODAY);
    EXPECT_EQ(p.projected_date, Date{2026y / 12 / 20});
    EXPECT_EQ(p.days_remaining, -1);
    EXPECT_EQ(p.explanation, "Due on 2026-12-20, 1 day ago.");
}

TEST(ForecastFormats, ThousandsAndTenths) {
    EXPECT_EQ(format_hours(4400), "4,400.0");
    // The value ends in an exact half, .25, and goes to the even tenth, .2. Hours keep one decimal
    // even when whole; counts have none.
    EXPECT_EQ(format_hours(1234567.25), "1,234,567.2");
    EXPECT_EQ(format_hours(-12.5), "-12.5");
    EXPECT_EQ(format_count(999), "999");
    EXPECT_EQ(format_count(12500), "12,500");
}

}  // namespace
}  // namespace hangrix::rules
