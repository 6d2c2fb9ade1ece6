// The task list of one aircraft (with and without filters), the fleet task list and the global
// search on a fleet of 20 aircraft × 2,000 tasks, each beside the bare SQL it needs, in the
// same run. The handlers are called through the service (guard, unit of work, JSON text), the
// bare SQL on one open connection with prepared statements, every column value read.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/models/dashboard_queries.hpp"
#include "app/models/database.hpp"
#include "tests/support/service_fixture.hpp"

using namespace hangrix;

namespace {

constexpr int AIRCRAFT = 20;
constexpr int TASKS_PER_AIRCRAFT = 2000;
constexpr int PARTS_PER_AIRCRAFT = 60;
constexpr int INSPECTIONS_PER_AIRCRAFT = 8;

const char* const SECTIONS[] = {
    "05 TIME LIMITS",
    "11 PLACARDS",
    "12 SERVICING",
    "21 AIR CONDITIONING",
    "24 ELECTRICAL POWER",
    "25 EQUIPMENT",
    "26 FIRE PROTECTION",
    "27 FLIGHT CONTROLS",
    "28 FUEL",
    "29 HYDRAULIC POWER",
    "30 ICE AND RAIN",
    "32 LANDING GEAR",
    "33 LIGHTS",
    "34 NAVIGATION",
    "35 OXYGEN",
    "36 PNEUMATIC",
    "49 APU",
    "52 DOORS",
    "53 FUSELAGE",
    "55 STABILIZERS",
    "57 WINGS",
    "61 PROPELLERS",
    "71 POWER PLANT",
    "72 ENGINE",
    "AIRWORTHINESS DIRECTIVES",
    "SERVICE BULLETINS",
};
const char* const COMPONENTS[] = {"actuator", "bracket", "hose",    "filter", "valve",   "sensor",
                                  "bearing",  "seal",    "harness", "pump",   "fitting", "panel"};

// A small deterministic generator, so every run sees the same fleet.
struct Lcg {
    std::uint64_t s = 0x2545F4914F6CDD1DULL;
    std::uint32_t next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(s >> 33);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

std::string date_from(int days_from_2024) {
    using namespace std::chrono;
    const year_month_day d{sys_days{year{2024} / January / 1} + days{days_from_2024}};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    return buf;
}

void generate_fleet(models::Database& db) {
    Lcg r;
    for (int a = 0; a < AIRCRAFT; ++a) {
        models::Aircraft ac;
        ac.tail_number = "N" + std::to_string(400 + a) + "HX";
        ac.make = "Beechcraft";
        ac.model = "King Air 350";
        ac.total_time = 3000.0 + r.below(9000) + r.below(10) / 10.0;
        ac.total_landings = 2000 + r.below(8000);
        ac.engine_count = 2;
        ac.eng1_total_time = *ac.total_time - r.below(1500);
        ac.eng1_cycles = *ac.total_landings - r.below(1000);
        ac.eng2_total_time = *ac.total_time - r.below(1500);
        ac.eng2_cycles = *ac.total_landings - r.below(1000);
        ac.has_apu = a % 3 == 0;
        db.insert(ac);
        for (int i = 0; i < TASKS_PER_AIRCRAFT + PARTS_PER_AIRCRAFT; ++i) {
            const bool part = i >= TASKS_PER_AIRCRAFT;
            models::ImportedTask t;
            t.aircraft_id = ac.id;
            const char* section = SECTIONS[r.below(std::size(SECTIONS))];
            t.ata_section = section;
            t.task_no = std::string(section, 2) + "-" + std::to_string(10 + r.below(90)) + "-" +
                        std::to_string(i);
            t.description = std::string("Inspect ") + COMPONENTS[r.below(std::size(COMPONENTS))] +
                            " at station " + std::to_string(r.below(900));
            t.is_part = part;
            if (part) {
                t.part_number = "PN-" + std::to_string(100000 + r.below(900000));
                t.part_serial = "SN-" + std::to_string(a) + "-" + std::to_string(i);
                t.position = i % 2 ? "LH" : "RH";
            }
            const int kind = r.below(4);
            const int last_done = -r.below(700);
            t.last_done_date = date_from(last_done);
            t.last_done_hrs = *ac.total_time - r.below(800);
            t.last_done_ldg = *ac.total_landings - r.below(600);
            if (kind == 0 || kind == 3) {
                t.interval_mos = std::int64_t{6} << r.below(3);
                t.due_date_est = date_from(last_done + static_cast<int>(*t.interval_mos * 30));
            }
            if (kind == 1 || kind == 3) {
                t.interval_hrs = 100.0 * (1 + r.below(12));
                t.due_hrs = *t.last_done_hrs + *t.interval_hrs;
                t.remaining_hrs = *t.due_hrs - *ac.total_time;
            }
            if (kind == 2) {
                t.interval_ldg = 500 * (1 + r.below(6));
                t.due_ldg = *t.last_done_ldg + *t.interval_ldg;
                t.remaining_ldg = *t.due_ldg - *ac.total_landings;
            }
            t.time_source = r.below(10) == 0 ? "eng1" : "airframe";
            t.is_overdue = r.below(8) == 0;
            db.insert(t);
        }
        for (int i = 0; i < INSPECTIONS_PER_AIRCRAFT; ++i) {
            models::Inspection insp;
            insp.aircraft_id = ac.id;
            insp.inspection_type =
                i == 0 ? "Annual Inspection" : "Phase " + std::to_string(i) + " inspection";
            insp.interval_days = 365;
            insp.due_date = date_from(r.below(400) - 100);
            insp.status = "current";
            db.insert(insp);
        }
    }
}

struct Fleet {
    testsupport::TestService t;
    service::Session session;
    sqlite3* bare = nullptr;

    Fleet() {
        session = t.technician();
        auto db = t.database();
        generate_fleet(*db);
        db->commit();
        sqlite3_open_v2(t.config().database.c_str(), &bare, SQLITE_OPEN_READONLY, nullptr);
    }
    ~Fleet() { sqlite3_close(bare); }
};

Fleet& fleet() {
    static Fleet f;
    return f;
}

// Steps a statement to its end, reading every column value as the handler must.
std::size_t run_bare(sqlite3* db, const char* sql, std::initializer_list<std::int64_t> ints = {},
                     const char* text = nullptr) {
    static std::map<std::string, sqlite3_stmt*> cache;
    sqlite3_stmt*& s = cache[sql];
    if (!s)
        sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    sqlite3_reset(s);
    int i = 1;
    for (auto v : ints)
        sqlite3_bind_int64(s, i++, v);
    if (text)
        sqlite3_bind_text(s, i, text, -1, SQLITE_STATIC);
    std::size_t rows = 0, bytes = 0;
    const int n = sqlite3_column_count(s);
    while (sqlite3_step(s) == SQLITE_ROW) {
        ++rows;
        for (int c = 0; c < n; ++c) {
            switch (sqlite3_column_type(s, c)) {
                case SQLITE_INTEGER:
                    benchmark::DoNotOptimize(sqlite3_column_int64(s, c));
                    break;
                case SQLITE_FLOAT:
                    benchmark::DoNotOptimize(sqlite3_column_double(s, c));
                    break;
                case SQLITE_TEXT:
                    benchmark::DoNotOptimize(sqlite3_column_text(s, c));
                    bytes += static_cast<std::size_t>(sqlite3_column_bytes(s, c));
                    break;
                default:
                    break;
            }
        }
    }
    benchmark::DoNotOptimize(bytes);
    return rows;
}

const std::string TASK_COLUMNS = models::select_columns_sql<models::ImportedTask>();
const std::string AIRCRAFT_COLUMNS = models::select_columns_sql<models::Aircraft>();
const std::string INSPECTION_COLUMNS = models::select_columns_sql<models::Inspection>();
const std::string USER_COLUMNS = models::select_columns_sql<models::User>();

// The columns the fleet list and the search read (the same lists their queries use).
std::string task_columns(const std::vector<std::string_view>& names) {
    std::string sql;
    for (auto n : names)
        sql += (sql.empty() ? "SELECT \"" : ", \"") + std::string(n) + "\"";
    return sql + " FROM imported_task ";
}

// The guard's user lookup and the aircraft: every endpoint below reads them too.
void bare_guard_and_aircraft(sqlite3* db, std::int64_t aircraft_id) {
    run_bare(db, (USER_COLUMNS + "WHERE id = ?").c_str(), {1});
    run_bare(db, (AIRCRAFT_COLUMNS + "WHERE id = ?").c_str(), {aircraft_id});
}

void handler(benchmark::State& state, const std::string& path) {
    auto& f = fleet();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto r = f.t.get(path, f.session);
        if (r.status != 200)
            state.SkipWithError(("status " + std::to_string(r.status)).c_str());
        bytes = r.body.size();
    }
    state.counters["answer_KiB"] = static_cast<double>(bytes) / 1024.0;
}

void BM_TaskList_Handler(benchmark::State& state) {
    handler(state, "/api/aircraft/7/imported-tasks");
}
void BM_TaskList_BareSql(benchmark::State& state) {
    auto& f = fleet();
    const std::string tasks =
        TASK_COLUMNS +
        "WHERE aircraft_id = ? AND COALESCE(is_part, 0) = ? ORDER BY ata_section, task_no, id";
    const char* sections =
        "SELECT DISTINCT ata_section FROM imported_task WHERE aircraft_id = ? AND "
        "COALESCE(is_part, 0) = ? "
        "AND ata_section IS NOT NULL AND ata_section != '' ORDER BY ata_section";
    for (auto _ : state) {
        bare_guard_and_aircraft(f.bare, 7);
        run_bare(f.bare, tasks.c_str(), {7, 0});
        run_bare(f.bare, sections, {7, 0});
    }
}

// Section prefix, kind filter and a search text together.
void BM_TaskListFiltered_Handler(benchmark::State& state) {
    handler(state, "/api/aircraft/7/imported-tasks?section=2&type_filter=task&q=valve");
}
void BM_TaskListFiltered_BareSql(benchmark::State& state) {
    auto& f = fleet();
    const std::string tasks =
        TASK_COLUMNS +
        "WHERE aircraft_id = ? AND COALESCE(is_part, 0) = ? AND ata_section LIKE '2%'"
        " AND (task_type IS NULL OR task_type NOT IN ('ad', 'sb'))"
        " AND COALESCE(ata_section, '') NOT LIKE '%AIRWORTHINESS%'"
        " AND COALESCE(ata_section, '') NOT LIKE '%SERVICE BULLET%'"
        " AND COALESCE(ata_section, '') NOT LIKE '%SERVICE LETTER%'"
        " AND (instr(lower(task_no), 'valve') OR instr(lower(description), 'valve')"
        " OR instr(lower(part_number), 'valve') OR instr(lower(part_serial), 'valve'))"
        " ORDER BY ata_section, task_no, id";
    const char* sections =
        "SELECT DISTINCT ata_section FROM imported_task WHERE aircraft_id = ? AND "
        "COALESCE(is_part, 0) = ? "
        "AND ata_section IS NOT NULL AND ata_section != '' ORDER BY ata_section";
    for (auto _ : state) {
        bare_guard_and_aircraft(f.bare, 7);
        run_bare(f.bare, tasks.c_str(), {7, 0});
        run_bare(f.bare, sections, {7, 0});
    }
}

void BM_FleetTasks_Handler(benchmark::State& state) {
    handler(state, "/api/fleet/tasks");
}
void BM_FleetTasks_BareSql(benchmark::State& state) {
    auto& f = fleet();
    const std::string aircraft = AIRCRAFT_COLUMNS + "ORDER BY id";
    const std::string tasks = task_columns(models::FLEET_TASK_COLUMNS) +
                              "WHERE COALESCE(is_part, 0) = 0 ORDER BY ata_section, task_no, id";
    for (auto _ : state) {
        run_bare(f.bare, (USER_COLUMNS + "WHERE id = ?").c_str(), {1});
        run_bare(f.bare, aircraft.c_str());
        run_bare(f.bare, tasks.c_str());
    }
}

// A part's serial number: the search reads every inspection, task and part of the fleet.
void BM_Search_Handler(benchmark::State& state) {
    handler(state, "/api/search?q=sn-7-2010");
}
void BM_Search_BareSql(benchmark::State& state) {
    auto& f = fleet();
    const std::string aircraft = AIRCRAFT_COLUMNS + "ORDER BY id";
    const std::string inspections = INSPECTION_COLUMNS +
                                    "WHERE instr(lower(inspection_type), ?1) OR "
                                    "instr(lower(description), ?1) OR instr(lower(notes), ?1) "
                                    "ORDER BY id";
    const std::string tasks = task_columns(models::SEARCH_TASK_COLUMNS) +
                              "WHERE COALESCE(is_part, 0) = 0 AND (instr(lower(task_no), ?1) OR "
                              "instr(lower(description), ?1) "
                              "OR instr(lower(ata_section), ?1)) ORDER BY id";
    const std::string parts = task_columns(models::SEARCH_TASK_COLUMNS) +
                              "WHERE COALESCE(is_part, 0) = 1 AND (instr(lower(task_no), ?1) OR "
                              "instr(lower(description), ?1) "
                              "OR instr(lower(part_number), ?1) OR instr(lower(part_serial), ?1) "
                              "OR instr(lower(ata_section), ?1) "
                              "OR instr(lower(position), ?1)) ORDER BY id";
    for (auto _ : state) {
        run_bare(f.bare, (USER_COLUMNS + "WHERE id = ?").c_str(), {1});
        run_bare(f.bare, aircraft.c_str());
        run_bare(f.bare, inspections.c_str(), {}, "sn-7-2010");
        run_bare(f.bare, tasks.c_str(), {}, "sn-7-2010");
        run_bare(f.bare, parts.c_str(), {}, "sn-7-2010");
    }
}

}  // namespace

BENCHMARK(BM_TaskList_Handler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskList_BareSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskListFiltered_Handler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskListFiltered_BareSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FleetTasks_Handler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FleetTasks_BareSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_Handler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_BareSql)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
