// The change history's cost. Write endpoints (a clock update, a task sign-off, an event) are
// timed with and without the history in the same run; verification runs over a chain of
// 1,000,000 entries; one record's history is read out of that chain.
#include <benchmark/benchmark.h>

#include "app/models/copy_database.hpp"
#include "app/models/database.hpp"
#include "app/models/history.hpp"
#include "tests/support/service_fixture.hpp"

using namespace hangrix;
namespace history = models::history;

namespace {

// An aircraft with 50 tasks; returns the task ids.
std::vector<std::int64_t> fleet_of_one(testsupport::TestService& t, std::int64_t& aircraft) {
    // The aircraft's id goes out through the reference parameter, since the return value is taken
    // by the task ids.
    models::Aircraft a;
    a.tail_number = "N1";
    aircraft = testsupport::add_record(t, a);
    std::vector<std::int64_t> tasks;
    for (int i = 0; i < 50; ++i) {
        models::ImportedTask task;
        task.aircraft_id = aircraft;
        task.task_no = "05-" + std::to_string(i);
        task.description = "Inspect item " + std::to_string(i);
        task.interval_hrs = 100.0;
        tasks.push_back(testsupport::add_record(t, task));
    }
    return tasks;
}

// On the store of the test service: SQLite, or PostgreSQL with HANGRIX_TEST_DATABASE_URL.
void write_endpoints(benchmark::State& state) {
    // Argument 1 records the history and 0 leaves it out. The switch belongs to no service object,
    // so it outlasts this function and has to be set back at the end.
    history::set_recording(state.range(0) == 1);
    // The library may call this function several times while it looks for an iteration count; each
    // call starts with a new service and its own aircraft.
    testsupport::TestService t;
    const auto s = t.technician();
    std::int64_t aircraft = 0;
    const auto tasks = fleet_of_one(t, aircraft);
    const std::string base = "/api/aircraft/" + std::to_string(aircraft);
    double hours = 100;
    std::size_t n = 0;
    for (auto _ : state) {
        // The clock moves on in each round, 101.5, then 103, so that the update is a real change
        // and not the same value written again.
        hours += 1.5;
        auto r1 = t.put(base, {{"total_time", hours}}, s);
        // Goes round the 50 tasks: the 51st sign-off comes back to the first one, so sign-offs
        // spread evenly over them.
        auto r2 = t.post(
            "/api/tasks/" + std::to_string(tasks[n++ % tasks.size()]) + "/signoff",
            {{"sign_off_date", "2026-01-05"}, {"signed_off_by", "tech"}, {"airframe_time", hours}},
            s);
        auto r3 = t.post(base + "/events",
                         {{"event_type", "Oil change"},
                          {"description", "Changed oil"},
                          {"date_performed", "2026-01-05"}},
                         s);
        // Creating an event answers 201, while the update and the sign-off answer 200. The bodies
        // go into the message to show which write was refused and why.
        if (r1.status != 200 || r2.status != 200 || r3.status != 201)
            state.SkipWithError(("write refused: " + r1.body + r2.body + r3.body).c_str());
    }
    // Later benchmarks in this process rely on recording being on; long_chain() reads back the
    // entries that its inserts leave in the audit table.
    history::set_recording(true);
    state.SetLabel(state.range(0) ? "with history" : "without history");
}
// The pair without and with history runs twice in turn. A gap between two runs of the same
// argument shows how much of a difference is mere noise.
BENCHMARK(write_endpoints)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One task sign-off (the sign-off, the task, the clocks and, with the history, their entries).
void signoff_endpoint(benchmark::State& state) {
    // Works like write_endpoints with the sign-off alone, so its cost isn't hidden among the other
    // two writes.
    history::set_recording(state.range(0) == 1);
    testsupport::TestService t;
    const auto s = t.technician();
    std::int64_t aircraft = 0;
    const auto tasks = fleet_of_one(t, aircraft);
    double hours = 100;
    std::size_t n = 0;
    for (auto _ : state) {
        hours += 1.5;
        auto r = t.post(
            "/api/tasks/" + std::to_string(tasks[n++ % tasks.size()]) + "/signoff",
            {{"sign_off_date", "2026-01-05"}, {"signed_off_by", "tech"}, {"airframe_time", hours}},
            s);
        if (r.status != 200)
            state.SkipWithError(("sign-off refused: " + r.body).c_str());
    }
    history::set_recording(true);
    state.SetLabel(state.range(0) ? "with history" : "without history");
}
BENCHMARK(signoff_endpoint)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 10,000 sign-off records made through the store, then updates of them up to 1,000,000
// entries, chained as the service chains them.
const testsupport::TempDir& long_chain() {
    // Built on the first call and then shared by the benchmarks that read the chain. They must
    // leave it unchanged, as they count on its exact length.
    static testsupport::TempDir dir;
    static bool made = [] {
        const auto file = dir / "a.db";
        {
            // Opened without an access mode; the transactions are begun by hand, because
            // prepare_history runs between two of them.
            models::Database db(file, std::nullopt);
            db.begin(models::Access::Write);
            db.exec(
                "CREATE TABLE task_signoff (id INTEGER NOT NULL PRIMARY KEY, task_id INTEGER, "
                "aircraft_id INTEGER, signed_off_by VARCHAR(120), sign_off_date DATE, "
                "sign_off_hrs FLOAT, sign_off_ldg INTEGER, notes TEXT, created_at DATETIME, "
                "created_by INTEGER)");
            db.commit();
            // Has to come before the inserts: their 'create' entries are the start of the chain
            // and are read back below.
            history::prepare_history(db);
            db.begin(models::Access::Write);
            for (int i = 0; i < 10000; ++i) {
                models::TaskSignoff so;
                so.task_id = i;
                // Spreads the records over aircraft 1 to 5; the update entries below use the same
                // formula, so a record keeps its aircraft.
                so.aircraft_id = 1 + i % 5;
                so.signed_off_by = "Technician " + std::to_string(i % 7);
                so.sign_off_date = "2026-01-05";
                so.sign_off_hrs = 1234.5 + i;
                so.notes = "Inspected per the maintenance manual, no findings";
                db.insert(so);
            }
            db.commit();
        }
        models::Database db(file, models::Access::Write);
        std::vector<std::string> afters;
        // Sorted by record id, so afters[k] is the text of record k + 1: the table was new and its
        // ids run from 1 to 10,000.
        db.each_row("SELECT after FROM audit WHERE action = 'create' ORDER BY record_id", {},
                    [&](const models::RowView& r) { afters.emplace_back(r.text(0)); });
        // The entries made below continue from the last one that the store wrote, so their numbers
        // and hashes join on without a gap.
        auto head = history::chain_head(db);
        history::EntryHasher hasher;
        history::Entry e;
        // Taken once, so all the update entries carry the same time; their order comes from seq.
        e.at = models::Database::now_stamp();
        e.user_id = 2;
        e.user_name = "tech";
        e.action = "update";
        e.table = "task_signoff";
        e.route = "PUT /api/signoffs";
        // With 10,000 creates in place the first seq is 10,001, so k = 1, record 2 and aircraft 2.
        // The 990,000 updates give each record 99, or 100 entries with its create.
        for (std::int64_t seq = head.count + 1; seq <= 1000000; ++seq) {
            const std::size_t k = static_cast<std::size_t>(seq) % afters.size();
            e.seq = seq;
            e.record_id = static_cast<std::int64_t>(k) + 1;
            e.aircraft_id = 1 + static_cast<std::int64_t>(k) % 5;
            // The same text before and after: the entry has a realistic size though nothing
            // changed, and the records themselves needn't be updated.
            e.before = afters[k];
            e.after = afters[k];
            // The previous hash, like the other fields, must be set before the hash is worked out,
            // since the hash is taken over the entry as it stands.
            e.prev_hash = head.hash;
            e.hash = hasher.hash(e);
            db.exec(
                "INSERT INTO audit (seq, at, user_id, user_name, action, table_name, record_id, "
                "aircraft_id, before, after, route, prev_hash, hash) VALUES (?, ?, ?, ?, ?, ?, "
                "?, ?, ?, ?, ?, ?, ?)",
                {e.seq, e.at, *e.user_id, *e.user_name, e.action, e.table, *e.record_id,
                 *e.aircraft_id, *e.before, *e.after, *e.route, e.prev_hash, e.hash});
            head = {seq, e.hash};
        }
        // The loop writes to audit alone, so the head row is brought up to entry 1,000,000 here,
        // once, in the same transaction as the entries.
        db.exec("UPDATE audit_head SET seq = ?, hash = ? WHERE id = 1", {head.count, head.hash});
        db.commit();
        return true;
    }();
    (void)made;
    return dir;
}

void verify_million_entries(benchmark::State& state) {
    // Asking for the chain before the loop keeps the long work of building it out of the measured
    // time.
    const auto file = long_chain() / "a.db";
    for (auto _ : state) {
        // Opened anew in each iteration, so the time includes opening the database.
        models::Database db(file, models::Database::ReadOnly{});
        auto v = history::verify_history(db);
        // Checking the count as well makes sure that the whole chain was walked, and not a shorter
        // one that also verifies.
        if (!v.ok || v.entries != 1000000)
            state.SkipWithError(("not verified: " + v.message).c_str());
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(verify_million_entries)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same chain on PostgreSQL (HANGRIX_TEST_DATABASE_URL), moved there by the copy from SQLite.
void verify_million_entries_postgres(benchmark::State& state) {
    const auto admin = testsupport::test_database_url();
    if (!admin) {
        state.SkipWithError("needs HANGRIX_TEST_DATABASE_URL");
        return;
    }
    const std::string name = "hangrix_bench_chain";
    // Clears away a database left by a run that stopped before its own drop at the end.
    models::drop_database(*admin, name);
    models::create_database(*admin, name);
    const auto url = models::with_database_name(*admin, name);
    // The copy is made once, before the loop, and isn't part of the measured time.
    models::copy_database(long_chain() / "a.db", url);
    for (auto _ : state) {
        // The connection object ends with its iteration. PostgreSQL refuses to drop a database
        // that still has sessions, so none may be left open at the drop below.
        models::Database db(url, models::Access::Read);
        auto v = history::verify_history(db);
        if (!v.ok || v.entries != 1000000)
            state.SkipWithError(("not verified: " + v.message).c_str());
        benchmark::DoNotOptimize(v);
    }
    models::drop_database(*admin, name);
}
BENCHMARK(verify_million_entries_postgres)->Unit(benchmark::kMillisecond)->Iterations(3);

// The database stays open across the iterations, unlike in the verification, so the time is that
// of the lookup alone.
void one_record_history(benchmark::State& state) {
    const auto file = long_chain() / "a.db";
    models::Database db(file, models::Database::ReadOnly{});
    std::int64_t id = 1;
    for (auto _ : state) {
        auto entries = history::record_history(db, "task_signoff", id);
        // Steps through the records and wraps round: 1 gives 2, and 10,000 gives 1 again.
        id = id % 10000 + 1;
        // A record has 100 entries, one create and 99 updates; 90 is a loose lower limit that
        // still catches a chain built wrongly.
        if (entries.size() < 90)
            state.SkipWithError("history too short");
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(one_record_history)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
