// Peak memory of the PDF writers: each case runs in a forked child that makes its records,
// resets its high-water mark, writes one document and reports how far its resident set rose
// above where it started (the writer's own memory), with the records' share beside it.
// Figures in MiB.
//   bench_reports_memory [--benchmark_filter=TEXT]   (cases whose name contains TEXT; "." all)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/reports/report_data.hpp"
#include "reports/reports.hpp"

namespace {

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(field));
        }
    }
    return -1;
}

// VmHWM back to the current resident set.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Case {
    std::string name;
    int items;
    std::function<std::size_t(const std::vector<hangrix::models::ImportedTask>&)> write;
};

void run(const Case& c) {
    const pid_t pid = fork();
    if (pid == 0) {
        const long before = status_kib("VmRSS:");
        const auto tasks = hangrix::bench::report_tasks(c.items, c.items / 10);
        const long with_records = status_kib("VmRSS:");
        reset_peak();
        const std::size_t bytes = c.write(tasks);
        const long peak = status_kib("VmHWM:");
        std::printf(
            "%-32s records %7.1f MiB   writer peak +%7.1f MiB   total peak %7.1f MiB   "
            "pdf %7.1f MiB\n",
            c.name.c_str(), double(with_records - before) / 1024,
            double(peak - with_records) / 1024, double(peak) / 1024, double(bytes) / (1024 * 1024));
        std::fflush(stdout);
        std::_Exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace hangrix;
    const auto a = bench::report_aircraft();
    const auto at = bench::report_time();
    auto status = [&](const std::vector<models::ImportedTask>& t) {
        return reports::generate_status_report(a, t, at).size();
    };
    auto due = [&](const std::vector<models::ImportedTask>& t) {
        using namespace std::chrono_literals;
        return reports::generate_due_list(a, t, 2026y / 12 / 31, 20000.0, 10000, at).size();
    };
    auto package = [&](const std::vector<models::ImportedTask>& t) {
        const std::vector<models::ImportedTask> children(t.begin() + 1, t.begin() + 200);
        return reports::generate_workcard_package(a, t.front(), children, at).size();
    };
    const std::vector<Case> cases = {
        {"status report, 2,000 tasks", 2000, status},
        {"status report, 20,000 tasks", 20000, status},
        {"status report, 100,000 tasks", 100000, status},
        {"due list, 100,000 tasks", 100000, due},
        {"workcard package, 200 cards", 200, package},
    };
    std::string filter = ".";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--benchmark_filter=", 0) == 0) {
            filter = arg.substr(std::strlen("--benchmark_filter="));
        }
    }
    for (const auto& c : cases) {
        if (filter == "." || filter.empty() || c.name.find(filter) != std::string::npos) {
            run(c);
        }
    }
    return 0;
}
