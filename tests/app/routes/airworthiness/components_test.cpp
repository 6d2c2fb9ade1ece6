// Components by serial number: times across install, flying, removal and reinstallation on
// another aircraft; an engine change; life limits in the due counts.
#include <gtest/gtest.h>

#include "tests/app/routes/airworthiness/fixture.hpp"

using namespace hangrix;
using namespace hangrix::airworthiness_test;

// Moves one part from N1 to stock and on to N2. Its times are those at installation plus what the
// aircraft's clock has run since, so the aircraft's own totals must never leak into them. The
// fractions used are exact in binary, which lets the hours be compared with EXPECT_EQ.
TEST(ComponentRoutes, TimesFollowTheAircraftItIsInstalledOn) {
    Fleet f;
    const auto n1 = f.aircraft("N1", 1000, 2000), n2 = f.aircraft("N2", 5000, 7000);
    const json c = f.post("/api/components",
                          {{"part_number", "D-3072"},
                           {"serial_number", "SN-1"},
                           {"description", "Starter generator"},
                           {"category", "rotable"},
                           {"tsn", 1200.5},
                           {"csn", 900},
                           {"overhaul_hrs", 1500}},
                          201);
    // A new component belongs to no aircraft until it is installed.
    EXPECT_EQ(c["aircraft_id"], nullptr);
    const std::string path = id_path("/api/components/", c);

    f.post(path + "/install", {{"aircraft_id", n1}, {"position", "LH"}, {"date", "2024-01-10"}});
    f.fly(n1, 100.25, 80);
    json now = f.get(path);
    // 1200.5 + 100.25 flown hours is 1300.75, and 900 + 80 landings is 980. LH is not an engine
    // position, so the airframe's clock counts.
    EXPECT_EQ(now["tsn"], 1300.75);
    EXPECT_EQ(now["csn"], 980);
    EXPECT_EQ(now["tail_number"], "N1");
    // 1500 - 1300.75 leaves 199.25 hours to overhaul.
    EXPECT_EQ(now["overhaul"]["remaining_hrs"], 199.25);  // never overhauled: since new counts

    const json removed = f.post(path + "/remove", {{"date", "2024-03-01"}, {"reason", "Noisy"}});
    EXPECT_EQ(removed["aircraft_id"], nullptr);
    // Removal fixes the times reached so far, and the flying below must not move them.
    EXPECT_EQ(removed["tsn"], 1300.75);
    f.fly(n1, 50, 40);  // no longer installed there
    EXPECT_EQ(f.get(path)["tsn"], 1300.75);
    EXPECT_EQ(f.get("/api/components?stock=1").size(), 1u);

    f.post(path + "/install", {{"aircraft_id", n2}, {"position", "RH"}, {"date", "2024-04-01"}});
    f.fly(n2, 10, 5);
    now = f.get(path);
    // N2 already had 5000 hours, but just the 10 flown since installation count: 1300.75 + 10 is
    // 1310.75, and 980 + 5 is 985.
    EXPECT_EQ(now["tsn"], 1310.75);
    EXPECT_EQ(now["csn"], 985);
    EXPECT_EQ(f.get("/api/components?aircraft_id=" + std::to_string(n2)).size(), 1u);
    EXPECT_EQ(f.get("/api/components?stock=1").size(), 0u);

    // The history runs from oldest to newest. Each entry keeps the clock readings of its own
    // moment, so later flying leaves old entries as they were.
    const json history = f.get(path + "/history");
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0]["action"], "install");
    EXPECT_EQ(history[0]["airframe_hrs"], 1000.0);
    EXPECT_EQ(history[0]["tsn"], 1200.5);
    EXPECT_EQ(history[1]["action"], "remove");
    EXPECT_EQ(history[1]["airframe_hrs"], 1100.25);
    EXPECT_EQ(history[1]["tsn"], 1300.75);
    EXPECT_EQ(history[1]["reason"], "Noisy");
    EXPECT_EQ(history[2]["aircraft_id"], n2);
    // The reading of the clock the part runs on, here N2's airframe at 5000 hours. Later times are
    // counted from it.
    EXPECT_EQ(history[2]["source_hrs"], 5000.0);

    EXPECT_EQ(
        f.refused(f.t.post(path + "/install", {{"aircraft_id", n1}, {"date", "2024-05-01"}}, f.s)),
        "The component is installed on N2; remove it first");
    // The date is one day before the installation, the closest one that must be refused.
    EXPECT_EQ(f.refused(f.t.post(path + "/remove", {{"date", "2024-03-31"}}, f.s)),
              "date is before the installation (2024-04-01)");
    // The body is well formed but clashes with a stored component, hence 409 and not 400.
    EXPECT_EQ(f.refused(f.t.post("/api/components",
                                 {{"part_number", "D-3072"}, {"serial_number", "SN-1"}}, f.s),
                        409),
              "A component with this part and serial number exists");
    EXPECT_EQ(
        f.refused(f.t.post("/api/components",
                           {{"part_number", "X"}, {"serial_number", "Y"}, {"tsn", "many"}}, f.s)),
        "tsn must be a number");
}

// Swaps two engines at one position. The aircraft's engine fields must follow whichever engine is
// installed, while each engine keeps its own times.
TEST(ComponentRoutes, EngineChangeMovesTheEngineTimes) {
    Fleet f;
    const auto n1 = f.aircraft("N1", 1000, 2000);
    const json e1 = f.post("/api/components",
                           {{"part_number", "PT6A-114A"},
                            {"serial_number", "PCE-1"},
                            {"category", "engine"},
                            {"tsn", 3000},
                            {"csn", 2500},
                            {"tso", 400},
                            {"cso", 300},
                            {"overhaul_hrs", 3600}},
                           201);
    const json e2 = f.post("/api/components",
                           {{"part_number", "PT6A-114A"},
                            {"serial_number", "PCE-2"},
                            {"category", "engine"},
                            {"tsn", 500},
                            {"csn", 450}},
                           201);
    const std::string p1 = id_path("/api/components/", e1), p2 = id_path("/api/components/", e2);

    // The fixture gives the aircraft one engine unless told otherwise, so there is no second
    // position to fill.
    EXPECT_EQ(f.refused(f.t.post(
                  p1 + "/install",
                  {{"aircraft_id", n1}, {"position", "eng2"}, {"date", "2024-01-01"}}, f.s)),
              "The aircraft has 1 engine(s)");
    // The position is accepted in capitals. Installing writes the engine's serial, hours and
    // cycles to the aircraft, whose engine fields were empty until now. The flying below needs
    // them, as the fixture moves an engine clock just when it has a value.
    f.post(p1 + "/install", {{"aircraft_id", n1}, {"position", "ENG1"}, {"date", "2024-01-01"}});
    auto a = load_record<models::Aircraft>(f.t, n1);
    EXPECT_EQ(a.eng1_serial, "PCE-1");
    EXPECT_EQ(a.eng1_total_time, 3000.0);
    EXPECT_EQ(a.eng1_cycles, 2500);

    f.fly(n1, 120, 90, 120, 90);
    json now = f.get(p1);
    // Time since new and since overhaul advance together: 3000 + 120 is 3120, 400 + 120 is 520,
    // and 300 + 90 cycles is 390.
    EXPECT_EQ(now["tsn"], 3120.0);
    EXPECT_EQ(now["tso"], 520.0);
    EXPECT_EQ(now["cso"], 390);
    EXPECT_EQ(now["time_source"], "eng1");

    EXPECT_EQ(f.refused(f.t.post(
                  p2 + "/install",
                  {{"aircraft_id", n1}, {"position", "eng1"}, {"date", "2024-05-01"}}, f.s)),
              "The engine 1 position holds S/N PCE-1; remove it first");
    // The first engine has to come off before the second can go on, and its removal also clears
    // the serial on the aircraft.
    f.post(p1 + "/remove", {{"date", "2024-05-01"}, {"reason", "Hot section"}});
    EXPECT_EQ(load_record<models::Aircraft>(f.t, n1).eng1_serial, std::nullopt);
    f.post(p2 + "/install", {{"aircraft_id", n1}, {"position", "eng1"}, {"date", "2024-05-02"}});
    a = load_record<models::Aircraft>(f.t, n1);
    EXPECT_EQ(a.eng1_serial, "PCE-2");
    // The aircraft takes over the second engine's 500 hours and 450 cycles instead of running on
    // from 3120.
    EXPECT_EQ(a.eng1_total_time, 500.0);
    EXPECT_EQ(a.eng1_cycles, 450);
    EXPECT_EQ(a.total_time, 1120.0);  // the airframe's own clock is untouched

    // A part installed at an engine position runs on that engine's clock.
    const json disk = f.post("/api/components",
                             {{"part_number", "3072961-01"},
                              {"serial_number", "CT-1"},
                              {"category", "llp"},
                              {"csn", 100}},
                             201);
    // The second engine already holds eng1. The refusal of an occupied position concerns engines,
    // so a life-limited part can share it.
    f.post(id_path("/api/components/", disk, "/install"),
           {{"aircraft_id", n1}, {"position", "eng1"}, {"date", "2024-05-02"}});
    // Landings and engine cycles differ on purpose: 100 + 9 gives 109 on the engine's clock, where
    // the airframe's would give 108.
    f.fly(n1, 10, 8, 10, 9);
    EXPECT_EQ(f.get(id_path("/api/components/", disk))["csn"], 109);
    EXPECT_EQ(f.get(p2)["tsn"], 510.0);
    EXPECT_EQ(f.get(p1)["tsn"], 3120.0);  // the removed engine keeps its times
}

// Checks the edge of a life limit: with nothing left the part is still due soon, and one cycle
// more makes it overdue.
TEST(ComponentRoutes, LifeLimitsJoinTheDueCounts) {
    Fleet f;
    const auto n1 = f.aircraft("N1", 1000, 2000);
    const json llp = f.post("/api/components",
                            {{"part_number", "3072961-01"},
                             {"serial_number", "CT-88"},
                             {"description", "Compressor turbine disk"},
                             {"category", "llp"},
                             {"csn", 11950},
                             {"life_cycles", 12000}},
                            201);
    const std::string path = id_path("/api/components/", llp);
    // CT is not an engine position, so the aircraft's landings serve as the part's cycles.
    f.post(path + "/install", {{"aircraft_id", n1}, {"position", "CT"}, {"date", "2024-01-01"}});
    f.fly(n1, 30, 50);
    json at_limit = f.get(path);
    // 11950 + 50 reaches the limit of 12000 exactly.
    EXPECT_EQ(at_limit["life"]["remaining_cycles"], 0);
    EXPECT_EQ(at_limit["due_status"], "due_soon");
    json summary = f.get("/api/due-summary");
    EXPECT_EQ(summary["due_soon_components"], 1);
    EXPECT_EQ(summary["overdue_components"], 0);

    f.fly(n1, 1, 1);
    EXPECT_EQ(f.get(path)["due_status"], "overdue");
    EXPECT_EQ(f.get("/api/components?due=overdue").size(), 1u);
    // The due date lies 14 days before the fixture's today, so this record is overdue as soon as
    // it is stored.
    f.post("/api/compliance",
           {{"aircraft_id", n1}, {"number", "2024-02-02"}, {"due_date", "2024-06-01"}}, 201);
    summary = f.get("/api/due-summary");
    EXPECT_EQ(summary["overdue_components"], 1);
    EXPECT_EQ(summary["overdue_compliance"], 1);
    EXPECT_EQ(summary["aircraft"][0]["tail_number"], "N1");
    // Overdue items are counted twice, in the fleet totals and in the row of the aircraft they
    // belong to.
    EXPECT_EQ(summary["aircraft"][0]["overdue_compliance"], 1);

    // Removed, it keeps its record and its life status.
    const json removed = f.post(path + "/remove", {{"date", "2024-06-10"}, {"reason", "Life"}});
    // 11950 + 50 + 1 cycles. Going to stock does not give the part any life back.
    EXPECT_EQ(removed["csn"], 12001);
    EXPECT_EQ(removed["due_status"], "overdue");
}

// Deleting an aircraft treats its dependants differently: a component lives on in stock, while a
// compliance record goes with its aircraft.
TEST(ComponentRoutes, DeletingTheAircraftSendsItsComponentsToStock) {
    Fleet f;
    const auto n1 = f.aircraft("N1", 1000, 2000);
    const json c = f.post("/api/components",
                          {{"part_number", "P1"}, {"serial_number", "S1"}, {"tsn", 10}}, 201);
    f.post(id_path("/api/components/", c, "/install"),
           {{"aircraft_id", n1}, {"position", "LH"}, {"date", "2024-01-01"}});
    f.post("/api/compliance", {{"aircraft_id", n1}, {"number", "2024-01-01"}}, 201);
    f.fly(n1, 5, 5);
    EXPECT_EQ(f.refused(f.t.post(
                  "/api/components",
                  {{"part_number", "P2"}, {"serial_number", "S2"}, {"time_source", "prop"}}, f.s)),
              "time_source must be one of airframe, eng1, eng2, eng3, eng4, apu");
    // The deletion is made in the admin session, not the technician session the other calls use.
    ASSERT_EQ(f.t.del("/api/aircraft/" + std::to_string(n1), f.t.admin()).status, 200);
    const json now = f.get(id_path("/api/components/", c));
    EXPECT_EQ(now["aircraft_id"], nullptr);
    // 10 + 5 flown hours. The total has to be settled before the aircraft and its clock are gone.
    EXPECT_EQ(now["tsn"], 15.0);
    // The deletion leaves a closing entry in the history, so the part's record still names the
    // aircraft.
    EXPECT_EQ(now["history"].back()["reason"], "Aircraft N1 deleted");
    EXPECT_EQ(all_records<models::ComplianceRecord>(f.t).size(), 0u);
}
