// Request values at and past their bounds, across the endpoint groups: whole numbers beyond 64
// bits, texts over their length, windows at the ends of the range and bodies nested deeply.
// Each refusal names the key and stores nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/models/database.hpp"
#include "tests/support/service_fixture.hpp"

namespace hangrix {
namespace {

using service::json;
using testsupport::body_of;
using testsupport::TestService;

// 9223372036854775807, the last figure a signed 64-bit field can hold and one below PAST_MAX. It
// stands for the accepted side of the bound.
constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
const json PAST_MAX = std::uint64_t{1} << 63;  // parsed as unsigned; int64 would wrap it
// 18446744073709551615 has all 64 bits set, so a plain cast to a signed integer would turn it into
// -1, an ordinary looking figure, instead of a refusal.
const json UINT_MAX_JSON = std::numeric_limits<std::uint64_t>::max();

using testsupport::add_record;
using testsupport::load_record;

// `n` characters: ASCII or, to count characters and not bytes, two-byte "é".
std::string chars(std::size_t n, bool two_byte = false) {
    std::string out;
    // `n` = 0 gives an empty string. With `two_byte` the result is 2 * n bytes long, so its size()
    // is not the character count.
    for (std::size_t i = 0; i < n; ++i)
        out += two_byte ? "\xC3\xA9" : "x";
    return out;
}

// Googletest builds a new fixture object for each test, so SetUp stores the four rows again and
// ids are never carried from one test to the next. The tests compare stored rows with the figures
// set here, so a changed starting value must be changed there too.
class RequestBounds : public ::testing::Test {
  protected:
    void SetUp() override {
        // The service's clock stands at noon on 2024-06-15, so results do not depend on the day of
        // the run. The dates the requests send, 2024-06-01 and 2024-06-02, both lie in its past.
        t.service().clock = [] {
            using namespace std::chrono;
            return sys_days{year{2024} / June / 15} + hours{12};
        };
        // Inside SetUp this local hides the member function a(), so the path helper cannot be
        // called here.
        models::Aircraft a;
        a.tail_number = "N1";
        a.make = "Cessna";
        a.total_time = 1000.0;
        a.total_landings = 2000;
        // The aircraft goes in first because the other three rows carry its id.
        aircraft = add_record(t, a);
        models::ImportedTask task;
        task.aircraft_id = aircraft;
        task.task_no = "05-10";
        task.description = "Inspect";
        task.interval_ldg = 100;
        // 50 landings ahead of the aircraft's 2000. The first test reads 2050 back to show that
        // refused updates left the task alone.
        task.due_ldg = 2050;
        // `this->` is needed: the local model has the same name as the member that keeps the id.
        this->task = add_record(t, task);
        models::Inspection in;
        in.aircraft_id = aircraft;
        in.inspection_type = "Annual";
        inspection = add_record(t, in);
        models::MaintenanceEvent e;
        e.aircraft_id = aircraft;
        e.event_type = "Repair";
        e.description = "Fixed";
        e.date_performed = "2024-06-01";
        event = add_record(t, e);
    }

    // Built from the id at each call, so it names a stored aircraft only once SetUp has run;
    // before that the id is 0.
    std::string a() const { return "/api/aircraft/" + std::to_string(aircraft); }
    std::string tk() const { return "/api/tasks/" + std::to_string(task); }

    // Filled by brace lists in this order of members, so a new member belongs at the end or each
    // list must change.
    struct Case {
        std::string method;
        std::string path;
        json body;
        int status;
        std::string error;  // for 400
    };

    // Cases run in order against one service, so a write accepted by one case is seen by those
    // after it. The checks are EXPECTs: a failed case is reported and the rest still run.
    void run(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            const auto r = t.call(c.method, c.path, c.body, &session);
            // The body is cut to 120 characters because some cases carry texts of more than 10000.
            const std::string what = c.method + " " + c.path + " " + c.body.dump().substr(0, 120);
            EXPECT_EQ(r.status, c.status) << what << " -> " << r.body.substr(0, 200);
            if (c.status == 400) {
                // The whole body is compared, so a reply with a second key fails as well as one
                // with another message. The inner parentheses keep the commas inside the braces
                // from splitting the macro's arguments.
                EXPECT_EQ(body_of(r), (json{{"error", c.error}})) << what;
            }
        }
    }

    TestService t;
    // Members are initialised in the order they are declared and this initialiser calls `t`, so
    // `t` must stay above it.
    service::Session session = t.technician();
    std::int64_t aircraft = 0, task = 0, inspection = 0, event = 0;
};

TEST_F(RequestBounds, WholeNumbersBeyond64BitsAreRefusedNamingTheKey) {
    // A complete event: with only its type changed to another valid text it is accepted with 201
    // in the text test. A refusal here is therefore due to the key that `with` adds.
    const json event_body = {
        {"event_type", "Repair"}, {"description", "Fixed"}, {"date_performed", "2024-06-02"}};
    // Takes the body by value and returns the changed copy, so the shared base stays as it is. A
    // key already present is replaced, one not present is added.
    auto with = [](json body, const std::string& key, const json& v) {
        body[key] = v;
        return body;
    };
    const json commit_task = {{"task_no", "X-1"}, {"description", "Imported"}};
    // Two kinds of number are tried. PAST_MAX and UINT_MAX_JSON are integers over the signed
    // range; 1e300, 1e16 and -1e19 are floating-point. 1e16 would fit in 64 bits and is still
    // refused: a double holds each whole number only up to 2^53, about 9.007e15. -1e19 lies below
    // the lowest signed value, about -9.22e18, and so tries the other end.
    run({
        {"PUT", a(), {{"total_landings", PAST_MAX}}, 400, "total_landings is out of range"},
        {"PATCH",
         a() + "/times",
         {{"eng1_cycles", UINT_MAX_JSON}},
         400,
         "eng1_cycles is out of range"},
        {"POST",
         "/api/aircraft",
         {{"tail_number", "N2"}, {"year", PAST_MAX}},
         400,
         "year is out of range"},
        {"POST", a() + "/events", with(event_body, "landing_count", PAST_MAX), 400,
         "landing_count is out of range"},
        {"POST", a() + "/events", with(event_body, "linked_task_ids", json::array({PAST_MAX})), 400,
         "linked_task_ids must be a list of task ids"},
        {"PUT",
         "/api/inspections/" + std::to_string(inspection),
         {{"interval_days", PAST_MAX}},
         400,
         "interval_days is out of range"},
        {"PUT", tk(), {{"due_ldg", PAST_MAX}}, 400, "due_ldg is out of range"},
        {"PUT", tk(), {{"interval_mos", 1e300}}, 400, "interval_mos is out of range"},
        {"PUT", tk(), {{"interval_ldg", 1e16}}, 400, "interval_ldg is out of range"},
        {"POST",
         tk() + "/signoff",
         {{"sign_off_date", "2024-06-01"}, {"sign_off_ldg", PAST_MAX}},
         400,
         "sign_off_ldg is out of range"},
        {"POST", tk() + "/children", {{"child_id", PAST_MAX}}, 400, "child_id is out of range"},
        {"POST", tk() + "/children", {{"child_id", -1e19}}, 400, "child_id is out of range"},
        {"POST",
         tk() + "/children",
         {{"create", {{"due_ldg", PAST_MAX}}}},
         400,
         "due_ldg is out of range"},
        {"POST", a() + "/parts", {{"due_ldg", PAST_MAX}}, 400, "due_ldg is out of range"},
        {"POST",
         a() + "/compliance",
         {{"interval_ldg", 1e300}},
         400,
         "interval_ldg is out of range"},
        {"POST",
         "/api/import/commit",
         {{"aircraft_id", PAST_MAX}},
         400,
         "aircraft_id is out of range"},
        {"POST",
         "/api/import/commit",
         {{"aircraft_id", aircraft},
          {"tasks", json::array({with(commit_task, "due_ldg", PAST_MAX)})},
          {"task_indices", {0}}},
         400,
         "due_ldg is out of range"},
        {"POST",
         "/api/import/commit",
         {{"aircraft_id", aircraft},
          {"tasks", json::array({commit_task})},
          {"task_indices", {0}},
          {"header", {{"total_landings", PAST_MAX}}}},
         400,
         "total_landings is out of range"},
    });
    // Read from the database and not through the API, so the check does not depend on how a reply
    // is formed. `eng1_cycles` was not set in SetUp and must still be empty.
    const auto stored = load_record<models::Aircraft>(t, aircraft);
    EXPECT_EQ(stored.total_landings, 2000);
    EXPECT_EQ(stored.eng1_cycles, std::nullopt);
    EXPECT_EQ(load_record<models::ImportedTask>(t, task).due_ldg, 2050);

    // The largest whole number is a value like any other.
    run({{"PUT", a(), {{"total_landings", MAX}}, 200, ""}});
    // The exact value must come back. A detour through a double would round it up to 2^63, which
    // no longer fits the field.
    EXPECT_EQ(load_record<models::Aircraft>(t, aircraft).total_landings, MAX);
}

// Windows and stored figures at the ends of the range: no sum or difference of them may wrap
// (the sanitizer build stops on one).
TEST_F(RequestBounds, LandingsAtTheEndsOfTheRangeNeverOverflow) {
    models::Aircraft low;
    low.tail_number = "N-LOW";
    // Together with the task due at MAX, the landings left would be MAX - (-10), ten past the
    // largest value.
    low.total_landings = -10;
    const auto low_id = add_record(t, low);
    models::ImportedTask far;
    far.aircraft_id = low_id;
    far.task_no = "FAR";
    far.description = "Far away";
    far.interval_ldg = 1;
    far.due_ldg = MAX;
    far.interval_mos = MAX;  // as days in the search
    add_record(t, far);
    const std::string low_path = "/api/aircraft/" + std::to_string(low_id);
    // The first window is MAX - 9: added to the 2000 landings of the first aircraft it passes the
    // end of the range. The lowest value does the same downwards from -10. The last two entries
    // are spelled std::string because a braced list in a range-for needs one common element type.
    for (const std::string& path :
         {a() + "/report/due-list?ldg=9223372036854775798",
          a() + "/report/due-list?ldg=9223372036854775807",
          low_path + "/report/due-list?ldg=-9223372036854775808", low_path + "/report/status",
          low_path + "/report/status.csv", low_path + "/imported-tasks",
          std::string(
              "/api/fleet/tasks?soon_ldg=9223372036854775807&soon_days=-9223372036854775808"),
          std::string("/api/search?q=far")}) {
        const auto r = t.get(path, session);
        EXPECT_EQ(r.status, 200) << path << " " << r.body.substr(0, 200);
    }
    const auto found = body_of(t.get("/api/search?q=far", session));
    // An ASSERT, since the next line indexes the first entry.
    ASSERT_EQ(found["inspections"].size(), 1u);
    // An interval of MAX months has no count of days that fits in 64 bits, so the search must
    // answer null and not a wrapped number.
    EXPECT_TRUE(found["inspections"][0]["interval_days"].is_null());
}

TEST_F(RequestBounds, TextsOverTheirLengthAreRefusedNamingTheKey) {
    const json event_body = {
        {"event_type", "Repair"}, {"description", "Fixed"}, {"date_performed", "2024-06-02"}};
    auto with = [](json body, const std::string& key, const json& v) {
        body[key] = v;
        return body;
    };
    // Each text is one character over its limit: 200 for short fields, 10000 for long ones and 300
    // for the event and inspection types.
    const std::string short_over = chars(201), long_over = chars(10001), type_over = chars(301);
    // Both messages are for texts that exceed a limit: `too_short` goes with the limit of 200,
    // `too_long` with that of 10000.
    const std::string too_short = "must be at most 200 characters";
    const std::string too_long = "must be at most 10000 characters";
    const json commit_task = {{"task_no", "X-1"}, {"description", "Imported"}};
    const std::string ins = "/api/inspections/" + std::to_string(inspection);
    // A key inside a nested object is named alone in the message: `parts_required` under `create`,
    // or `make` under `create_aircraft`, comes without the name of its parent.
    run({
        {"POST", "/api/aircraft", {{"tail_number", short_over}}, 400, "tail_number " + too_short},
        {"POST",
         "/api/aircraft",
         {{"tail_number", "N3"}, {"model", short_over}},
         400,
         "model " + too_short},
        {"PUT", a(), {{"tail_number", short_over}}, 400, "tail_number " + too_short},
        {"PUT", a(), {{"make", short_over}}, 400, "make " + too_short},
        {"PUT", a(), {{"serial_number", short_over}}, 400, "serial_number " + too_short},
        {"PUT", a(), {{"notes", long_over}}, 400, "notes " + too_long},
        {"PATCH", a() + "/times", {{"eng2_serial", short_over}}, 400, "eng2_serial " + too_short},
        {"POST", a() + "/events", with(event_body, "description", long_over), 400,
         "description " + too_long},
        {"POST", a() + "/events", with(event_body, "event_type", type_over), 400,
         "event_type must be at most 300 characters"},
        {"POST", a() + "/events", with(event_body, "performed_by", short_over), 400,
         "performed_by " + too_short},
        {"PUT",
         "/api/events/" + std::to_string(event),
         {{"parts_used", long_over}},
         400,
         "parts_used " + too_long},
        {"POST",
         a() + "/inspections",
         {{"inspection_type", type_over}},
         400,
         "inspection_type must be at most 300 characters"},
        {"PUT",
         ins,
         {{"_recalculate", true},
          {"last_completed_date", "2024-06-01"},
          {"signed_off_by", short_over}},
         400,
         "signed_off_by " + too_short},
        {"PUT", tk(), {{"task_no", short_over}}, 400, "task_no " + too_short},
        {"PUT", tk(), {{"description", long_over}}, 400, "description " + too_long},
        {"PUT", tk(), {{"ata_section", short_over}}, 400, "ata_section " + too_short},
        {"POST",
         tk() + "/signoff",
         {{"sign_off_date", "2024-06-01"}, {"notes", long_over}},
         400,
         "notes " + too_long},
        {"POST",
         tk() + "/signoff",
         {{"sign_off_date", "2024-06-01"}, {"signed_off_by", short_over}},
         400,
         "signed_off_by " + too_short},
        {"POST",
         tk() + "/children",
         {{"create", {{"parts_required", short_over}}}},
         400,
         "parts_required " + too_short},
        {"POST", a() + "/parts", {{"part_serial", short_over}}, 400, "part_serial " + too_short},
        {"POST", a() + "/compliance", {{"task_type", short_over}}, 400, "task_type " + too_short},
        {"POST",
         "/api/import/commit",
         {{"aircraft_id", aircraft},
          {"tasks", json::array({with(commit_task, "description", long_over)})},
          {"task_indices", {0}}},
         400,
         "description " + too_long},
        {"POST",
         "/api/import/commit",
         {{"create_aircraft", {{"tail_number", short_over}}}},
         400,
         "tail_number " + too_short},
        {"POST",
         "/api/import/commit",
         {{"create_aircraft", {{"tail_number", "N9"}, {"make", short_over}}}},
         400,
         "make " + too_short},
    });
    const auto stored = load_record<models::Aircraft>(t, aircraft);
    EXPECT_EQ(stored.tail_number, "N1");
    EXPECT_EQ(stored.make, "Cessna");
    EXPECT_EQ(load_record<models::ImportedTask>(t, task).task_no, "05-10");

    // At the limit, counted in characters: 200 two-byte characters are 400 bytes.
    run({
        {"PUT", a(), {{"make", chars(200, true)}, {"notes", chars(10000, true)}}, 200, ""},
        {"PUT", tk(), {{"description", chars(10000)}, {"task_no", chars(200, true)}}, 200, ""},
        {"POST", a() + "/events", with(event_body, "event_type", chars(300)), 201, ""},
    });
    // The text must come back whole. A limit or a cut at 200 bytes would have left 100 of the 200
    // characters.
    EXPECT_EQ(load_record<models::Aircraft>(t, aircraft).make, chars(200, true));
}

// A body nested far deeper than any form is read where it lies, never copied (a copy recurses
// once per level). Whether the depth itself is accepted is the body reader's business.
TEST_F(RequestBounds, DeeplyNestedBodiesAreNeverCopied) {
    const std::size_t depth = 100000;
    // Valid JSON of 200000 bytes: arrays within arrays, the innermost one empty.
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    struct Target {
        std::string method, path, body;
    };
    // The bodies are raw text, so the test itself builds no deeply nested json value. In the first
    // four the nesting sits under an extra key; in the last it is the value of a task field.
    const std::vector<Target> targets = {
        {"POST", tk() + "/children", "{\"pad\": " + nested + "}"},
        {"POST", a() + "/parts", "{\"pad\": " + nested + "}"},
        {"POST", a() + "/compliance", "{\"pad\": " + nested + "}"},
        {"POST", "/api/import/commit", "{\"task_indices\": [], \"pad\": " + nested + "}"},
        {"PUT", tk(), "{\"last_done_date\": " + nested + "}"},
    };
    for (const auto& target : targets) {
        // The request is put together by hand because `call` takes a json body; the content type
        // therefore has to be set here too.
        service::Request r;
        r.method = target.method;
        r.path = target.path;
        r.headers["content-type"] = "application/json";
        r.body = target.body;
        r.session = session;
        // Getting a reply at all is the main point, as running out of stack would end the test
        // program. Either refusal or success will do, but a server error such as 500 fails.
        const auto reply = t.send(r);
        EXPECT_TRUE(reply.status == 400 || reply.status == 201 || reply.status == 200)
            << target.path << " " << reply.status;
    }
}

}  // namespace
}  // namespace hangrix
