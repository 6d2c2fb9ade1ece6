// AD/SB compliance records: lists, creation, compliance through a sign-off, not applicable, and
// the links that imports and the older compliance endpoint make.
#include <gtest/gtest.h>

#include "app/models/airworthiness_queries.hpp"
#include "tests/app/routes/airworthiness/fixture.hpp"

using namespace hangrix;
using namespace hangrix::airworthiness_test;

namespace {

// Builds the body of an AD that repeats every 100 hours or 12 months, whichever limit comes first.
// Both first limits sit close to the fixture's today and its default 1000 hours, so the item is
// nearly due as created. The number can be changed to give one aircraft a second AD.
json recurring_ad(std::int64_t aircraft, const char* number = "2020-18-07") {
    return {{"aircraft_id", aircraft},
            {"kind", "ad"},
            {"number", number},
            {"revision", "Amdt 39-21212"},
            {"revision_date", "2020-08-20"},
            {"subject", "Wing attach fitting inspection"},
            {"interval_hrs", 100},
            {"interval_mos", 12},
            {"recurring", true},
            {"due_date", "2024-07-01"},
            {"due_hrs", 1020}};
}

}  // namespace

// Stores one AD on N1 and one SB on N2, then reads each filter against that pair. The expected
// counts rest on exactly these two records, so another record added here changes them.
TEST(ComplianceRoutes, CreateListAndFilter) {
    Fleet f;
    const auto n1 = f.aircraft("N1"), n2 = f.aircraft("N2");
    // The body sends no status. The record starts as open even though it is flagged recurring,
    // because it has not been complied with yet.
    const json ad = f.post("/api/compliance", recurring_ad(n1), 201);
    EXPECT_EQ(ad["status"], "open");
    EXPECT_EQ(ad["due_status"], "due_soon");  // 20 hours and 16 days to go
    EXPECT_EQ(ad["remaining_hrs"], 20.0);
    EXPECT_EQ(ad["remaining_days"], 16);
    f.post("/api/compliance",
           {{"aircraft_id", n2},
            {"kind", "sb"},
            {"number", "SB 208-32-01"},
            {"status", "not_applicable"},
            {"na_reason", "Serial outside the effectivity"}},
           201);

    EXPECT_EQ(f.get("/api/compliance").size(), 2u);
    const json mine = f.get("/api/compliance?aircraft_id=" + std::to_string(n1));
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]["tail_number"], "N1");
    EXPECT_EQ(f.get("/api/compliance?status=not_applicable")[0]["number"], "SB 208-32-01");
    // The SB is not applicable and has no due status, so the AD alone can match a due filter.
    EXPECT_EQ(f.get("/api/compliance?due=due_soon").size(), 1u);
    EXPECT_EQ(f.get("/api/compliance?due=overdue").size(), 0u);
    EXPECT_EQ(f.get("/api/compliance?kind=sb").size(), 1u);

    EXPECT_EQ(f.refused(f.t.get("/api/compliance?status=closed", f.s)),
              "status must be one of open, complied, recurring, not_applicable");
    // An aircraft id that does not exist gives 404 rather than an empty list, so a wrong id can be
    // told from an aircraft without records.
    EXPECT_EQ(f.t.get("/api/compliance?aircraft_id=99", f.s).status, 404);
    EXPECT_EQ(f.refused(f.t.post("/api/compliance", {{"number", "X"}}, f.s)),
              "aircraft_id is required");
    EXPECT_EQ(f.refused(f.t.post("/api/compliance", {{"aircraft_id", n1}}, f.s)),
              "number is required");
    EXPECT_EQ(f.refused(f.t.post(
                  "/api/compliance",
                  {{"aircraft_id", n1}, {"number", "X"}, {"status", "not_applicable"}}, f.s)),
              "a reason is required to mark an item not applicable");
    // February 2024 has 29 days, so this value has the right shape but is no calendar date. It
    // gets the same message as a malformed one.
    EXPECT_EQ(f.refused(f.t.post("/api/compliance",
                                 {{"aircraft_id", n1}, {"number", "X"}, {"due_date", "2024-02-30"}},
                                 f.s)),
              "due_date must be a date in the form YYYY-MM-DD");
    // Nothing half-stored by the refusals.
    EXPECT_EQ(all_records<models::ComplianceRecord>(f.t).size(), 2u);
}

// Takes one AD through compliance, an edit and the not applicable mark. The steps share the record
// and must keep their order, since the last refusal depends on the mark set just before it.
TEST(ComplianceRoutes, RecordComplianceAndNotApplicable) {
    Fleet f;
    const auto n1 = f.aircraft("N1");
    const json ad = f.post("/api/compliance", recurring_ad(n1), 201);
    const std::string path = id_path("/api/compliance/", ad);

    // The AD has an hourly interval, so the next due hours cannot be worked out from a date alone.
    EXPECT_EQ(f.refused(f.t.post(path + "/comply", {{"complied_date", "2024-06-10"}}, f.s)),
              "hours are required: the item repeats by hours");
    // The next limits count from the compliance, not from the old limits of 2024-07-01 and 1020
    // hours: 2024-06-10 plus 12 months is 2025-06-10, and 995.5 + 100 is 1095.5.
    const json done = f.post(path + "/comply", {{"complied_date", "2024-06-10"},
                                                {"complied_hrs", 995.5},
                                                {"method", "Eddy current inspection, no cracks"}});
    EXPECT_EQ(done["status"], "recurring");
    EXPECT_EQ(done["due_date"], "2025-06-10");
    EXPECT_EQ(done["due_hrs"], 1095.5);
    // With the airframe at 1000 hours, 95.5 hours and 360 days remain, far enough off to leave
    // due_soon.
    EXPECT_EQ(done["due_status"], "current");
    EXPECT_EQ(done["method"], "Eddy current inspection, no cracks");

    json upd =
        f.ok(f.t.put(path, {{"subject", "Wing attach fittings"}, {"interval_hrs", 50}}, f.s));
    EXPECT_EQ(upd["subject"], "Wing attach fittings");
    EXPECT_EQ(f.refused(f.t.put(path, {{"status", "banana"}}, f.s)),
              "status must be one of open, complied, recurring, not_applicable");

    // A reason made of blanks counts as no reason at all.
    EXPECT_EQ(f.refused(f.t.post(path + "/not-applicable", {{"reason", "  "}}, f.s)),
              "a reason is required to mark an item not applicable");
    const json na = f.post(path + "/not-applicable", {{"reason", "Fittings replaced by STC"}});
    EXPECT_EQ(na["status"], "not_applicable");
    EXPECT_EQ(na["na_reason"], "Fittings replaced by STC");
    // An item that does not apply is neither current nor overdue, so its due status is JSON null.
    EXPECT_EQ(na["due_status"], nullptr);
    // Date and hours are both given, so the refusal can come from the not applicable mark and not
    // from a missing field.
    EXPECT_EQ(f.refused(f.t.post(path + "/comply",
                                 {{"complied_date", "2024-06-12"}, {"complied_hrs", 1000}}, f.s)),
              "the item is marked not applicable");
}

// Follows a record from its task through three sources of compliance: a task sign-off, a logged
// event and a sign-off named in the comply call. Each later source replaces what the one before it
// left on the record.
TEST(ComplianceRoutes, TaskSignoffCompliesTheLinkedRecord) {
    Fleet f;
    const auto n1 = f.aircraft("N1");
    // The task goes straight into the database, so no import route makes its record first and the
    // linking call below has work to do.
    models::ImportedTask task;
    task.aircraft_id = n1;
    task.task_no = "AD 2020-18-07";
    task.description = "Wing attach fitting";
    task.ata_section = "AIRWORTHINESS DIRECTIVES";
    task.interval_hrs = 100.0;
    const auto task_id = add_record(f.t, task);
    // The older compliance endpoint and the start-up upgrade both give tasks their records.
    {
        auto db = f.t.database();
        // Both calls run on one handle before the commit, so the second has to recognise the
        // record that the first has just made.
        models::link_existing_compliance_tasks(*db);
        models::link_existing_compliance_tasks(*db);  // idempotent
        db->commit();
    }
    auto records = all_records<models::ComplianceRecord>(f.t);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].task_id, task_id);
    EXPECT_EQ(records[0].number, "AD 2020-18-07");
    // The task carries no last done date, so its record starts as open.
    EXPECT_EQ(records[0].status, "open");

    const json signed_off = f.post(
        "/api/tasks/" + std::to_string(task_id) + "/signoff",
        {{"sign_off_date", "2024-06-14"}, {"sign_off_hrs", 1010.0}, {"signed_off_by", "J. Smith"}});
    // Signing off the task updates the record without a call to the compliance endpoint. The next
    // limit is 1010 + 100 = 1110 hours, and both ids in the reply are kept on the record.
    const auto r = load_record<models::ComplianceRecord>(f.t, *records[0].id);
    EXPECT_EQ(r.status, "recurring");
    EXPECT_EQ(r.complied_date, "2024-06-14");
    EXPECT_EQ(r.complied_hrs, 1010.0);
    EXPECT_EQ(r.due_hrs, 1110.0);
    EXPECT_EQ(r.signoff_id, signed_off["signoff_id"].get<std::int64_t>());
    EXPECT_EQ(r.event_id, signed_off["event_id"].get<std::int64_t>());

    // A logged event that names the task complies too, linked to the event.
    const json event = f.post("/api/aircraft/" + std::to_string(n1) + "/events",
                              {{"event_type", "AD inspection"},
                               {"description", "Fittings inspected"},
                               {"date_performed", "2024-06-15"},
                               {"airframe_time", 1020.0},
                               {"linked_task_ids", {task_id}}},
                              201);
    // The event's own date and airframe time now drive the record, so the limit moves from 1110 to
    // 1020 + 100 = 1120 hours.
    const auto by_event = load_record<models::ComplianceRecord>(f.t, *records[0].id);
    EXPECT_EQ(by_event.complied_date, "2024-06-15");
    EXPECT_EQ(by_event.due_hrs, 1120.0);
    EXPECT_EQ(by_event.event_id, event["id"].get<std::int64_t>());
    // The event came without a sign-off, so the earlier id has to be cleared. Otherwise the record
    // would pair the work of 15 June with the sign-off of 14 June.
    EXPECT_EQ(by_event.signoff_id, std::nullopt);

    // Compliance recorded with a sign-off takes its date and clocks; one of another aircraft is
    // refused.
    const auto n2 = f.aircraft("N2");
    const json other = f.post("/api/compliance", recurring_ad(n2), 201);
    EXPECT_EQ(f.refused(f.t.post(id_path("/api/compliance/", other, "/comply"),
                                 {{"signoff_id", signed_off["signoff_id"]}}, f.s)),
              "signoff_id names no sign-off of this aircraft");
    const json mine = f.post("/api/compliance", recurring_ad(n1, "2021-01-01"), 201);
    // No date or hours are sent. They come from the sign-off, 2024-06-14 and 1010, which gives
    // 1110 hours and, with the 12 month interval, 2025-06-14.
    const json via = f.post(id_path("/api/compliance/", mine, "/comply"),
                            {{"signoff_id", signed_off["signoff_id"]}});
    EXPECT_EQ(via["complied_date"], "2024-06-14");
    EXPECT_EQ(via["due_hrs"], 1110.0);
    EXPECT_EQ(via["due_date"], "2025-06-14");
}

TEST(ComplianceRoutes, ImportAndTheOlderEndpointLinkTheirRecords) {
    Fleet f;
    const auto n1 = f.aircraft("N1");
    const json rec = {{"task_no", "2011-10-09"},
                      {"description", "Fuel quantity indicator"},
                      {"ata_section", "Airworthiness Directives"},
                      {"interval_mos", 24},
                      {"last_done_date", "2023-05-01"},
                      {"due_date_est", "2025-05-31"}};
    // The JSON library reads a braced list as an object when each element is a pair starting with
    // a string, and otherwise as an array. Both tasks and task_indices therefore become arrays
    // here.
    const json body = {{"aircraft_id", n1},
                       {"tasks", {rec, {{"task_no", "05-10"}, {"description", "Annual"}}}},
                       {"task_indices", {0, 1}}};
    const json first = f.post("/api/import/commit", body);
    EXPECT_EQ(first["imported_tasks"], 2);
    f.post("/api/import/commit", body);  // again: the same record stays linked
    auto records = all_records<models::ComplianceRecord>(f.t);
    // Two imports of two tasks still leave one record: the annual has no directive section and
    // gets none, and the repeated AD finds the record it already has.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, "ad");
    // The task arrives with a last done date, so its record starts as recurring and takes that
    // date as its compliance.
    EXPECT_EQ(records[0].status, "recurring");
    EXPECT_EQ(records[0].interval_mos, 24);
    // The due date is the one the import gave, not one worked out again: 2023-05-01 plus 24 months
    // would be 2025-05-01.
    EXPECT_EQ(records[0].due_date, "2025-05-31");
    EXPECT_EQ(records[0].complied_date, "2023-05-01");
    const auto task = load_record<models::ImportedTask>(f.t, *records[0].task_id);
    EXPECT_EQ(task.task_no, "2011-10-09");
    EXPECT_EQ(task.task_type, "task");  // the imported task itself is as before

    // A record made by hand first is linked, not doubled, when the task arrives.
    f.post("/api/compliance", {{"aircraft_id", n1}, {"kind", "sb"}, {"number", "SB-77"}}, 201);
    // The task number differs from the stored one in case and has a trailing space, yet it must
    // match SB-77 on the same aircraft.
    const auto older = f.t.post("/api/aircraft/" + std::to_string(n1) + "/compliance",
                                {{"task_type", "sb"}, {"task_no", "sb-77 "}}, f.s);
    EXPECT_EQ(older.status, 201);
    EXPECT_EQ(body_of(older).size(), 2u);  // {"id", "message"} as before
    records = all_records<models::ComplianceRecord>(f.t);
    ASSERT_EQ(records.size(), 2u);
    // The record made by hand keeps its own spelling of the number and gains the id of the new
    // task.
    EXPECT_EQ(records[1].number, "SB-77");
    EXPECT_EQ(records[1].task_id, body_of(older)["id"].get<std::int64_t>());
}
