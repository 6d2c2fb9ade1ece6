// Compliance items and parts entered by hand, and the parts inventory.
#include <gtest/gtest.h>

#include "app/service/http.hpp"
#include "tests/app/routes/tasks/fixture.hpp"

using namespace hangrix;
using namespace hangrix::tasks_test;

namespace {

// Posts hand-entered compliance items and parts through the service as a technician, and checks
// what was stored, not just what was answered. The helper create() links the two halves: it posts
// a body, expects 201 with "Created", and loads the record under the returned id. Bodies meant to
// be refused, and unknown aircraft, are posted directly, since create() would report their status
// as a failure. The last test reads parts back through two GET paths and compares the answers byte
// for byte.
struct PartsFixture {
    TestService t;
    service::Session s = t.technician();
    std::int64_t ac = 0;

    PartsFixture() {
        fix_clock(t);
        // The airframe stands at 1000 h, which is what makes due_hrs of 999 or 900 overdue in the
        // tests below.
        ac = add_aircraft(t, "N1", 1000, 2000);
    }

    models::ImportedTask create(const std::string& what, const json& body) {
        auto r = t.post("/api/aircraft/" + std::to_string(ac) + "/" + what, body, s);
        // EXPECT and not ASSERT: the gtest ASSERT macros return without a value, so they can't
        // stand in a function that returns a record.
        EXPECT_EQ(r.status, 201) << body << r.body;
        json b = body_of(r);
        EXPECT_EQ(b["message"], "Created");
        return load_record<models::ImportedTask>(t, b["id"]);
    }
};

}  // namespace

TEST(Compliance, EmptyBodyMakesAMandatoryAd) {
    PartsFixture f;
    auto item = f.create("compliance", json::object());
    EXPECT_EQ(item.task_no, "UNKNOWN");
    EXPECT_EQ(item.description, "Unnamed Item");
    // With no task_type the item becomes an "ad", and its section and mandatory flag match that
    // kind.
    EXPECT_EQ(item.task_type, "ad");
    EXPECT_EQ(item.ata_section, "AIRWORTHINESS DIRECTIVES");
    EXPECT_EQ(item.is_mandatory, true);
    EXPECT_EQ(item.is_part, false);
    // No body at all counts as empty.
    auto r =
        f.t.call("POST", "/api/aircraft/" + std::to_string(f.ac) + "/compliance", nullptr, &f.s);
    EXPECT_EQ(r.status, 201);
}

TEST(Compliance, SectionFollowsTheKind) {
    PartsFixture f;
    auto ad =
        f.create("compliance",
                 {{"task_type", "ad"}, {"ata_section", "32 GEAR"}, {"task_no", " AD 2024-01 "}});
    // For an "ad" the section is fixed: the "32 GEAR" sent is discarded. An "sb" gets its default
    // section only when the body names none, and otherwise keeps its own, trimmed.
    EXPECT_EQ(ad.ata_section, "AIRWORTHINESS DIRECTIVES");
    EXPECT_EQ(ad.task_no, "AD 2024-01");
    auto sb = f.create("compliance", {{"task_type", "sb"}});
    EXPECT_EQ(sb.ata_section, "SERVICE BULLETINS & LETTERS");
    EXPECT_EQ(sb.is_mandatory, false);
    auto sb2 = f.create("compliance",
                        {{"task_type", "sb"}, {"ata_section", " SL 12 "}, {"position", "  "}});
    EXPECT_EQ(sb2.ata_section, "SL 12");
    // Text that is blank after trimming is stored as null, not as an empty string.
    EXPECT_EQ(sb2.position, std::nullopt);
    // Filed where the task list's kind filters find them.
    auto list = body_of(
        f.t.get("/api/aircraft/" + std::to_string(f.ac) + "/imported-tasks?type_filter=sb", f.s));
    EXPECT_EQ(numbers(list["tasks"]), (std::vector<std::string>{"UNKNOWN", "UNKNOWN"}));
}

TEST(Compliance, NumbersCountOnlyWhenTruthyAndBadDatesAreDropped) {
    PartsFixture f;
    // The number 0, null, false and "" all store nothing, but the text "0" is not empty and so
    // stores 0.0. Numeric text such as "12.5" is converted.
    struct Case {
        json value;
        std::optional<double> stored;
    } cases[] = {
        {0, std::nullopt}, {nullptr, std::nullopt}, {false, std::nullopt}, {"", std::nullopt},
        {"0", 0.0},        {"12.5", 12.5},          {150, 150.0},          {0.5, 0.5},
    };
    for (const auto& c : cases) {
        auto item = f.create("compliance", {{"interval_hrs", c.value}});
        EXPECT_EQ(item.interval_hrs, c.stored) << c.value;
    }
    // 12.0 passes as a whole number because it has no fraction; 1.5 months is refused further
    // down. 31 February doesn't exist, so that date is stored as null while the request still
    // succeeds, and "2024-7-1" is padded to "2024-07-01".
    auto item = f.create("parts", {{"interval_mos", "24"},
                                   {"last_done_ldg", 12.0},
                                   {"last_done_date", "2024-02-31"},
                                   {"due_date_est", "2024-7-1"}});
    EXPECT_EQ(item.interval_mos, 24);
    EXPECT_EQ(item.last_done_ldg, 12);
    EXPECT_EQ(item.last_done_date, std::nullopt);
    EXPECT_EQ(item.due_date_est, "2024-07-01");

    for (const json& bad : {json{{"interval_hrs", "ten"}}, json{{"interval_mos", 1.5}},
                            json{{"due_hrs", true}}, json{{"task_no", 7}}}) {
        auto r = f.t.post("/api/aircraft/" + std::to_string(f.ac) + "/compliance", bad, f.s);
        EXPECT_EQ(r.status, 400) << bad;
    }
    EXPECT_EQ(f.t.post("/api/aircraft/999/compliance", json::object(), f.s).status, 404);
    EXPECT_EQ(f.t.post("/api/aircraft/999/parts", json::object(), f.s).status, 404);
}

TEST(Compliance, StoredOverdueNeedsACalendarInterval) {
    PartsFixture f;
    EXPECT_EQ(
        f.create("compliance", {{"due_date_est", "2024-06-14"}, {"interval_mos", 12}}).is_overdue,
        true);
    // The same past date as above, but without interval_mos it isn't overdue. Hours work alike:
    // 999 h due at 1000 h counts because interval_hrs is set.
    EXPECT_EQ(f.create("compliance", {{"due_date_est", "2024-06-14"}}).is_overdue, false);
    EXPECT_EQ(f.create("parts", {{"interval_hrs", 100}, {"due_hrs", 999}}).is_overdue, true);
}

TEST(Parts, CreatedWithDefaults) {
    PartsFixture f;
    auto p = f.create("parts", json::object());
    EXPECT_EQ(p.task_no, "UNKNOWN");
    EXPECT_EQ(p.description, "Unnamed Part");
    EXPECT_EQ(p.is_part, true);
    // A part keeps no kind of its own, unlike a compliance item, which falls back to "ad".
    EXPECT_EQ(p.task_type, std::nullopt);
    EXPECT_EQ(p.time_source, "airframe");
    EXPECT_EQ(p.is_mandatory, false);
    p = f.create("parts",
                 {{"part_number", " PN 1 "}, {"part_serial", "SN 9"}, {"ata_section", ""}});
    EXPECT_EQ(p.part_number, "PN 1");
    EXPECT_EQ(p.part_serial, "SN 9");
    EXPECT_EQ(p.ata_section, std::nullopt);
}

TEST(Parts, InventoryIsTheSameAtBothPathsAndItsSectionsIgnoreFilters) {
    PartsFixture f;
    // Parts are added out of order so that sorting shows: P-3 has no section and comes first, then
    // P-1 under 24, then P-2 under 80.
    f.create("parts", {{"task_no", "P-2"},
                       {"description", "Starter"},
                       {"ata_section", "80 STARTING"},
                       {"part_serial", "SN-777"},
                       {"interval_hrs", 100},
                       {"due_hrs", 900}});
    f.create("parts", {{"task_no", "P-1"},
                       {"description", "Battery"},
                       {"ata_section", "24 ELECTRICAL"},
                       {"part_number", "BAT-1"}});
    f.create("parts", {{"task_no", "P-3"}, {"description", "Fire bottle"}});
    f.create("compliance", json::object());  // not a part
    const std::string base = "/api/aircraft/" + std::to_string(f.ac);
    const std::vector<std::string> sections{"24 ELECTRICAL", "80 STARTING"};
    // The section filter is a prefix with wildcards: "8_%20s" decodes to "8_ s", where "_" takes
    // the 0 of "80 STARTING". The q text is matched untrimmed, so " bat" finds nothing although
    // "bat" finds the battery.
    struct Case {
        const char* query;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {"P-3", "P-1", "P-2"}},
        {"?section=24", {"P-1"}},
        {"?section=8_%20s", {"P-2"}},
        {"?q=SN-7", {"P-2"}},
        {"?q=bat", {"P-1"}},
        {"?q=%20bat", {}},
        {"?q=24", {}},  // the section is not searched
    };
    for (const auto& c : cases) {
        auto a = f.t.get(base + "/parts" + c.query, f.s);
        auto b = f.t.get(base + "/parts-inventory" + c.query, f.s);
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(a.body, b.body) << c.query;
        EXPECT_EQ(a.body, service::dump_json(json::parse(a.body)));
        json body = body_of(a);
        EXPECT_EQ(numbers(body["parts"]), c.expected) << c.query;
        // The same two sections are expected for each query, even those with no matching part, and
        // the missing section of P-3 adds no entry.
        EXPECT_EQ(body["sections"].get<std::vector<std::string>>(), sections) << c.query;
    }
    json row = body_of(f.t.get(base + "/parts?q=starter", f.s))["parts"][0];
    EXPECT_EQ(row["is_overdue"], true);
    EXPECT_FALSE(row.contains("interval_yrs"));
    EXPECT_FALSE(row.contains("task_type"));
    // The exact count makes a field added to or dropped from the row fail here, so a change of the
    // row's shape must be deliberate.
    EXPECT_EQ(row.size(), 19u);
    EXPECT_EQ(f.t.get("/api/aircraft/999/parts", f.s).status, 404);
}
