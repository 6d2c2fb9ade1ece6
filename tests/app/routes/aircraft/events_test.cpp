// Events and inspections, handlers called directly.
#include <fstream>

#include "app/models/record_json.hpp"
#include "tests/app/routes/aircraft/fleet_fixture.hpp"

using namespace fleet_test;

// Gives each test its own service, two stored aircraft and a way to write back changed records.
// GoogleTest builds a new fixture object for each test. The member initialisers call helpers of
// Fleet, which works because the base class, and the service in it, is constructed first.
class EventRoutesWithFleet : public Fleet {
  protected:
    // The starting clocks, 1000 hours and 2000 landings, are the baseline for later expectations:
    // a total_time still at 1000.0 shows that a request did not move the clock.
    models::Aircraft a = aircraft("N1", 1000, 2000);
    // A second aircraft, so that a test can offer a task that exists but belongs elsewhere.
    models::Aircraft other = aircraft("N9");

    // Takes any record type, but the record must already have its id, as those returned by the
    // fixture helpers do, because this updates a row rather than inserting one. The commit ends
    // the transaction before the request under test runs.
    void save(const auto& record) {
        auto db = t.database();
        db->update(record);
        db->commit();
    }
    std::string events_path() const { return "/api/aircraft/" + std::to_string(*a.id) + "/events"; }
};

// One request has effects on four kinds of record, checked in turn: the event itself, the
// aircraft's clocks, the linked tasks and the inspections whose type resembles the event's. The
// clocks have to be written before the remaining values are worked out, which the figures below
// depend on.
TEST_F(EventRoutesWithFleet, LoggingAnEventSignsOffOwnLinkedTasksAndMatchingInspections) {
    auto own = task(*a.id, "05-10");
    own.interval_mos = 12;
    own.interval_hrs = 100;
    own.interval_ldg = 500;
    save(own);
    // Has an interval like the first task, so the only thing that can keep it from being signed
    // off is that it belongs to the other aircraft.
    auto foreign = task(*other.id, "05-10");
    foreign.interval_mos = 12;
    save(foreign);
    std::vector<models::Inspection> insp;
    // The event type sent below is "100 Hour Inspection". The first entry differs from it only in
    // case, the second shares "inspection" and the third shares "hour", while "Oil" has nothing in
    // common with it and must stay open.
    for (const char* type : {"100 hour inspection", "Annual Inspection", "Hourly check", "Oil"}) {
        auto i = inspection(*a.id, type);
        i.interval_days = 365;
        i.interval_hours = 100;
        save(i);
        insp.push_back(i);
    }
    // Mixes a task of this aircraft, a task of the other one and an id that no task has. The last
    // two do not make the request fail; they are just not signed off.
    const json ids = {*own.id, *foreign.id, 999};
    auto r = t.post(events_path(),
                    {{"event_type", "100 Hour Inspection"},
                     {"description", "Done"},
                     {"date_performed", "2024-1-15"},
                     {"airframe_time", 950.0},  // lower than the aircraft's: the clock goes down
                     {"landing_count", 1900},
                     {"eng1_hrs", 400.5},
                     {"apu_cycles", nullptr},
                     {"performed_by", "Ann"},
                     {"linked_task_ids", ids}},
                    tech);
    ASSERT_EQ(r.status, 201) << r.body;
    auto e = load<models::MaintenanceEvent>(body_of(r)["id"].get<std::int64_t>());
    // The list is kept as text exactly as sent, including the ids that had no effect. The
    // separator is a comma and a space, so a plain dump() of the array, which writes no spaces,
    // would not compare equal.
    EXPECT_EQ(e.linked_task_ids,
              "[" + std::to_string(*own.id) + ", " + std::to_string(*foreign.id) + ", 999]");
    // The single-digit month in the request is padded to two digits, giving stored dates one fixed
    // width.
    EXPECT_EQ(e.date_performed, "2024-01-15");
    EXPECT_EQ(e.created_by, tech.user_id);
    EXPECT_EQ(e.airframe_time, 950.0);
    EXPECT_EQ(e.performed_by, "Ann");

    auto plane = load<models::Aircraft>(*a.id);
    EXPECT_EQ(plane.total_time, 950.0);
    EXPECT_EQ(plane.total_landings, 1900);
    EXPECT_EQ(plane.eng1_total_time, 400.5);

    auto k = load<models::ImportedTask>(*own.id);
    EXPECT_EQ(k.last_done_date, "2024-01-15");
    // Twelve months from 2024-01-15 falls in January 2025, and the due date is the last day of
    // that month, not the 15th. Inspections count in days and do not round this way.
    EXPECT_EQ(k.due_date_est, "2025-01-31");
    // The next due points count from the event's own readings: 950 + 100 = 1050 hours and 1900 +
    // 500 = 2400 landings. Counting from the aircraft's old clocks would give 1100 and 2500.
    EXPECT_EQ(k.due_hrs, 1050.0);
    EXPECT_EQ(k.due_ldg, 2400);
    EXPECT_EQ(k.remaining_hrs, 100.0);  // against the clock just written
    EXPECT_EQ(k.remaining_ldg, 500);
    EXPECT_FALSE(load<models::ImportedTask>(*foreign.id).last_done_date);

    // Covers only the first three inspections; the fourth, "Oil", is checked after the loop.
    for (std::size_t i = 0; i < 3; ++i) {
        auto in = load<models::Inspection>(*insp[i].id);
        EXPECT_EQ(in.last_completed_date, "2024-01-15") << *in.inspection_type;
        // 365 days from 2024-01-15 is one day short of the same date a year later, because 2024
        // has a 29 February.
        EXPECT_EQ(in.due_date, "2025-01-14");
        EXPECT_EQ(in.due_hours, 1050.0);
        EXPECT_EQ(in.status, "current");
    }
    EXPECT_FALSE(load<models::Inspection>(*insp[3].id).last_completed_date);
}

// Without readings in the request there is nothing to count hours or landings from, so the stored
// due points stay as they are and only the completion date moves. The aircraft's clock is left
// alone too.
TEST_F(EventRoutesWithFleet, AnEventWithoutClocksSignsOffTheDateOnly) {
    auto k = task(*a.id, "T");
    k.interval_hrs = 100;
    k.due_hrs = 1100;
    k.interval_ldg = 100;
    k.due_ldg = 2050;
    save(k);
    auto r = t.post(events_path(),
                    {{"event_type", "Wash"},
                     {"description", "d"},
                     {"date_performed", "2024-06-01"},
                     {"linked_task_ids", {*k.id}}},
                    tech);
    ASSERT_EQ(r.status, 201);
    auto after = load<models::ImportedTask>(*k.id);
    EXPECT_EQ(after.last_done_date, "2024-06-01");
    EXPECT_EQ(after.due_hrs, 1100.0);
    EXPECT_EQ(after.due_ldg, 2050);
    // The task was saved without a remaining value, so this one was worked out during the
    // sign-off: due at 1100 less the aircraft's current 1000.
    EXPECT_EQ(after.remaining_hrs, 100.0);
    EXPECT_EQ(load<models::Aircraft>(*a.id).total_time, 1000.0);

    r = t.post(events_path(),
               {{"event_type", "Wash"},
                {"description", "d"},
                {"date_performed", "2024-06-01"},
                {"linked_task_ids", json::array()}},
               tech);
    // An empty list is stored as no value at all, not as the text "[]".
    EXPECT_FALSE(
        load<models::MaintenanceEvent>(body_of(r)["id"].get<std::int64_t>()).linked_task_ids);
}

// Each case spoils one field of a body that is otherwise good, so the expected message can only
// come from that field. The good body carries a clock reading and a linked task, which lets the
// checks at the end show that a refusal leaves the aircraft and the task untouched, not just the
// event table.
TEST_F(EventRoutesWithFleet, BadEventsAnswer400AndStoreNothing) {
    auto k = task(*a.id, "T");
    k.interval_mos = 6;
    save(k);
    const json good = {{"event_type", "Annual"},
                       {"description", "d"},
                       {"date_performed", "2024-06-01"},
                       {"airframe_time", 1200},
                       {"linked_task_ids", {*k.id}}};
    // Returns a copy of the good body with one key replaced, added or removed. A discarded value
    // means removal, which keeps null free to be used as an ordinary value.
    auto with = [&](const char* key, json v) {
        json b = good;
        if (v.is_discarded())
            b.erase(key);
        else
            b[key] = v;
        return b;
    };
    const json gone = json(json::value_t::discarded);
    // The date cases separate wrong form from impossible dates: "2024-02-30" has the right shape
    // but no such day exists. A time part or a leading space is refused as well, not trimmed. For
    // linked_task_ids, "5" is a string where a list belongs, while {"5"} becomes a list whose
    // element is a string.
    struct Case {
        json body;
        const char* error;
    } cases[] = {
        {with("event_type", gone), "event_type is required"},
        {with("description", gone), "description is required"},
        {with("description", 5), "description must be text"},
        {with("date_performed", gone), "date_performed is required"},
        {with("date_performed", "15/06/2024"),
         "date_performed must be a date in the form YYYY-MM-DD"},
        {with("date_performed", "2024-02-30"),
         "date_performed must be a date in the form YYYY-MM-DD"},
        {with("date_performed", "2024-06-01T00:00"),
         "date_performed must be a date in the form YYYY-MM-DD"},
        {with("date_performed", " 2024-06-01"),
         "date_performed must be a date in the form YYYY-MM-DD"},
        {with("linked_task_ids", "5"), "linked_task_ids must be a list of task ids"},
        {with("linked_task_ids", {"5"}), "linked_task_ids must be a list of task ids"},
        {with("airframe_time", "1200"), "airframe_time must be a number"},
        {with("landing_count", 10.5), "landing_count must be a whole number"},
        {with("eng2_hrs", true), "eng2_hrs must be a number"},
        {with("cost", "cheap"), "cost must be a number"},
    };
    for (const auto& c : cases) {
        auto r = t.post(events_path(), c.body, tech);
        EXPECT_EQ(r.status, 400) << c.body.dump();
        EXPECT_EQ(error_of(r), c.error) << c.body.dump();
    }
    // Checked once after the whole loop, so a single row left by any of the cases would show here.
    EXPECT_EQ(count("SELECT COUNT(*) FROM maintenance_event"), 0);
    EXPECT_FALSE(load<models::ImportedTask>(*k.id).last_done_date);
    EXPECT_EQ(load<models::Aircraft>(*a.id).total_time, 1000.0);
    // The unspoiled body is used here, so the 404 is due to the aircraft id alone.
    EXPECT_EQ(t.post("/api/aircraft/999/events", good, tech).status, 404);
}

// An edit is partial: keys not sent keep their stored values. Clock readings in it go on to the
// aircraft as they do at creation, but tasks are signed off only when the event is first logged,
// so changing the date later does not reach them.
TEST_F(EventRoutesWithFleet, EditingAnEventWritesClocksToTheAircraftAndSignsNothingOffAgain) {
    auto k = task(*a.id, "T");
    k.interval_mos = 6;
    save(k);
    auto r = t.post(events_path(),
                    {{"event_type", "Annual"},
                     {"description", "d"},
                     {"date_performed", "2024-06-01"},
                     {"linked_task_ids", {*k.id}}},
                    tech);
    const auto id = body_of(r)["id"].get<std::int64_t>();
    const std::string path = "/api/events/" + std::to_string(id);
    // Taken after creation and before the edits, as the reference for what the sign-off wrote.
    const auto task_before = load<models::ImportedTask>(*k.id);

    r = t.put(path, {{"landing_count", 3000}}, tech);
    EXPECT_EQ(r.status, 200);
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(body_of(r), (json{{"message", "Updated"}}));
    EXPECT_EQ(load<models::Aircraft>(*a.id).total_landings, 3000);
    const auto e1 = load<models::MaintenanceEvent>(id);
    EXPECT_EQ(e1.description, "d");

    // Sends an earlier date and an empty task list together. The date is normalised and stored,
    // the list is ignored, and the linked task keeps the date of the original sign-off. A null is
    // accepted for notes, but not for the required fields tried further down.
    r = t.put(path,
              {{"date_performed", "2024-5-2"},
               {"airframe_time", 1234.5},
               {"notes", nullptr},
               {"linked_task_ids", json::array()},
               {"event_type", "Annual"}},
              tech);
    EXPECT_EQ(r.status, 200);
    const auto e2 = load<models::MaintenanceEvent>(id);
    EXPECT_EQ(e2.date_performed, "2024-05-02");
    EXPECT_EQ(e2.airframe_time, 1234.5);
    EXPECT_EQ(e2.linked_task_ids, e1.linked_task_ids);
    EXPECT_EQ(load<models::Aircraft>(*a.id).total_time, 1234.5);
    EXPECT_EQ(load<models::ImportedTask>(*k.id).last_done_date, task_before.last_done_date);

    // The double braces matter: the inner pair is one key and value, and the outer one makes an
    // object of it. Two of these cases send null for a required field, which an edit may leave out
    // but not clear.
    for (const json& bad : {json{{"date_performed", "yesterday"}}, json{{"event_type", nullptr}},
                            json{{"date_performed", nullptr}}, json{{"eng1_cycles", "x"}}}) {
        EXPECT_EQ(t.put(path, bad, tech).status, 400) << bad.dump();
    }
    EXPECT_EQ(load<models::MaintenanceEvent>(id).date_performed, "2024-05-02");
    EXPECT_EQ(t.put("/api/events/999", {{"notes", "x"}}, tech).status, 404);
}

// Deletion covers the event row and the document rows that point to it. The uploaded file stays on
// disk, and the task keeps its last_done_date, so deleting an event does not undo the sign-off it
// caused.
TEST_F(EventRoutesWithFleet, DeletingAnEventTakesItsDocumentRecordsAndLeavesFilesAndSignoffs) {
    auto k = task(*a.id, "T");
    k.interval_mos = 6;
    save(k);
    auto r = t.post(events_path(),
                    {{"event_type", "x"},
                     {"description", "d"},
                     {"date_performed", "2024-06-01"},
                     {"linked_task_ids", {*k.id}}},
                    tech);
    const auto id = body_of(r)["id"].get<std::int64_t>();
    {
        // The row is inserted directly and no upload is made, so the file has to be created
        // separately below under the same name.
        auto db = t.database();
        models::Document doc;
        doc.maintenance_event_id = id;
        doc.filename = "stay.pdf";
        doc.original_filename = "stay.pdf";
        db->insert(doc);
        db->commit();
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the delete request runs.
    std::ofstream(t.config().upload_folder / "stay.pdf") << "x";
    EXPECT_EQ(body_of(t.del("/api/events/" + std::to_string(id), tech)),
              (json{{"message", "Deleted"}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM maintenance_event"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM document"), 0);
    EXPECT_TRUE(std::filesystem::exists(t.config().upload_folder / "stay.pdf"));
    EXPECT_EQ(load<models::ImportedTask>(*k.id).last_done_date, "2024-06-01");
    EXPECT_EQ(t.del("/api/events/" + std::to_string(id), tech).status, 404);
}

// Creation and editing accept different fields. The posted time_source, status and
// interval_landings do not reach the new row, while an edit can set time_source and
// interval_landings but still not status. In both, an empty string for a date is stored as no
// date.
TEST_F(EventRoutesWithFleet, CreatingAndEditingInspections) {
    const std::string path = "/api/aircraft/" + std::to_string(*a.id) + "/inspections";
    auto r = t.post(path,
                    {{"inspection_type", "Annual"},
                     {"due_date", "2025-1-5"},
                     {"last_completed_date", ""},
                     {"interval_days", 365},
                     {"tolerance_hours", 2.5},
                     {"interval_landings", 100},  // not taken at creation
                     {"time_source", "eng1"},
                     {"status", "overdue"}},
                    tech);
    ASSERT_EQ(r.status, 201) << r.body;
    const auto id = body_of(r)["id"].get<std::int64_t>();
    auto in = load<models::Inspection>(id);
    EXPECT_EQ(in.due_date, "2025-01-05");
    EXPECT_FALSE(in.last_completed_date);
    EXPECT_EQ(in.interval_days, 365);
    EXPECT_FALSE(in.interval_landings);
    EXPECT_EQ(in.time_source, "airframe");
    EXPECT_EQ(in.status, "current");

    // In order: the type is missing, the type is not text, the month is 13, and a day count is not
    // whole. The count afterwards is still 1, the inspection created above.
    for (const json& bad : {json{{"description", "no type"}}, json{{"inspection_type", 3}},
                            json{{"inspection_type", "X"}, {"due_date", "2025-13-01"}},
                            json{{"inspection_type", "X"}, {"interval_days", 1.5}}})
        EXPECT_EQ(t.post(path, bad, tech).status, 400) << bad.dump();
    EXPECT_EQ(count("SELECT COUNT(*) FROM inspection"), 1);

    const std::string one = "/api/inspections/" + std::to_string(id);
    r = t.put(one,
              {{"time_source", "ENG1"},
               {"interval_landings", 100},
               {"due_date", ""},
               {"tolerance_days", nullptr},
               {"status", "overdue"}},
              tech);
    EXPECT_EQ(r.status, 200);
    in = load<models::Inspection>(id);
    EXPECT_EQ(in.time_source, "ENG1");
    EXPECT_EQ(in.interval_landings, 100);
    EXPECT_FALSE(in.due_date);
    EXPECT_EQ(in.status, "current");  // no recalculation: the snapshot is left alone
    EXPECT_EQ(t.put(one, {{"inspection_type", nullptr}}, tech).status, 400);
    // The flag has to be a JSON boolean; text is refused and not read as true.
    EXPECT_EQ(t.put(one, {{"_recalculate", "yes"}}, tech).status, 400);
    EXPECT_EQ(t.put("/api/inspections/999", {{"notes", "x"}}, tech).status, 404);
    EXPECT_EQ(t.del(one, tech).status, 200);
    EXPECT_EQ(t.del(one, tech).status, 404);
}

// The next due point counts from the old due point if the work was late by no more than the
// tolerance, and otherwise from the completion. Ten days late (2024-06-05) still gives 2025-05-26,
// so the limit is inclusive; eleven days late gives 2025-06-06. Early work counts from its own
// date, as does late work with no tolerance set. Hours follow the same rule: 1003 against 1000
// gives 1100, but 1010 gives 1110.
TEST_F(EventRoutesWithFleet, RecalculationKeepsTheScheduleWithinTheTolerance) {
    struct Case {
        json setup;    // stored before the sign-off
        json signoff;  // the request's own values
        const char* key;
        // Hours are rounded to one decimal: 1234.56 + 100 is stored as 1334.6. Landings always
        // count from the completion, so 2003 + 500 gives 2503 although 2000 was due.
        json expected;
    } cases[] = {
        // 365 days, 10 days' tolerance, due 2024-05-26 (completions lie in the past).
        {{{"interval_days", 365}, {"tolerance_days", 10}, {"due_date", "2024-05-26"}},
         {{"last_completed_date", "2024-05-31"}},
         "due_date",
         "2025-05-26"},
        {{{"interval_days", 365}, {"tolerance_days", 10}, {"due_date", "2024-05-26"}},
         {{"last_completed_date", "2024-05-21"}},
         "due_date",
         "2025-05-21"},
        {{{"interval_days", 365}, {"tolerance_days", 10}, {"due_date", "2024-05-26"}},
         {{"last_completed_date", "2024-06-06"}},
         "due_date",
         "2025-06-06"},
        {{{"interval_days", 365}, {"tolerance_days", 10}, {"due_date", "2024-05-26"}},
         {{"last_completed_date", "2024-06-05"}},
         "due_date",
         "2025-05-26"},
        {{{"interval_days", 365}, {"due_date", "2024-05-26"}},
         {{"last_completed_date", "2024-05-31"}},
         "due_date",
         "2025-05-31"},
        // 100 hours, 5 hours' tolerance, due at 1000.
        {{{"interval_hours", 100}, {"tolerance_hours", 5}, {"due_hours", 1000}},
         {{"last_completed_date", "2024-06-01"}, {"last_completed_hours", 1003}},
         "due_hours",
         1100.0},
        {{{"interval_hours", 100}, {"tolerance_hours", 5}, {"due_hours", 1000}},
         {{"last_completed_date", "2024-06-01"}, {"last_completed_hours", 1010}},
         "due_hours",
         1110.0},
        {{{"interval_hours", 100}, {"tolerance_hours", 5}, {"due_hours", 1000}},
         {{"last_completed_date", "2024-06-01"}, {"last_completed_hours", 995}},
         "due_hours",
         1095.0},
        {{{"interval_hours", 100}, {"due_hours", 1000}},
         {{"last_completed_date", "2024-06-01"}, {"last_completed_hours", 1003}},
         "due_hours",
         1103.0},
        {{{"interval_hours", 100}},
         {{"last_completed_date", "2024-06-01"}, {"last_completed_hours", 1234.56}},
         "due_hours",
         1334.6},
        // Landings have no tolerance.
        {{{"interval_landings", 500}, {"due_landings", 2000}},
         {{"last_completed_date", "2024-06-01"}, {"last_completed_landings", 2003}},
         "due_landings",
         2503},
    };
    for (const auto& c : cases) {
        // A new inspection for each case keeps one schedule from affecting the next. The aircraft
        // is shared, and its clocks may move between cases, but the expected values depend only on
        // the inspection and the request.
        auto in = inspection(*a.id, "Check");
        json body = c.setup;
        // Without the recalculation flag, the edit stores the schedule as given, so the due point
        // is still the old one when the sign-off arrives.
        ASSERT_EQ(t.put("/api/inspections/" + std::to_string(*in.id), body, tech).status, 200);
        body = c.signoff;
        body["_recalculate"] = true;
        auto r = t.put("/api/inspections/" + std::to_string(*in.id), body, tech);
        ASSERT_EQ(r.status, 200) << r.body;
        // Turning the record into JSON lets a case name the column to compare as a string,
        // whatever its type.
        json stored = hangrix::models::record_to_json(load<models::Inspection>(*in.id));
        EXPECT_EQ(stored[c.key], c.expected) << c.setup.dump() << " " << c.signoff.dump();
    }
}

// A recalculating edit does three things at once: it moves the inspection's due points, writes the
// readings to the aircraft and logs an event. The first request leaves the event's text blank to
// show the defaults; the second supplies its own.
TEST_F(EventRoutesWithFleet, RecalculationLogsAnEventAndMovesTheClocks) {
    auto in = inspection(*a.id, "Annual");
    in.interval_hours = 100;
    in.interval_days = 365;
    save(in);
    const std::string path = "/api/inspections/" + std::to_string(*in.id);
    auto r = t.put(path,
                   {{"_recalculate", true},
                    {"last_completed_date", "2024-06-10"},
                    {"last_completed_hours", 1090},
                    {"last_completed_landings", 2100},
                    {"signed_off_by", "  Ann Smith "},
                    {"notes", "   "},
                    {"eng1_hrs", 800},
                    {"airframe_time", 5},  // replaced by the last-completed hours
                    {"event_type", ""}},
                   tech);
    ASSERT_EQ(r.status, 200) << r.body;
    auto after = load<models::Inspection>(*in.id);
    // No due point was stored, so both count from the completion: 1090 + 100 hours and 2024-06-10
    // plus 365 days.
    EXPECT_EQ(after.due_hours, 1190.0);
    EXPECT_EQ(after.due_date, "2025-06-10");
    // Worked out against the clocks before this sign-off moved them (1000 hours).
    EXPECT_EQ(after.status, "current");
    auto plane = load<models::Aircraft>(*a.id);
    EXPECT_EQ(plane.total_time, 1090.0);
    EXPECT_EQ(plane.total_landings, 2100);
    EXPECT_EQ(plane.eng1_total_time, 800.0);
    auto events = t.database()->select<models::MaintenanceEvent>("");
    ASSERT_EQ(events.size(), 1u);
    // An empty event_type falls back to a fixed name, and the missing description is built from
    // the inspection's type. Surrounding spaces are trimmed from performed_by, and notes made only
    // of spaces are stored as no value.
    EXPECT_EQ(events[0].event_type, "Scheduled Inspection");
    EXPECT_EQ(events[0].description, "Inspection signed off: Annual");
    EXPECT_EQ(events[0].performed_by, "Ann Smith");
    EXPECT_FALSE(events[0].notes);
    EXPECT_EQ(events[0].airframe_time, 1090.0);
    EXPECT_EQ(events[0].date_performed, "2024-06-10");
    EXPECT_EQ(events[0].created_by, tech.user_id);
    EXPECT_FALSE(events[0].linked_task_ids);

    // A request's own type, description and notes go to the event (and the inspection).
    r = t.put(path,
              {{"_recalculate", true},
               {"event_type", "Annual"},
               {"description", "Signed"},
               {"notes", " n "}},
              tech);
    // The second request sends no completion date; the one stored by the first is enough. Ordering
    // by id makes index 1 the newer event, since SQL promises no row order without it.
    events = t.database()->select<models::MaintenanceEvent>("ORDER BY id");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].event_type, "Annual");
    EXPECT_EQ(events[1].description, "Signed");
    EXPECT_EQ(events[1].notes, "n");
    EXPECT_EQ(load<models::Inspection>(*in.id).description, "Signed");
}

// The refusal covers the whole request: the new description and the hours sent along with it are
// not stored either, no event is logged and the aircraft stays at 1000 hours.
TEST_F(EventRoutesWithFleet, RecalculationWithoutALastCompletedDateStoresNothing) {
    auto in = inspection(*a.id, "Annual");
    in.interval_hours = 100;
    save(in);
    auto r = t.put(
        "/api/inspections/" + std::to_string(*in.id),
        {{"_recalculate", true}, {"description", "changed"}, {"last_completed_hours", 1100}}, tech);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(error_of(r), "last_completed_date is required to sign off the inspection");
    auto after = load<models::Inspection>(*in.id);
    EXPECT_FALSE(after.description);
    EXPECT_FALSE(after.last_completed_hours);
    EXPECT_EQ(count("SELECT COUNT(*) FROM maintenance_event"), 0);
    EXPECT_EQ(load<models::Aircraft>(*a.id).total_time, 1000.0);
    // Clearing the date in the same request is the same refusal.
    in.last_completed_date = "2024-01-01";
    save(in);
    r = t.put("/api/inspections/" + std::to_string(*in.id),
              {{"_recalculate", true}, {"last_completed_date", ""}}, tech);
    EXPECT_EQ(r.status, 400);
    // The stored date survives, so the check looks at the date as it would be after the edit and
    // fails before anything is written.
    EXPECT_EQ(load<models::Inspection>(*in.id).last_completed_date, "2024-01-01");
}

// A completion dated after tomorrow (UTC) would push the next due point past work coming due.
TEST_F(EventRoutesWithFleet, CompletionDatesAfterTomorrowAre400AndStoreNothing) {
    auto k = task(*a.id, "05-10");
    k.interval_mos = 12;
    save(k);
    auto in = inspection(*a.id, "Annual");
    in.interval_days = 365;
    save(in);
    const auto ev = event(*a.id, "2024-06-01");
    const std::string task_path = "/api/tasks/" + std::to_string(*k.id) + "/signoff";
    const std::string insp_path = "/api/inspections/" + std::to_string(*in.id);
    const std::string event_path = "/api/events/" + std::to_string(*ev.id);
    // Each case holds a request that is complete except for its completion date, along with the
    // name of the field carrying it. The date is filled in by the loops, so the same requests
    // serve for both the refused and the accepted day.
    struct Case {
        const char* method;
        std::string path;
        json body;
        const char* field;
    } cases[] = {
        {"POST", task_path, {{"sign_off_hrs", 1010}}, "sign_off_date"},
        {"POST", events_path(), {{"event_type", "Repair"}, {"description", "d"}}, "date_performed"},
        {"PUT", event_path, json::object(), "date_performed"},
        {"POST",
         "/api/aircraft/" + std::to_string(*a.id) + "/inspections",
         {{"inspection_type", "Pitot"}},
         "last_completed_date"},
        {"PUT", insp_path, json::object(), "last_completed_date"},
        {"PUT",
         insp_path,
         {{"_recalculate", true}, {"last_completed_hours", 1010}},
         "last_completed_date"},
    };
    // Row counts reveal inserts only. The edits among the cases would leave them unchanged, which
    // is why the individual records are loaded and compared as well.
    const auto counts = [&] {
        return std::vector<std::int64_t>{count("SELECT COUNT(*) FROM maintenance_event"),
                                         count("SELECT COUNT(*) FROM task_signoff"),
                                         count("SELECT COUNT(*) FROM inspection")};
    };
    const auto before = counts();
    for (const auto& c : cases) {
        json body = c.body;
        // The fixture's clock stands at 2024-06-15, so this is two days ahead, the first date to
        // be refused.
        body[c.field] = "2024-06-17";
        auto r = t.call(c.method, c.path, body, &tech);
        EXPECT_EQ(r.status, 400) << c.path << " " << c.field;
        EXPECT_EQ(error_of(r), std::string(c.field) +
                                   " cannot be more than one day after today (2024-06-15 UTC)")
            << c.path;
    }
    EXPECT_EQ(counts(), before);
    EXPECT_FALSE(load<models::ImportedTask>(*k.id).last_done_date);
    EXPECT_FALSE(load<models::Inspection>(*in.id).last_completed_date);
    EXPECT_EQ(load<models::MaintenanceEvent>(*ev.id).date_performed, "2024-06-01");
    // Two of the refused requests carried 1010 hours, and neither reading reached the aircraft.
    EXPECT_EQ(load<models::Aircraft>(*a.id).total_time, 1000.0);

    // Tomorrow is still accepted: a day's grace for time zones ahead of UTC.
    for (const auto& c : cases) {
        json body = c.body;
        body[c.field] = "2024-06-16";
        auto r = t.call(c.method, c.path, body, &tech);
        // Creating and editing answer with different success codes, so any status below 300 is
        // accepted.
        EXPECT_LT(r.status, 300) << c.path << " " << r.body;
    }
    EXPECT_EQ(load<models::ImportedTask>(*k.id).last_done_date, "2024-06-16");
    // An edit that does not set the completion date leaves a stored one alone.
    {
        // Written straight to the database because the endpoint would refuse this date. The edit
        // that follows succeeds, which shows that the limit applies to a date in the request and
        // not to the one already stored.
        auto db = t.database();
        auto stored_in = *db->get<models::Inspection>(*in.id);
        stored_in.last_completed_date = "2030-01-01";
        db->update(stored_in);
        db->commit();
    }
    EXPECT_EQ(t.put(insp_path, {{"notes", "n"}}, tech).status, 200);
}
