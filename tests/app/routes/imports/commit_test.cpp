// The import commit's rules, as tables of records and what ends up stored.
#include <gtest/gtest.h>

#include "app/models/record_json.hpp"
#include "tests/app/routes/imports/fixture.hpp"

namespace hangrix {
namespace {

using models::Aircraft;
using models::ImportedTask;
using models::Inspection;
using service::json;
using testsupport::add_record;
using testsupport::all_records;
using testsupport::body_of;
using testsupport::TestService;

constexpr const char* COMMIT = "/api/import/commit";

// Puts an aircraft into the store without a request. Either clock may be nullopt, meaning never
// set, and that state takes the second write below to reach.
std::int64_t add_aircraft(TestService& t, const std::string& tail, models::Real hours = 1000.0,
                          models::Int landings = 2000) {
    Aircraft a;
    a.tail_number = tail;
    a.make = "Cessna";
    a.total_time = hours;
    a.total_landings = landings;
    auto db = t.database();
    db->insert(a);  // the store fills unset clocks with 0; put them back to unset
    a.total_time = hours;
    a.total_landings = landings;
    db->update(a);
    db->commit();
    // The insert fills in the id on the object, which the update and this return both rely on.
    return *a.id;
}

// Commits the records, all selected, into the aircraft.
service::Reply commit_all(TestService& t, std::int64_t aircraft_id, const json& records,
                          json extra = json::object()) {
    // Positions count from 0: three records give the selection 0, 1, 2.
    json indices = json::array();
    for (std::size_t i = 0; i < records.size(); ++i)
        indices.push_back(i);
    json body = {{"aircraft_id", aircraft_id}, {"tasks", records}, {"task_indices", indices}};
    body.update(extra);
    return t.post(COMMIT, body, t.technician());
}

// A plain record with the given fields laid over it. A field given as null stays in the record as
// null, which is how a test sends an explicit null instead of leaving the key out.
json record(const json& fields) {
    json r = {{"task_no", "T1"}, {"description", "TASK"}, {"ata_section", "05"}};
    r.update(fields);
    return r;
}

TEST(ImportCommit, StoresEachRecordOnceWithItsKindAndPartFields) {
    // The rows show how the kind is chosen. A component with a part number or a serial is a part
    // unless it has an interval: 99-1 alone is stored as a part, 99-1 with 72 months as a task
    // that keeps its number. An interval of 0 counts as none. The kind "ad" is read in either
    // case, "comp" in lower case.
    const struct {
        const char* name;
        json fields;
        const char* task_type;
        bool is_part;
        // Null here means the column stays unset. Blanks are trimmed off, and an empty text, or
        // NSN and N/A in the part fields, is stored as unset.
        json part_number, part_serial, position;
    } cases[] = {
        {"pdf record", json::object(), "task", false, nullptr, nullptr, nullptr},
        {"ad", {{"item_type", "ad"}}, "ad", false, nullptr, nullptr, nullptr},
        {"AD upper case", {{"item_type", "AD"}}, "ad", false, nullptr, nullptr, nullptr},
        {"service bulletin", {{"item_type", "sbsl"}}, "sb", false, nullptr, nullptr, nullptr},
        {"component",
         {{"item_type", "comp"}, {"part_number", " 99-1 "}, {"part_serial", ""}},
         "part",
         true,
         "99-1",
         nullptr,
         nullptr},
        {"serial only",
         {{"item_type", "comp"}, {"part_serial", "AB1"}},
         "part",
         true,
         nullptr,
         "AB1",
         nullptr},
        {"NSN and N/A",
         {{"item_type", "comp"}, {"part_number", "NSN"}, {"part_serial", "N/A"}},
         "task",
         false,
         nullptr,
         nullptr,
         nullptr},
        {"component with interval",
         {{"item_type", "comp"}, {"part_number", "99-1"}, {"interval_mos", 72}},
         "task",
         false,
         "99-1",
         nullptr,
         nullptr},
        {"zero interval is none",
         {{"item_type", "comp"}, {"part_number", "99-1"}, {"interval_hrs", 0}},
         "part",
         true,
         "99-1",
         nullptr,
         nullptr},
        {"COMP is not comp",
         {{"item_type", "COMP"}, {"part_number", "99-1"}},
         "task",
         false,
         "99-1",
         nullptr,
         nullptr},
        {"record's own kind not read",
         {{"task_type", "ad"}, {"is_part", true}, {"part_number", nullptr}},
         "task",
         false,
         nullptr,
         nullptr,
         nullptr},
        {"position trimmed", {{"position", "  LH "}}, "task", false, nullptr, nullptr, "LH"},
        {"blank position", {{"position", "   "}}, "task", false, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // A fresh service per case, so that the single task found below can come from this case's
        // record alone.
        TestService t;
        const auto id = add_aircraft(t, "N1");
        auto r = commit_all(t, id, json::array({record(c.fields)}));
        ASSERT_EQ(r.status, 200) << c.name << r.body;
        auto tasks = all_records<ImportedTask>(t);
        // Stops the test on a wrong count, since the next line reads the first element.
        ASSERT_EQ(tasks.size(), 1u) << c.name;
        const auto& task = tasks[0];
        EXPECT_EQ(task.task_type, c.task_type) << c.name;
        EXPECT_EQ(task.is_part, c.is_part) << c.name;
        // The optional column is turned into JSON, so that an unset one compares equal to the null
        // in the table.
        EXPECT_EQ(models::field_json(task.part_number), c.part_number) << c.name;
        EXPECT_EQ(models::field_json(task.part_serial), c.part_serial) << c.name;
        EXPECT_EQ(models::field_json(task.position), c.position) << c.name;
        json b = body_of(r);
        // A stored record is counted on one side or the other: a part adds to the parts and leaves
        // the tasks at 0.
        EXPECT_EQ(b["part_count"], c.is_part ? 1 : 0) << c.name;
        EXPECT_EQ(b["task_count"], c.is_part ? 0 : 1) << c.name;
    }
}

TEST(ImportCommit, CopiesFiguresAndFlagsAndReadsDatesLeniently) {
    TestService t;
    const auto id = add_aircraft(t, "N1");
    // Shared by the dated records below, which differ in their number and their two dates. It
    // leaves out the on-condition flag, which is checked further down.
    const json base = {{"description", "PHASE 1"}, {"ata_section", "05 - TIME LIMITS"},
                       {"last_done_hrs", 1000.5},  {"last_done_ldg", 800},
                       {"interval_hrs", 300},      {"interval_mos", 12},
                       {"interval_yrs", 1.5},      {"interval_ldg", 200},
                       {"due_hrs", 1300.5},        {"due_ldg", 1000},
                       {"remaining_hrs", -12.5},   {"remaining_ldg", -3},
                       {"is_overdue", true},       {"is_mandatory", true}};
    // The date texts the commit reads and what they become.
    const struct {
        json text;
        json stored;
    } dates[] = {
        {"2024-03-01", "2024-03-01"},  {"2024-3-1", "2024-03-01"},
        {"01-Mar-2024", "2024-03-01"}, {"1-MAR-2024", "2024-03-01"},
        {"31-Jun-2023", nullptr},      {"2023-13-01", nullptr},
        {"03/01/2024", nullptr},       {"", nullptr},
        {20240301, nullptr},           {nullptr, nullptr},
    };
    json records = json::array();
    for (std::size_t i = 0; i < std::size(dates); ++i) {
        json r = base;
        // The numbers D0 to D9 must differ, because records of one number would end up in a single
        // task.
        r["task_no"] = "D" + std::to_string(i);
        r["last_done_date"] = dates[i].text;
        // The same text goes into both date fields, so the two are held to the same reading.
        r["due_date_est"] = dates[i].text;
        records.push_back(r);
    }
    records.push_back({{"task_no", nullptr}});  // everything absent
    ASSERT_EQ(commit_all(t, id, records).status, 200);

    auto tasks = all_records<ImportedTask>(t);
    // Ten dated records and the empty one make eleven tasks; none was dropped for an unreadable
    // date.
    ASSERT_EQ(tasks.size(), std::size(dates) + 1);
    for (std::size_t i = 0; i < std::size(dates); ++i) {
        // Pairs task and text by position, which relies on the tasks coming back in the order the
        // records were sent.
        EXPECT_EQ(models::field_json(tasks[i].last_done_date), dates[i].stored) << dates[i].text;
        EXPECT_EQ(models::field_json(tasks[i].due_date_est), dates[i].stored) << dates[i].text;
    }
    const auto& t0 = tasks[0];
    EXPECT_EQ(t0.aircraft_id, id);
    EXPECT_EQ(t0.description, "PHASE 1");
    EXPECT_EQ(t0.ata_section, "05 - TIME LIMITS");
    EXPECT_EQ(t0.last_done_hrs, 1000.5);
    EXPECT_EQ(t0.last_done_ldg, 800);
    EXPECT_EQ(t0.interval_hrs, 300.0);
    EXPECT_EQ(t0.interval_mos, 12);
    EXPECT_EQ(t0.interval_yrs, 1.5);
    EXPECT_EQ(t0.interval_ldg, 200);
    EXPECT_EQ(t0.due_hrs, 1300.5);
    EXPECT_EQ(t0.due_ldg, 1000);
    // Negative remaining figures, as on an overdue task, are kept with their sign and not cut to
    // zero.
    EXPECT_EQ(t0.remaining_hrs, -12.5);
    EXPECT_EQ(t0.remaining_ldg, -3);
    EXPECT_EQ(t0.is_overdue, true);
    EXPECT_EQ(t0.is_mandatory, true);
    // The record did not mention this flag, and it is stored as false, not left unset.
    EXPECT_EQ(t0.is_on_condition, false);
    // The time of import is no field of the record; the commit sets it.
    EXPECT_TRUE(t0.imported_at.has_value());

    // For the record without values, texts become empty strings and flags false, while figures
    // stay unset, so that no figure can be told from a figure of 0.
    const auto& empty = tasks.back();
    EXPECT_EQ(empty.task_no, "");
    EXPECT_EQ(empty.description, "");
    EXPECT_EQ(empty.ata_section, "");
    EXPECT_FALSE(empty.interval_hrs.has_value());
    EXPECT_FALSE(empty.last_done_ldg.has_value());
    EXPECT_EQ(empty.is_overdue, false);
    EXPECT_EQ(empty.is_mandatory, false);
    EXPECT_EQ(empty.is_on_condition, false);
}

TEST(ImportCommit, SelectionByPosition) {
    // A, B and C stand at positions 0, 1 and 2, which is what the selections below refer to.
    const json records = json::array(
        {record({{"task_no", "A"}}), record({{"task_no", "B"}}), record({{"task_no", "C"}})});
    const struct {
        const char* name;
        json indices;
        // Counts the selected positions that lie in the list, not the tasks stored: 1 twice counts
        // 2 but stores B once, and -1, 3, 1 and 1000000000000 count 1.
        int imported;
        std::vector<std::string> stored;  // task numbers, in order stored
    } cases[] = {
        {"none", json::array(), 0, {}},
        {"absent", nullptr, 0, {}},
        {"in the given order", json::array({2, 0}), 2, {"C", "A"}},
        {"outside the list ignored", json::array({-1, 3, 1, 1000000000000}), 1, {"B"}},
        {"twice is twice", json::array({1, 1}), 2, {"B"}},
    };
    for (const auto& c : cases) {
        TestService t;
        const auto id = add_aircraft(t, "N1");
        json body = {{"aircraft_id", id}, {"tasks", records}};
        // A null in the table leaves the key out of the body altogether, so this case tests a
        // missing selection, not an explicit null.
        if (!c.indices.is_null())
            body["task_indices"] = c.indices;
        auto r = t.post(COMMIT, body, t.technician());
        ASSERT_EQ(r.status, 200) << c.name << r.body;
        EXPECT_EQ(body_of(r)["imported_tasks"], c.imported) << c.name;
        // Compared as a sequence, so the order matters: a selection of 2 then 0 must store C
        // before A.
        std::vector<std::string> stored;
        for (const auto& task : all_records<ImportedTask>(t))
            stored.push_back(*task.task_no);
        EXPECT_EQ(stored, c.stored) << c.name;
    }
}

TEST(ImportCommit, UpdatesTheTaskOfTheSameNumberInPlace) {
    TestService t;
    const auto id = add_aircraft(t, "N1");
    const auto other = add_aircraft(t, "N2");
    ImportedTask existing;
    existing.aircraft_id = id;
    existing.task_no = "05-10-00";
    existing.description = "OLD";
    // The time source, the linked inspection and the import time are not sent by the records
    // below, so they show whether the task was updated or written anew.
    existing.time_source = "eng1";
    existing.linked_inspection_id = 77;
    existing.interval_hrs = 100;
    existing.imported_at = "2020-01-01 00:00:00.000000";
    const auto existing_id = add_record(t, existing);
    ImportedTask elsewhere = existing;  // same number on another aircraft: not touched
    elsewhere.aircraft_id = other;
    const auto elsewhere_id = add_record(t, elsewhere);

    // Two records with one number: one stored task with the later values, both counted.
    auto r = commit_all(t, id,
                        json::array({record({{"task_no", "05-10-00"}, {"description", "FIRST"}}),
                                     record({{"task_no", "NEW"}}),
                                     record({{"task_no", "05-10-00"},
                                             {"description", "SECOND"},
                                             {"interval_hrs", nullptr}}),
                                     record({{"task_no", "NEW"}, {"description", "NEW 2"}})}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body_of(r)["imported_tasks"], 4);
    // Counts the aircraft's tasks after the import, not the records handled, hence 2 beside the 4
    // above.
    EXPECT_EQ(body_of(r)["task_count"], 2);

    auto tasks =
        all_records<ImportedTask>(t, "WHERE aircraft_id = " + std::to_string(id) + " ORDER BY id");
    ASSERT_EQ(tasks.size(), 2u);
    // The old id is kept, so what refers to the task by id, such as sign-offs and links, still
    // finds it.
    EXPECT_EQ(tasks[0].id, existing_id);
    EXPECT_EQ(tasks[0].description, "SECOND");
    // The stored 100 is gone: a figure that the record gives as null, or leaves out, clears the
    // column instead of keeping the earlier value.
    EXPECT_FALSE(tasks[0].interval_hrs.has_value());
    // Columns the report has no say in keep their values, the first import time among them.
    EXPECT_EQ(tasks[0].time_source, "eng1");
    EXPECT_EQ(tasks[0].linked_inspection_id, 77);
    EXPECT_EQ(tasks[0].imported_at, "2020-01-01 00:00:00.000000");
    EXPECT_EQ(tasks[1].task_no, "NEW");
    EXPECT_EQ(tasks[1].description, "NEW 2");
    EXPECT_EQ(
        testsupport::all_records<ImportedTask>(t, "WHERE id = " + std::to_string(elsewhere_id))
            .at(0)
            .description,
        "OLD");
}

TEST(ImportCommit, ScheduledRecordsGetAnInspectionOnce) {
    // Longer than the sixty characters an inspection's type takes from it, with two letters that
    // need two bytes each in UTF-8.
    const std::string long_description =
        "INSPECT ÉLÉMENTS OF THE MAIN LANDING GEAR ACTUATOR ATTACHMENT FITTINGS FOR CORROSION";
    // An inspection is made when there is an interval or a due figure other than 0, or a due date
    // text that is not empty. The text need not be a readable date: 31-Jun-2023 still counts as
    // scheduled.
    const struct {
        const char* name;
        json fields;
        bool creates;
        // Days come from the calendar interval: 6 months give 182, 2 years give 730, and with both
        // given the months win, so 12 months beside 2 years give 365. Hours, landings or due
        // figures alone leave it unset.
        json interval_days;
    } cases[] = {
        {"months", {{"interval_mos", 6}}, true, 182},
        {"years", {{"interval_yrs", 2}}, true, 730},
        {"months before years", {{"interval_mos", 12}, {"interval_yrs", 2}}, true, 365},
        {"hours", {{"interval_hrs", 300}}, true, nullptr},
        {"landings", {{"interval_ldg", 500}}, true, nullptr},
        {"due date text that is no date", {{"due_date_est", "31-Jun-2023"}}, true, nullptr},
        {"due hours", {{"due_hrs", 1300}}, true, nullptr},
        {"due landings", {{"due_ldg", 1000}}, true, nullptr},
        {"nothing", json::object(), false, nullptr},
        {"zeros",
         {{"interval_hrs", 0}, {"interval_mos", 0}, {"due_hrs", 0}, {"due_date_est", ""}},
         false,
         nullptr},
    };
    for (const auto& c : cases) {
        TestService t;
        const auto id = add_aircraft(t, "N1");
        // The number and the long description replace the defaults, so the type to be found again
        // is a shortened one.
        json rec = record(c.fields);
        rec["task_no"] = "32-10-00";
        rec["description"] = long_description;
        auto r = commit_all(t, id, json::array({rec}));
        ASSERT_EQ(r.status, 200) << c.name << r.body;
        EXPECT_EQ(body_of(r)["created_inspections"], c.creates ? 1 : 0) << c.name;
        auto inspections = all_records<Inspection>(t);
        ASSERT_EQ(inspections.size(), c.creates ? 1u : 0u) << c.name;
        // Without an inspection there is no interval to read and nothing that could be repeated.
        if (!c.creates)
            continue;
        EXPECT_EQ(models::field_json(inspections[0].interval_days), c.interval_days) << c.name;
        // The same report again creates no second inspection.
        auto again = commit_all(t, id, json::array({rec}));
        // The second import has to recognise the shortened type it stored before; comparing the
        // full description with it would create another inspection.
        EXPECT_EQ(body_of(again)["created_inspections"], 0) << c.name;
        EXPECT_EQ(all_records<Inspection>(t).size(), 1u) << c.name;
        EXPECT_EQ(all_records<ImportedTask>(t).size(), 1u) << c.name;
    }

    // The inspection's columns, from a full record.
    TestService t;
    const auto id = add_aircraft(t, "N1");
    auto r = commit_all(t, id,
                        json::array({{{"task_no", "32-10-00"},
                                      {"description", long_description},
                                      {"ata_section", "32 - LANDING GEAR"},
                                      {"last_done_date", "01-Jan-2023"},
                                      {"due_date_est", "2023-7-1"},
                                      {"last_done_hrs", 1200.5},
                                      {"last_done_ldg", 900},
                                      {"due_hrs", 1800.5},
                                      {"due_ldg", 1300},
                                      {"interval_hrs", 600},
                                      {"interval_ldg", 400},
                                      {"interval_mos", 6}}}));
    ASSERT_EQ(r.status, 200) << r.body;
    auto in = all_records<Inspection>(t).at(0);
    // Sixty characters, counted as characters, not bytes.
    EXPECT_EQ(in.inspection_type,
              "32-10-00 - INSPECT ÉLÉMENTS OF THE MAIN LANDING GEAR ACTUATOR ATTACHMEN");
    EXPECT_EQ(in.aircraft_id, id);
    // The inspection's description takes the record's section; the record's own description went
    // into the type.
    EXPECT_EQ(in.description, "32 - LANDING GEAR");
    // Both dates are stored in the normal form, whichever way the record wrote them: 2023-7-1
    // becomes 2023-07-01.
    EXPECT_EQ(in.last_completed_date, "2023-01-01");
    EXPECT_EQ(in.due_date, "2023-07-01");
    EXPECT_EQ(in.last_completed_hours, 1200.5);
    EXPECT_EQ(in.last_completed_landings, 900);
    EXPECT_EQ(in.due_hours, 1800.5);
    EXPECT_EQ(in.due_landings, 1300);
    EXPECT_EQ(in.interval_hours, 600.0);
    EXPECT_EQ(in.interval_landings, 400);
    EXPECT_EQ(in.interval_days, 182);
    EXPECT_EQ(in.notes, "Imported from status report. Task: 32-10-00");
    EXPECT_TRUE(in.created_at.has_value());
}

TEST(ImportCommit, AnInspectionOfTheSameTypeIsNotRepeated) {
    TestService t;
    const auto id = add_aircraft(t, "N1");
    Inspection in;
    in.aircraft_id = id;
    // Built the way the commit builds a type, number, dash and description, so that the first
    // record below matches it.
    in.inspection_type = "05-10-00 - PHASE 1";
    add_record(t, in);
    // The first record meets the inspection stored above, the second makes a new one, and the
    // third meets the one just made in this same import. One creation is therefore expected from
    // three scheduled records.
    auto r = commit_all(
        t, id,
        json::array(
            {record({{"task_no", "05-10-00"}, {"description", "PHASE 1"}, {"interval_mos", 12}}),
             record({{"task_no", "05-10-01"}, {"description", "PHASE 2"}, {"interval_mos", 12}}),
             record({{"task_no", "05-10-01"}, {"description", "PHASE 2"}, {"interval_mos", 24}})}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body_of(r)["created_inspections"], 1);
    auto inspections = all_records<Inspection>(t);
    // The inspection from before and the single new one; the new one is read at position 1.
    ASSERT_EQ(inspections.size(), 2u);
    EXPECT_EQ(inspections[1].inspection_type, "05-10-01 - PHASE 2");
    EXPECT_EQ(inspections[1].interval_days, 365);  // the first record's
}

TEST(ImportCommit, HeaderFiguresOnlyRaiseTheAircraftClocks) {
    // A clock takes the header's figure when it is unset or lower. Figures may come as text with
    // commas, so "1,234.5" is 1234.5, and 3.0 passes as the whole number 3. A figure of 0, as
    // number or text, counts as not given and leaves an unset clock unset.
    const struct {
        const char* name;
        // Clocks before the import; nullopt is a clock never set, which is kept apart from one at
        // 0.
        models::Real hours;
        models::Int landings;
        json header;
        models::Real want_hours;
        models::Int want_landings;
    } cases[] = {
        {"raised", 1000.0, 2000, {{"total_hours", 1234.5}, {"total_landings", 2345}}, 1234.5, 2345},
        {"text with commas",
         1000.0,
         2000,
         {{"total_hours", "1,234.5"}, {"total_landings", "2,345"}},
         1234.5,
         2345},
        {"lower never lowers",
         1000.0,
         2000,
         {{"total_hours", 999.9}, {"total_landings", 1999}},
         1000.0,
         2000},
        {"unset clocks take them",
         std::nullopt,
         std::nullopt,
         {{"total_hours", 12.5}, {"total_landings", 3}},
         12.5,
         3},
        {"zero clocks take them",
         0.0,
         0,
         {{"total_hours", "12.5"}, {"total_landings", 3.0}},
         12.5,
         3},
        {"zero is no figure",
         std::nullopt,
         std::nullopt,
         {{"total_hours", 0}, {"total_landings", "0"}},
         std::nullopt,
         std::nullopt},
        {"empty header", 1000.0, 2000, json::object(), 1000.0, 2000},
        {"other keys not read",
         1000.0,
         2000,
         {{"tail_number", "N9"}, {"serial_number", "X"}},
         1000.0,
         2000},
    };
    for (const auto& c : cases) {
        TestService t;
        const auto id = add_aircraft(t, "N1", c.hours, c.landings);
        // No records at all: the figures are raised all the same.
        auto r = t.post(COMMIT, {{"aircraft_id", id}, {"header", c.header}}, t.technician());
        ASSERT_EQ(r.status, 200) << c.name << r.body;
        auto a = all_records<Aircraft>(t).at(0);
        EXPECT_EQ(a.total_time, c.want_hours) << c.name;
        EXPECT_EQ(a.total_landings, c.want_landings) << c.name;
        // One case sends another tail number in the header; the aircraft keeps its own.
        EXPECT_EQ(a.tail_number, "N1");
        EXPECT_EQ(a.make, "Cessna");
    }
}

TEST(ImportCommit, ReplaceExistingRemovesOnlyTheAircraftsTasksAndTheirLinks) {
    TestService t;
    const auto id = add_aircraft(t, "N1");
    const auto other = add_aircraft(t, "N2");
    // Uses the number as the description too, which gives task A the inspection type "A - A" used
    // further down.
    auto task = [&](std::int64_t aircraft, const char* no) {
        ImportedTask x;
        x.aircraft_id = aircraft;
        x.task_no = no;
        x.description = no;
        return add_record(t, x);
    };
    // The tasks a and b belong to the aircraft that is replaced, c and d to the one that must stay
    // as it is.
    const auto a = task(id, "A"), b = task(id, "B"), c = task(other, "C"), d = task(other, "D");
    auto signoff = [&](std::int64_t task_id, std::int64_t aircraft) {
        models::TaskSignoff s;
        s.task_id = task_id;
        s.aircraft_id = aircraft;
        s.sign_off_date = "2024-01-01";
        add_record(t, s);
    };
    signoff(a, id);
    signoff(c, other);
    auto link = [&](std::int64_t parent, std::int64_t child) {
        models::TaskRelationship rel;
        rel.parent_id = parent;
        rel.child_id = child;
        add_record(t, rel);
    };
    // The link a to b goes with its tasks, c to d has to stay, and c to a has to go although its
    // parent stays, since its child is removed.
    link(a, b);
    link(c, d);
    link(c, a);  // another aircraft's package holding one of these tasks
    Inspection in;
    in.aircraft_id = id;
    // The type that task A would give an inspection. It stays all the same, because replacing
    // removes tasks, not the inspections or the maintenance done.
    in.inspection_type = "A - A";
    add_record(t, in);
    models::MaintenanceEvent ev;
    ev.aircraft_id = id;
    ev.event_type = "Inspection";
    ev.description = "Done";
    ev.date_performed = "2024-01-01";
    add_record(t, ev);

    // The record is sent but not selected, so nothing is put in place of the removed tasks: the
    // switch works even when no record is imported.
    auto r = t.post(COMMIT,
                    {{"aircraft_id", id},
                     {"replace_existing", true},
                     {"tasks", json::array({record({{"task_no", "A"}})})},
                     {"task_indices", json::array()},
                     {"header", {{"total_hours", 5000}}}},
                    t.technician());
    ASSERT_EQ(r.status, 200) << r.body;
    // The whole reply is compared, so an extra or missing key fails as well; the order of keys
    // does not matter.
    EXPECT_EQ(body_of(r), json::parse(R"({"aircraft_id": )" + std::to_string(id) +
                                      R"(, "created_inspections": 0, "imported_tasks": 0,
                                           "part_count": 0, "task_count": 0})"));
    std::vector<std::int64_t> left;
    for (const auto& x : all_records<ImportedTask>(t))
        left.push_back(*x.id);
    EXPECT_EQ(left, (std::vector<std::int64_t>{c, d}));
    auto signoffs = all_records<models::TaskSignoff>(t);
    ASSERT_EQ(signoffs.size(), 1u);
    EXPECT_EQ(signoffs[0].task_id, c);
    auto links = all_records<models::TaskRelationship>(t);
    ASSERT_EQ(links.size(), 1u);
    // Of the three links, the one left is c to d, whose two ends both still exist.
    EXPECT_EQ(links[0].parent_id, c);
    EXPECT_EQ(links[0].child_id, d);
    EXPECT_EQ(all_records<Inspection>(t).size(), 1u);
    EXPECT_EQ(all_records<models::MaintenanceEvent>(t).size(), 1u);
    // The header is applied in the same request, raising the clock from 1000 to 5000.
    EXPECT_EQ(all_records<Aircraft>(t, "WHERE id = " + std::to_string(id)).at(0).total_time,
              5000.0);

    // Without the switch the tasks stay and the new ones are added.
    task(id, "E");
    auto keep = commit_all(t, id, json::array({record({{"task_no", "F"}})}));
    // E was stored directly and F came by the import, which shows again that the count covers the
    // aircraft's tasks and not just the imported ones.
    EXPECT_EQ(body_of(keep)["task_count"], 2);
}

TEST(ImportCommit, TargetAircraft) {
    TestService t;
    const auto existing = add_aircraft(t, "N123AB", 10.0, 5);
    const json records = json::array({record(json::object())});
    const json all = json::array({0});

    // A new aircraft, its tail number in capitals and only the given identity columns.
    auto made = t.post(COMMIT,
                       {{"create_aircraft",
                         {{"tail_number", "n55x"},
                          {"make", "Beech"},
                          {"model", "King Air"},
                          {"year", 2001},
                          {"serial_number", "BB-1"},
                          {"notes", "not read"}}},
                        {"tasks", records},
                        {"task_indices", all}},
                       t.technician());
    ASSERT_EQ(made.status, 200) << made.body;
    const std::int64_t new_id = body_of(made)["aircraft_id"];
    auto a = all_records<Aircraft>(t, "WHERE id = " + std::to_string(new_id)).at(0);
    EXPECT_EQ(a.tail_number, "N55X");
    EXPECT_EQ(a.make, "Beech");
    EXPECT_EQ(a.model, "King Air");
    EXPECT_EQ(a.year, 2001);
    EXPECT_EQ(a.serial_number, "BB-1");
    // Without a header the new aircraft's clocks start at 0, not unset.
    EXPECT_EQ(a.total_time, 0.0);
    EXPECT_FALSE(a.notes.has_value());
    EXPECT_EQ(body_of(made)["task_count"], 1);

    // The tail number of a known aircraft imports into it, unchanged.
    auto known = t.post(COMMIT,
                        {{"create_aircraft", {{"tail_number", "n123ab"}, {"make", "Piper"}}},
                         {"aircraft_id", nullptr},
                         {"tasks", records},
                         {"task_indices", all}},
                        t.technician());
    ASSERT_EQ(known.status, 200) << known.body;
    EXPECT_EQ(body_of(known)["aircraft_id"], existing);
    // The make sent along, Piper, must not overwrite the stored one.
    EXPECT_EQ(all_records<Aircraft>(t, "WHERE id = " + std::to_string(existing)).at(0).make,
              "Cessna");

    // With an aircraft id the new aircraft is not read at all.
    auto ignored = t.post(COMMIT,
                          {{"aircraft_id", existing},
                           {"create_aircraft", {{"tail_number", "N999"}, {"year", "bad"}}}},
                          t.technician());
    EXPECT_EQ(ignored.status, 200) << ignored.body;
    // N123AB and N55X; neither the known tail nor the skipped N999 added another.
    EXPECT_EQ(all_records<Aircraft>(t).size(), 2u);

    // An id of 0 and an empty new aircraft both count as not given, so the message asks for the
    // id. A new aircraft with other fields but a missing or blank tail gets the message about the
    // tail.
    const struct {
        json body;
        int status;
        // Null where the refusal is not JSON, as for an id that no aircraft has; the check is then
        // on the content type.
        const char* error;
    } refusals[] = {
        {json::object(), 400, "Aircraft ID required"},
        {{{"aircraft_id", 0}, {"create_aircraft", json::object()}}, 400, "Aircraft ID required"},
        {{{"create_aircraft", {{"make", "Piper"}}}}, 400, "Tail number required"},
        {{{"create_aircraft", {{"tail_number", "  "}}}}, 400, "Tail number required"},
        {{{"aircraft_id", 999}}, 404, nullptr},
    };
    for (const auto& c : refusals) {
        auto r = t.post(COMMIT, c.body, t.technician());
        EXPECT_EQ(r.status, c.status) << c.body;
        if (c.error)
            EXPECT_EQ(body_of(r), json({{"error", c.error}})) << c.body;
        else
            EXPECT_NE(r.content_type, "application/json");
    }
    // None of the refused requests left an aircraft behind.
    EXPECT_EQ(all_records<Aircraft>(t).size(), 2u);
}

TEST(ImportCommit, BodiesOfTheWrongShapeStoreNothing) {
    // Each row breaks one thing in a body that is otherwise valid, so the message must name that
    // very field. Numbers written as text are refused in records, though the header's figures
    // accept them when they can be read.
    const struct {
        const char* name;
        json body;  // merged over a valid body that would create N77 and replace N1's tasks
        const char* error;
    } cases[] = {
        {"tasks not a list", {{"tasks", {{"task_no", "X"}}}}, "tasks must be a list"},
        {"tasks text", {{"tasks", "X"}}, "tasks must be a list"},
        {"record not an object",
         {{"tasks", json::array({record(json::object()), 5})}},
         "tasks must be a list of objects"},
        {"indices not a list", {{"task_indices", 0}}, "task_indices must be a list"},
        {"index with a fraction",
         {{"task_indices", json::array({0.5})}},
         "task_indices must be whole numbers"},
        {"index as text",
         {{"task_indices", json::array({"0"})}},
         "task_indices must be whole numbers"},
        {"index as flag",
         {{"task_indices", json::array({true})}},
         "task_indices must be whole numbers"},
        {"task number not text",
         {{"tasks", json::array({record({{"task_no", 5}})})}},
         "task_no must be text"},
        {"hours as text",
         {{"tasks", json::array({record({{"interval_hrs", "100"}})})}},
         "interval_hrs must be a number"},
        {"months with a fraction",
         {{"tasks", json::array({record({{"interval_mos", 6.5}})})}},
         "interval_mos must be a whole number"},
        {"flag as text",
         {{"tasks", json::array({record({{"is_overdue", "yes"}})})}},
         "is_overdue must be true or false"},
        {"part number not text",
         {{"tasks", json::array({record({{"part_number", 12}})})}},
         "part_number must be text"},
        {"replace not a flag",
         {{"replace_existing", "yes"}},
         "replace_existing must be true or false"},
        {"header not an object", {{"header", "N1"}}, "header must be an object"},
        {"hours unreadable",
         {{"header", {{"total_hours", "lots"}}}},
         "total_hours must be a number"},
        {"landings with a fraction",
         {{"header", {{"total_landings", 12.5}}}},
         "total_landings must be a whole number"},
        {"aircraft id as text", {{"aircraft_id", "7"}}, "aircraft_id must be a whole number"},
        {"new aircraft not an object",
         {{"create_aircraft", "N77"}},
         "create_aircraft must be an object"},
        {"new tail not text",
         {{"create_aircraft", {{"tail_number", 77}}}},
         "tail_number must be text"},
        {"year as text",
         {{"create_aircraft", {{"tail_number", "N77"}, {"year", "2001"}}}},
         "year must be a whole number"},
    };
    for (const auto& c : cases) {
        TestService t;
        const auto id = add_aircraft(t, "N1");
        // The valid body would remove this task, so its survival shows that a refusal comes
        // without the removal taking effect.
        ImportedTask keep;
        keep.aircraft_id = id;
        keep.task_no = "KEEP";
        keep.description = "KEEP";
        add_record(t, keep);

        // Valid as it stands: imports into N1 after removing its tasks.
        json body = {{"aircraft_id", id},
                     {"replace_existing", true},
                     {"tasks", json::array({record({{"interval_mos", 6}})})},
                     {"task_indices", json::array({0})},
                     {"header", {{"total_hours", 5000}}}};
        // An aircraft id keeps the new aircraft from being read, so it has to go for these cases
        // to reach the check they are about.
        if (c.body.contains("create_aircraft"))
            body.erase("aircraft_id");
        // Keys are replaced whole, not merged inside: a case that gives a header or a list of
        // tasks puts it in place of the valid one.
        body.update(c.body);
        auto r = t.post(COMMIT, body, t.technician());
        EXPECT_EQ(r.status, 400) << c.name;
        EXPECT_EQ(body_of(r), json({{"error", c.error}})) << c.name;

        // After the refusal the old task is still there, no inspection came from the 6 months, the
        // clock stands at 1000 and not 5000, and no second aircraft was added.
        auto tasks = all_records<ImportedTask>(t);
        ASSERT_EQ(tasks.size(), 1u) << c.name;
        EXPECT_EQ(tasks[0].task_no, "KEEP") << c.name;
        EXPECT_TRUE(all_records<Inspection>(t).empty()) << c.name;
        auto fleet = all_records<Aircraft>(t);
        ASSERT_EQ(fleet.size(), 1u) << c.name;
        EXPECT_EQ(fleet[0].total_time, 1000.0) << c.name;
    }

    TestService t;
    // Built by hand, because these cases need a content type and a body text that a JSON value
    // could not express.
    service::Request text;
    text.method = "POST";
    text.path = COMMIT;
    text.headers["content-type"] = "text/plain";
    text.body = "{}";
    text.session = t.technician();
    // The body would parse, so it is the content type alone that is refused.
    EXPECT_EQ(t.send(text).status, 415);
    text.headers["content-type"] = "application/json";
    // Well-formed JSON, but a list where the commit needs an object.
    text.body = "[1, 2]";
    EXPECT_EQ(t.send(text).status, 400);
    // Cut off after the key: text that does not parse is answered like a wrong shape, with 400.
    text.body = "{\"tasks\": ";
    EXPECT_EQ(t.send(text).status, 400);
    // The same empty body gets 400 from a signed-in user, so 401 shows that the session is checked
    // before the body.
    EXPECT_EQ(t.post(COMMIT, json::object(), service::Session{}).status, 401);
}

TEST(ImportCommit, PreviewedExportCommittedIntoANewAircraft) {
    TestService t;
    auto s = t.technician();
    auto req = testsupport::upload_request(
        "/api/import/csv-preview", "maintenance_items.csv",
        testsupport::read_file(testsupport::import_fixture("maintenance_items.csv")), s);
    // The preview's tasks and header go into the commit unchanged, so the two endpoints must agree
    // on field names and value types.
    json preview = body_of(t.send(req));
    // Everything but the not-applicable AD (2) and the general note (5).
    auto r = t.post(COMMIT,
                    {{"create_aircraft", {{"tail_number", "N123AB"}}},
                     {"tasks", preview["tasks"]},
                     {"task_indices", json::array({0, 1, 3, 4, 6, 7})},
                     {"header", preview["header"]}},
                    s);
    ASSERT_EQ(r.status, 200) << r.body;
    json b = body_of(r);
    // 05-10-00 twice (one task, the repeat's values), the component with its interval is a task.
    EXPECT_EQ(b["imported_tasks"], 6);
    // Six records were selected and two share a number, which leaves five tasks.
    EXPECT_EQ(b["task_count"], 5);
    EXPECT_EQ(b["part_count"], 0);
    // Scheduled: 05-10-00, 32-10-01/LH, 38-10-00, 21-50-00; the repeat finds a new type.
    EXPECT_EQ(b["created_inspections"], 5);
    // Sorted by number, so the positions below follow the task numbers and not the order of
    // import.
    auto tasks = all_records<ImportedTask>(t, "ORDER BY task_no");
    ASSERT_EQ(tasks.size(), 5u);
    EXPECT_EQ(tasks[0].task_no, "05-10-00");
    EXPECT_EQ(tasks[0].description, "PHASE 1 INSPECTION (REPEAT)");
    // N/A is kept as a position, while in the part fields the same text is stored as unset.
    EXPECT_EQ(tasks[0].position, "N/A");
    EXPECT_EQ(tasks[2].task_no, "32-10-01/LH");
    EXPECT_EQ(tasks[2].part_number, "9912345-3");
    // The part number stays on the record, yet its interval makes it a task, as in the table of
    // kinds above.
    EXPECT_EQ(tasks[2].is_part, false);
    EXPECT_EQ(tasks[4].task_no, "FAA2019-11-01");
    EXPECT_EQ(tasks[4].task_type, "sb");
}

}  // namespace
}  // namespace hangrix
