// GET /api/aircraft and GET /api/aircraft/{id} on the generated fleet (20 aircraft, each with 300
// inspections, 2,000 tasks and 1,000 events with documents), each beside the bare SQL it needs,
// in the same run.
//   *_Endpoint         the service's handle(): guard, unit of work, queries, rules, JSON text
//   *_BareSql          the same statements on one open connection, prepared once, in a read
//                      transaction, every column of every row read
//   *_BareSqlOpening   the same, opening the connection per request as the service does
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/models/database.hpp"
#include "app/routes/routes.hpp"
#include "app/service/service.hpp"
#include "bench/datagen/datagen.hpp"

using namespace hangrix;
namespace fs = std::filesystem;

namespace {

// The generated data directory, the service running on it and the ids that the benchmarks ask for.
// One instance serves the whole process.
struct Fleet {
    fs::path dir;
    std::unique_ptr<service::Service> service;
    service::Session session;
    std::int64_t aircraft_id = 0;
    std::string linked_ids;  // the JSON id list the detail's task query binds

    // The service goes first, because it works on files inside the directory. The error_code
    // overload keeps a failed removal from throwing out of the destructor, and the empty test
    // covers a fleet that was never given a directory.
    ~Fleet() {
        service.reset();
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }
};

// Fills the directory, adds an admin user for the session, picks the eleventh aircraft by id and
// then starts the service. The database work comes first, so the service opens a complete file.
void make_fleet(Fleet& f) {
    // A random suffix keeps two bench processes from sharing, and later deleting, one directory.
    std::mt19937_64 salt(std::random_device{}());
    f.dir = fs::temp_directory_path() / ("hangrix-bench-aircraft-" + std::to_string(salt()));
    datagen::FleetSize size;   // 20 x (300 inspections, 2,000 tasks, 1,000 events)
    size.write_files = false;  // the endpoints read records, never the files
    datagen::generate_fleet(f.dir, size);

    models::Database db(f.dir / "aircraft_maintenance.db", models::Access::Write);
    models::User u;
    u.username = "bench";
    u.email = "bench@example.com";
    u.password_hash = "unused";
    u.role = "admin";
    db.insert(u);
    // Built after the insert, because the session needs the id of the stored user.
    f.session = service::Session{u.id, "bench", "admin"};
    // An aircraft in the middle of the fleet.
    f.aircraft_id = std::get<std::int64_t>(
        db.query("SELECT id FROM aircraft ORDER BY id LIMIT 1 OFFSET 10").at(0).at(0));
    // Collects the task ids linked from the aircraft's events as JSON text such as [12,40]. This
    // happens once, before timing, so the bare SQL detail benchmark does not pay for gathering
    // them.
    std::string ids = "[";
    for (const auto& row :
         db.query("SELECT j.value FROM maintenance_event e, json_each(e.linked_task_ids) j "
                  "WHERE e.aircraft_id = ? AND e.linked_task_ids IS NOT NULL",
                  {models::Value{f.aircraft_id}})) {
        // A length above 1 means that an id already follows the bracket. With no linked tasks the
        // result is [], which json_each expands to no rows.
        if (ids.size() > 1)
            ids += ',';
        ids += std::to_string(std::get<std::int64_t>(row.at(0)));
    }
    f.linked_ids = ids + "]";
    // Other connections see the new user only after this commit.
    db.commit();

    service::Config c;
    c.program_dir = f.dir;
    c.data_dir = f.dir;
    c.database = f.dir / "aircraft_maintenance.db";
    c.upload_folder = f.dir / "uploads";
    c.templates_dir = f.dir / "templates";
    c.static_dir = f.dir / "static";
    c.secret_key = "bench";
    f.service = std::make_unique<service::Service>(c, routes::all_routes());
}

// Built on first use, then shared. Google Benchmark may call a benchmark function several times
// while it settles on an iteration count, and the static flag keeps the costly generation to a
// single run.
Fleet& fleet() {
    static Fleet f;
    static bool made = (make_fleet(f), true);
    (void)made;
    return f;
}

// Times one GET through the service's handler, with no network involved. The fleet is fetched
// before the loop, so generating it is not measured, while building the request is.
void get(benchmark::State& state, const std::string& path) {
    auto& f = fleet();
    std::size_t bytes = 0;
    for (auto _ : state) {
        service::Request r;
        r.method = "GET";
        r.path = path;
        r.session = f.session;
        auto reply = f.service->handle(r);
        // An error answer would be quick and make the timing meaningless, so the benchmark is
        // marked as failed. SkipWithError does not leave the loop by itself, hence the break.
        if (reply.status != 200) {
            state.SkipWithError(("status " + std::to_string(reply.status)).c_str());
            break;
        }
        bytes = reply.body.size();
        // Keeps the compiler from treating the answer as unused.
        benchmark::DoNotOptimize(reply.body.data());
    }
    // Size of the last answer in units of 1,024 bytes; a 2,048-byte body is shown as 2.
    state.counters["answer_kB"] = static_cast<double>(bytes) / 1024.0;
}

// A raw connection with the statements of one request prepared on it.
class Bare {
  public:
    explicit Bare(const fs::path& file) {
        // The flags leave out creation, so a missing file is not silently replaced by an empty
        // database. NOMUTEX drops SQLite's own locking of the connection, which must then be used
        // by one thread at a time.
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        // Waits up to five seconds for another connection's lock instead of failing at once.
        sqlite3_busy_timeout(db_, 5000);
        exec("PRAGMA foreign_keys=OFF");
        exec("PRAGMA synchronous=FULL");
    }
    // Statements are finalized before the close, because sqlite3_close refuses to close a
    // connection that still has any.
    ~Bare() {
        for (auto* s : statements_)
            sqlite3_finalize(s);
        sqlite3_close(db_);
    }
    // A copy would finalize the same statements and close the same connection a second time.
    Bare(const Bare&) = delete;
    Bare& operator=(const Bare&) = delete;

    // The returned statement belongs to this object: callers bind and step it but must not
    // finalize it, and it is invalid once the object is gone. SQL that does not compile throws
    // with SQLite's message and the text.
    sqlite3_stmt* prepare(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + ": " + sql);
        statements_.push_back(s);
        return s;
    }
    void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

    // Steps through every row, reading every column as the record mapping does.
    static std::size_t drain(sqlite3_stmt* s) {
        std::size_t rows = 0;
        const int n = sqlite3_column_count(s);
        while (sqlite3_step(s) == SQLITE_ROW) {
            for (int i = 0; i < n; ++i) {
                // Reads each value by its stored type, so no number is converted to text. Null has
                // no value to fetch.
                switch (sqlite3_column_type(s, i)) {
                    case SQLITE_INTEGER:
                        benchmark::DoNotOptimize(sqlite3_column_int64(s, i));
                        break;
                    case SQLITE_FLOAT:
                        benchmark::DoNotOptimize(sqlite3_column_double(s, i));
                        break;
                    case SQLITE_NULL:
                        break;
                    default:
                        // Text is fetched before its size, so that the byte count refers to the
                        // UTF-8 form just produced.
                        benchmark::DoNotOptimize(sqlite3_column_text(s, i));
                        benchmark::DoNotOptimize(sqlite3_column_bytes(s, i));
                }
            }
            ++rows;
        }
        // Makes the statement ready to run again. A reset keeps the bound parameters, so kept
        // statements are bound once and reused in every iteration.
        sqlite3_reset(s);
        return rows;
    }

  private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

using Statements = std::vector<sqlite3_stmt*>;

// Needs a session with a user id, which make_fleet sets.
sqlite3_stmt* user_statement(Bare& b, const Fleet& f) {
    auto* user = b.prepare(models::select_columns_sql<models::User>() + "WHERE id = ?");
    sqlite3_bind_int64(user, 1, *f.session.user_id);
    return user;
}

// The guard's user look-up, then the list's own four statements.
Statements list_statements(Bare& b, const Fleet& f) {
    return {user_statement(b, f),
            b.prepare(models::select_columns_sql<models::Aircraft>() + "ORDER BY tail_number"),
            b.prepare("SELECT aircraft_id, due_date, due_hours, due_landings, interval_days, "
                      "interval_hours, interval_landings, tolerance_days, tolerance_hours, "
                      "time_source FROM inspection ORDER BY aircraft_id, id"),
            b.prepare("SELECT aircraft_id, COUNT(*) FROM maintenance_event GROUP BY aircraft_id"),
            b.prepare("SELECT aircraft_id, COUNT(*) FROM imported_task WHERE is_part = 1 "
                      "GROUP BY aircraft_id")};
}

// The guard's user look-up, then the detail's own seven statements.
Statements detail_statements(Bare& b, const Fleet& f) {
    // Each query passed here has exactly one placeholder, the aircraft id, so a single bind at
    // index 1 is enough.
    auto by_aircraft = [&](const std::string& sql) {
        auto* st = b.prepare(sql);
        sqlite3_bind_int64(st, 1, f.aircraft_id);
        return st;
    };
    // Binding the ids as one JSON text keeps the SQL the same however many ids there are, where a
    // list of placeholders would change with the count.
    auto* linked = b.prepare(
        "SELECT id, task_no, description FROM imported_task WHERE id IN "
        "(SELECT value FROM json_each(?))");
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend on the
    // string's lifetime.
    sqlite3_bind_text(linked, 1, f.linked_ids.c_str(), static_cast<int>(f.linked_ids.size()),
                      SQLITE_TRANSIENT);
    return {user_statement(b, f),
            by_aircraft(models::select_columns_sql<models::Aircraft>() + "WHERE id = ?"),
            by_aircraft("SELECT id, task_no FROM imported_task WHERE aircraft_id = ? ORDER BY id"),
            by_aircraft("SELECT parent_id, COUNT(*) FROM task_relationship WHERE parent_id IN "
                        "(SELECT id FROM imported_task WHERE aircraft_id = ?) GROUP BY parent_id"),
            by_aircraft(models::select_columns_sql<models::Inspection>() +
                        "WHERE aircraft_id = ? ORDER BY id"),
            by_aircraft(models::select_columns_sql<models::MaintenanceEvent>() +
                        "WHERE aircraft_id = ? ORDER BY date_performed DESC, id"),
            by_aircraft(models::select_columns_sql<models::Document>() +
                        "WHERE maintenance_event_id IN (SELECT id FROM maintenance_event WHERE "
                        "aircraft_id = ?) ORDER BY id"),
            linked};
}

// Decides whether opening the connection and preparing the statements is part of the measured
// time. The difference between the two results is that cost.
enum class Connection { Kept, OpenedPerRequest };

// Runs one request's statements in a single read transaction per iteration. `make` prepares and
// binds them on a given connection, so the list and the detail benchmarks share this loop.
void run_bare(benchmark::State& state, Statements (*make)(Bare&, const Fleet&), Connection how) {
    auto& f = fleet();
    const fs::path file = f.dir / "aircraft_maintenance.db";
    std::unique_ptr<Bare> kept;
    Statements kept_statements;
    // Done before the loop, so neither the opening nor the preparing is timed.
    if (how == Connection::Kept) {
        kept = std::make_unique<Bare>(file);
        kept_statements = make(*kept, f);
    }
    std::size_t rows = 0;
    for (auto _ : state) {
        // Declared inside the loop, so the connection also closes within the iteration and its
        // closing is timed, as it is part of a request that opens its own.
        std::unique_ptr<Bare> fresh;
        Statements fresh_statements;
        if (how == Connection::OpenedPerRequest) {
            fresh = std::make_unique<Bare>(file);
            fresh_statements = make(*fresh, f);
        }
        // Exactly one of the two connections exists, depending on `how`, and the statements must
        // come from the same one.
        Bare& b = fresh ? *fresh : *kept;
        const Statements& s = fresh ? fresh_statements : kept_statements;
        // A deferred transaction takes no lock until its first read. From then on all the
        // statements see the same state of the database.
        b.exec("BEGIN DEFERRED");
        // Reset in each iteration, so the counter shows the rows of one request and not a total
        // that grows with the iteration count.
        rows = 0;
        for (auto* st : s)
            rows += Bare::drain(st);
        b.exec("COMMIT");
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_AircraftList_Endpoint(benchmark::State& state) {
    get(state, "/api/aircraft");
}
void BM_AircraftList_BareSql(benchmark::State& state) {
    run_bare(state, list_statements, Connection::Kept);
}
void BM_AircraftList_BareSqlOpening(benchmark::State& state) {
    run_bare(state, list_statements, Connection::OpenedPerRequest);
}

// The path is built once, before the timed loop in get(), and names the same aircraft that the
// bare SQL statements bind.
void BM_AircraftDetail_Endpoint(benchmark::State& state) {
    get(state, "/api/aircraft/" + std::to_string(fleet().aircraft_id));
}
void BM_AircraftDetail_BareSql(benchmark::State& state) {
    run_bare(state, detail_statements, Connection::Kept);
}
void BM_AircraftDetail_BareSqlOpening(benchmark::State& state) {
    run_bare(state, detail_statements, Connection::OpenedPerRequest);
}

}  // namespace

// For both the list and the detail, the endpoint is registered next to its two SQL baselines, so
// the report shows them together, all in milliseconds.
BENCHMARK(BM_AircraftList_Endpoint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AircraftList_BareSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AircraftList_BareSqlOpening)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AircraftDetail_Endpoint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AircraftDetail_BareSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AircraftDetail_BareSqlOpening)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
