// The task list of one aircraft (with and without filters), the fleet task list and the global
// search on the generated fleet (bench/datagen: 20 aircraft × 2,000 tasks), each beside the bare
// SQL it needs, in the same run.
//   *_Handler          the service's handle(): guard, unit of work, queries, rules, JSON text
//   *_BareSql          the same statements on one open connection, prepared once, in a read
//                      transaction, every column of every row read
//   *_BareSqlOpening   the same, opening the connection per request as the service does
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/models/dashboard_queries.hpp"
#include "app/models/database.hpp"
#include "app/models/task_queries.hpp"
#include "bench/datagen/datagen.hpp"
#include "tests/support/service_fixture.hpp"

using namespace hangrix;

namespace {

constexpr std::int64_t AIRCRAFT_ID = 7;

struct Fleet {
    testsupport::TestService t;
    service::Session session;
    std::string serial;  // one part's serial number, the search text

    Fleet() {
        session = t.technician();
        datagen::FleetSize size;  // 20 aircraft × 2,000 tasks (parts included)
        size.write_files = false;
        datagen::generate_fleet(t.config().data_dir, size);
        auto db = t.database();
        auto rows = db->query(
            "SELECT part_serial FROM imported_task WHERE is_part = 1 AND part_serial IS NOT NULL "
            "ORDER BY id LIMIT 1 OFFSET 1000");
        db->commit();
        serial = rows.empty() ? "S1" : std::get<std::string>(rows[0][0]);
    }
};

Fleet& fleet() {
    static Fleet f;
    return f;
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return s;
}

// A connection set up as the service sets up its own, with statements prepared on first use.
class Bare {
  public:
    explicit Bare(const std::filesystem::path& file) {
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_busy_timeout(db_, 5000);
        for (const char* p : {"PRAGMA foreign_keys=OFF", "PRAGMA synchronous=FULL",
                              "PRAGMA wal_autocheckpoint=0", "PRAGMA journal_mode=WAL"})
            sqlite3_exec(db_, p, nullptr, nullptr, nullptr);
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    ~Bare() {
        for (auto& [sql, s] : statements_)
            sqlite3_finalize(s);
        sqlite3_close(db_);
    }
    Bare(const Bare&) = delete;
    Bare& operator=(const Bare&) = delete;

    void begin() { sqlite3_exec(db_, "BEGIN DEFERRED", nullptr, nullptr, nullptr); }
    void commit() {
        for (auto& [sql, s] : statements_)
            sqlite3_reset(s);
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }

    // Steps a statement to its end, reading every column value as the handler must.
    std::size_t run(const std::string& sql, std::initializer_list<std::int64_t> ints = {},
                    const std::string* text = nullptr) {
        sqlite3_stmt*& s = statements_[sql];
        if (!s)
            sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr);
        sqlite3_reset(s);
        int i = 1;
        for (auto v : ints)
            sqlite3_bind_int64(s, i++, v);
        if (text)
            sqlite3_bind_text(s, i, text->c_str(), -1, SQLITE_STATIC);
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

  private:
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
};

const std::string AIRCRAFT_COLUMNS = models::select_columns_sql<models::Aircraft>();
const std::string INSPECTION_COLUMNS = models::select_columns_sql<models::Inspection>();
const std::string USER_BY_ID = models::select_columns_sql<models::User>() + "WHERE id = ?";

// The columns the fleet list and the search read (the same lists their queries use).
std::string task_columns(const std::vector<std::string_view>& names) {
    std::string sql;
    for (auto n : names)
        sql += (sql.empty() ? "SELECT \"" : ", \"") + std::string(n) + "\"";
    return sql + " FROM imported_task ";
}

const std::string SECTIONS =
    "SELECT DISTINCT ata_section FROM imported_task WHERE aircraft_id = ? AND COALESCE(is_part, 0) "
    "= ? "
    "AND ata_section IS NOT NULL AND ata_section != '' ORDER BY ata_section";

// Without filters the sections come from the rows themselves: the guard's user, the aircraft
// and the tasks.
void task_list_sql(Bare& b) {
    b.run(USER_BY_ID, {1});
    b.run(AIRCRAFT_COLUMNS + "WHERE id = ?", {AIRCRAFT_ID});
    b.run(
        task_columns(models::TASK_LIST_COLUMNS) +
            "WHERE aircraft_id = ? AND COALESCE(is_part, 0) = ? ORDER BY ata_section, task_no, id",
        {AIRCRAFT_ID, 0});
}

// Section prefix, kind filter and search text, the search done by the store here.
void filtered_task_list_sql(Bare& b) {
    b.run(USER_BY_ID, {1});
    b.run(AIRCRAFT_COLUMNS + "WHERE id = ?", {AIRCRAFT_ID});
    b.run(task_columns(models::TASK_LIST_COLUMNS) +
              "WHERE aircraft_id = ? AND COALESCE(is_part, 0) = ? AND ata_section LIKE '2%'"
              " AND (task_type IS NULL OR task_type NOT IN ('ad', 'sb'))"
              " AND COALESCE(ata_section, '') NOT LIKE '%AIRWORTHINESS%'"
              " AND COALESCE(ata_section, '') NOT LIKE '%SERVICE BULLET%'"
              " AND COALESCE(ata_section, '') NOT LIKE '%SERVICE LETTER%'"
              " AND (instr(lower(task_no), 'valve') OR instr(lower(description), 'valve')"
              " OR instr(lower(part_number), 'valve') OR instr(lower(part_serial), 'valve'))"
              " ORDER BY ata_section, task_no, id",
          {AIRCRAFT_ID, 0});
    b.run(SECTIONS, {AIRCRAFT_ID, 0});
}

void fleet_tasks_sql(Bare& b) {
    b.run(USER_BY_ID, {1});
    b.run(AIRCRAFT_COLUMNS + "ORDER BY id");
    b.run(task_columns(models::FLEET_TASK_COLUMNS) +
          "WHERE COALESCE(is_part, 0) = 0 ORDER BY ata_section, task_no, id");
}

// The search done by the store: lower() and instr() over the same fields.
void search_sql(Bare& b) {
    const std::string q = lower_ascii(fleet().serial);
    b.run(USER_BY_ID, {1});
    b.run(AIRCRAFT_COLUMNS + "ORDER BY id");
    b.run(INSPECTION_COLUMNS +
              "WHERE instr(lower(inspection_type), ?1) OR instr(lower(description), ?1) "
              "OR instr(lower(notes), ?1) ORDER BY id",
          {}, &q);
    b.run(task_columns(models::SEARCH_TASK_COLUMNS) +
              "WHERE COALESCE(is_part, 0) = 0 AND (instr(lower(task_no), ?1) OR "
              "instr(lower(description), ?1) OR instr(lower(ata_section), ?1)) ORDER BY id",
          {}, &q);
    b.run(task_columns(models::SEARCH_TASK_COLUMNS) +
              "WHERE COALESCE(is_part, 0) = 1 AND (instr(lower(task_no), ?1) OR "
              "instr(lower(description), ?1) OR instr(lower(part_number), ?1) OR "
              "instr(lower(part_serial), ?1) OR instr(lower(ata_section), ?1) OR "
              "instr(lower(position), ?1)) ORDER BY id",
          {}, &q);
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

void bare_kept(benchmark::State& state, void (*sql)(Bare&)) {
    Bare b(fleet().t.config().database);
    for (auto _ : state) {
        b.begin();
        sql(b);
        b.commit();
    }
}

void bare_opening(benchmark::State& state, void (*sql)(Bare&)) {
    const auto file = fleet().t.config().database;
    for (auto _ : state) {
        Bare b(file);
        b.begin();
        sql(b);
        b.commit();
    }
}

const std::string TASK_LIST = "/api/aircraft/" + std::to_string(AIRCRAFT_ID) + "/imported-tasks";

void BM_TaskList_Handler(benchmark::State& s) {
    handler(s, TASK_LIST);
}
void BM_TaskList_BareSql(benchmark::State& s) {
    bare_kept(s, task_list_sql);
}
void BM_TaskList_BareSqlOpening(benchmark::State& s) {
    bare_opening(s, task_list_sql);
}

void BM_TaskListFiltered_Handler(benchmark::State& s) {
    handler(s, TASK_LIST + "?section=2&type_filter=task&q=valve");
}
void BM_TaskListFiltered_BareSql(benchmark::State& s) {
    bare_kept(s, filtered_task_list_sql);
}
void BM_TaskListFiltered_BareSqlOpening(benchmark::State& s) {
    bare_opening(s, filtered_task_list_sql);
}

void BM_FleetTasks_Handler(benchmark::State& s) {
    handler(s, "/api/fleet/tasks");
}
void BM_FleetTasks_BareSql(benchmark::State& s) {
    bare_kept(s, fleet_tasks_sql);
}
void BM_FleetTasks_BareSqlOpening(benchmark::State& s) {
    bare_opening(s, fleet_tasks_sql);
}

// A part's serial number: the search reads every inspection, task and part of the fleet.
void BM_Search_Handler(benchmark::State& s) {
    handler(s, "/api/search?q=" + fleet().serial);
}
void BM_Search_BareSql(benchmark::State& s) {
    bare_kept(s, search_sql);
}
void BM_Search_BareSqlOpening(benchmark::State& s) {
    bare_opening(s, search_sql);
}

}  // namespace

BENCHMARK(BM_TaskList_Handler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskList_BareSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskList_BareSqlOpening)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskListFiltered_Handler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskListFiltered_BareSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskListFiltered_BareSqlOpening)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FleetTasks_Handler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FleetTasks_BareSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FleetTasks_BareSqlOpening)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_Handler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_BareSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_BareSqlOpening)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
