// Reading a small PDF through the helper process while the caller holds a large heap, as a
// server with big answers in memory does: starting the helper should cost the same whatever the
// caller's size. HANGRIX_BENCH_PROGRAM_DIR names another folder holding hangrix-pdftext.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "importers/pdf_text.hpp"

namespace {

void BM_PdfHelperBesideAHeapOfMiB(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
    std::unique_ptr<char[]> heap(new char[bytes + 1]);
    std::memset(heap.get(), 1, bytes + 1);  // resident, page by page
    const char* other = std::getenv("HANGRIX_BENCH_PROGRAM_DIR");
    const std::filesystem::path program_dir = other && *other ? other : HANGRIX_PROGRAM_DIR;
    const std::filesystem::path pdf =
        std::filesystem::path(HANGRIX_SOURCE_DIR) / "tests/fixtures/importers/status_report.pdf";
    for (auto _ : state) {
        auto pages = hangrix::importers::read_pdf_pages(pdf, program_dir);
        benchmark::DoNotOptimize(pages);
    }
    benchmark::DoNotOptimize(heap[bytes / 2]);
}
BENCHMARK(BM_PdfHelperBesideAHeapOfMiB)
    ->Arg(0)
    ->Arg(1280)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
