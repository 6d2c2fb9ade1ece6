// Which tasks are ADs or SBs for their compliance records, and the start-up upgrade that gives
// existing ones their records.
#include "app/models/airworthiness_queries.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "app/models/database.hpp"
#include "app/models/schema.hpp"
#include "tests/support/temp_dir.hpp"

namespace hangrix::models {
namespace {

// Unsaved task with a fixed number and text, so cases differ only in the three inputs that matter:
// stored kind, section and part flag.
ImportedTask task(models::Text type, models::Text section, bool part = false) {
    ImportedTask t;
    t.aircraft_id = 1;
    t.task_no = "2020-01-01";
    t.description = "Fuel selector";
    t.task_type = std::move(type);
    t.ata_section = std::move(section);
    t.is_part = part;
    return t;
}

// An absent or "task" kind falls through to the section heading, matched regardless of case.
// Another stored kind decides alone, and the part flag overrides both. An empty result means
// neither AD nor SB.
TEST(ComplianceKind, FromStoredKindOrSection) {
    struct Case {
        models::Text type;
        models::Text section;
        bool part;
        const char* kind;
    };
    // AD has to stand as a word, with an optional plural s: "AD NOTES" and " AD" give "ad", while
    // "ADF RECEIVER" merely starts with the same letters and gives an empty kind.
    const Case cases[] = {
        {"ad", "32 LANDING GEAR", false, "ad"},
        {"sb", {}, false, "sb"},
        {"task", "AIRWORTHINESS DIRECTIVES", false, "ad"},  // imported tasks keep "task"
        {{}, "Airworthiness Directives", false, "ad"},
        {{}, "AD NOTES", false, "ad"},
        {{}, "ADs", false, "ad"},
        {{}, " AD", false, "ad"},
        {{}, "ADDITIONAL INSPECTIONS", false, ""},
        {{}, "ADF RECEIVER", false, ""},
        {{}, "Service Letters", false, "sb"},
        {{}, "SERVICE BULLETINS & LETTERS", false, "sb"},
        {"part", "AIRWORTHINESS DIRECTIVES", false, ""},  // another stored kind wins
        {"ad", "AIRWORTHINESS DIRECTIVES", true, ""},     // parts are components
        {{}, "05 TIME LIMITS", false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compliance_kind(task(c.type, c.section, c.part)), c.kind)
            << c.type.value_or("-") << " / " << c.section.value_or("-");
}

TEST(ComplianceKind, StartUpGivesExistingAdTasksTheirRecordsOnce) {
    testsupport::TempDir dir;
    Database db(dir / "a.db", std::nullopt);
    create_all(db);
    std::ostringstream out;
    // This run sees no tasks at all. Tasks added afterwards must still get their records, so
    // having run before may not switch the upgrade off.
    run_startup_upgrades(db, out);
    db.begin(Access::Write);
    auto ad = task({}, "AIRWORTHINESS DIRECTIVES");
    ad.interval_yrs = 1.5;
    ad.last_done_date = "2024-01-15";
    ad.last_done_hrs = 900.0;
    ad.due_date_est = "2025-07-31";
    db.insert(ad);
    auto plain = task("task", "05 TIME LIMITS");
    db.insert(plain);
    db.commit();

    // The first of these runs creates the record; the second has to find it and add nothing. The
    // single record below also shows that the plain task got none.
    run_startup_upgrades(db, out);
    run_startup_upgrades(db, out);
    EXPECT_EQ(out.str(), "");
    db.begin(Access::Read);
    const auto records = compliance_records(db, {});
    db.commit();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].task_id, ad.id);
    EXPECT_EQ(records[0].kind, "ad");
    EXPECT_EQ(records[0].status, "recurring");
    // The interval is converted from years to months: 1.5 * 12 = 18.
    EXPECT_EQ(records[0].interval_mos, 18);
    EXPECT_EQ(records[0].complied_date, "2024-01-15");
    EXPECT_EQ(records[0].complied_hrs, 900.0);
    EXPECT_EQ(records[0].due_date, "2025-07-31");
}

}  // namespace
}  // namespace hangrix::models
