// Task list, one task, edit, delete, sign-off and history, called through the service.
#include <gtest/gtest.h>

#include "app/service/http.hpp"
#include "tests/app/routes/tasks/fixture.hpp"

using namespace hangrix;
using namespace hangrix::tasks_test;
using Strings = std::vector<std::string>;

namespace {

// One aircraft with tasks and parts chosen so each filter keeps a different set.
struct ListFixture {
    // Must stay the first member: s and ac are initialised from t, and members are initialised in
    // the order of their declaration.
    TestService t;
    service::Session s = t.technician();
    std::int64_t ac = add_aircraft(t, "N1", 1000, 2000);

    ListFixture() {
        fix_clock(t);
        auto a = task(ac, "T-1", "Leading wheel check");
        a.ata_section = "05 TIME LIMITS";
        a.is_overdue = true;  // stored flag; the computed one is false (no interval)
        add_record(t, a);
        // The lower-case number and section test two things at once: prefix filters ignore case,
        // while sorting and the section list keep "05 time limits" apart from "05 TIME LIMITS".
        auto b = task(ac, "t-2", "Tyre pressure");
        b.ata_section = "05 time limits";
        b.interval_hrs = 100;
        b.due_hrs = 900;  // computed overdue against 1000 h, stored not overdue
        add_record(t, b);
        // This task and the next two have no task_type, so the type filters can find them only by
        // their section.
        auto c = task(ac, "AD 2020-01", "Fuel pump");
        c.ata_section = "AIRWORTHINESS DIRECTIVES";
        add_record(t, c);
        auto d = task(ac, "SB 12", "Seat rails");
        d.ata_section = "SERVICE BULLETINS";
        add_record(t, d);
        auto e = task(ac, "SL 3", "Placards");
        e.ata_section = "Service Letters";
        add_record(t, e);
        // The reverse case: the section says nothing about the kind, and only the stored task_type
        // lets the "ad" filter find it.
        auto f = task(ac, "X-1", "Gear actuator");
        f.ata_section = "32 LANDING GEAR";
        f.task_type = "ad";
        add_record(t, f);
        // Here "leading" follows a space, while in T-1 it opens the text. That difference is what
        // the "%20leading" query relies on.
        auto g = task(ac, "N-1", "Brake leading edge");  // no section
        add_record(t, g);

        auto p = task(ac, "P-1", "Starter generator");
        p.is_part = true;
        p.ata_section = "24 ELECTRICAL";
        p.part_number = "PN-42";
        p.part_serial = "SN-777";
        add_record(t, p);
        // P-2 is found by the "ad" filter through its stored kind and P-3 through the start of its
        // section, so the parts list covers both routes as well.
        auto q = task(ac, "P-2", "ELT battery");
        q.is_part = true;
        q.ata_section = "25 EQUIPMENT";
        q.task_type = "ad";
        add_record(t, q);
        auto r = task(ac, "P-3", "Fire bottle");
        r.is_part = true;
        r.ata_section = "Airworthiness limits";
        add_record(t, r);
        add_record(t, task(add_aircraft(t, "N2"), "OTHER"));  // another aircraft's task never shows
    }

    json list(const std::string& query) {
        // The query is appended as it is, so callers supply the "?" and percent-encode spaces and
        // the "%" wildcard themselves.
        auto r = t.get("/api/aircraft/" + std::to_string(ac) + "/imported-tasks" + query, s);
        EXPECT_EQ(r.status, 200) << query << r.body;
        // The answer is the service's own compact, sorted, ASCII form.
        EXPECT_EQ(r.body, service::dump_json(json::parse(r.body))) << query;
        return body_of(r);
    }
};

}  // namespace

TEST(TaskList, FiltersSearchAndOrder) {
    ListFixture f;
    // Ordered by section: N-1 has none and leads, then the digits, then the letters. Upper case
    // sorts before lower case, so "SERVICE BULLETINS" precedes "Service Letters".
    const Strings all_tasks{"N-1", "T-1", "t-2", "X-1", "AD 2020-01", "SB 12", "SL 3"};
    const Strings task_sections{"05 TIME LIMITS",           "05 time limits",    "32 LANDING GEAR",
                                "AIRWORTHINESS DIRECTIVES", "SERVICE BULLETINS", "Service Letters"};
    const Strings part_sections{"24 ELECTRICAL", "25 EQUIPMENT", "Airworthiness limits"};
    // "%25GEAR" decodes to "%GEAR", a wildcard followed by text, and so reaches the end of "32
    // LANDING GEAR"; plain "TIME" must match from the start and finds nothing. The "task" filter
    // keeps what is neither "ad" nor "sb", and an unknown kind such as "AD" filters nothing at
    // all.
    struct Case {
        const char* query;
        Strings expected;
    } cases[] = {
        {"", all_tasks},
        {"?section=", all_tasks},
        {"?section=05", {"T-1", "t-2"}},
        {"?section=05%20t", {"T-1", "t-2"}},  // ASCII letters without regard to case
        {"?section=_5", {"T-1", "t-2"}},      // the store's wildcards
        {"?section=%25GEAR", {"X-1"}},
        {"?section=TIME", {}},         // a prefix, not a substring
        {"?overdue=1", {"T-1"}},       // the stored flag, not the computed one
        {"?overdue=true", all_tasks},  // switches are on only for "1"
        {"?type_filter=ad", {"X-1", "AD 2020-01"}},
        {"?type_filter=sb", {"SB 12", "SL 3"}},
        {"?type_filter=task", {"N-1", "T-1", "t-2"}},
        {"?type_filter=AD", all_tasks},
        {"?q=WHEEL", {"T-1"}},  // upper-case text finds lower-case data
        {"?q=leading", {"N-1", "T-1"}},
        {"?q=%20leading", {"N-1"}},  // not trimmed: the space must occur
        {"?q=05", {}},               // the section is not searched
        {"?section=05&q=tyre", {"t-2"}},
        {"?parts=1", {"P-1", "P-2", "P-3"}},
        {"?parts=1&type_filter=ad", {"P-2", "P-3"}},
        {"?parts=1&q=sn-777", {"P-1"}},
        {"?parts=1&q=pn-4", {"P-1"}},
        {"?parts=yes", all_tasks},
    };
    for (const auto& c : cases) {
        json body = f.list(c.query);
        EXPECT_EQ(numbers(body["tasks"]), c.expected) << c.query;
        // The expected mode is read from the query text itself: "parts=1" switches to parts, while
        // "parts=yes" does not contain it and stays with tasks.
        const bool parts = std::string(c.query).find("parts=1") != std::string::npos;
        // Sections depend only on the parts switch. Search, section and type filters narrow the
        // rows but leave this list whole.
        EXPECT_EQ(body["sections"].get<Strings>(), parts ? part_sections : task_sections)
            << c.query;
        EXPECT_EQ(body["parts_only"], parts) << c.query;
    }
}

TEST(TaskList, RowShowsComputedOverdueAndKind) {
    ListFixture f;
    json rows = f.list("")["tasks"];
    // Row positions here and below follow the unfiltered order N-1, T-1, t-2, X-1, AD 2020-01, SB
    // 12, SL 3.
    const json& t1 = rows[1];
    const json& t2 = rows[2];
    EXPECT_EQ(t1["task_no"], "T-1");
    EXPECT_EQ(t1["is_overdue"], false);  // stored true, no interval: not overdue now
    EXPECT_EQ(t2["is_overdue"], true);   // stored false, 900 h due at 1000 h
    // X-1 shows its stored kind although its section is landing gear. SL 3 stores none and gets
    // "sb" from its section, and N-1 has neither and falls back to "task".
    EXPECT_EQ(rows[3]["task_type"], "ad");
    EXPECT_EQ(rows[6]["task_type"], "sb");
    EXPECT_EQ(rows[0]["task_type"], "task");
    Strings keys;
    for (auto it = t1.begin(); it != t1.end(); ++it)
        keys.push_back(it.key());
    // The JSON object iterates its keys in sorted order, so this list must be sorted too.
    // Comparing it whole catches both a missing field and an extra one.
    EXPECT_EQ(keys, (Strings{"ata_section",   "description",   "due_date_est",
                             "due_hrs",       "due_ldg",       "id",
                             "interval_hrs",  "interval_ldg",  "interval_mos",
                             "interval_yrs",  "is_mandatory",  "is_on_condition",
                             "is_overdue",    "is_part",       "last_done_date",
                             "last_done_hrs", "last_done_ldg", "part_number",
                             "part_serial",   "position",      "remaining_hrs",
                             "remaining_ldg", "task_no",       "task_type"}));
    // P-1 stores no kind, so being a part decides what is shown.
    EXPECT_EQ(f.list("?parts=1")["tasks"][0]["task_type"], "part");
}

TEST(TaskList, UnknownAircraftAndNoSession) {
    TestService t;
    EXPECT_EQ(t.get("/api/aircraft/99/imported-tasks", t.admin()).status, 404);
    // Aircraft 99 doesn't exist here either, yet the answer is 401: the session is checked before
    // the aircraft is looked up.
    EXPECT_EQ(t.call("GET", "/api/aircraft/99/imported-tasks").status, 401);
}

TEST(TaskList, EngineTaskListedAgainstAirframeButEditedAgainstItsEngine) {
    TestService t;
    fix_clock(t);
    auto s = t.technician();
    models::Aircraft a;
    a.tail_number = "N5";
    // The two clocks lie on either side of the 500 h due below: the airframe at 100 h is short of
    // it, engine 1 at 600 h is past it. The result therefore reveals which clock was used.
    a.total_time = 100;
    a.eng1_total_time = 600;
    const auto ac = add_record(t, a);
    auto x = task(ac, "E-1");
    x.time_source = "eng1";
    x.interval_hrs = 100;
    x.due_hrs = 500;
    const auto id = add_record(t, x);

    // The empty body changes no field, but the edit still works out the overdue flag anew, this
    // time against the engine named by time_source.
    EXPECT_EQ(t.put("/api/tasks/" + std::to_string(id), json::object(), s).status, 200);
    EXPECT_EQ(body_of(t.get("/api/tasks/" + std::to_string(id), s))["is_overdue"], true);
    auto rows =
        body_of(t.get("/api/aircraft/" + std::to_string(ac) + "/imported-tasks", s))["tasks"];
    // The list measures the same task against the airframe, 100 h against 500 h due, so the two
    // views disagree on purpose.
    EXPECT_EQ(rows[0]["is_overdue"], false);
}

TEST(TaskEdit, AppliesOnlyWhatTheBodyHolds) {
    TestService t;
    fix_clock(t);
    auto s = t.technician();
    const auto ac = add_aircraft(t, "N1", 1000, 2000);
    // The starting values are chosen so that an untouched field can be told from a cleared or
    // recomputed one: each of them is checked again after the edits.
    auto x = task(ac, "T-1", "Old text");
    x.task_type = "sb";
    x.interval_hrs = 100;
    x.interval_mos = 12;
    x.due_date_est = "2024-06-01";
    x.due_hrs = 1100;
    x.remaining_hrs = 100;
    const auto id = add_record(t, x);
    const std::string path = "/api/tasks/" + std::to_string(id);

    // One body mixes an unknown kind, text to trim, blank text, fractions and a date without
    // padding. The unknown kind is skipped without spoiling the rest of the edit.
    auto r = t.put(path,
                   {{"task_type", "AD"},
                    {"description", "  New text  "},
                    {"position", "   "},
                    {"interval_yrs", 1.5},
                    {"last_done_hrs", 1234.56},
                    {"last_done_date", "2024-1-5"}},
                   s);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body_of(r), (json{{"message", "Updated"}}));
    auto stored = load_record<models::ImportedTask>(t, id);
    EXPECT_EQ(stored.task_type, "sb");  // "AD" is no kind: ignored
    EXPECT_EQ(stored.description, "New text");
    EXPECT_EQ(stored.position, std::nullopt);
    EXPECT_EQ(stored.interval_hrs, 100);  // absent key: left alone
    EXPECT_EQ(stored.interval_yrs, 1.5);
    EXPECT_EQ(stored.last_done_hrs, 1234.56);
    EXPECT_EQ(stored.last_done_date, "2024-01-05");
    // Recomputing would have given 1234.56 + 100 = 1334.56 h. Only a sign-off moves the due
    // values; an edit of last_done_hrs does not.
    EXPECT_EQ(stored.due_hrs, 1100);  // due and remaining values are not recomputed
    EXPECT_EQ(stored.remaining_hrs, 100);
    EXPECT_EQ(stored.is_overdue, true);  // due 2024-06-01 with a monthly interval

    // Null and an empty string both clear a field, which differs from leaving its key out.
    EXPECT_EQ(
        t.put(path, {{"task_type", "part"}, {"interval_hrs", nullptr}, {"due_date_est", ""}}, s)
            .status,
        200);
    stored = load_record<models::ImportedTask>(t, id);
    EXPECT_EQ(stored.task_type, "part");
    EXPECT_EQ(stored.is_part, false);  // the kind does not make it a part
    EXPECT_EQ(stored.interval_hrs, std::nullopt);
    EXPECT_EQ(stored.due_date_est, std::nullopt);
    // The due date that made the task overdue is gone, and so is the hours interval, so neither
    // the calendar nor the hours can set the flag any more.
    EXPECT_EQ(stored.is_overdue, false);

    auto view = body_of(t.get(path, s));
    EXPECT_EQ(view["task_type"], "part");
    // The single-task view leaves out interval_yrs although it is stored as 1.5; the list rows do
    // include that key.
    EXPECT_FALSE(view.contains("interval_yrs"));
    EXPECT_FALSE(view.contains("time_source"));
    EXPECT_EQ(view["last_done_date"], "2024-01-05");
}

TEST(TaskEdit, BadValuesAnswer400AndChangeNothing) {
    TestService t;
    auto s = t.technician();
    const auto id = add_record(t, task(add_aircraft(t, "N1"), "T-1", "Text"));
    const std::string path = "/api/tasks/" + std::to_string(id);
    // Most bodies pair a good description with one bad value. If fields were saved one by one as
    // they were read, "changed" would reach the store before the refusal, and the check after the
    // loop would see it. Numbers must be JSON numbers here: the text "100" is refused, while entry
    // by hand converts numeric text.
    struct Case {
        json body;
        const char* error;
    } cases[] = {
        {{{"description", "changed"}, {"due_date_est", "2024-02-30"}},
         "due_date_est must be a date in the form YYYY-MM-DD"},
        {{{"description", "changed"}, {"last_done_date", "15.01.2024"}},
         "last_done_date must be a date in the form YYYY-MM-DD"},
        {{{"description", "changed"}, {"task_no", "   "}}, "task_no is required"},
        {{{"description", nullptr}}, "description is required"},
        {{{"description", "changed"}, {"interval_hrs", "100"}}, "interval_hrs must be a number"},
        {{{"description", "changed"}, {"interval_mos", 1.5}},
         "interval_mos must be a whole number"},
        {{{"description", 12}}, "description must be text"},
        {json::array(), "Request body must be a JSON object"},
    };
    for (const auto& c : cases) {
        auto r = t.put(path, c.body, s);
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(body_of(r)["error"], c.error) << c.body;
    }
    // Checked once after all the cases, so a single refused body that left a trace is enough to
    // fail.
    EXPECT_EQ(load_record<models::ImportedTask>(t, id).description, "Text");
    EXPECT_EQ(t.put("/api/tasks/999", json::object(), s).status, 404);
    EXPECT_EQ(t.get("/api/tasks/999", s).status, 404);
}

TEST(TaskDelete, RemovesSignoffsAndLinksButKeepsEventsAndOtherTasks) {
    TestService t;
    auto s = t.technician();
    const auto ac = add_aircraft(t, "N1");
    // The three tasks form a chain, PKG over CHILD over SUB. Deleting the middle one must remove a
    // link in which it is the child and another in which it is the parent.
    const auto package = add_record(t, task(ac, "PKG"));
    const auto child = add_record(t, task(ac, "CHILD"));
    const auto sub = add_record(t, task(ac, "SUB"));
    EXPECT_EQ(
        t.post("/api/tasks/" + std::to_string(package) + "/children", {{"child_id", child}}, s)
            .status,
        201);
    EXPECT_EQ(
        t.post("/api/tasks/" + std::to_string(child) + "/children", {{"child_id", sub}}, s).status,
        201);
    // This single request leaves both a sign-off and a maintenance event, the two records that the
    // deletion treats differently.
    EXPECT_EQ(t.post("/api/tasks/" + std::to_string(child) + "/signoff",
                     {{"sign_off_date", "2024-01-15"}}, s)
                  .status,
              200);

    auto r = t.del("/api/tasks/" + std::to_string(child), s);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body_of(r), (json{{"message", "Deleted"}}));
    EXPECT_TRUE(all_records<models::TaskSignoff>(t).empty());
    EXPECT_TRUE(all_records<models::TaskRelationship>(t).empty());
    // PKG and SUB remain: losing a link to the deleted task doesn't delete the task at the other
    // end.
    EXPECT_EQ(all_records<models::ImportedTask>(t).size(), 2u);
    ASSERT_EQ(all_records<models::MaintenanceEvent>(t).size(), 1u);
    // The event holds its task ids as text, so the id of the deleted task stays in the history and
    // no longer leads to a record.
    EXPECT_EQ(all_records<models::MaintenanceEvent>(t)[0].linked_task_ids,
              "[" + std::to_string(child) + "]");
    EXPECT_EQ(t.del("/api/tasks/" + std::to_string(child), s).status, 404);
}

namespace {

// An aircraft with engine and APU clocks, a yearly task with hours and landings intervals, and
// two inspections of which one matches the task's description.
struct SignoffFixture {
    // Declared before s, whose initialiser calls into it.
    TestService t;
    service::Session s = t.technician();
    std::int64_t ac = 0, id = 0, annual = 0, oil = 0;

    SignoffFixture() {
        fix_clock(t);
        models::Aircraft a;
        a.tail_number = "N7";
        a.total_time = 1200;
        a.total_landings = 900;
        // Each clock starts at a different value, so a sign-off that wrote one reading into the
        // wrong clock would show.
        a.eng1_total_time = 800;
        a.eng1_cycles = 700;
        a.apu_total_time = 300;
        a.apu_cycles = 200;
        ac = add_record(t, a);
        // The description contains "Annual Inspection" when case is ignored, which ties the task
        // to the first inspection below. "Oil change" doesn't occur in it, so the second must stay
        // as it is.
        auto x = task(ac, "05-10", "ANNUAL inspection of wings");
        x.interval_mos = 12;
        x.interval_hrs = 100;
        x.interval_ldg = 50;
        x.due_hrs = 1300;
        id = add_record(t, x);
        models::Inspection i;
        i.aircraft_id = ac;
        i.inspection_type = "Annual Inspection";
        i.interval_days = 365;
        annual = add_record(t, i);
        models::Inspection o;
        o.aircraft_id = ac;
        o.inspection_type = "Oil change";
        // Set in advance so that the tests can prove this date was left alone; the annual
        // inspection starts without one and gets its date from the sign-off.
        o.due_date = "2024-07-01";
        o.interval_days = 30;
        oil = add_record(t, o);
    }

    // Returns the reply unchecked, because the refusal tests need the failing statuses too.
    service::Reply sign(const json& body) {
        return t.post("/api/tasks/" + std::to_string(id) + "/signoff", body, s);
    }
};

}  // namespace

TEST(TaskSignoff, RecordsMovesClocksRecomputesAndLogs) {
    SignoffFixture f;
    // The body covers the special readings: 850 landings is below the current 900, eng1_hrs is
    // zero, eng2_hrs is null, and apu_cycles is absent.
    auto r = f.sign({{"sign_off_date", "2024-01-15"},
                     {"sign_off_hrs", 1234.56},
                     {"sign_off_ldg", 850},
                     {"signed_off_by", "  J. Smith  "},
                     {"notes", " torqued "},
                     {"eng1_hrs", 0},
                     {"eng1_cycles", 650},
                     {"apu_hrs", 310.5},
                     {"eng2_hrs", nullptr}});
    ASSERT_EQ(r.status, 200) << r.body;
    json body = body_of(r);
    // Twelve months from 2024-01-15 is 2025-01-15, moved to the end of that month. Due hours are
    // 1234.56 + 100 = 1334.56, rounded to 1334.6, and due landings 850 + 50 = 900. The remaining
    // values rest on the clocks after they have moved: with the old 900 landings the remainder
    // would be 0, not 50.
    EXPECT_EQ(body["task"], (json{{"id", f.id},
                                  {"last_done_date", "2024-01-15"},
                                  {"last_done_hrs", 1234.56},
                                  {"last_done_ldg", 850},
                                  {"due_date_est", "2025-01-31"},
                                  {"due_hrs", 1334.6},
                                  {"due_ldg", 900},
                                  {"remaining_hrs", 100.0},
                                  {"remaining_ldg", 50},
                                  {"is_overdue", false}}));

    // Clocks take the values given, lower ones too; zero is written; absent ones stay.
    auto a = load_record<models::Aircraft>(f.t, f.ac);
    EXPECT_EQ(a.total_time, 1234.56);
    EXPECT_EQ(a.total_landings, 850);
    EXPECT_EQ(a.eng1_total_time, 0);
    EXPECT_EQ(a.eng1_cycles, 650);
    EXPECT_EQ(a.eng2_total_time, std::nullopt);
    EXPECT_EQ(a.apu_total_time, 310.5);
    EXPECT_EQ(a.apu_cycles, 200);

    auto annual = load_record<models::Inspection>(f.t, f.annual);
    EXPECT_EQ(annual.last_completed_date, "2024-01-15");
    // Inspections count days and don't move to the month's end: 2024 is a leap year, so 365 days
    // from 15 January end on 14 January.
    EXPECT_EQ(annual.due_date, "2025-01-14");
    EXPECT_EQ(annual.status, "current");
    auto oil = load_record<models::Inspection>(f.t, f.oil);
    // The inspection that doesn't match keeps its empty completion date and its old due date.
    EXPECT_EQ(oil.last_completed_date, std::nullopt);
    EXPECT_EQ(oil.due_date, "2024-07-01");

    auto events = all_records<models::MaintenanceEvent>(f.t);
    ASSERT_EQ(events.size(), 1u);
    const auto& e = events[0];
    EXPECT_EQ(body["event_id"], *e.id);
    EXPECT_EQ(e.event_type, "Scheduled Inspection");
    // With no description in the body, the event text is built from the task's number and
    // description.
    EXPECT_EQ(e.description, "Task 05-10 \u2014 ANNUAL inspection of wings");
    EXPECT_EQ(e.performed_by, "J. Smith");
    EXPECT_EQ(e.notes, "torqued");
    // The event keeps the hours as signed, to the hundredth; only the task's due hours are
    // rounded.
    EXPECT_EQ(e.airframe_time, 1234.56);
    EXPECT_EQ(e.date_performed, "2024-01-15");
    EXPECT_EQ(e.linked_task_ids, "[" + std::to_string(f.id) + "]");
    EXPECT_EQ(e.created_by, f.s.user_id);
    EXPECT_EQ(e.parts_used, std::nullopt);

    auto signoffs = all_records<models::TaskSignoff>(f.t);
    // Stops here if the count is wrong, since the lines below read the first element.
    ASSERT_EQ(signoffs.size(), 1u);
    EXPECT_EQ(body["signoff_id"], *signoffs[0].id);
    EXPECT_EQ(signoffs[0].aircraft_id, f.ac);
    EXPECT_EQ(signoffs[0].signed_off_by, "J. Smith");
    EXPECT_EQ(signoffs[0].created_by, f.s.user_id);
    // Only this sign-off moved the task: the event did not sign it off a second time.
    EXPECT_EQ(load_record<models::ImportedTask>(f.t, f.id).due_date_est, "2025-01-31");
}

// A matching inspection that a sign-off leaves as it was gets no new history entry; one that it
// changes is written, whether or not the sign-off before changed it.
TEST(TaskSignoff, MatchingInspectionIsWrittenOnlyWhenItChanges) {
    SignoffFixture f;
    // Asks the service again on each call, so it gives the count of history entries at that
    // moment.
    const auto entries = [&] {
        return body_of(f.t.get("/api/audit?table=inspection&record_id=" + std::to_string(f.annual),
                               f.s))
            .size();
    };
    // Counting from a baseline keeps entries made while the fixture was built out of the result.
    const std::size_t before = entries();
    ASSERT_EQ(f.sign({{"sign_off_date", "2024-01-15"}}).status, 200);
    EXPECT_EQ(entries(), before + 1);
    // Repeats the same date without hours, so each inspection field would get the value it already
    // has, and nothing is logged.
    ASSERT_EQ(f.sign({{"sign_off_date", "2024-01-15"}}).status, 200);
    EXPECT_EQ(entries(), before + 1);
    // The date is unchanged, but the hours go from none to 1250, and that alone is enough for an
    // entry.
    ASSERT_EQ(f.sign({{"sign_off_date", "2024-01-15"}, {"sign_off_hrs", 1250}}).status, 200);
    EXPECT_EQ(entries(), before + 2);
    EXPECT_EQ(load_record<models::Inspection>(f.t, f.annual).last_completed_hours, 1250);
    // Now the hours repeat and the date moves by a day, which takes the due date from 2025-01-14
    // to 2025-01-15.
    ASSERT_EQ(f.sign({{"sign_off_date", "2024-01-16"}, {"sign_off_hrs", 1250}}).status, 200);
    EXPECT_EQ(entries(), before + 3);
    EXPECT_EQ(load_record<models::Inspection>(f.t, f.annual).due_date, "2025-01-15");
    EXPECT_EQ(load_record<models::Inspection>(f.t, f.oil).last_completed_date, std::nullopt);
}

TEST(TaskSignoff, ZeroHoursAreWrittenAbsentHoursLeaveClocksAndDueHours) {
    SignoffFixture f;
    // A date alone is enough for a sign-off. Without hours the airframe keeps its 1200 h and the
    // due hours stay at 1300, which leaves 100.
    ASSERT_EQ(f.sign({{"sign_off_date", "2024-06-01"}}).status, 200);
    EXPECT_EQ(load_record<models::Aircraft>(f.t, f.ac).total_time, 1200);
    auto x = load_record<models::ImportedTask>(f.t, f.id);
    EXPECT_EQ(x.due_hrs, 1300);
    EXPECT_EQ(x.last_done_hrs, std::nullopt);
    EXPECT_EQ(x.remaining_hrs, 100);  // recomputed from the old due hours

    // Zero is a reading, not a missing value. It sets the clock back to 0 and gives due hours of 0
    // + 100 = 100; a plain truth test on the number would skip both.
    ASSERT_EQ(f.sign({{"sign_off_date", "2024-06-02"}, {"sign_off_hrs", 0}}).status, 200);
    EXPECT_EQ(load_record<models::Aircraft>(f.t, f.ac).total_time, 0);
    EXPECT_EQ(load_record<models::ImportedTask>(f.t, f.id).due_hrs, 100);
}

TEST(TaskSignoff, OwnEventTextsAreUsedAsGiven) {
    SignoffFixture f;
    // The event type keeps its spaces, since own text isn't trimmed, but an empty description
    // counts as not given and the built text takes its place.
    ASSERT_EQ(
        f.sign({{"sign_off_date", "2024-06-01"}, {"event_type", " Repair "}, {"description", ""}})
            .status,
        200);
    auto e = all_records<models::MaintenanceEvent>(f.t)[0];
    EXPECT_EQ(e.event_type, " Repair ");
    EXPECT_EQ(e.description, "Task 05-10 \u2014 ANNUAL inspection of wings");
}

TEST(TaskSignoff, RefusalsStoreNothing) {
    SignoffFixture f;
    // Several bodies carry a valid reading of 5 h beside the bad or missing date. Had the clock
    // been written before the refusal, the airframe would no longer show 1200 h after the loop.
    // Empty text and null count as a missing date, while a malformed one gets its own message.
    struct Case {
        json body;
        const char* error;
    } cases[] = {
        {json::object(), "sign_off_date is required"},
        {{{"sign_off_date", ""}, {"sign_off_hrs", 5}}, "sign_off_date is required"},
        {{{"sign_off_date", nullptr}}, "sign_off_date is required"},
        {{{"sign_off_date", "2024-13-01"}, {"sign_off_hrs", 5}},
         "sign_off_date must be a date in the form YYYY-MM-DD"},
        {{{"sign_off_date", "2024-01-15"}, {"sign_off_hrs", "5"}}, "sign_off_hrs must be a number"},
        {{{"sign_off_date", "2024-01-15"}, {"sign_off_ldg", 5.5}},
         "sign_off_ldg must be a whole number"},
        {{{"sign_off_date", "2024-01-15"}, {"eng1_cycles", "x"}},
         "eng1_cycles must be a whole number"},
        // The next due date would leave the calendar: refused after the sign-off record was
        // added, and that record goes too.
        {{{"sign_off_date", "9999-12-15"}}, nullptr},
    };
    for (const auto& c : cases) {
        auto r = f.sign(c.body);
        EXPECT_EQ(r.status, 400) << c.body;
        // A null error means that only the status is checked: the case with the date past the
        // calendar's end doesn't fix the wording of its message.
        if (c.error) {
            EXPECT_EQ(body_of(r)["error"], c.error) << c.body;
        }
    }
    // These checks follow all the refusals together, so they cover sign-offs, events, the clock
    // and the task itself.
    EXPECT_TRUE(all_records<models::TaskSignoff>(f.t).empty());
    EXPECT_TRUE(all_records<models::MaintenanceEvent>(f.t).empty());
    EXPECT_EQ(load_record<models::Aircraft>(f.t, f.ac).total_time, 1200);
    EXPECT_EQ(load_record<models::ImportedTask>(f.t, f.id).last_done_date, std::nullopt);
    EXPECT_EQ(f.t.post("/api/tasks/999/signoff", {{"sign_off_date", "2024-01-15"}}, f.s).status,
              404);
}

TEST(TaskSignoff, HistoryNewestFirstWithUserNames) {
    SignoffFixture f;
    const std::string path = "/api/tasks/" + std::to_string(f.id) + "/signoffs";
    auto r = f.t.get(path, f.s);
    EXPECT_EQ(r.status, 200);
    // A task never signed off answers with an empty array, not with null or 404.
    EXPECT_EQ(r.body, "[]");

    // A second user is needed so that one sign-off can lose its author while the other, made by
    // the fixture's technician, keeps a name to show.
    auto gone = f.t.make_user("gone", "technician");
    ASSERT_EQ(f.sign({{"sign_off_date", "2024-01-15"}, {"signed_off_by", "A"}}).status, 200);
    ASSERT_EQ(f.t.post("/api/tasks/" + std::to_string(f.id) + "/signoff",
                       {{"sign_off_date", "2024-03-01"}, {"sign_off_ldg", 910}}, gone)
                  .status,
              200);
    {
        auto db = f.t.database();
        // The sign-off outlives its author. The id is still at hand in the session object, which
        // the update below uses to find that user's row.
        db->remove<models::User>(*gone.user_id);
        // A stamp without microseconds is shown to the second.
        db->exec(
            "UPDATE task_signoff SET created_at = '2024-03-01 08:00:00.000000' WHERE created_by = "
            "?",
            {models::Value{*gone.user_id}});
        // Without the commit the request below, which reads through the service, could not count
        // on seeing these changes.
        db->commit();
    }
    json rows = body_of(f.t.get(path, f.s));
    ASSERT_EQ(rows.size(), 2u);
    // The later sign-off comes first even though its stamp, now 2024-03-01, is older than the
    // other's 2024-06-15, so the order doesn't follow created_at.
    EXPECT_EQ(rows[0]["sign_off_date"], "2024-03-01");
    // A deleted author is shown as "?" and the row is kept, so history doesn't shrink when users
    // are removed.
    EXPECT_EQ(rows[0]["created_by_username"], "?");
    EXPECT_EQ(rows[0]["created_at"], "2024-03-01 08:00:00");
    EXPECT_EQ(rows[0]["sign_off_ldg"], 910);
    EXPECT_EQ(rows[1]["sign_off_date"], "2024-01-15");
    EXPECT_EQ(rows[1]["created_by_username"], "tech");
    // This row keeps the stamp of the fixed clock, shown to the second.
    EXPECT_EQ(rows[1]["created_at"], "2024-06-15 12:00:00");
    EXPECT_EQ(rows[1]["signed_off_by"], "A");
    EXPECT_EQ(f.t.get("/api/tasks/999/signoffs", f.s).status, 404);
}
