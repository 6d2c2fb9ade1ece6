// The forecast of the whole fleet (bench/datagen: 200 aircraft × 2,000 tasks) and of one
// aircraft over 365 days, through the service's handle(): guard, unit of work, clock history,
// projections of every item, explanations of those in the window and the JSON text.
//   *_Handler        repeated requests of one data version: the answer cache serves them
//   *_AfterAWrite    a write before each request: the answer is worked out afresh
//   *_OneReader      the fleet's listing on the request's connection alone, as on PostgreSQL
//                    or when a commit comes between the request's start and its readers'
//   *_BareSql        the task rows the fleet forecast steps, and nothing else
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "app/models/database.hpp"
#include "app/routes/forecast_common.hpp"
#include "bench/datagen/datagen.hpp"
#include "tests/support/service_fixture.hpp"

using namespace hangrix;

namespace {

constexpr std::int64_t AIRCRAFT_ID = 7;

struct Fleet {
    testsupport::TestService t;
    service::Session session;

    Fleet() {
        session = t.technician();
        datagen::FleetSize size;
        size.aircraft = 200;
        size.tasks = 2000;
        size.inspections = 50;
        size.events = 10;
        size.write_files = false;
        datagen::generate_fleet(t.config().data_dir, size);
        // A reading a week over the last 13 weeks, about 2 h and 1.5 landings a day, so that
        // hours and landings items get dates.
        auto db = t.database();
        db->exec(
            "INSERT INTO clock_reading (aircraft_id, reading_date, total_time, total_landings, "
            "source, created_at) SELECT a.id, date('now', '-' || (w.n * 7) || ' days'), "
            "a.total_time - w.n * 14.0, a.total_landings - w.n * 10, 'times', '' FROM aircraft "
            "a, (WITH RECURSIVE w(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM w WHERE n < 12) "
            "SELECT n FROM w) w");
        db->commit();
    }
};

Fleet& fleet() {
    static Fleet f;
    return f;
}

void run(benchmark::State& state, const std::string& path) {
    auto& f = fleet();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto r = f.t.get(path, f.session);
        if (r.status != 200)
            state.SkipWithError("forecast failed");
        bytes = r.body.size();
        benchmark::DoNotOptimize(r.body.data());
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void FleetForecast365_Handler(benchmark::State& state) {
    run(state, "/api/fleet/forecast?days=365");
}
BENCHMARK(FleetForecast365_Handler)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The answer worked out afresh: a times update before each request moves the data's version,
// so the kept answer cannot serve it.
void after_a_write(benchmark::State& state, const std::string& path) {
    auto& f = fleet();
    double hours = 100000;
    for (auto _ : state) {
        state.PauseTiming();
        auto w = f.t.patch("/api/aircraft/1/times", {{"eng4_total_time", hours += 1}}, f.session);
        if (w.status != 200)
            state.SkipWithError("times update failed");
        state.ResumeTiming();
        auto r = f.t.get(path, f.session);
        if (r.status != 200)
            state.SkipWithError("forecast failed");
        benchmark::DoNotOptimize(r.body.data());
    }
}

void FleetForecast365_AfterAWrite(benchmark::State& state) {
    after_a_write(state, "/api/fleet/forecast?days=365");
}
BENCHMARK(FleetForecast365_AfterAWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The window the screens open with.
void FleetForecast90_AfterAWrite(benchmark::State& state) {
    after_a_write(state, "/api/fleet/forecast?days=90");
}
BENCHMARK(FleetForecast90_AfterAWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void AircraftForecast365_AfterAWrite(benchmark::State& state) {
    after_a_write(state, "/api/aircraft/" + std::to_string(AIRCRAFT_ID) + "/forecast?days=365");
}
BENCHMARK(AircraftForecast365_AfterAWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void AircraftForecast365_Handler(benchmark::State& state) {
    run(state, "/api/aircraft/" + std::to_string(AIRCRAFT_ID) + "/forecast?days=365");
}
BENCHMARK(AircraftForecast365_Handler)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void FleetForecast365_OneReader(benchmark::State& state) {
    auto& f = fleet();
    const rules::Date today{
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    std::int64_t total = 0;
    for (auto _ : state) {
        models::Database db(f.t.config().database, models::Access::Read);
        const auto loaded = routes::forecast::load_fleet(db, std::nullopt, today);
        total =
            routes::forecast::forecast_listing(db, loaded.clocks, std::nullopt, today, 365, 0, 500)
                .total;
        db.commit();
    }
    state.counters["items"] = static_cast<double>(total);
}
BENCHMARK(FleetForecast365_OneReader)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The floor: the same task rows stepped in a read transaction, each column read, nothing done.
void FleetForecastRows_BareSql(benchmark::State& state) {
    auto& f = fleet();
    for (auto _ : state) {
        models::Database db(f.t.config().database, models::Access::Read);
        std::int64_t n = 0;
        db.each_row(
            "SELECT id, aircraft_id, interval_hrs, interval_mos, interval_yrs, interval_ldg, "
            "due_date_est, due_hrs, due_ldg, remaining_hrs, remaining_ldg, is_part, time_source "
            "FROM imported_task WHERE (COALESCE(interval_mos, 0) != 0 OR COALESCE(interval_yrs, "
            "0) != 0 OR COALESCE(interval_hrs, 0) != 0 OR COALESCE(interval_ldg, 0) != 0)",
            {}, [&](const models::RowView& row) {
                for (int c = 0; c < 13; ++c)
                    if (row.type(c) == models::RowView::Type::Text)
                        n += static_cast<std::int64_t>(row.text(c).size());
                    else
                        n += row.integer(c);
            });
        db.commit();
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(FleetForecastRows_BareSql)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
