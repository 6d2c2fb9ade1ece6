// The aircraft endpoints, handlers called directly.
#include <fstream>

#include "tests/app/routes/aircraft/fleet_fixture.hpp"

using namespace fleet_test;

using AircraftRoutes = Fleet;

// The tail number is put in capitals before the duplicate check as well as before storing, so
// "n123ab" collides with the stored "N123AB" just as the exact spelling does.
TEST_F(AircraftRoutes, CreateStoresCapitalsAndDefaultsAndRefusesTakenTails) {
    auto r = t.post("/api/aircraft", {{"tail_number", "n123ab"}, {"make", "Cessna"}}, tech);
    // Ends the test on failure, since the id for the later detail request is read from this reply.
    ASSERT_EQ(r.status, 201);
    const auto id = body_of(r)["id"].get<std::int64_t>();
    EXPECT_EQ(body_of(r)["tail_number"], "N123AB");
    for (const char* again : {"N123AB", "n123ab"}) {
        r = t.post("/api/aircraft", {{"tail_number", again}}, tech);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(error_of(r), "Tail number already exists");
    }
    // The defaults are read through the detail endpoint, so this covers both what was stored and
    // how it is shown.
    auto d = body_of(t.get("/api/aircraft/" + std::to_string(id), tech));
    EXPECT_EQ(d["total_time"], 0.0);
    EXPECT_EQ(d["total_landings"], 0);
    EXPECT_EQ(d["engine_count"], 1);
    EXPECT_EQ(d["has_apu"], false);
    EXPECT_EQ(d["make"], "Cessna");
    EXPECT_FALSE(d.contains("created_at"));
    // Counts one row after three POSTs: neither refused request left anything behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM aircraft"), 1);
}

// Sends each endpoint one faulty value and compares the whole error text, then checks that the
// aircraft made at the start is unchanged and still the only one.
TEST_F(AircraftRoutes, WrongTypesAnswer400NamingTheKeyAndStoreNothing) {
    auto a = aircraft("N1");
    const std::string path = "/api/aircraft/" + std::to_string(*a.id);
    // Several bodies pair a valid key with the faulty one. If a handler applied keys as it met
    // them and saved despite the error, the valid "make" or total_time would show up in the checks
    // after the loop.
    struct Case {
        const char* method;
        json body;
        const char* error;
    } cases[] = {
        {"POST", json::object(), "tail_number is required"},
        {"POST", {{"tail_number", 5}}, "tail_number must be text"},
        {"POST", {{"tail_number", "  "}}, "tail_number is required"},
        {"POST", {{"tail_number", "N2"}, {"total_time", "abc"}}, "total_time must be a number"},
        {"POST", {{"tail_number", "N2"}, {"year", "1999"}}, "year must be a whole number"},
        {"PUT", {{"make", "X"}, {"tail_number", nullptr}}, "tail_number is required"},
        {"PUT", {{"make", "X"}, {"total_landings", 1.5}}, "total_landings must be a whole number"},
        {"PUT", {{"make", "X"}, {"has_apu", "yes"}}, "has_apu must be true or false"},
        {"PUT", {{"make", 7}}, "make must be text"},
        {"PATCH",
         {{"total_time", 1200}, {"eng1_cycles", "many"}},
         "eng1_cycles must be a whole number"},
    };
    for (const auto& c : cases) {
        // The method picks the address: POST goes to the collection, PATCH to the /times path and
        // PUT to the aircraft itself.
        std::string p = std::string(c.method) == "POST"    ? "/api/aircraft"
                        : std::string(c.method) == "PATCH" ? path + "/times"
                                                           : path;
        auto r = t.call(c.method, p, c.body, &tech);
        EXPECT_EQ(r.status, 400) << c.body.dump();
        EXPECT_EQ(error_of(r), c.error) << c.body.dump();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM aircraft"), 1);
    // Loaded from the database again. The PATCH case offered a valid total_time of 1200 next to a
    // bad eng1_cycles, so the 1000.0 the fixture gave shows that the update is all or nothing.
    auto after = load<models::Aircraft>(*a.id);
    EXPECT_FALSE(after.make);
    EXPECT_EQ(after.total_time, 1000.0);
    // A body that is no JSON object: 415 / 400 from the frame, after the 404 of an unknown id.
    hangrix::service::Request raw;
    // Built by hand because the body has to be something other than JSON. The second send changes
    // only the path, so the same wrong body shows which check comes first.
    raw.method = "PUT";
    raw.path = path;
    raw.session = tech;
    raw.headers["content-type"] = "text/plain";
    raw.body = "make=X";
    EXPECT_EQ(t.send(raw).status, 415);
    raw.path = "/api/aircraft/999";
    EXPECT_EQ(t.send(raw).status, 404);
}

// The uniqueness check has to compare in capitals and leave out the aircraft being edited: "n1" is
// refused for N2, yet "n2" is accepted as its own number.
TEST_F(AircraftRoutes, PutStoresValuesAsGivenAndRefusesAnotherAircraftsTail) {
    auto a = aircraft("N1");
    auto b = aircraft("N2");
    const std::string path = "/api/aircraft/" + std::to_string(*b.id);
    auto r = t.put(path, {{"tail_number", "n1"}, {"make", "Piper"}}, tech);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(error_of(r), "Tail number already exists");
    // The refused request also carried a valid make, which must not have been stored.
    EXPECT_FALSE(load<models::Aircraft>(*b.id).make);

    // Mixes ordinary values with two special ones: total_time is sent as null, and created_at is a
    // key the endpoint passes over without an error.
    r = t.put(path,
              {{"tail_number", "n2"},
               {"make", "Piper"},
               {"year", 1978},
               {"total_time", nullptr},
               {"engine_count", 2},
               {"eng2_serial", "E-2"},
               {"has_apu", true},
               {"created_at", "x"}},
              tech);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body_of(r), (json{{"message", "Updated"}}));
    auto stored_b = load<models::Aircraft>(*b.id);
    EXPECT_EQ(stored_b.tail_number, "N2");
    EXPECT_EQ(stored_b.make, "Piper");
    EXPECT_EQ(stored_b.year, 1978);
    EXPECT_FALSE(stored_b.total_time);  // null clears
    EXPECT_EQ(stored_b.engine_count, 2);
    EXPECT_EQ(stored_b.has_apu, true);
    EXPECT_NE(stored_b.created_at, "x");
    EXPECT_EQ(load<models::Aircraft>(*a.id).tail_number, "N1");
}

// N2 is made before N1, so a list ordered by id would fail the checks on list[0] and list[1].
TEST_F(AircraftRoutes, ListIsByTailWithAlertFromInspectionsOnlyAndCounts) {
    auto b = aircraft("N2");
    auto a = aircraft("N1");
    // N1: tasks overdue, inspections current: the alert stays "current".
    auto k = task(*a.id, "05-10");
    // Overdue by every sign a task can carry, and a part too, so that N1 has a parts_count of 1
    // while its alert stays untouched.
    k.interval_mos = 12;
    k.due_date_est = "2020-01-01";
    k.is_overdue = true;
    k.is_part = true;
    {
        auto db = t.database();
        db->update(k);
        db->commit();
    }
    // The fixture's clock stands at 2024-06-15, so this date is 200 days ahead and the inspection
    // is current, whatever its stored status says.
    auto quiet = inspection(*a.id, "Annual");
    quiet.interval_days = 365;
    quiet.due_date = "2025-01-01";
    quiet.status = "overdue";  // a stale snapshot is not what the list reads
    // N2: one due soon by hours (own clock eng1), one overdue by date.
    auto soon = inspection(*b.id, "Prop");
    // Due at 520 hours with the engine clock at 500, so 20 hours remain. Measured against the
    // airframe's 1000 hours it would already be overdue. The stored "ENG1" in capitals must still
    // find the eng1 clock.
    soon.interval_hours = 100;
    soon.due_hours = 520;
    soon.time_source = "ENG1";
    auto late = inspection(*b.id, "Pitot");
    late.interval_days = 730;
    // One day before the fixture's date, which is enough to be overdue.
    late.due_date = "2024-06-14";
    {
        auto db = t.database();
        db->update(quiet);
        db->update(soon);
        db->update(late);
        // Read inside the same unit of work that writes it back, so that only eng1_total_time
        // differs from what is stored.
        auto bb = *db->get<models::Aircraft>(*b.id);
        bb.eng1_total_time = 500;
        db->update(bb);
        db->commit();
    }
    event(*b.id, "2024-01-01");
    event(*b.id, "2024-02-01");

    auto list = body_of(t.get("/api/aircraft", tech));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["tail_number"], "N1");
    EXPECT_EQ(list[0]["alert"], "current");
    EXPECT_EQ(list[0]["inspection_count"], 1);
    EXPECT_EQ(list[0]["parts_count"], 1);
    EXPECT_EQ(list[0]["maintenance_count"], 0);
    // N2 has one inspection due soon and one overdue; the worse of the two decides the alert.
    EXPECT_EQ(list[1]["alert"], "overdue");
    EXPECT_EQ(list[1]["inspection_count"], 2);
    EXPECT_EQ(list[1]["maintenance_count"], 2);
    EXPECT_EQ(list[1]["parts_count"], 0);
    // The keys are listed alphabetically, the order in which the JSON object is walked. Comparing
    // the complete list also catches a key that was added to the reply, not just one that is
    // missing.
    const std::vector<std::string> keys = {
        "alert", "id",          "inspection_count", "maintenance_count", "make",       "model",
        "notes", "parts_count", "serial_number",    "tail_number",       "total_time", "year"};
    std::vector<std::string> got;
    for (auto& [key, v] : list[1].items())
        got.push_back(key);
    EXPECT_EQ(got, keys);
    // Nothing was stored by reading.
    EXPECT_EQ(load<models::Inspection>(*quiet.id).status, "overdue");

    // Due soon alone gives "due_soon".
    {
        auto db = t.database();
        // Takes away the overdue inspection, leaving only the one with 20 engine hours to go. N2
        // stays at index 1, because the order depends on the tail number.
        db->remove<models::Inspection>(*late.id);
        db->commit();
    }
    EXPECT_EQ(body_of(t.get("/api/aircraft", tech))[1]["alert"], "due_soon");
}

// Linking first looks for a task whose number equals the text ahead of the dash, then for tasks
// whose number is a prefix of the type. Only tasks of the same aircraft take part, and the lowest
// id wins in either step.
TEST_F(AircraftRoutes, DetailLinksEachInspectionToItsTask) {
    auto a = aircraft("N1");
    auto other = aircraft("N9");
    task(*other.id, "24-10-01");  // another aircraft's task never links
    auto prefix_short = task(*a.id, "05");
    auto exact = task(*a.id, "24-10-01");
    auto annual = task(*a.id, "05-20-00");
    task(*a.id, "24-10-01");  // a later duplicate: the lowest id wins
    {
        auto db = t.database();
        // One object serves for both inserts and still yields two rows. They give the 24-10-01
        // task two children, the child_count expected below.
        models::TaskRelationship rel;
        rel.parent_id = exact.id;
        rel.child_id = annual.id;
        db->insert(rel);
        rel.child_id = prefix_short.id;
        db->insert(rel);
        db->commit();
    }
    // The task is held as JSON so that a case can expect null as easily as an id. The children are
    // those of the linked task: "05" is itself a child but has none, hence 0.
    struct Case {
        std::string type;
        json task;
        int children;
    } cases[] = {
        {"24-10-01 - Engine oil change", *exact.id, 2},
        {" 24-10-01  - Engine oil change", *exact.id, 2},     // trimmed before the exact match
        {"05-20-00 Annual inspection", *prefix_short.id, 0},  // lowest id of the prefixes
        {"99-99 - Nothing", nullptr, 0},
        {"Wash", nullptr, 0},
    };
    for (const auto& c : cases)
        inspection(*a.id, c.type);
    auto d = body_of(t.get("/api/aircraft/" + std::to_string(*a.id), tech));
    ASSERT_EQ(d["inspections"].size(), std::size(cases));
    // Inspections come back in the order they were made, which is what lets index i stand for the
    // same case on both sides.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(d["inspections"][i]["inspection_type"], cases[i].type);
        EXPECT_EQ(d["inspections"][i]["linked_task_id"], cases[i].task) << cases[i].type;
        EXPECT_EQ(d["inspections"][i]["child_count"], cases[i].children) << cases[i].type;
    }
    // With no task of the prefix itself, the 05-20-00 inspection finds the exact-prefix task.
    {
        auto db = t.database();
        // With "05" gone, "05-20-00" is the remaining prefix of the third type, so the link moves
        // to that task instead of turning null.
        db->remove<models::ImportedTask>(*prefix_short.id);
        db->commit();
    }
    d = body_of(t.get("/api/aircraft/" + std::to_string(*a.id), tech));
    EXPECT_EQ(d["inspections"][2]["linked_task_id"], *annual.id);
    // An empty task number is a prefix of every type.
    auto empty = task(*a.id, "");
    d = body_of(t.get("/api/aircraft/" + std::to_string(*a.id), tech));
    EXPECT_EQ(d["inspections"][4]["linked_task_id"], *empty.id);
}

// Covers what the detail reply works out on reading: the present status, the order of events, and
// the tasks and documents attached to each event.
TEST_F(AircraftRoutes, DetailShowsStatusNowEventsNewestFirstWithDocumentsAndLinkedTasks) {
    auto a = aircraft("N1");
    auto other = aircraft("N9");
    {
        auto db = t.database();
        auto aa = *db->get<models::Aircraft>(*a.id);
        // A NULL engine_count in the row has to appear as 1 in the reply, while the missing eng2
        // time leaves the inspection below without a clock for its hours.
        aa.engine_count = std::nullopt;
        aa.eng2_total_time = std::nullopt;
        db->update(aa);
        db->commit();
    }
    auto in = inspection(*a.id, "Engine 2 borescope");
    in.interval_hours = 100;
    in.due_hours = 1010;  // would be due soon against the airframe, but eng2 has no clock
    in.time_source = "eng2";
    in.interval_days = 365;
    in.due_date = "2024-07-15";  // 30 days ahead
    // Deliberately at odds with the dates. The reply must say "due_soon", which shows that the
    // stored status is not simply passed on.
    in.status = "overdue";
    in.last_completed_date = "2023-07-16";
    {
        auto db = t.database();
        db->update(in);
        db->commit();
    }
    auto k1 = task(*a.id, "T1", "First");
    auto k2 = task(*other.id, "T2", "Other aircraft's");
    auto gone = task(*a.id, "T3");
    auto older = event(*a.id, "2024-01-10");
    auto same_day_first = event(*a.id, "2024-03-01");
    auto same_day_second = event(*a.id, "2024-03-01");
    // The column holds a JSON array as text. The ids are out of order on purpose and include one
    // of another aircraft and one of a task that is deleted below.
    same_day_second.linked_task_ids = "[" + std::to_string(*k2.id) + ", " +
                                      std::to_string(*gone.id) + ", " + std::to_string(*k1.id) +
                                      "]";
    {
        auto db = t.database();
        db->update(same_day_second);
        // Deleting T3 after the event was given its id leaves a reference to nothing; the reply
        // has to drop that entry and keep the other two.
        db->remove<models::ImportedTask>(*gone.id);
        models::Document doc;
        doc.maintenance_event_id = same_day_second.id;
        doc.filename = "x_1.pdf";
        doc.original_filename = "1.pdf";
        db->insert(doc);
        doc.filename = "x_2.pdf";
        doc.original_filename = "2.pdf";
        db->insert(doc);
        db->commit();
    }

    auto d = body_of(t.get("/api/aircraft/" + std::to_string(*a.id), tech));
    EXPECT_EQ(d["engine_count"], 1);
    auto& i0 = d["inspections"][0];
    EXPECT_EQ(i0["status"], "due_soon");
    EXPECT_EQ(i0["time_source"], "eng2");
    EXPECT_EQ(i0["last_completed_date"], "2023-07-16");
    EXPECT_EQ(i0["due_landings"], nullptr);
    // The exact number of keys guards against fields appearing in the reply or vanishing from it
    // unnoticed; the event is checked the same way with 11.
    EXPECT_EQ(i0.size(), 19u);
    auto& ev = d["maintenance_events"];
    ASSERT_EQ(ev.size(), 3u);
    // Dates run from newest to oldest, but events of one day keep ascending ids, so the first
    // event of 2024-03-01 precedes the second.
    EXPECT_EQ(ev[0]["id"], *same_day_first.id);
    EXPECT_EQ(ev[1]["id"], *same_day_second.id);
    EXPECT_EQ(ev[2]["id"], *older.id);
    EXPECT_EQ(ev[0]["linked_tasks"], json::array());
    // T2 comes before T1 because the order of the stored list is kept, and the other aircraft's
    // task is shown as well.
    EXPECT_EQ(ev[1]["linked_tasks"],
              (json{{{"id", *k2.id}, {"task_no", "T2"}, {"description", "Other aircraft's"}},
                    {{"id", *k1.id}, {"task_no", "T1"}, {"description", "First"}}}));
    ASSERT_EQ(ev[1]["documents"].size(), 2u);
    EXPECT_EQ(ev[1]["documents"][0]["original_filename"], "1.pdf");
    EXPECT_EQ(ev[1]["documents"][1]["filename"], "x_2.pdf");
    EXPECT_EQ(ev[1]["date_performed"], "2024-03-01");
    EXPECT_EQ(ev[1].size(), 11u);

    EXPECT_EQ(t.get("/api/aircraft/999", tech).status, 404);
    // The 404 for an unknown aircraft is an HTML page and no JSON error. Only the start of the
    // content type is compared, so a charset may follow it.
    EXPECT_EQ(t.get("/api/aircraft/999", tech).content_type.rfind("text/html", 0), 0u);
}

// Unlike the two reading endpoints, this one recomputes the inspection statuses and writes them to
// the database.
TEST_F(AircraftRoutes, PatchTimesWritesOnlyTimeKeysAndStoresStatuses) {
    auto a = aircraft("N1", 1000);
    auto in = inspection(*a.id, "100 hour");
    in.interval_hours = 100;
    // At 1000 hours there are 100 left; the 1080.5 sent below leaves 19.5, which turns the
    // inspection to "due_soon".
    in.due_hours = 1100;
    auto untouched = inspection(*a.id, "Annual");
    untouched.interval_days = 365;
    untouched.due_date = "2025-06-01";
    {
        auto db = t.database();
        db->update(in);
        db->update(untouched);
        db->commit();
    }
    // Keys outside the time group are ignored without an error, so the request still answers 200.
    // eng1_serial belongs to the group although it is no time, and a null is accepted for
    // apu_cycles.
    auto r = t.patch("/api/aircraft/" + std::to_string(*a.id) + "/times",
                     {{"total_time", 1080.5},
                      {"tail_number", "ZZZ"},
                      {"make", "X"},
                      {"notes", "n"},
                      {"eng1_serial", "S1"},
                      {"apu_cycles", nullptr}},
                     tech);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body_of(r), (json{{"message", "Times updated"}}));
    auto after = load<models::Aircraft>(*a.id);
    EXPECT_EQ(after.total_time, 1080.5);
    EXPECT_EQ(after.tail_number, "N1");
    EXPECT_FALSE(after.make);
    EXPECT_FALSE(after.notes);
    EXPECT_EQ(after.eng1_serial, "S1");
    // The landings were not in the body, so the fixture's value has to survive: an absent key
    // means no change, not null.
    EXPECT_EQ(after.total_landings, 2000);
    EXPECT_EQ(load<models::Inspection>(*in.id).status, "due_soon");
    // Due 351 days after the fixture's date, so the same recalculation has to store "current"
    // here.
    EXPECT_EQ(load<models::Inspection>(*untouched.id).status, "current");
    EXPECT_EQ(t.patch("/api/aircraft/999/times", {{"total_time", 1}}, tech).status, 404);
}

// Builds a second aircraft whose records are tied to those of the first, deletes the first, and
// then checks table by table what went and what stayed.
TEST_F(AircraftRoutes, DeleteIsForAdministratorsAndLeavesNothingThatRefersToTheAircraft) {
    auto a = aircraft("N1");
    auto keep = aircraft("N2");
    const std::string path = "/api/aircraft/" + std::to_string(*a.id);
    // The role is checked before the lookup: a technician gets 403 for an unknown id too, and only
    // the administrator learns that it does not exist.
    for (const std::string& p : {path, std::string("/api/aircraft/999")}) {
        auto r = t.del(p, tech);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(error_of(r), "Admin only");
    }
    EXPECT_EQ(t.del("/api/aircraft/999", admin).status, 404);

    auto k1 = task(*a.id, "A1");
    auto k2 = task(*a.id, "A2");
    auto kept_task = task(*keep.id, "B1");
    auto e = event(*a.id, "2024-01-01");
    auto kept_event = event(*keep.id, "2024-01-01");
    inspection(*a.id, "Annual");
    inspection(*keep.id, "Annual");
    {
        auto db = t.database();
        models::TaskRelationship rel;
        rel.parent_id = k1.id;
        rel.child_id = k2.id;
        db->insert(rel);
        // This row hangs on the kept aircraft's task as parent. Removing relationships by parent
        // alone would leave it pointing at a deleted child.
        rel.parent_id = kept_task.id;  // another aircraft's package holding one of these tasks
        rel.child_id = k1.id;
        db->insert(rel);
        models::TaskSignoff s;
        s.task_id = k1.id;
        s.aircraft_id = a.id;
        s.sign_off_date = "2024-01-01";
        db->insert(s);
        // Removing sign-offs by aircraft id alone would miss this row, so the deletion has to go
        // by task id as well.
        s.aircraft_id = keep.id;  // filed against the other aircraft, still one of these tasks
        db->insert(s);
        models::Document doc;
        doc.maintenance_event_id = e.id;
        doc.filename = "1_x.pdf";
        doc.original_filename = "x.pdf";
        db->insert(doc);
        // A second record with the same file name, attached to the kept aircraft's event. It must
        // survive, so documents have to be removed by event and not by name.
        doc.maintenance_event_id = kept_event.id;
        db->insert(doc);
        db->commit();
    }
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // delete request is sent.
    std::ofstream(t.config().upload_folder / "1_x.pdf") << "pdf";

    auto r = t.del(path, admin);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body_of(r), (json{{"message", "Deleted"}}));
    const std::string id = std::to_string(*a.id);
    // An SQL list of both task ids, such as "(1,2)". It is built from the ids held here because
    // the task rows themselves can no longer be queried.
    const std::string tasks = "(" + std::to_string(*k1.id) + "," + std::to_string(*k2.id) + ")";
    EXPECT_EQ(count("SELECT COUNT(*) FROM aircraft WHERE id = " + id), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM imported_task WHERE aircraft_id = " + id), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM inspection WHERE aircraft_id = " + id), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM maintenance_event WHERE aircraft_id = " + id), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM document WHERE maintenance_event_id = " +
                    std::to_string(*e.id)),
              0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM task_signoff WHERE aircraft_id = " + id +
                    " OR task_id IN " + tasks),
              0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM task_relationship WHERE parent_id IN " + tasks +
                    " OR child_id IN " + tasks),
              0);
    // The other aircraft keeps its own records; uploaded files stay.
    EXPECT_EQ(count("SELECT COUNT(*) FROM imported_task"), 1);
    // Counted over the whole table: exactly one row means the kept aircraft's record is there and
    // nothing of the deleted one is.
    EXPECT_EQ(count("SELECT COUNT(*) FROM inspection"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM maintenance_event"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM document"), 1);
    EXPECT_TRUE(std::filesystem::exists(t.config().upload_folder / "1_x.pdf"));
}
