// Import previews on generated 100-page reports, beside poppler's own pdftotext on the same
// file, and the CSV and spreadsheet imports of 10,000 rows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "bench/importers/report_generator.hpp"
#include "importers/camp_report.hpp"
#include "importers/csv_report.hpp"
#include "importers/spreadsheet.hpp"
#include "importers/status_report.hpp"

// POSIX leaves it to the program to declare this variable. It hands the child the same environment
// as this process.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace hangrix::importers;

// The inputs, generated once per process. The PDFs are files because their readers take a path;
// the CSV and the spreadsheet stay in memory as strings.
struct Files {
    fs::path dir, status, camp;
    std::string csv, xlsx;

    Files() {
        // The process id keeps runs side by side in separate directories.
        dir = fs::temp_directory_path() / ("hangrix-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        status = dir / "status_100.pdf";
        camp = dir / "camp_100.pdf";
        hangrix::bench::write_status_report_pdf(status, 100);
        hangrix::bench::write_camp_report_pdf(camp, 100);
        csv = hangrix::bench::maintenance_items_csv(10'000);
        xlsx = hangrix::bench::maintenance_items_xlsx(10'000);
    }
    ~Files() {
        // Errors are dropped so that a failed delete can't throw out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const Files& files() {
    static const Files f;
    return f;
}

// The environment variable, read at run time, wins over the directory compiled in, so the helper
// programs of another build can be measured without compiling again.
fs::path program_dir() {
    const char* dir = std::getenv("HANGRIX_BIN_DIR");
    return dir ? fs::path(dir) : fs::path(HANGRIX_PROGRAM_DIR);
}

// pdftotext FILE - with its output read through a pipe, as the service reads the helper's.
std::size_t run_pdftotext(const fs::path& pdf) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child, in this order: standard output becomes the pipe's write end,
    // the read end is closed and error messages are thrown away.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // argv takes pointers to writable characters, hence this copy and the arrays below instead of
    // literals. They have to live until the spawn call returns.
    std::string file = pdf.string();
    char arg0[] = "pdftotext", dash[] = "-";
    char* argv[] = {arg0, file.data(), dash, nullptr};
    pid_t pid = 0;
    // Looks for the program along PATH and returns an error number, not -1, when it fails.
    if (posix_spawnp(&pid, "pdftotext", &actions, nullptr, argv, environ) != 0) {
        throw std::runtime_error("cannot run pdftotext");
    }
    // The parent's write end is closed next. While it stayed open, read would never report the end
    // of the output and the loop below would hang.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buf[65536];
    std::size_t total = 0;
    // Reads to the end before waiting for the child. A pipe holds a limited amount, so a child
    // with more to write would block for ever if the parent waited first.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        total += static_cast<std::size_t>(n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return total;
}

void BM_StatusReportPreview(benchmark::State& state) {
    // Fetched before the loop, so that generating the files isn't timed here.
    const Files& f = files();
    std::size_t tasks = 0;
    for (auto _ : state) {
        // The whole way of a preview: text out of the PDF through the helper, then the tail
        // number, then the tasks. BM_StatusReportParseText times the last step alone.
        PdfPages pages = read_pdf_pages(f.status, program_dir());
        auto tail = extract_tail_number(pages);
        ParsedReport report = parse_status_report(pages);
        tasks = report.tasks.size();
        benchmark::DoNotOptimize(tail);
    }
    state.counters["tasks"] = static_cast<double>(tasks);
}
// Wall-clock time counts here, because much of the work is done in another process, whose CPU time
// isn't part of this one's.
BENCHMARK(BM_StatusReportPreview)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatusReportPdftotext(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(run_pdftotext(files().status));
}
BENCHMARK(BM_StatusReportPdftotext)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CampReportPreview(benchmark::State& state) {
    const Files& f = files();
    std::size_t tasks = 0;
    for (auto _ : state) {
        // This overload takes the file and reads its text itself; the one in
        // BM_CampReportParseText takes pages already read.
        ParsedReport report = parse_camp_report(f.camp, program_dir());
        tasks = report.tasks.size();
    }
    state.counters["tasks"] = static_cast<double>(tasks);
}
BENCHMARK(BM_CampReportPreview)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CampReportPdftotext(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(run_pdftotext(files().camp));
}
BENCHMARK(BM_CampReportPdftotext)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parsers alone, on text already extracted.
void BM_StatusReportParseText(benchmark::State& state) {
    // The text is extracted once, outside the loop, which leaves the parser as the measured work.
    PdfPages pages = read_pdf_pages(files().status, program_dir());
    for (auto _ : state)
        benchmark::DoNotOptimize(parse_status_report(pages));
}
BENCHMARK(BM_StatusReportParseText)->Unit(benchmark::kMillisecond);

void BM_CampReportParseText(benchmark::State& state) {
    PdfPages pages = read_pdf_pages(files().camp, program_dir());
    for (auto _ : state)
        benchmark::DoNotOptimize(parse_camp_report(pages));
}
BENCHMARK(BM_CampReportParseText)->Unit(benchmark::kMillisecond);

void BM_Csv10000Rows(benchmark::State& state) {
    std::size_t tasks = 0;
    // Parses a view of the kept string, so the input isn't copied in each iteration.
    for (auto _ : state)
        tasks = parse_csv_report(std::string_view(files().csv)).tasks.size();
    state.counters["tasks"] = static_cast<double>(tasks);
}
BENCHMARK(BM_Csv10000Rows)->Unit(benchmark::kMillisecond);

void BM_Xlsx10000Rows(benchmark::State& state) {
    const Files& f = files();
    std::size_t tasks = 0;
    for (auto _ : state) {
        // The spreadsheet is turned into CSV text and goes through the same parser as
        // BM_Csv10000Rows, so the extra time against that benchmark is mostly the conversion.
        std::string csv = spreadsheet_to_csv(f.xlsx, program_dir());
        tasks = parse_csv_report(std::string_view(csv)).tasks.size();
    }
    state.counters["tasks"] = static_cast<double>(tasks);
}
BENCHMARK(BM_Xlsx10000Rows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
