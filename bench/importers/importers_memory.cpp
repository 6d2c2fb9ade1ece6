// Peak memory of the spreadsheet and CSV imports in the calling (service) process: each case
// runs in a forked child that resets its high-water mark, imports one file and reports how far
// its resident set rose above where it started, and the largest peak of the reader helpers it
// ran. Figures in MiB.
//   bench_importers_memory [--benchmark_filter=TEXT]   (cases whose name contains TEXT; "." all)
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/importers/report_generator.hpp"
#include "importers/csv_report.hpp"
#include "importers/error.hpp"
#include "importers/spreadsheet.hpp"

namespace {

namespace fs = std::filesystem;
using namespace hangrix::importers;

// HANGRIX_BIN_DIR, when set, wins over the directory compiled in, so the workbook cases can be
// pointed at another build without recompiling.
fs::path program_dir() {
    const char* dir = std::getenv("HANGRIX_BIN_DIR");
    return dir ? fs::path(dir) : fs::path(HANGRIX_PROGRAM_DIR);
}

// The field must include its colon, because the number is parsed from the text right after it: for
// "VmRSS:" and a line "VmRSS:   5120 kB", atol skips the blanks, stops at the unit and gives 5120.
// The result is -1 when no line starts with the field.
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

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A workbook whose shared strings inflate to `inflated` bytes of short items, the sheet using
// the first few.
std::string workbook_with_shared_strings(std::size_t inflated) {
    std::string sst =
        R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
    sst.reserve(inflated + 64);
    // The size is tested before each append, so the text ends at most 19 bytes past the target,
    // plus 6 for the closing tag; the 64 spare bytes reserved above cover that without a
    // reallocation. The items cycle from s0 to s999, and such repetitive text deflates to a small
    // part of its size.
    for (unsigned i = 0; sst.size() < inflated; ++i) {
        sst += "<si><t>s";
        sst += std::to_string(i % 1000);
        sst += "</t></si>";
    }
    sst += "</sst>";
    std::string sheet =
        R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row></sheetData></worksheet>)";
    // The array holds copies of the strings, and libzip is given only pointers into them. It reads
    // the data when the archive is closed, so the array has to live until then.
    const std::pair<std::string, std::string> parts[] = {
        {"_rels/.rels",
         R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
        {"xl/workbook.xml",
         R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Items" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)"},
        {"xl/sharedStrings.xml", sst},
        {"xl/worksheets/sheet1.xml", sheet},
    };
    // The process id keeps two benchmark runs at the same time from writing to one archive.
    fs::path tmp = fs::temp_directory_path() / ("hangrix-mem-" + std::to_string(::getpid()));
    int error = 0;
    zip_t* z = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z)
        throw std::runtime_error("cannot create the workbook archive");
    for (const auto& [name, data] : parts) {
        zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
        zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
    }
    // Compressing and writing happen here and not in the add calls, so the file can be read back
    // only after a successful close.
    if (zip_close(z) != 0)
        throw std::runtime_error("cannot write the workbook archive");
    std::string bytes = read_file(tmp);
    fs::remove(tmp);
    return bytes;
}

// The function runs in a forked child, so nothing it changes in memory carries over to the next
// case. It may throw; measure turns the exception into the outcome text.
struct Case {
    std::string name;
    std::function<void()> run;
};

// Runs `c` in a child; prints the rise of its resident set and how the import ended.
void measure(const Case& c) {
    // Earlier results become visible before a long case starts, and the child inherits an empty
    // output buffer.
    std::fflush(stdout);
    // Building the inputs leaves freed heap behind. Unless it goes back to the kernel, the child
    // could reuse pages already counted in its starting size and the rise would come out too
    // small.
    malloc_trim(0);
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The baseline includes the pages inherited from the parent, among them the prepared
        // inputs, so subtracting it leaves what the import itself added.
        long before = status_kib("VmRSS:");
        // Writing 5 resets the peak resident set (VmHWM) to the current one.
        std::ofstream("/proc/self/clear_refs") << "5";
        std::string outcome = "ok";
        try {
            c.run();
        } catch (const ParseError& e) {
            // A refused input is still a valid measurement, so the exception becomes part of the
            // report line.
            outcome = std::string("refused: ") + e.what();
        } catch (const std::exception& e) {
            outcome = std::string("failed: ") + e.what();
        }
        // The high-water mark also counts memory the import has already released. Both figures are
        // in KiB: a baseline of 102400 and a peak of 133120 print as 30 MiB.
        long peak = status_kib("VmHWM:");
        // For waited-for children ru_maxrss is the size of the largest one, not a sum, so with
        // four imports at once it still describes a single helper. It stays 0, and is left out,
        // when no helper ran.
        rusage helpers{};
        ::getrusage(RUSAGE_CHILDREN, &helpers);
        std::string line = std::to_string((peak - before) / 1024) + " MiB";
        if (helpers.ru_maxrss > 0)
            line += ", helper peak " + std::to_string(helpers.ru_maxrss / 1024) + " MiB";
        line += "  (" + outcome + ")";
        [[maybe_unused]] auto n = ::write(fds[1], line.data(), line.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent's write end must be closed by now, or the read below would never see the end of
    // the pipe and the loop would hang.
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An empty report is the sign of a child that ended before it could write; the exit status is
    // collected but not consulted.
    std::printf("%-44s peak rise %s\n", c.name.c_str(),
                report.empty() ? "(child died)" : report.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // Only the exact text "." is special; anything else is matched as a plain substring, not a
    // pattern. The last filter given wins.
    std::string filter = ".";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0)
            filter = argv[i] + 19;
    }

    // About 15 MB of maintenance items, just under the upload limit.
    const std::string csv = hangrix::bench::maintenance_items_csv(95'000);
    // The row count comes from the importer's own default limit, so the case follows when that
    // limit changes. The header line comes on top of it.
    const std::string csv_at_limit =
        hangrix::bench::maintenance_items_csv(static_cast<int>(CsvLimits{}.max_items));
    const std::string xlsx = hangrix::bench::maintenance_items_xlsx(10'000);
    const std::string shared_bomb = workbook_with_shared_strings(std::size_t{250} << 20);
    const std::string shared_below_limit = workbook_with_shared_strings(std::size_t{30} << 20);
    std::printf(
        "inputs: csv %.1f MB, csv at the item limit %.1f MB, xlsx %.1f MB, shared-strings xlsx "
        "%.1f MB (250 MiB inflated)\n",
        static_cast<double>(csv.size()) / 1e6, static_cast<double>(csv_at_limit.size()) / 1e6,
        static_cast<double>(xlsx.size()) / 1e6, static_cast<double>(shared_bomb.size()) / 1e6);

    auto import_workbook = [&](const std::string& bytes) {
        return parse_csv_report(spreadsheet_to_csv(bytes, program_dir()));
    };
    // The inputs were built before any fork, so their cost is in the baseline of each child. The
    // lambdas refer to them and to import_workbook by reference, so the cases must run while
    // main's locals exist.
    const std::vector<Case> cases = {
        {"csv_15MB_parse", [&] { parse_csv_report(std::string_view(csv)); }},
        {"csv_15MB_parse_without_item_limit",
         [&] { parse_csv_report(std::string_view(csv), CsvLimits{SIZE_MAX}); }},
        {"csv_items_at_limit_parse", [&] { parse_csv_report(std::string_view(csv_at_limit)); }},
        {"csv_items_at_limit_parse_and_answer",
         [&] {
             // What the preview route adds: the task list as JSON and its text.
             ParsedReport r = parse_csv_report(std::string_view(csv_at_limit));
             // The parsed report is still alive during the dump, so both count towards the peak
             // together.
             std::string body = r.tasks_json().dump();
         }},
        {"xlsx_10000_rows", [&] { import_workbook(xlsx); }},
        {"xlsx_shared_strings_250MiB", [&] { import_workbook(shared_bomb); }},
        {"xlsx_shared_strings_30MiB", [&] { import_workbook(shared_below_limit); }},
        {"xlsx_shared_strings_250MiB_4_at_once",
         [&] {
             std::vector<std::thread> threads;
             for (int i = 0; i < 4; ++i) {
                 threads.emplace_back([&] {
                     // An exception leaving a thread would terminate the child, as the handlers in
                     // measure cover only the thread that calls run. Refusals are therefore
                     // dropped here, and the case reports "ok" even if they all occur.
                     try {
                         import_workbook(shared_bomb);
                     } catch (const ParseError&) {
                     }
                 });
             }
             for (auto& t : threads)
                 t.join();
         }},
    };
    for (const Case& c : cases) {
        if (filter == "." || c.name.find(filter) != std::string::npos)
            measure(c);
    }
    return 0;
}
