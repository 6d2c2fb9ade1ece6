// Dashboard counters, the fleet task list's classification and the global search.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/routes/tasks_common.hpp"
#include "app/service/http.hpp"
#include "tests/app/routes/tasks/fixture.hpp"

using namespace hangrix;
using namespace hangrix::tasks_test;

// Walks the counters from an empty store to seven events. The engine check is due at 1000 h with
// engine 1 at 990, so 10 h are left, while the airframe's 100 h would leave 900 and hide it.
// Together with the orphan, five days from its date, that makes two due soon and one overdue.
TEST(Dashboard, CountsInspectionsAgainstTheirOwnClocks) {
    TestService t;
    fix_clock(t);
    auto s = t.technician();
    json empty = body_of(t.get("/api/dashboard", s));
    // With nothing stored, each counter is a plain 0 and the event list an empty array, so a
    // client never has to handle a missing key or null.
    EXPECT_EQ(empty, (json{{"total_aircraft", 0},
                           {"total_events", 0},
                           {"overdue_inspections", 0},
                           {"due_soon_inspections", 0},
                           {"recent_events", json::array()}}));

    models::Aircraft a;
    a.tail_number = "N1";
    a.total_time = 100;
    a.eng1_total_time = 990;
    const auto ac = add_record(t, a);
    models::Inspection eng;  // due soon by engine 1's hours, current by the airframe's
    eng.aircraft_id = ac;
    eng.inspection_type = "Engine borescope";
    eng.time_source = "eng1";
    eng.interval_hours = 500;
    eng.due_hours = 1000;
    eng.status = "current";
    add_record(t, eng);
    models::Inspection late;  // overdue by date; the stored status says otherwise
    late.aircraft_id = ac;
    late.inspection_type = "Annual";
    late.interval_days = 365;
    late.due_date = "2024-06-01";
    late.status = "current";
    add_record(t, late);
    models::Inspection orphan;  // its aircraft is gone: only the calendar counts
    orphan.aircraft_id = 999;
    orphan.inspection_type = "Pitot";
    orphan.due_date = "2024-06-20";
    add_record(t, orphan);

    // Creation times rise with i, so Event 3 is the newest. It hangs on aircraft 999, which has no
    // record, to show that such an event is still counted and listed.
    for (int i = 1; i <= 3; ++i) {
        models::MaintenanceEvent e;
        e.aircraft_id = i == 3 ? 999 : ac;
        e.event_type = "Event " + std::to_string(i);
        e.description = "d";
        e.date_performed = "2024-06-0" + std::to_string(i);
        e.created_at = "2024-06-0" + std::to_string(i) + " 10:00:00.000000";
        add_record(t, e);
    }
    json d = body_of(t.get("/api/dashboard", s));
    EXPECT_EQ(d["total_aircraft"], 1);
    EXPECT_EQ(d["total_events"], 3);
    EXPECT_EQ(d["overdue_inspections"], 1);
    EXPECT_EQ(d["due_soon_inspections"], 2);
    ASSERT_EQ(d["recent_events"].size(), 3u);
    // Newest first. The id is 3 because these are the first events stored, and the tail number
    // falls back to "?" when the aircraft can't be found.
    EXPECT_EQ(d["recent_events"][0], (json{{"id", 3},
                                           {"aircraft_id", 999},
                                           {"tail_number", "?"},
                                           {"event_type", "Event 3"},
                                           {"date_performed", "2024-06-03"}}));
    EXPECT_EQ(d["recent_events"][2]["tail_number"], "N1");

    // The four new events share one performed date, so that date alone cannot put Event 7 first.
    // Their creation times run from 2024-06-14 to 2024-06-17.
    for (int i = 4; i <= 7; ++i) {
        models::MaintenanceEvent e;
        e.aircraft_id = ac;
        e.event_type = "Event " + std::to_string(i);
        e.description = "d";
        e.date_performed = "2024-06-10";
        e.created_at = "2024-06-1" + std::to_string(i) + " 10:00:00.000000";
        add_record(t, e);
    }
    // Seven events are stored but the list stops at five: 7, 6, 5, 4 and then 3 from the first
    // batch.
    d = body_of(t.get("/api/dashboard", s));
    ASSERT_EQ(d["recent_events"].size(), 5u);
    EXPECT_EQ(d["recent_events"][0]["event_type"], "Event 7");
    EXPECT_EQ(d["recent_events"][4]["event_type"], "Event 3");
    // The same request without a session is refused.
    EXPECT_EQ(t.call("GET", "/api/dashboard").status, 401);
}

namespace {

// One task per classification case, numbered by the case; today is 2024-06-15.
struct FleetFixture {
    TestService t;
    // Must stay below t: members are initialised in declaration order, and the session is made
    // through the service.
    service::Session s = t.technician();
    std::int64_t ac = 0, zero_ac = 0;

    // The number at the start of each task_no fixes its place in the answer, because the tasks
    // have no section and are then ordered by number. Tests index rows by it, so a new case
    // belongs at the end or those indexes move.
    FleetFixture() {
        fix_clock(t);
        models::Aircraft a;
        a.tail_number = "N1";
        a.total_time = 1000;
        a.total_landings = 2000;
        // Far below the airframe's 1000 h, so a task measured against the wrong clock gets a
        // visibly different status.
        a.eng1_total_time = 300;
        ac = add_record(t, a);
        models::Aircraft z;
        z.tail_number = "N0";
        z.total_time = 0;
        zero_ac = add_record(t, z);

        // Only builds the task on the main aircraft; nothing is stored until add_record, which is
        // why fields are set in between.
        auto x = [&](const char* no) { return task(ac, no); };
        // A past date with no interval is reported as due soon and not as overdue; compare the
        // next case, which differs by having an interval.
        auto past_no_interval = x("01 past date, no interval");
        past_no_interval.due_date_est = "2024-01-01";
        add_record(t, past_no_interval);
        auto past_monthly = x("02 past date, monthly");
        past_monthly.due_date_est = "2024-06-14";
        past_monthly.interval_mos = 12;
        add_record(t, past_monthly);
        // Exactly 30 days after 2024-06-15, the last day inside the default window. The next case
        // lies one day further and is already current.
        auto day30 = x("03 in 30 days");
        day30.due_date_est = "2024-07-15";
        day30.interval_mos = 12;
        add_record(t, day30);
        auto day31 = x("04 in 31 days");
        day31.due_date_est = "2024-07-16";
        day31.interval_mos = 12;
        add_record(t, day31);
        // Zero hours remaining is outside the hour window: the row is expected to be current, so
        // the lower bound is exclusive while the upper bound of 50 is inclusive.
        auto rem0 = x("05 remaining 0 h");
        rem0.remaining_hrs = 0;
        add_record(t, rem0);
        auto rem50 = x("06 remaining 50 h");
        rem50.remaining_hrs = 50;
        add_record(t, rem50);
        auto rem51 = x("07 remaining 50.1 h");
        rem51.remaining_hrs = 50.1;
        add_record(t, rem51);
        // The airframe stands at 1000 h and the task was due at 999, so it is overdue by one hour.
        auto hours_over = x("08 due hours below clock");
        hours_over.interval_hrs = 100;
        hours_over.due_hrs = 999;
        add_record(t, hours_over);
        auto ldg = x("09 remaining 50 ldg");
        ldg.remaining_ldg = 50;
        add_record(t, ldg);
        auto eng = x("10 engine task");  // against engine 1's 300 h: not overdue
        eng.time_source = "eng1";
        eng.interval_hrs = 100;
        eng.due_hrs = 320;
        eng.remaining_hrs = 20;
        add_record(t, eng);
        // Ten hours remaining would fall inside the window of 50, yet the row is expected to be
        // current: remaining hours do not count while the aircraft's own clock reads 0.
        auto zero = task(zero_ac, "11 aircraft at 0 h");
        zero.remaining_hrs = 10;
        add_record(t, zero);
        // With no aircraft there is no clock to give the remaining hours a meaning, so the date
        // five days ahead is what makes this one due soon.
        auto orphan = task(999, "12 aircraft gone");
        orphan.remaining_hrs = 10;
        orphan.due_date_est = "2024-06-20";
        add_record(t, orphan);
        // Its date would make it due soon, but parts are left out of the fleet list. That is why
        // thirteen records give twelve rows.
        auto part = x("13 a part");
        part.is_part = true;
        part.due_date_est = "2024-06-20";
        add_record(t, part);
    }

    // Fetches the list and returns status by task number. The map sorts its keys and would merge
    // equal numbers, so it says nothing about row order and relies on each task_no being unique.
    std::map<std::string, std::string> statuses(const std::string& query) {
        auto r = t.get("/api/fleet/tasks" + query, s);
        EXPECT_EQ(r.status, 200) << query << r.body;
        // Parsing the body and dumping it again must give the same bytes. This holds the endpoint
        // to the key order, number format and escaping of the service's own dump.
        EXPECT_EQ(r.body, service::dump_json(json::parse(r.body)));
        std::map<std::string, std::string> out;
        for (const auto& row : body_of(r))
            out[row["task_no"]] = row["item_status"];
        return out;
    }
};

}  // namespace

// Compares the complete map, so a missing row or an extra one such as the part fails as surely as
// a wrong status.
TEST(FleetTasks, DueSoonClassification) {
    FleetFixture f;
    const std::map<std::string, std::string> expected{
        {"01 past date, no interval", "due_soon"},
        {"02 past date, monthly", "overdue"},
        {"03 in 30 days", "due_soon"},
        {"04 in 31 days", "current"},
        {"05 remaining 0 h", "current"},
        {"06 remaining 50 h", "due_soon"},
        {"07 remaining 50.1 h", "current"},
        {"08 due hours below clock", "overdue"},
        {"09 remaining 50 ldg", "due_soon"},
        {"10 engine task", "due_soon"},
        {"11 aircraft at 0 h", "current"},
        {"12 aircraft gone", "due_soon"},
    };
    EXPECT_EQ(f.statuses(""), expected);

    // The map has lost the order, so the raw rows are fetched again. Index 7 is case 08 and index
    // 11 is case 12, whose aircraft does not exist.
    json rows = body_of(f.t.get("/api/fleet/tasks", f.s));
    EXPECT_EQ(rows[0]["task_no"], "01 past date, no interval");  // ordered by section, then number
    EXPECT_EQ(rows[0]["tail_number"], "N1");
    EXPECT_EQ(rows[0]["is_overdue"], false);
    EXPECT_EQ(rows[7]["is_overdue"], true);
    EXPECT_EQ(rows[11]["tail_number"], "?");
    // Pins the number of keys in a row, so that adding or dropping a field has to be a deliberate
    // change here too.
    EXPECT_EQ(rows[0].size(), 20u);
}

// The second query narrows all three windows: 12 is five days away, 10 has 20 h and 09 has 50
// landings, so they drop out. Case 01 stays because its date has already passed. Case 11 has 10 h
// left, within 12.5, but its aircraft's clock is still at 0. The third query puts 12, 10 and 09
// exactly on their limits, which count as inside.
TEST(FleetTasks, WindowsMoveRowsBetweenDueSoonAndCurrentOnly) {
    FleetFixture f;
    struct Case {
        const char* query;
        std::vector<std::string> due_soon;
    } cases[] = {
        {"?soon_days=31&soon_hrs=50.1",
         {"01 past date, no interval", "03 in 30 days", "04 in 31 days", "06 remaining 50 h",
          "07 remaining 50.1 h", "09 remaining 50 ldg", "10 engine task", "12 aircraft gone"}},
        {"?soon_days=0&soon_hrs=12.5&soon_ldg=49", {"01 past date, no interval"}},
        {"?soon_days=5&soon_hrs=20&soon_ldg=50",
         {"01 past date, no interval", "09 remaining 50 ldg", "10 engine task",
          "12 aircraft gone"}},
    };
    for (const auto& c : cases) {
        // The statuses come out of the map sorted by task number, so the expected lists above must
        // be sorted the same way.
        std::vector<std::string> soon;
        for (const auto& [no, status] : f.statuses(c.query))
            if (status == "due_soon")
                soon.push_back(no);
        EXPECT_EQ(soon, c.due_soon) << c.query;
    }

    // Overdue rows do not depend on the windows: even a negative number of days leaves the same
    // two.
    const auto overdue = f.statuses("?status=overdue");
    EXPECT_EQ(overdue.size(), 2u);
    for (const char* days : {"0", "365", "-5"})
        EXPECT_EQ(f.statuses(std::string("?status=overdue&soon_days=") + days), overdue) << days;
    // An unknown status is no error here; it simply matches no row. An empty one means no filter.
    EXPECT_TRUE(f.statuses("?status=late").empty());
    EXPECT_EQ(f.statuses("?status=").size(), 12u);
    // The filter looks at the status worked out with the requested windows, so a task with 50 h
    // left is due soon under a window of 1000 h and cannot be listed as current.
    EXPECT_EQ(f.statuses("?status=current&soon_hrs=1000").count("06 remaining 50 h"), 0u);

    // Days and landings take whole numbers only, so 1.5 and 2e3 are refused, while the hours
    // window accepts a fraction such as the 50.1 used above.
    for (const char* bad : {"?soon_days=ten", "?soon_days=1.5", "?soon_hrs=abc", "?soon_ldg=2e3"}) {
        auto r = f.t.get(std::string("/api/fleet/tasks") + bad, f.s);
        EXPECT_EQ(r.status, 400) << bad;
    }
}

// Takes the unpaged answers as the reference and cuts the expected pages out of them, so paging
// may neither reorder rows nor change their content.
TEST(FleetTasks, PagesAreSlicesOfTheWholeList) {
    FleetFixture f;
    const json whole = body_of(f.t.get("/api/fleet/tasks", f.s));
    const json overdue = body_of(f.t.get("/api/fleet/tasks?status=overdue", f.s));
    // The offsets in the table are written for exactly 12 and 2 rows. With other sizes the cases
    // would no longer hit the edges they are meant for, so the test stops here.
    ASSERT_EQ(whole.size(), 12u);
    ASSERT_EQ(overdue.size(), 2u);
    // Clips at the end of the list: offset 10 with limit 5 gives the last two of twelve rows, and
    // an offset at or past the end gives an empty array.
    auto slice = [](const json& rows, std::size_t offset, std::size_t limit) {
        json out = json::array();
        for (std::size_t i = offset; i < rows.size() && i < offset + limit; ++i)
            out.push_back(rows[i]);
        return out;
    };
    // Each case names the list to cut and the slice of it. Where the query has no limit, 100
    // stands in, more than the rows left, so the slice runs to the end.
    struct Case {
        const char* query;
        const json* rows;
        std::size_t offset, limit;
    } cases[] = {
        {"?limit=5", &whole, 0, 5},
        {"?limit=5&offset=5", &whole, 5, 5},
        {"?limit=5&offset=10", &whole, 10, 5},
        {"?offset=11", &whole, 11, 100},
        {"?offset=12", &whole, 12, 100},
        {"?limit=0", &whole, 0, 0},
        {"?limit=100&offset=500", &whole, 500, 100},
        // With a status the page is counted among the rows that pass it.
        {"?status=overdue&limit=1", &overdue, 0, 1},
        {"?status=overdue&limit=1&offset=1", &overdue, 1, 1},
        {"?status=overdue&offset=2", &overdue, 2, 100},
        {"?status=late&limit=3", &whole, 12, 0},
    };
    for (const auto& c : cases) {
        auto r = f.t.get(std::string("/api/fleet/tasks") + c.query, f.s);
        ASSERT_EQ(r.status, 200) << c.query;
        // Compares text and not parsed values, so an empty page must also be written just as the
        // service dumps an empty array.
        EXPECT_EQ(r.body, service::dump_json(slice(*c.rows, c.offset, c.limit))) << c.query;
    }
    // Negative and non-whole values are errors, unlike a limit of 0 or an offset past the end,
    // which are valid and answer with an empty list.
    for (const char* bad : {"?limit=-1", "?offset=-3", "?limit=ten", "?offset=1.5"}) {
        auto r = f.t.get(std::string("/api/fleet/tasks") + bad, f.s);
        EXPECT_EQ(r.status, 400) << bad;
    }
}

namespace {

// Spreads the word "annual" over different fields: an inspection's type, another's description, a
// task's description, a task's section and a part's position. One query thus shows that all of
// these are searched.
struct SearchFixture {
    TestService t;
    service::Session s = t.technician();
    std::int64_t ac = 0;

    SearchFixture() {
        fix_clock(t);
        ac = add_aircraft(t, "N1", 1000, 2000);
        // It has no due date or hours, so "due_soon" can only come from the stored status;
        // RowShapes relies on that.
        models::Inspection i;
        i.aircraft_id = ac;
        i.inspection_type = "Annual Inspection";
        i.notes = "Hangar B";
        i.status = "due_soon";
        add_record(t, i);
        models::Inspection orphan;
        orphan.aircraft_id = 999;
        orphan.inspection_type = "Pitot static";
        orphan.description = "annual leak test";
        add_record(t, orphan);
        auto a = task(ac, "05-ANN", "Annual wing check");
        a.interval_mos = 18;
        a.due_date_est = "2024-06-20";  // due soon, but search shows only overdue or current
        add_record(t, a);
        // Only the section holds the search word. Due at 900 h on an aircraft with 1000 h, it is
        // the overdue task of the fixture.
        auto b = task(ac, "32-01", "Gear swing");
        b.ata_section = "32 Annual items";
        b.interval_hrs = 100;
        b.due_hrs = 900;
        add_record(t, b);
        auto p = task(ac, "P-1", "Starter generator");
        p.is_part = true;
        p.part_serial = "SN-4711";
        p.position = "Annual bay";
        add_record(t, p);
    }

    // Expects success for any query, too short ones included, and the same byte-for-byte JSON form
    // as the fleet list.
    json search(const std::string& query) {
        auto r = t.get("/api/search" + query, s);
        EXPECT_EQ(r.status, 200) << query;
        EXPECT_EQ(r.body, service::dump_json(json::parse(r.body)));
        return body_of(r);
    }
};

// Keeps the order of the rows, so callers check the order as well as the content. The key must
// hold text in each row, since the value is converted to a string.
std::vector<std::string> field_of(const json& rows, const char* key) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r[key]);
    return out;
}

}  // namespace

// Inspections and tasks share one group, inspections first; parts have their own. The type
// parameter empties the groups not asked for, and the unknown type "tasks" empties them all
// without an error.
TEST(Search, GroupsTypesAndShortTexts) {
    SearchFixture f;
    const json none{{"aircraft", json::array()},
                    {"inspections", json::array()},
                    {"parts", json::array()},
                    {"total", 0}};
    struct Case {
        const char* query;
        std::vector<std::string> inspections;
        std::vector<std::string> parts;
    } cases[] = {
        {"?q=ANNUAL", {"Annual Inspection", "Pitot static", "05-ANN", "32-01"}, {"P-1"}},
        {"?q=annual&type=inspections",
         {"Annual Inspection", "Pitot static", "05-ANN", "32-01"},
         {}},
        {"?q=annual&type=parts", {}, {"P-1"}},
        {"?q=annual&type=tasks", {}, {}},
        {"?q=hangar", {"Annual Inspection"}, {}},
        {"?q=sn-47", {}, {"P-1"}},
        {"?q=%20%20sn%20", {}, {}},  // trimmed to "sn": found in the serial number
        {"?q=%20g%20", {}, {}},      // one letter after trimming: no search
        {"?q=", {}, {}},
    };
    // Index 6 is the padded "sn" query, whose table entry lists no part. Inserting a case above it
    // means changing this index.
    cases[6].parts = {"P-1"};
    for (const auto& c : cases) {
        json r = f.search(c.query);
        EXPECT_EQ(field_of(r["inspections"], "inspection_type"), c.inspections) << c.query;
        EXPECT_EQ(field_of(r["parts"], "task_no"), c.parts) << c.query;
        // None of these queries matches the aircraft N1, so the two groups must add up to the
        // total.
        EXPECT_EQ(r["total"], c.inspections.size() + c.parts.size()) << c.query;
    }
    // Several texts contain a "g", yet the answer is empty and still has all four keys.
    EXPECT_EQ(f.search("?q=g"), none);
}

// The rows are taken by position: two inspections, then the two tasks. The references point into
// r, so it must not be assigned again while they are in use.
TEST(Search, RowShapes) {
    SearchFixture f;
    json r = f.search("?q=annual");
    const json& insp = r["inspections"][0];
    EXPECT_EQ(insp["status"], "due_soon");  // the stored snapshot
    EXPECT_EQ(insp["tail_number"], "N1");
    // Only rows that come from tasks carry the marker; for an inspection the key is absent, not
    // false.
    EXPECT_FALSE(insp.contains("is_task"));
    EXPECT_EQ(r["inspections"][1]["tail_number"], "?");
    const json& task_row = r["inspections"][2];
    EXPECT_EQ(task_row["is_task"], true);
    EXPECT_EQ(task_row["task_id"], task_row["id"]);
    // The task's interval is kept in months, and 18 of them are given as 547 whole days.
    EXPECT_EQ(task_row["interval_days"], 547);
    EXPECT_EQ(task_row["due_date"], "2024-06-20");
    EXPECT_EQ(task_row["status"], "current");
    EXPECT_EQ(task_row["description"], "Annual wing check");
    EXPECT_EQ(r["inspections"][3]["status"], "overdue");
    // This task is timed by hours and has no months to convert, so the key is there with null.
    EXPECT_EQ(r["inspections"][3]["interval_days"], nullptr);
    EXPECT_EQ(r["inspections"][3]["ata_section"], "32 Annual items");
    const json& part = r["parts"][0];
    // The id is copied from the answer because the fixture doesn't keep it. The other values are
    // compared as one object, so an unexpected extra key fails too.
    EXPECT_EQ(part, (json{{"id", part["id"]},
                          {"aircraft_id", f.ac},
                          {"tail_number", "N1"},
                          {"task_no", "P-1"},
                          {"description", "Starter generator"},
                          {"ata_section", nullptr},
                          {"position", "Annual bay"},
                          {"part_number", nullptr},
                          {"part_serial", "SN-4711"}}));
}

// The make and model are matched as one text joined by a space, which is how "cessna 172" can be
// found though neither field holds it.
TEST(Search, FindsAircraftByTailNumberMakeAndModel) {
    SearchFixture f;
    models::Aircraft a;
    a.tail_number = "N779HX";
    a.make = "Cessna";
    a.model = "172S";
    a.year = 2004;
    const auto id = add_record(f.t, a);
    struct Case {
        const char* query;
        std::vector<std::string> tails;
    } cases[] = {
        {"?q=n779hx", {"N779HX"}},
        {"?q=779", {"N779HX"}},
        {"?q=cessna%20172", {"N779HX"}},  // make and model together
        {"?q=172s", {"N779HX"}},
        {"?q=n1", {"N1"}},
        {"?q=n779hx&type=inspections", {}},
        {"?q=n779hx&type=aircraft", {"N779HX"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(field_of(f.search(c.query)["aircraft"], "tail_number"), c.tails) << c.query;
    json r = f.search("?q=N779HX");
    EXPECT_EQ(r["aircraft"][0], (json{{"id", id},
                                      {"tail_number", "N779HX"},
                                      {"make", "Cessna"},
                                      {"model", "172S"},
                                      {"year", 2004},
                                      {"serial_number", nullptr}}));
    // Aircraft are counted in the total along with the other groups.
    EXPECT_EQ(r["total"], 1);
    // The other result kinds keep their place and shape beside it.
    r = f.search("?q=annual&type=aircraft");
    EXPECT_EQ(r, (json{{"aircraft", json::array()},
                       {"inspections", json::array()},
                       {"parts", json::array()},
                       {"total", 0}}));
}

// The store hands over only rows a LIKE pattern finds; the answer must be what comparing every
// row in memory gives, on both stores.
TEST(Search, StoreFilterKeepsTheInMemoryComparison) {
    // Each record added here is one where a plain LIKE and the in-memory comparison could
    // disagree: mixed case, letters that lower into ASCII, wildcards and a backslash as ordinary
    // text, and an accented capital.
    SearchFixture f;
    models::Aircraft a;
    a.tail_number = "N5";
    a.make = "PiPeR";
    a.model = "PA-28";
    add_record(f.t, a);
    auto kelvin = task(f.ac, "KV-1", "\u212Aey check");  // the Kelvin sign lowers to k
    add_record(f.t, kelvin);
    auto dotted = task(f.ac, "TR-1", "\u0130NSPECT trim");  // U+0130 lowers to i
    add_record(f.t, dotted);
    auto marks = task(f.ac, "50%_1", "Oil\\filter");
    add_record(f.t, marks);
    // Its notes need É lowered to é to be found. They end in "inspect" with no " t" after it, so
    // the query "inspect t" must pass it over.
    models::Inspection i;
    i.aircraft_id = f.ac;
    i.inspection_type = "Pitot";
    i.notes = "\u00C9TAT inspect";
    add_record(f.t, i);
    struct Case {
        const char* query;
        std::vector<std::string> aircraft, inspections;
    } cases[] = {
        {"?q=piper%20pa", {"N5"}, {}},  // make and model in mixed case
        {"?q=key", {}, {"KV-1"}},
        {"?q=inspect%20t", {}, {"TR-1"}},
        {"?q=%C3%A9tat", {}, {"Pitot"}},  // not ASCII: every row compared in memory
        {"?q=50%25_", {}, {"50%_1"}},     // % and _ are the text's own
        {"?q=0_", {}, {}},
        {"?q=l%5Cf", {}, {"50%_1"}},
        {"?q=%5Cf", {}, {"50%_1"}},
    };
    // For "0_" an unescaped underscore would match the "0%" in "50%_1". The expected answer is
    // empty because the text has no underscore straight after a 0.
    for (const auto& c : cases) {
        json r = f.search(c.query);
        EXPECT_EQ(field_of(r["aircraft"], "tail_number"), c.aircraft) << c.query;
        EXPECT_EQ(field_of(r["inspections"], "inspection_type"), c.inspections) << c.query;
    }
}

// The pattern stands in for i and k only: no other character lower-cases into ASCII.
TEST(Search, OnlyTwoCharactersLowerIntoAscii) {
    std::vector<char32_t> into_ascii;
    // Tries each code point above ASCII. The surrogates are skipped because they have no valid
    // UTF-8 form.
    for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        // Encodes the code point by hand in two, three or four bytes. U+0130 becomes C4 B0 and
        // U+212A becomes E2 84 AA.
        std::string utf8;
        if (cp < 0x800) {
            utf8 = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        } else if (cp < 0x10000) {
            utf8 = {static_cast<char>(0xE0 | (cp >> 12)),
                    static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (cp & 0x3F))};
        } else {
            utf8 = {static_cast<char>(0xF0 | (cp >> 18)),
                    static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (cp & 0x3F))};
        }
        const std::string lowered = routes::tasks_common::lower(utf8);
        // In UTF-8 a byte below 0x80 is always an ASCII character of its own. The cast matters
        // where char is signed: a byte such as 0xC4 would be negative there and pass as ASCII.
        if (std::any_of(lowered.begin(), lowered.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            into_ascii.push_back(cp);
    }
    // If this list ever grows, the pattern must put a wildcard for the new letter too, or the
    // store would hold back rows that the comparison in memory accepts.
    EXPECT_EQ(into_ascii, (std::vector<char32_t>{0x130, 0x212A}));
    // Both k and i turn into "_", t and the space and 5 stay, and the last three characters are
    // escaped with a backslash. The outer % signs let the text stand anywhere in the field.
    EXPECT_EQ(routes::tasks_common::like_pattern_holding("kit 5%_\\"), "%__t 5\\%\\_\\\\%");
    // No pattern is given for text outside ASCII, and none for text with a zero byte. The length 3
    // below is needed because a string built from the bare literal would end at that byte.
    EXPECT_EQ(routes::tasks_common::like_pattern_holding("\u00e9t"), std::nullopt);
    EXPECT_EQ(routes::tasks_common::like_pattern_holding(std::string("a\0b", 3)), std::nullopt);
}

// The aircraft filter combines with the status filter. An id that matches nothing gives an empty
// list, an empty value means no filter, and text that isn't a number is an error.
TEST(FleetTasks, FiltersByAircraft) {
    FleetFixture f;
    auto rows = body_of(f.t.get("/api/fleet/tasks?aircraft_id=" + std::to_string(f.zero_ac), f.s));
    EXPECT_EQ(numbers(rows), (std::vector<std::string>{"11 aircraft at 0 h"}));
    rows = body_of(
        f.t.get("/api/fleet/tasks?status=overdue&aircraft_id=" + std::to_string(f.ac), f.s));
    EXPECT_EQ(numbers(rows),
              (std::vector<std::string>{"02 past date, monthly", "08 due hours below clock"}));
    EXPECT_TRUE(body_of(f.t.get("/api/fleet/tasks?aircraft_id=4242", f.s)).empty());
    EXPECT_EQ(f.statuses("?aircraft_id=").size(), 12u);
    EXPECT_EQ(f.t.get("/api/fleet/tasks?aircraft_id=N1", f.s).status, 400);
}

TEST(FleetInspections, EveryAircraftsInspectionsMostUrgentFirst) {
    TestService t;
    fix_clock(t);  // 2024-06-15
    auto s = t.technician();
    EXPECT_EQ(body_of(t.get("/api/fleet/inspections", s)), json::array());
    const auto n1 = add_aircraft(t, "N1", 1000, 2000);
    const auto n2 = add_aircraft(t, "N2", 500, 100);
    // A null date or zero days leaves that field unset, so the last call below stores an
    // inspection with nothing to be due by.
    auto inspection = [&](std::int64_t ac, const char* type, const char* due, std::int64_t days) {
        models::Inspection i;
        i.aircraft_id = ac;
        i.inspection_type = type;
        if (due)
            i.due_date = due;
        if (days)
            i.interval_days = days;
        i.status = "current";  // a stale snapshot: the answer computes its own
        return add_record(t, i);
    };
    inspection(n1, "Current annual", "2025-03-01", 365);
    inspection(n1, "Soon annual", "2024-07-01", 365);
    inspection(n2, "Late annual", "2024-05-01", 365);
    inspection(n1, "Later late annual", "2024-06-01", 365);
    inspection(n2, "No due point", nullptr, 0);
    // The aircraft has 500 h, so 20 h are left. It has no date to sort by and is expected after
    // the dated row of the same status.
    models::Inspection hours;  // due soon by hours, no date
    hours.aircraft_id = n2;
    hours.inspection_type = "100 hour";
    hours.interval_hours = 100;
    hours.due_hours = 520;
    add_record(t, hours);

    // Puts type, tail number and status in one string, so a single comparison covers order,
    // aircraft and computed status.
    auto types = [](const json& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows)
            out.push_back(r["inspection_type"].get<std::string>() + " " +
                          r["tail_number"].get<std::string>() + " " +
                          r["status"].get<std::string>());
        return out;
    };
    json all = body_of(t.get("/api/fleet/inspections", s));
    // Overdue comes first, then due soon, then current; inside a status the earlier date leads and
    // rows without a date come last. The records were stored in a different order.
    EXPECT_EQ(types(all),
              (std::vector<std::string>{"Late annual N2 overdue", "Later late annual N1 overdue",
                                        "Soon annual N1 due_soon", "100 hour N2 due_soon",
                                        "Current annual N1 current", "No due point N2 current"}));
    // Each row is the aircraft detail's inspection, with its aircraft.
    json detail = body_of(t.get("/api/aircraft/" + std::to_string(n2), s));
    // The comparison only makes sense if the detail also lists the late annual first, so that is
    // asserted before the two fleet-only keys are added.
    json expected = detail["inspections"][0];
    ASSERT_EQ(expected["inspection_type"], "Late annual");
    expected["aircraft_id"] = n2;
    expected["tail_number"] = "N2";
    EXPECT_EQ(all[0], expected);

    EXPECT_EQ(types(body_of(t.get("/api/fleet/inspections?status=overdue", s))),
              (std::vector<std::string>{"Late annual N2 overdue", "Later late annual N1 overdue"}));
    EXPECT_EQ(types(body_of(t.get("/api/fleet/inspections?status=due_soon", s))),
              (std::vector<std::string>{"Soon annual N1 due_soon", "100 hour N2 due_soon"}));
    // The dashboard's counters count the same rows.
    json d = body_of(t.get("/api/dashboard", s));
    EXPECT_EQ(d["overdue_inspections"], 2);
    EXPECT_EQ(d["due_soon_inspections"], 2);

    // Unlike the fleet task list, this endpoint refuses an unknown status and names the valid
    // ones.
    auto bad = t.get("/api/fleet/inspections?status=late", s);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(testsupport::error_of(bad), "status must be overdue, due_soon or current");
    EXPECT_EQ(t.call("GET", "/api/fleet/inspections").status, 401);
}
