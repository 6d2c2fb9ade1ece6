// The three PDF writers on one aircraft's worth of records: 2,000 maintenance items and 200
// parts for the status report and the due list, and a package of 200 cards.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/reports/report_data.hpp"
#include "reports/reports.hpp"

namespace {

using namespace std::chrono_literals;
using hangrix::models::ImportedTask;
using hangrix::reports::Generation;
using hangrix::reports::ReportAircraft;

// Set once before main runs, so all three benchmarks hand the writers the same stamp.
const Generation AT = hangrix::bench::report_time();
ReportAircraft aircraft() {
    return hangrix::bench::report_aircraft();
}
std::vector<ImportedTask> tasks(int items, int parts) {
    return hangrix::bench::report_tasks(items, parts);
}

void BM_StatusReport(benchmark::State& state) {
    const auto a = aircraft();
    // Parts are a tenth of the items: Arg(2000) gives 2,000 items with 200 parts, Arg(500) gives
    // 500 with 50.
    const auto t = tasks(int(state.range(0)), int(state.range(0)) / 10);
    // Declared outside the loop, so the size of the last PDF is still there for the counter after
    // timing ends.
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto pdf = hangrix::reports::generate_status_report(a, t, AT);
        bytes = pdf.size();
        // Without this the compiler could treat the PDF as unused and drop work that should be
        // timed.
        benchmark::DoNotOptimize(pdf.data());
    }
    state.counters["pdf_kb"] = double(bytes) / 1024;
}
BENCHMARK(BM_StatusReport)->Arg(2000)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_DueList(benchmark::State& state) {
    const auto a = aircraft();
    std::vector<ImportedTask> items;
    // The temporary vector lives until the loop ends, so its items can be moved out one by one.
    // This happens before the timing loop and costs the figure nothing.
    for (auto& t : tasks(2000, 0)) {
        items.push_back(std::move(t));
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto pdf =
            hangrix::reports::generate_due_list(a, items, 2025y / 12 / 31, 200.0, 100, AT);
        bytes = pdf.size();
        benchmark::DoNotOptimize(pdf.data());
    }
    state.counters["pdf_kb"] = double(bytes) / 1024;
}
BENCHMARK(BM_DueList)->Unit(benchmark::kMillisecond);

void BM_WorkcardPackage(benchmark::State& state) {
    const auto a = aircraft();
    // The argument counts all the cards, parent included: 200 gives one parent and 199 children.
    // It must be at least 1, as front() and begin() + 1 need an item.
    auto all = tasks(int(state.range(0)), 0);
    const ImportedTask parent = all.front();
    const std::vector<ImportedTask> children(all.begin() + 1, all.end());
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto pdf = hangrix::reports::generate_workcard_package(a, parent, children, AT);
        bytes = pdf.size();
        benchmark::DoNotOptimize(pdf.data());
    }
    state.counters["pdf_kb"] = double(bytes) / 1024;
}
BENCHMARK(BM_WorkcardPackage)->Arg(200)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
