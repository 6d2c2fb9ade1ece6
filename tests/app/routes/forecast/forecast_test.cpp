// Clock history written at each clock change, the forecast answers, a visit made into a package
// and the calendar feed read back by a real iCalendar parser.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/models/airworthiness_records.hpp"
#include "app/models/clock_reading_queries.hpp"
#include "app/models/database.hpp"
#include "app/models/records.hpp"
#include "app/routes/forecast_common.hpp"
#include "app/rules/error.hpp"
#include "tests/support/pdf_probe.hpp"
#include "tests/support/service_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono;
using hangrix::service::json;
using hangrix::service::Session;
using hangrix::testsupport::body_of;
using hangrix::testsupport::error_of;
namespace models = hangrix::models;
namespace ts = hangrix::testsupport;

// Midnight UTC at the start of the day. The parts are not checked: day 31 of a 30-day month gives
// the first of the next month.
sys_days day(int y, unsigned m, unsigned d) {
    return sys_days{year{y} / month{m} / d};
}

// Each test starts on 2026-09-01 with one aircraft at 1000 h and no landings given, made through
// the API. Tests then move the clock forward and send clock values; the forecasts count from the
// day the clock was last set to.
class Forecast : public ::testing::Test {
  protected:
    ts::TestService t;
    Session admin, tech;
    std::int64_t aircraft_id = 0;

    Forecast() {
        // The clock is set before the first request, so that the sessions and the aircraft are
        // made at the test's date and not at the real one.
        at(day(2026, 9, 1));
        admin = t.admin();
        tech = t.technician();
        auto r = t.post("/api/aircraft", {{"tail_number", "N19FC"}, {"total_time", 1000.0}}, tech);
        aircraft_id = body_of(r)["id"].get<std::int64_t>();
    }
    // Noon, well away from the change of date on either side.
    void at(sys_days d) { ts::fix_clock(t, d + 12h); }
    std::string aircraft_path(const std::string& tail) {
        return "/api/aircraft/" + std::to_string(aircraft_id) + tail;
    }
    // Moves the service's clock to `d` and leaves it there, so the last call in a test decides
    // what "today" is for the requests after it.
    void times(sys_days d, double hours, std::int64_t landings) {
        at(d);
        auto r = t.patch(aircraft_path("/times"),
                         {{"total_time", hours}, {"total_landings", landings}}, tech);
        // An ASSERT in a helper leaves only the helper: the failure is recorded and the calling
        // test goes on.
        ASSERT_EQ(r.status, 200) << r.body;
    }
    std::vector<models::ClockReading> readings() {
        auto db = t.database();
        // The start date lies before any date used here, so the whole history of the aircraft is
        // returned.
        auto out = models::clock_readings_since(*db, aircraft_id, "0000-01-01");
        db->commit();
        return out;
    }
    // Stores a task last done one interval before it is due: task(1100, 100) was done at 1000 h
    // and is numbered 05-10-1100. Tasks with the same whole due hours get the same number, so
    // tests tell them apart by the returned id.
    std::int64_t task(double due_hrs, double interval_hrs, models::Text due_date = {}) {
        models::ImportedTask task;
        task.aircraft_id = aircraft_id;
        task.task_no = "05-10-" + std::to_string(static_cast<int>(due_hrs));
        task.description = "Oil change";
        task.interval_hrs = interval_hrs;
        task.last_done_hrs = due_hrs - interval_hrs;
        task.due_hrs = due_hrs;
        // Without a date the task has only its hour limit. With one it also has a 12-month limit,
        // and whichever comes first decides the projection.
        if (due_date) {
            task.interval_mos = 12;
            task.due_date_est = due_date;
        }
        return ts::add_record(t, task);
    }
};

TEST_F(Forecast, EveryClockChangeRecordsOneReading) {
    // The hours given at creation are no reading: they may be copied from an old record.
    EXPECT_EQ(readings().size(), 0u);

    times(day(2026, 9, 10), 1020, 500);
    times(day(2026, 9, 11), 1020, 500);  // nothing changed: no reading
    // The clock moves on before the event is sent, so the event's own date, three days earlier,
    // can be told from the day it was entered.
    at(day(2026, 9, 12));
    // 1015.5 h is below the 1020 h already stored, but the event still leaves a reading. Being
    // dated 2026-09-09 it comes ahead of the one from 2026-09-10.
    auto r = t.post(aircraft_path("/events"),
                    {{"event_type", "Oil change"},
                     {"description", "Done"},
                     {"date_performed", "2026-09-09"},
                     {"airframe_time", 1015.5}},
                    tech);
    ASSERT_EQ(r.status, 201) << r.body;
    const std::int64_t task_id = task(1100, 100);
    // Both figures are above the stored 1020 h and 500 landings, so this one sign-off gives one
    // reading that carries both clocks.
    r = t.post("/api/tasks/" + std::to_string(task_id) + "/signoff",
               {{"sign_off_date", "2026-09-12"}, {"sign_off_hrs", 1031.0}, {"sign_off_ldg", 510}},
               tech);
    ASSERT_EQ(r.status, 200) << r.body;
    // Only an engine clock changes here, so the reading must leave hours and landings empty and
    // not repeat the 1031 and 510.
    r = t.put(aircraft_path(""), {{"eng1_total_time", 300.0}}, tech);
    ASSERT_EQ(r.status, 200) << r.body;

    const auto all = readings();
    // An ASSERT because the loop runs to all.size() and indexes `expected`: a fifth reading would
    // be compared with memory past the array.
    ASSERT_EQ(all.size(), 4u);
    struct Expect {
        const char* date;
        const char* source;
        // An empty value means that the reading did not carry that clock, which is different from
        // a clock at 0.
        std::optional<double> hours, landings;
    };
    // Oldest first: the event's reading is dated by the event.
    const Expect expected[] = {{"2026-09-09", "event", 1015.5, std::nullopt},
                               {"2026-09-10", "times", 1020, 500},
                               {"2026-09-12", "signoff", 1031, 510},
                               {"2026-09-12", "edit", std::nullopt, std::nullopt}};
    // Two readings share the date 2026-09-12; they are expected in the order they were made, the
    // sign-off before the edit.
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].reading_date, expected[i].date);
        EXPECT_EQ(all[i].source, expected[i].source);
        // The clocks are told apart by position: 0 is the airframe's hours, 1 its landings and 2
        // the hours of engine 1.
        EXPECT_EQ(all[i].values[0], expected[i].hours);
        EXPECT_EQ(all[i].values[1], expected[i].landings);
    }
    EXPECT_EQ(all[3].values[2], 300.0);  // only the engine clock that changed
}

TEST_F(Forecast, UpgradeStartsTheHistoryFromEventsAndSignoffs) {
    {
        auto db = t.database();
        // Puts the database back to a state without any history, so the migration further down has
        // to build it from the logged records.
        db->exec("DROP TABLE clock_reading");
        models::MaintenanceEvent e;
        e.aircraft_id = aircraft_id;
        e.event_type = "Check";
        e.description = "Logged before the history";
        e.date_performed = "2026-05-01";
        e.airframe_time = 900;
        db->insert(e);
        // Same date and hours as the sign-off below. The two describe one moment and must give one
        // reading.
        models::MaintenanceEvent same = e;  // the event a sign-off logs repeats its hours
        same.date_performed = "2026-06-01";
        same.airframe_time = 950;
        db->insert(same);
        models::TaskSignoff s;
        s.task_id = 1;
        s.aircraft_id = aircraft_id;
        s.sign_off_date = "2026-06-01";
        s.sign_off_hrs = 950;
        // The event has no landings, so this figure shows which of the two records the kept
        // reading came from.
        s.sign_off_ldg = 300;
        db->insert(s);
        db->commit();
    }
    {
        models::Database db(t.config().database, std::nullopt);
        // Called directly on a connection of its own, as no service start takes place between
        // dropping the table and reading the history.
        models::_migrate_clock_history(db);
    }
    const auto all = readings();
    // Three records give two readings: the event of 2026-05-01, and the sign-off of 2026-06-01 in
    // place of the event that repeats its hours.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].source, "event");
    EXPECT_EQ(all[0].values[0], 900.0);
    EXPECT_EQ(all[1].source, "signoff");
    EXPECT_EQ(all[1].values[1], 300.0);
}

TEST_F(Forecast, ProjectsFromTheHistoryAndExplains) {
    // 2 h a day over a month of readings.
    times(day(2026, 11, 21), 1020, 400);
    // Each step adds 20 h in ten days: from 1020 h to 1080 h is 60 h in 30 days, the 2.0 h a day
    // expected below. The last step also makes 2026-12-21 "today".
    times(day(2026, 12, 1), 1040, 410);
    times(day(2026, 12, 11), 1060, 420);
    times(day(2026, 12, 21), 1080, 430);
    const auto soon = task(1100, 100, "2027-12-31");   // 20 h: 10 days
    // By hours it would come due after (1300 - 1080) / 2 = 110 days, in April 2027, so its date of
    // 2027-01-15 decides.
    const auto later = task(1300, 100, "2027-01-15");  // calendar first
    task(2000, 100);                                   // 460 days: outside 90
    // Built by hand, since the helper would fill in when it was last done. Its limit of 1070 h
    // lies 10 h behind the present 1080 h.
    models::ImportedTask overdue;
    overdue.aircraft_id = aircraft_id;
    overdue.task_no = "OVR";
    overdue.description = "Late";
    overdue.interval_hrs = 50;
    overdue.due_hrs = 1070;
    ts::add_record(t, overdue);

    auto r = t.get(aircraft_path("/forecast"), tech);
    ASSERT_EQ(r.status, 200) << r.body;
    const json f = body_of(r);
    EXPECT_EQ(f["days"], 90);
    EXPECT_EQ(f["utilisation"]["hours_per_day"], 2.0);
    // The task due at 2000 h is left out: 920 h at 2 h a day is 460 days. The others come with the
    // overdue one first and then by projected date.
    ASSERT_EQ(f["items"].size(), 3u);
    EXPECT_EQ(f["items"][0]["title"], "OVR");
    EXPECT_EQ(f["items"][0]["status"], "overdue");
    EXPECT_EQ(f["items"][1]["id"], soon);
    // 20 h to go at 2 h a day is 10 days from 2026-12-21, well ahead of the task's own calendar
    // limit at the end of 2027.
    EXPECT_EQ(f["items"][1]["projected_date"], "2026-12-31");
    EXPECT_EQ(f["items"][1]["driver"], "hours");
    EXPECT_EQ(f["items"][1]["days_remaining"], 10);
    EXPECT_EQ(f["items"][1]["explanation"],
              "Due at 1,100.0 h (last done at 1,000.0 h + 100 h); 20.0 h to go from 1,080.0 h "
              "today. At 2.00 h/day over the last 90 days that is about 2026-12-31; its 12-month "
              "limit, 2027-12-31, comes later.");
    EXPECT_EQ(f["items"][2]["id"], later);
    EXPECT_EQ(f["items"][2]["driver"], "calendar");
    // One item alone, as the task list's popover asks for it.
    const json one = body_of(t.get("/api/tasks/" + std::to_string(soon) + "/forecast", tech));
    // The single answer must use the very sentence of the listing, so a user never sees two
    // accounts of one task.
    EXPECT_EQ(one["explanation"], f["items"][1]["explanation"]);
    EXPECT_EQ(t.get("/api/tasks/9999/forecast", tech).status, 404);

    // The fleet answer names the tail; a longer window takes the far item in.
    const json fleet = body_of(t.get("/api/fleet/forecast?days=3650", tech));
    EXPECT_EQ(fleet["items"].size(), 4u);
    EXPECT_EQ(fleet["total"], 4);
    EXPECT_EQ(fleet["items"][1]["tail_number"], "N19FC");
    // The counts are keyed by the aircraft's id written as text, because JSON object keys are
    // strings.
    EXPECT_EQ(fleet["counts"][std::to_string(aircraft_id)]["overdue"], 1);
    // A page of the same order, and the weeks the dashboard draws.
    const json page = body_of(t.get("/api/fleet/forecast?days=3650&limit=2&offset=1", tech));
    // With an offset of 1 the page starts at the second item of the full list, while `total` still
    // counts all four and not the two on the page.
    ASSERT_EQ(page["items"].size(), 2u);
    EXPECT_EQ(page["items"][0]["id"], fleet["items"][1]["id"]);
    EXPECT_EQ(page["total"], 4);
    EXPECT_EQ(f["weekly"][1]["hours"], 1);  // the 10-day item, in the second week
    EXPECT_EQ(t.get("/api/fleet/forecast?limit=0", tech).status, 400);
    const json beyond =
        body_of(t.get("/api/fleet/forecast?days=3650&offset=9223372036854775807", tech));
    // An offset at the top of the 64-bit range gives an empty page and the true total. Adding a
    // limit to it would overflow, so this covers the arithmetic of the page's end too.
    EXPECT_TRUE(beyond["items"].empty());
    EXPECT_EQ(beyond["total"], 4);

    // A planned utilisation overrides the measured one; only an administrator sets it.
    EXPECT_EQ(t.put(aircraft_path("/utilisation"), {{"hours_per_day", 1.0}}, tech).status, 403);
    r = t.put(aircraft_path("/utilisation"), {{"hours_per_day", 1.0}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    const json planned = body_of(t.get(aircraft_path("/forecast"), tech));
    // At the planned 1 h a day the same 20 h last 20 days, to 2027-01-10. That is still ahead of
    // the item due on 2027-01-15, so the index stays 1.
    EXPECT_EQ(planned["items"][1]["projected_date"], "2027-01-10");
    EXPECT_NE(planned["items"][1]["explanation"].get<std::string>().find("At the planned 1.00"),
              std::string::npos);
    EXPECT_EQ(t.put(aircraft_path("/utilisation"), {{"hours_per_day", -1}}, admin).status, 400);
}

// The fleet's tasks read over several connections and the request's own in ranges of aircraft:
// the listing must be the one a single reader gives, to the page, the counts and the weeks.
TEST_F(Forecast, AFleetReadInRangesListsAsOneReaderDoes) {
    namespace fc = hangrix::routes::forecast;
    // Passed to the calls below by hand, because they go to the forecast functions directly and
    // not through the service and its clock.
    const auto today = hangrix::rules::Date{day(2026, 9, 1)};
    {
        auto db = t.database();
        // Upper and lower case, an empty source and one that names no clock are mixed on purpose.
        // (a + k) % 6 shifts the start from one aircraft to the next, and 40 tasks take each
        // aircraft through all six.
        const char* sources[] = {"airframe", "ENG1", "apu", "eng2", "", "wing"};
        // 23 aircraft with 40 tasks each make 920 tasks, beside the fixture's own aircraft, which
        // has none.
        for (int a = 0; a < 23; ++a) {
            models::Aircraft ac;
            ac.tail_number = "N" + std::to_string(100 + a);
            ac.total_time = 1000.0 + a * 37;
            ac.total_landings = 500 + a * 11;
            ac.eng1_total_time = 900.0 + a;
            ac.eng1_cycles = 400 + a;
            // Every third aircraft, starting with the first, has no APU time, so its APU tasks
            // have no clock to be measured against.
            ac.apu_total_time = a % 3 ? std::optional<double>(300.0 + a) : std::nullopt;
            db->insert(ac);
            // Readings every ten days (none for every fifth aircraft: no utilisation).
            for (int w = 0; w < 9 && a % 5 != 4; ++w) {
                models::ClockReading r;
                r.aircraft_id = *ac.id;
                r.reading_date =
                    hangrix::rules::format_date(hangrix::rules::add_days(today, -10 * (8 - w)));
                // The readings run from 80 days ago (w = 0) to today (w = 8), where the subtracted
                // part is 0 and the reading equals the aircraft's clock. The airframe gains 1 to 4
                // h per ten days, depending on the aircraft.
                r.values[0] = *ac.total_time - (8 - w) * (1.0 + a % 4);
                r.values[1] = static_cast<double>(*ac.total_landings - (8 - w) * 2);
                r.values[2] = *ac.eng1_total_time - (8 - w) * 1.5;
                r.values[3] = static_cast<double>(*ac.eng1_cycles - (8 - w));
                r.source = "times";
                models::insert_clock_reading(*db, r);
            }
            for (int k = 0; k < 40; ++k) {
                models::ImportedTask task;
                task.aircraft_id = ac.id;
                task.task_no = "T" + std::to_string(k);
                task.description = "Task " + std::to_string(k);
                task.time_source = sources[(a + k) % 6];
                task.is_part = k % 7 == 0;
                // The two tests on k % 3 give each task at least one limit: remainder 0 has hours
                // and a date, 1 only the date, 2 only the hours. Landings are added on top for
                // every fourth task.
                if (k % 3 != 1) {
                    task.interval_hrs = 100.0 * (1 + k % 4);
                    // From 20 h behind the aircraft's clock to at most 99 h ahead, so overdue and
                    // coming tasks both occur. k = 0 gives 0 - 20, overdue by 20 h.
                    task.due_hrs = *ac.total_time + (k * 13 % 120) - 20;
                    task.last_done_hrs = *task.due_hrs - *task.interval_hrs;
                    // Derived from the due value, so the stored remainder agrees with the clock.
                    task.remaining_hrs = *task.due_hrs - *ac.total_time;
                }
                if (k % 3 != 2) {
                    task.interval_mos = 6 + k % 18;
                    // From 40 days before today to at most 459 days after it, so the shorter
                    // windows below cut through the data.
                    task.due_date_est = hangrix::rules::format_date(
                        hangrix::rules::add_days(today, (k * 29 + a * 7) % 500 - 40));
                }
                if (k % 4 == 0) {
                    task.interval_ldg = 200;
                    task.due_ldg = *ac.total_landings + (k * 7 % 300) - 10;
                    task.remaining_ldg = *task.due_ldg - *ac.total_landings;
                }
                db->insert(task);
            }
        }
        // Must come before the listings: they read through connections of their own, which see
        // only committed rows.
        db->commit();
    }
    // Runs the same listing with either way of reading: an empty `split_over` means a single
    // reader, the database file lets the fleet be split into ranges. Items, counts, weeks and
    // total go into one json value so that a single comparison covers them all, order included.
    auto listing = [&](const std::filesystem::path& split_over, std::int64_t days,
                       std::int64_t offset, std::int64_t limit) {
        models::Database db(t.config().database, models::Access::Read);
        const auto fleet = fc::load_fleet(db, std::nullopt, today);
        const auto l = fc::forecast_listing(db, fleet.clocks, std::nullopt, today, days, offset,
                                            limit, split_over);
        json out = {{"total", l.total}};
        for (const auto& item : l.items)
            out["items"].push_back(
                {item.kind, item.id, item.aircraft_id, static_cast<int>(item.status),
                 item.projection.projected_date
                     ? hangrix::rules::format_date(*item.projection.projected_date)
                     : "",
                 item.projection.explanation});
        for (const auto& [id, n] : l.counts)
            out["counts"][std::to_string(id)] = n;
        for (const auto& w : l.weekly)
            out["weekly"].push_back(w);
        db.commit();
        return out;
    };
    const std::filesystem::path file = t.config().database;
    // The tuples are window, offset and limit: a year in one page, a page from the middle of 90
    // days, the shortest window, and a page far into the longest one. A mistake in merging the
    // ranges would shift the later pages.
    for (auto [days, offset, limit] : {std::tuple{365, 0, 100000}, std::tuple{90, 37, 50},
                                       std::tuple{1, 0, 10}, std::tuple{3650, 400, 500}}) {
        const json one = listing({}, days, offset, limit);
        // Without this, two empty listings would count as equal and the comparison would prove
        // nothing.
        EXPECT_GT(one["total"].get<std::int64_t>(), 0) << days;
        EXPECT_EQ(listing(file, days, offset, limit), one) << days << " " << offset;
    }

    // A stored date that is no date fails the listing, read either way.
    models::ImportedTask bad;
    bad.aircraft_id = 12;
    bad.task_no = "BAD";
    bad.description = "Bad date";
    bad.interval_mos = 12;
    // Day first and with slashes, unlike the year-month-day form of the other dates here.
    bad.due_date_est = "31/12/2026";
    ts::add_record(t, bad);
    EXPECT_THROW(listing({}, 365, 0, 10), hangrix::rules::RuleError);
    // The bad row lies in just one of the ranges, yet its error must reach the caller with the
    // same type. A listing that quietly lacks a range would be worse than none.
    EXPECT_THROW(listing(file, 365, 0, 10), hangrix::rules::RuleError);
}

TEST_F(Forecast, InstalledComponentsComeDueByTheirLimits) {
    times(day(2026, 12, 1), 1040, 410);
    // 40 h in 20 days, so this test and the later ones with the same two calls work with 2 h a day
    // from 1080 h on 2026-12-21.
    times(day(2026, 12, 21), 1080, 430);
    models::Component c;
    c.part_number = "LLP-7";
    c.serial_number = "S100";
    c.description = "Starter disc";
    c.category = "llp";
    c.aircraft_id = aircraft_id;
    c.time_source = "airframe";
    c.tsn_base = 900;  // installed at 1,000 h with 900 h since new
    c.base_hrs = 1000;
    // 100 h of life were left when it was installed at 1000 h, which puts the limit at 1100 h on
    // the airframe's clock, the figure in the explanation.
    c.life_hrs = 1000;
    const auto id = ts::add_record(t, c);
    const json f = body_of(t.get(aircraft_path("/forecast"), tech));
    ASSERT_EQ(f["items"].size(), 1u) << f.dump();
    const json& item = f["items"][0];
    EXPECT_EQ(item["kind"], "component");
    EXPECT_EQ(item["title"], "LLP-7 S/N S100");
    // 1,000 h of life less 980 h run: 20 h at 2 h a day.
    EXPECT_EQ(item["projected_date"], "2026-12-31");
    EXPECT_EQ(item["explanation"],
              "Due at 1,100.0 h, its life limit; 20.0 h to go from 1,080.0 h today. At 2.00 h/day "
              "over the last 90 days that is about 2026-12-31.");

    // An AD record of its own comes due by its date; one linked to a task comes with the task.
    models::ComplianceRecord ad;
    ad.aircraft_id = aircraft_id;
    ad.kind = "ad";
    ad.number = "2024-01-05";
    ad.subject = "Fuel pump";
    ad.status = "open";
    ad.due_date = "2027-01-10";
    const auto ad_id = ts::add_record(t, ad);
    // The same record goes in again with a task id, which makes it the linked kind. No task 77 is
    // stored here, so the linked record shows up nowhere and the listing stays at two items.
    ad.task_id = 77;
    ad.number = "2024-02-01";
    ts::add_record(t, ad);
    const json both = body_of(t.get(aircraft_path("/forecast"), tech));
    // The component is projected for 2026-12-31 and the AD is due on 2027-01-10, hence their
    // order.
    ASSERT_EQ(both["items"].size(), 2u) << both.dump();
    EXPECT_EQ(both["items"][1]["kind"], "compliance");
    EXPECT_EQ(both["items"][1]["explanation"], "Due on 2027-01-10, its AD 2024-01-05 limit.");

    // Into a visit package, each as a card of its own.
    auto r = t.post(
        aircraft_path("/visit-package"),
        {{"items", {{{"kind", "component"}, {"id", id}}, {{"kind", "compliance"}, {"id", ad_id}}}}},
        tech);
    // The request gave no visit date: a list of chosen items is enough to make a package.
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(body_of(r)["child_count"], 2);
}

TEST_F(Forecast, DueListByProjectedDateCarriesTheExplanations) {
    times(day(2026, 12, 1), 1040, 410);
    times(day(2026, 12, 21), 1080, 430);
    task(1100, 100);
    // The task is 10 days away, inside the window of 30.
    auto r = t.get(aircraft_path("/report/projected-due-list?days=30"), tech);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.content_type, "application/pdf");
    // The strings are looked up in the text taken out of the PDF, since the raw bytes of a PDF
    // need not contain them in readable form.
    const ts::PdfProbe pdf(r.body);
    const std::string text = pdf.all_text();
    EXPECT_NE(text.find("DUE LIST BY PROJECTED DATE"), std::string::npos) << text;
    EXPECT_NE(text.find("2026-12-31"), std::string::npos) << text;
    // Only the start of the explanation is searched for; the rest of the sentence is compared in
    // the JSON tests.
    EXPECT_NE(text.find("Due at 1,100.0 h (last done at 1,000.0 h + 100 h)"), std::string::npos)
        << text;
    EXPECT_TRUE(ts::qpdf_check(r.body));
}

TEST_F(Forecast, DaysOutsideOneToTenYearsAreRefused) {
    // 0 and 3651 are the nearest values outside the range of 1 to 3650. The others are a text that
    // is no number and a negative one.
    for (const char* q : {"?days=0", "?days=3651", "?days=x", "?days=-5"}) {
        SCOPED_TRACE(q);
        auto r = t.get(aircraft_path("/forecast") + q, tech);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(t.get(std::string("/api/fleet/forecast") + q, tech).status, 400);
    }
    // The upper end itself is accepted, so the bound is not off by one.
    EXPECT_EQ(t.get(aircraft_path("/forecast?days=3650"), tech).status, 200);
    EXPECT_EQ(t.get("/api/aircraft/999/forecast", tech).status, 404);
    // No session is passed here, so this is refused as not signed in, before any question of the
    // window.
    EXPECT_EQ(t.call("GET", "/api/fleet/forecast").status, 401);
}

TEST_F(Forecast, AVisitBecomesAPackage) {
    times(day(2026, 12, 1), 1040, 410);
    times(day(2026, 12, 21), 1080, 430);
    const auto by_hours = task(1100, 100);  // 10 days
    // 70 h to go at 2 h a day is 35 days, 2027-01-25: after the visit on 2027-01-10 but inside the
    // 30 days that follow it.
    const auto after = task(1150, 100);     // 35 days: only with a 30-day look-ahead
    // Due in 160 days, beyond the visit even with the look-ahead, so it must stay out of both
    // plans.
    task(1400, 100);
    models::Inspection annual;
    annual.aircraft_id = aircraft_id;
    annual.inspection_type = "Annual";
    annual.interval_days = 365;
    annual.due_date = "2027-01-05";
    const auto annual_id = ts::add_record(t, annual);

    auto r = t.post(aircraft_path("/visit-plan"), {{"visit_date", "2027-01-10"}}, tech);
    ASSERT_EQ(r.status, 200) << r.body;
    // The hour task of 2026-12-31 and the annual of 2027-01-05 both come due before the visit.
    EXPECT_EQ(body_of(r)["items"].size(), 2u);
    r = t.post(aircraft_path("/visit-plan"), {{"visit_date", "2027-01-10"}, {"after_days", 30}},
               tech);
    json plan = body_of(r);
    ASSERT_EQ(plan["items"].size(), 3u);
    EXPECT_EQ(plan["items"][2]["id"], after);
    // By a clock value instead of a date.
    plan = body_of(t.post(aircraft_path("/visit-plan"), {{"visit_hours", 1100}}, tech));
    // 1100 h is 20 h ahead, which the measured rate turns into 10 days.
    EXPECT_EQ(plan["visit_date"], "2026-12-31");
    // With neither a date nor hours there is nothing to plan for, and no default is assumed.
    EXPECT_EQ(t.post(aircraft_path("/visit-plan"), json::object(), tech).status, 400);

    // The user leaves one out.
    r = t.post(
        aircraft_path("/visit-package"),
        {{"visit_date", "2027-01-10"},
         {"items",
          {{{"kind", "task"}, {"id", by_hours}}, {{"kind", "inspection"}, {"id", annual_id}}}}},
        tech);
    ASSERT_EQ(r.status, 201) << r.body;
    const json made = body_of(r);
    EXPECT_EQ(made["task_no"], "VISIT 2027-01-10");
    EXPECT_EQ(made["child_count"], 2);
    const json children = body_of(
        t.get("/api/tasks/" + std::to_string(made["package_id"].get<int>()) + "/children", tech));
    ASSERT_EQ(children["children"].size(), 2u) << children.dump();
    // The task keeps its id: it is placed in the package itself and not copied. The inspection has
    // no task of its own, so it is represented by a card named after its type.
    EXPECT_EQ(children["children"][0]["id"], by_hours);
    EXPECT_EQ(children["children"][1]["task_no"], "Annual");
    const json packages = body_of(t.get(aircraft_path("/packages"), tech));
    EXPECT_EQ(packages["count"], 1);

    // Another aircraft's item, or none at all: refused with nothing stored.
    const auto before = ts::all_records<models::ImportedTask>(t).size();
    EXPECT_EQ(t.post(aircraft_path("/visit-package"),
                     {{"items", {{{"kind", "task"}, {"id", 9999}}}}}, tech)
                  .status,
              400);
    EXPECT_EQ(t.post(aircraft_path("/visit-package"), {{"items", json::array()}}, tech).status,
              400);
    EXPECT_EQ(ts::all_records<models::ImportedTask>(t).size(), before);
}

// Returns what the command prints, or an empty string if it cannot be started. The exit status is
// dropped, so a failing command shows only through its output. The text goes to the shell as it
// is, and quoting is up to the caller.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST_F(Forecast, CalendarFeedParsesAndItsTokenCanBeRevoked) {
    times(day(2026, 12, 1), 1040, 410);
    times(day(2026, 12, 21), 1080, 430);
    task(1100, 100);
    models::ImportedTask odd;  // text the format must escape
    odd.aircraft_id = aircraft_id;
    odd.task_no = "32-00";
    // Semicolon, comma and backslash have a meaning of their own in iCalendar text, and the
    // two-byte letter must not be torn apart where a long line is folded.
    odd.description =
        "Gear; swing, check \\ retract \u00e9 and a long description that "
        "needs folding across more than one line of seventy-five octets";
    odd.interval_mos = 6;
    odd.due_date_est = "2027-01-31";
    ts::add_record(t, odd);

    EXPECT_EQ(body_of(t.get("/api/account/calendar-feed", tech))["exists"], false);
    auto r = t.post("/api/account/calendar-feed", json::object(), tech);
    ASSERT_EQ(r.status, 201) << r.body;
    const json made = body_of(r);
    const std::string token = made["token"];
    // Also the length of the made-up token further down, so that one is not refused merely for its
    // size.
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(made["paths"]["fleet"], "/api/feed/" + token + "/fleet.ics");
    EXPECT_EQ(body_of(t.get("/api/account/calendar-feed", tech))["exists"], true);
    {
        auto db = t.database();
        // Searches for the token as the user got it; a match would mean that it was stored in
        // plain form.
        EXPECT_EQ(db->count("SELECT COUNT(*) FROM calendar_feed_token WHERE token_hash = ?",
                            {models::Value{token}}),
                  0);  // only a hash is kept
        db->commit();
    }

    // No session: the token alone opens the feed, and nothing else.
    auto feed =
        t.call("GET", "/api/feed/" + token + "/aircraft/" + std::to_string(aircraft_id) + ".ics");
    ASSERT_EQ(feed.status, 200) << feed.body;
    EXPECT_EQ(feed.content_type, "text/calendar; charset=utf-8");
    // The token counts only in the feed's own path. Sent as a parameter to another endpoint it
    // does not replace a session.
    EXPECT_EQ(t.call("GET", "/api/fleet/forecast?token=" + token).status, 401);

    const ts::TempDir dir;
    const auto file = dir.path() / "feed.ics";
    // The unnamed stream closes at the end of this statement, so the whole file is written before
    // Python opens it.
    std::ofstream(file, std::ios::binary) << feed.body;
    // Prints one line per event: date, summary, categories and the first line of the description.
    // 2>&1 adds Python's error output, so a missing icalendar module or a parse error appears in
    // the message of the failed checks.
    const std::string parsed = run(
        "/usr/bin/python3 -c \"import sys, icalendar\n"
        "cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())\n"
        "for e in cal.walk('VEVENT'):\n"
        "    print(e.get('DTSTART').dt.isoformat(), '|', e.get('SUMMARY'), '|', "
        "e.get('CATEGORIES').to_ical().decode(), '|', str(e.get('DESCRIPTION')).splitlines()[0])\n"
        "\" " +
        file.string() + " 2>&1");
    // The event lies on the projected date, 20 h at 2 h a day from 2026-12-21, and its category
    // names the limit that decided it.
    EXPECT_NE(parsed.find("2026-12-31 | N19FC: 05-10-1100 Oil change (hours) | hours | Due at "
                          "1,100.0 h"),
              std::string::npos)
        << parsed;
    // The parser has undone escapes and folding, so the text must match the stored description
    // again, with its single backslash.
    EXPECT_NE(parsed.find("2027-01-31 | N19FC: 32-00 Gear; swing, check \\ retract \u00e9 and a "
                          "long description"),
              std::string::npos)
        << parsed;
    const json fleet_feed = t.call("GET", "/api/feed/" + token + "/fleet.ics").status;
    EXPECT_EQ(fleet_feed, 200);

    r = t.del("/api/account/calendar-feed", tech);
    ASSERT_EQ(r.status, 200);
    // The address that worked a moment ago answers as one that never existed, just like the
    // made-up token in the next line.
    EXPECT_EQ(t.call("GET", "/api/feed/" + token + "/fleet.ics").status, 404);
    EXPECT_EQ(t.call("GET", "/api/feed/" + std::string(64, 'a') + "/fleet.ics").status, 404);

    // The feed of a deleted account closes with it.
    const Session director = t.make_user("director", "technician");
    const std::string theirs =
        body_of(t.post("/api/account/calendar-feed", json::object(), director))["token"];
    // Shows that the feed is open beforehand, so the 404 below is due to the deletion of the
    // account.
    EXPECT_EQ(t.call("GET", "/api/feed/" + theirs + "/fleet.ics").status, 200);
    ASSERT_EQ(t.del("/api/users/" + std::to_string(*director.user_id), admin).status, 200);
    EXPECT_EQ(t.call("GET", "/api/feed/" + theirs + "/fleet.ics").status, 404);
}

}  // namespace
