// The fleet-wide answers on a generated fleet (200 aircraft, each with 300 inspections, 2,000
// tasks and 1,000 events; HANGRIX_BENCH_AIRCRAFT changes the count), through the service's
// handle(): guard, unit of work, queries, rules, JSON text. HANGRIX_BENCH_FLEET names a data
// directory filled by hangrix-datagen to use instead.
//   *_Cold       every request renders its answer (the answer cache is emptied first)
//   *_Cached     the same request again: the answer comes from the cache
//   *_NotModified  the browser's tag of the last answer: 304 without a body
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "app/models/database.hpp"
#include "app/routes/routes.hpp"
#include "app/service/service.hpp"
#include "bench/datagen/datagen.hpp"

using namespace hangrix;
namespace fs = std::filesystem;

namespace {

// Owns the temporary data directory and the service that works in it; make_fleet fills both, and
// the destructor takes them down in reverse.
struct Fleet {
    fs::path dir;
    std::unique_ptr<service::Service> service;
    service::Session session;
    std::int64_t aircraft_id = 0;

    ~Fleet() {
        // Members are destroyed only after this body has run, so the service must be let go by
        // hand here, before the directory with its database is deleted.
        service.reset();
        // The error_code form of remove_all keeps a failed delete from throwing out of the
        // destructor. An empty dir means that make_fleet never chose one.
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }
};

// Builds the data first, then the user and session, and the service last, once the database is
// complete and committed.
void make_fleet(Fleet& f) {
    // The random part names the directory alone, so runs side by side don't share one. The fleet
    // keeps the default seed and is the same from run to run.
    std::mt19937_64 salt(std::random_device{}());
    f.dir = fs::temp_directory_path() / ("hangrix-bench-fleet-" + std::to_string(salt()));
    datagen::FleetSize size;
    size.aircraft = 200;
    if (const char* n = std::getenv("HANGRIX_BENCH_AIRCRAFT"))
        size.aircraft = std::atoi(n);
    size.write_files = false;
    // HANGRIX_BENCH_FLEET: a data directory filled by hangrix-datagen, copied instead of
    // generating a fleet for every run.
    if (const char* given = std::getenv("HANGRIX_BENCH_FLEET")) {
        // generate_fleet isn't called on this path, so the directory has to be made here. Working
        // on a copy leaves the given directory unchanged, since a user is inserted below.
        fs::create_directories(f.dir);
        fs::copy_file(fs::path(given) / "aircraft_maintenance.db",
                      f.dir / "aircraft_maintenance.db");
    } else {
        datagen::generate_fleet(f.dir, size);
    }

    models::Database db(f.dir / "aircraft_maintenance.db", models::Access::Write);
    models::User u;
    u.username = "bench";
    u.email = "bench@example.com";
    u.password_hash = "unused";
    u.role = "admin";
    db.insert(u);
    // Requests carry this session directly, so there is no login and the password hash above is a
    // mere placeholder. It is built after the insert because it takes the user's id.
    f.session = service::Session{u.id, "bench", "admin"};
    // The eleventh aircraft by id serves the single-aircraft benchmarks, so the fleet must hold at
    // least 11.
    f.aircraft_id = std::get<std::int64_t>(
        db.query("SELECT id FROM aircraft ORDER BY id LIMIT 1 OFFSET 10").at(0).at(0));
    // Must come before the service starts: other connections can't see the user until the
    // transaction is committed.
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

// The fleet is made on the first call and shared by the benchmarks after it. The comma expression
// runs make_fleet while made is initialised, which happens once, and fills f in place.
Fleet& fleet() {
    static Fleet f;
    static bool made = (make_fleet(f), true);
    (void)made;
    return f;
}

service::Reply request(const std::string& path, const std::string& query = "",
                       const std::string& if_none_match = "") {
    auto& f = fleet();
    service::Request r;
    r.method = "GET";
    r.path = path;
    if (!query.empty()) {
        // Splits the query at each '&' without decoding it. For "limit=200&offset=100000" the
        // first '&' is at 9, giving "limit=200"; the search from 10 finds none, so amp becomes the
        // length, 23, and at = 24 ends the loop.
        for (std::size_t at = 0; at < query.size();) {
            const std::size_t amp = std::min(query.find('&', at), query.size());
            const std::string pair = query.substr(at, amp - at);
            // A part without '=' becomes a key with an empty value.
            const std::size_t eq = pair.find('=');
            r.query.emplace(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
            at = amp + 1;
        }
    }
    if (!if_none_match.empty())
        r.headers.emplace("if-none-match", if_none_match);
    r.session = f.session;
    auto reply = f.service->handle(r);
    reply.gather();  // a streamed answer is rendered whole, as the socket would take it
    return reply;
}

// Compares the header name exactly, upper and lower case included. An empty result means no tag,
// which get() checks before a NotModified run.
std::string etag_of(const service::Reply& reply) {
    for (const auto& [k, v] : reply.headers)
        if (k == "ETag")
            return v;
    return "";
}

enum class Mode { Cold, Cached, NotModified };

// Times one GET in the given mode and reports the size of the last answer. The status is checked
// in each iteration, so an error page can't pass for a fast answer.
void get(benchmark::State& state, const std::string& path, const std::string& query, Mode mode) {
    auto& f = fleet();
    std::size_t bytes = 0;
    // This untimed request supplies the tag and also lets the service keep the answer, so a Cached
    // run needn't render in its first iteration.
    const std::string tag = etag_of(request(path, query));
    // Without a tag, request() would leave out the header and the answer could not be the expected
    // 304.
    if (mode == Mode::NotModified && tag.empty()) {
        state.SkipWithError("no ETag on the answer");
        return;
    }
    for (auto _ : state) {
        if (mode == Mode::Cold) {
            // Emptying the cache is preparation and is kept out of the measured time.
            state.PauseTiming();
            f.service->forget_answers();
            state.ResumeTiming();
        }
        auto reply = request(path, query, mode == Mode::NotModified ? tag : "");
        const int expected = mode == Mode::NotModified ? 304 : 200;
        if (reply.status != expected) {
            state.SkipWithError(("status " + std::to_string(reply.status)).c_str());
            break;
        }
        bytes = reply.body.size();
        benchmark::DoNotOptimize(reply.body.data());
    }
    state.counters["answer_kB"] = static_cast<double>(bytes) / 1024.0;
}

// Calls fleet() for the id, so the fleet exists before get() starts.
std::string aircraft_tasks() {
    return "/api/aircraft/" + std::to_string(fleet().aircraft_id) + "/imported-tasks";
}

void BM_Dashboard_Cold(benchmark::State& s) {
    get(s, "/api/dashboard", "", Mode::Cold);
}
void BM_FleetList_Cold(benchmark::State& s) {
    get(s, "/api/aircraft", "", Mode::Cold);
}
void BM_FleetTasks_Cold(benchmark::State& s) {
    get(s, "/api/fleet/tasks", "", Mode::Cold);
}
// A page deep in the listing: 200 aircraft with 2,000 tasks make 400,000, so the offset skips up
// to a quarter of them. With 50 aircraft or fewer it reaches past the last task.
void BM_FleetTasksPage_Cold(benchmark::State& s) {
    get(s, "/api/fleet/tasks", "limit=200&offset=100000", Mode::Cold);
}
void BM_FleetTasksOverdue_Cold(benchmark::State& s) {
    get(s, "/api/fleet/tasks", "status=overdue", Mode::Cold);
}
void BM_TaskList_Cold(benchmark::State& s) {
    get(s, aircraft_tasks(), "", Mode::Cold);
}
void BM_TaskList_Cached(benchmark::State& s) {
    get(s, aircraft_tasks(), "", Mode::Cached);
}
void BM_TaskList_NotModified(benchmark::State& s) {
    get(s, aircraft_tasks(), "", Mode::NotModified);
}
void BM_Dashboard_Cached(benchmark::State& s) {
    get(s, "/api/dashboard", "", Mode::Cached);
}

}  // namespace

BENCHMARK(BM_Dashboard_Cold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FleetList_Cold)->Unit(benchmark::kMillisecond);
// A fixed count of three iterations replaces the library's own search for a count.
BENCHMARK(BM_FleetTasks_Cold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FleetTasksPage_Cold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FleetTasksOverdue_Cold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskList_Cold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskList_Cached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskList_NotModified)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dashboard_Cached)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
