// The status record, its AD table, and the compliance and component lists of an aircraft that
// carries 500 AD/SB compliance records and 200 components (engines, propeller, life-limited parts
// and rotables), with 40 inspections; nine more aircraft make the fleet lists and the due summary
// read the whole store.
#include <benchmark/benchmark.h>

#include <string>

#include "app/models/airworthiness_records.hpp"
#include "app/models/database.hpp"
#include "tests/support/service_fixture.hpp"

using namespace hangrix;

namespace {

// These sizes belong to the one aircraft that the per-aircraft benchmarks ask for. The nine others
// get 50 records and 20 components each, so the store holds 950 compliance records and 380
// components in all.
constexpr int ADS = 500;
constexpr int COMPONENTS = 200;
constexpr int OTHER_AIRCRAFT = 9;

// The constructor does all the loading, so a Fleet that exists is already filled and committed.
// The benchmarks then only send GET requests through its service and session.
struct Fleet {
    testsupport::TestService t;
    service::Session session;
    std::int64_t aircraft_id = 0;

    std::int64_t add_aircraft(models::Database& db, const std::string& tail) {
        models::Aircraft a;
        a.tail_number = tail;
        a.make = "Pilatus";
        a.model = "PC-12/47E";
        a.serial_number = "1" + tail.substr(1);
        a.total_time = 8421.3;
        a.total_landings = 9120;
        a.engine_count = 2;
        a.eng1_serial = "PCE-" + tail + "-1";
        a.eng1_total_time = 4210.4;
        a.eng1_cycles = 5100;
        a.eng2_serial = "PCE-" + tail + "-2";
        a.eng2_total_time = 3980.2;
        a.eng2_cycles = 4870;
        a.has_apu = true;
        a.apu_serial = "APU-" + tail;
        a.apu_total_time = 1200;
        a.apu_cycles = 2300;
        // The return below relies on insert having filled in the id of the object passed to it.
        db.insert(a);
        return *a.id;
    }

    // All values follow from the loop index, without random draws, so each run loads the same
    // rows. The 40 inspections are added whatever the two counts say.
    void add_records(models::Database& db, std::int64_t aircraft, int ads, int components,
                     const std::string& tail) {
        for (int i = 0; i < ads; ++i) {
            models::ComplianceRecord r;
            r.aircraft_id = aircraft;
            // Every fifth record is an "sb", which gives 100 of them among 500. Since 5 and 4
            // share no factor, both kinds meet every status of the switch below.
            r.kind = i % 5 == 4 ? "sb" : "ad";
            // The last part, 100 + i, keeps the number unique within an aircraft while the first
            // two repeat. Record 30 becomes "2012-13-130".
            r.number = "20" + std::to_string(10 + i % 14) + "-" + std::to_string(10 + i % 27) +
                       "-" + std::to_string(100 + i);
            r.revision = "Amdt 39-" + std::to_string(20000 + i);
            r.revision_date = "2019-0" + std::to_string(1 + i % 9) + "-15";
            r.subject =
                "Inspection of the wing attach fittings and the surrounding structure, "
                "item " +
                std::to_string(i);
            r.time_source = "airframe";
            // Each branch takes a quarter of the records, 125 of the 500, and sets only the fields
            // that go with its status.
            switch (i % 4) {
                case 0:
                    r.status = "recurring";
                    r.recurring = true;
                    r.interval_hrs = 100.0 + i % 7 * 50;
                    r.interval_mos = 12;
                    r.complied_date = "2024-01-10";
                    r.complied_hrs = 8300.0;
                    r.method = "Eddy current inspection per paragraph (g)(1), no findings";
                    r.due_date = "2025-01-10";
                    // Reads the interval set above. Record 0 has 100 hours and falls due at 8400,
                    // which the aircraft's 8421.3 hours have passed; record 4 has 300 and falls
                    // due at 8600, still ahead.
                    r.due_hrs = 8300.0 + *r.interval_hrs;
                    break;
                case 1:
                    r.status = "complied";
                    r.complied_date = "2022-05-02";
                    r.complied_hrs = 7000.0;
                    r.method = "Replaced P/N 123-456 with P/N 123-789 per SB 32-015";
                    break;
                case 2:
                    r.status = "not_applicable";
                    r.na_reason = "Serial number outside the effectivity";
                    break;
                default:
                    r.status = "open";
                    r.due_date = "2024-09-30";
                    break;
            }
            db.insert(r);
        }
        static const char* categories[] = {"llp", "rotable", "llp", "other", "propeller"};
        for (int i = 0; i < components; ++i) {
            models::Component c;
            c.part_number = "P" + std::to_string(3000 + i % 40);
            c.serial_number = tail + "-S" + std::to_string(i);
            c.description = "Component " + std::to_string(i) + " of the powerplant and structure";
            c.category = i < 2 ? "engine" : categories[i % 5];
            c.position = i < 2 ? "eng" + std::to_string(i + 1) : "POS " + std::to_string(i % 12);
            // The position must be set before this line, because components 0 and 1 use theirs,
            // "eng1" and "eng2", as the time source. Of the rest, every index divisible by three
            // runs on eng1 and the others on the airframe.
            c.time_source = i < 2 ? *c.position : i % 3 == 0 ? "eng1" : "airframe";
            c.aircraft_id = aircraft;
            c.installed_date = "2023-03-01";
            c.tsn_base = 1000.0 + i * 10;
            c.csn_base = 1500 + i * 7;
            c.base_hrs = 4000.0;
            c.base_cycles = 4800;
            c.manufacture_date = "2012-06-01";
            // A component carries either life limits or overhaul limits, not both. The two engines
            // take the overhaul branch, as their category was set to "engine" instead of one from
            // the table.
            if (*c.category == "llp") {
                c.life_hrs = 6000.0;
                c.life_cycles = 12000;
                c.life_mos = 240;
            } else {
                c.tso_base = 300.0 + i;
                c.overhaul_hrs = 3600.0;
                c.overhaul_mos = 72;
                c.overhaul_date = "2021-01-01";
            }
            db.insert(c);
        }
        for (int i = 0; i < 40; ++i) {
            models::Inspection in;
            in.aircraft_id = aircraft;
            in.inspection_type = "Inspection " + std::to_string(i);
            in.last_completed_date = "2024-01-0" + std::to_string(1 + i % 9);
            in.due_date = "2025-01-0" + std::to_string(1 + i % 9);
            in.interval_days = 365;
            db.insert(in);
        }
    }

    Fleet() {
        session = t.technician();
        auto db = t.database();
        aircraft_id = add_aircraft(*db, "N500AD");
        add_records(*db, aircraft_id, ADS, COMPONENTS, "N500AD");
        for (int n = 0; n < OTHER_AIRCRAFT; ++n) {
            const std::string tail = "N" + std::to_string(10 + n) + "X";
            add_records(*db, add_aircraft(*db, tail), 50, 20, tail);
        }
        // One commit closes the whole load. It comes before the first request, because fleet()
        // returns only once this constructor is done.
        db->commit();
    }
};

// Built on the first call and shared by all benchmarks after that, so the load is paid for once.
Fleet& fleet() {
    static Fleet f;
    return f;
}

// Callers build the path with the fleet's id, or the first line here calls fleet(), so loading
// stays outside the timed loop. The size counter shows the last answer only, 2048 bytes giving
// 2.0.
void handler(benchmark::State& state, const std::string& path) {
    auto& f = fleet();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto r = f.t.get(path, f.session);
        // Marks the run as failed with the status in its message, so that the time of an error
        // answer does not pass for a result.
        if (r.status != 200)
            state.SkipWithError(("status " + std::to_string(r.status)).c_str());
        bytes = r.body.size();
    }
    state.counters["answer_KiB"] = static_cast<double>(bytes) / 1024.0;
}

// The id is known only after the load, so the path is put together at run time; the call builds
// the fleet if nothing has yet.
std::string aircraft_path(const char* tail) {
    return "/api/aircraft/" + std::to_string(fleet().aircraft_id) + tail;
}

void BM_StatusRecord_Handler(benchmark::State& s) {
    handler(s, aircraft_path("/status-record"));
}
void BM_StatusRecordAdCsv_Handler(benchmark::State& s) {
    handler(s, aircraft_path("/status-record/ads.csv"));
}
void BM_ComplianceList_Aircraft(benchmark::State& s) {
    handler(s, "/api/compliance?aircraft_id=" + std::to_string(fleet().aircraft_id));
}
void BM_ComplianceList_AircraftOverdue(benchmark::State& s) {
    handler(s, "/api/compliance?due=overdue&aircraft_id=" + std::to_string(fleet().aircraft_id));
}
// Without an aircraft_id the request is not narrowed to the large aircraft, unlike the two
// benchmarks above.
void BM_ComplianceList_Fleet(benchmark::State& s) {
    handler(s, "/api/compliance");
}
void BM_ComponentList_Aircraft(benchmark::State& s) {
    handler(s, "/api/components?aircraft_id=" + std::to_string(fleet().aircraft_id));
}
void BM_ComponentList_Fleet(benchmark::State& s) {
    handler(s, "/api/components");
}
void BM_DueSummary_Fleet(benchmark::State& s) {
    handler(s, "/api/due-summary");
}

}  // namespace

BENCHMARK(BM_StatusRecord_Handler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusRecordAdCsv_Handler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComplianceList_Aircraft)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComplianceList_AircraftOverdue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComplianceList_Fleet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComponentList_Aircraft)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComponentList_Fleet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DueSummary_Fleet)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
