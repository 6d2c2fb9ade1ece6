// hangrix-pdftext [--] FILE: prints the text lines of every page of one PDF for the service,
// which runs it in a process of its own with CPU, memory and output limits.
// hangrix-pdftext --xls|--xlsx [--max-... N]... [--] FILE: prints the sheet of a workbook that
// the service imports (the first of an .xls, the active one of an .xlsx) as CSV, under the same
// limits; the --max options carry the service's SpreadsheetLimits.
// --cpu-seconds N and --memory-bytes N (given first by the service) are the process's own
// limits, set before anything is read: the service starts it with posix_spawn, which has no
// place to set them between fork and exec.
#include <sys/resource.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "importers/error.hpp"
#include "importers/pdf_text.hpp"
#include "importers/pdf_words.hpp"
#include "importers/spreadsheet.hpp"

namespace {

bool whole_number(const char* text, std::uint64_t& out) {
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && ptr == end && ptr != text;
}

// CPU time (SIGXCPU at the limit, SIGKILL a second later), address space, no core dumps and no
// files written. Answers false when a limit cannot be set: the file is then not read.
bool limit_this_process(std::uint64_t cpu_seconds, std::uint64_t memory_bytes) {
    bool ok = true;
    if (cpu_seconds > 0) {
        rlimit cpu{static_cast<rlim_t>(cpu_seconds), static_cast<rlim_t>(cpu_seconds + 1)};
        ok = ::setrlimit(RLIMIT_CPU, &cpu) == 0 && ok;
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // AddressSanitizer and ThreadSanitizer reserve terabytes of address space, so a sanitizer
    // build runs without this limit.
    if (memory_bytes > 0) {
        rlimit mem{static_cast<rlim_t>(memory_bytes), static_cast<rlim_t>(memory_bytes)};
        ok = ::setrlimit(RLIMIT_AS, &mem) == 0 && ok;
    }
#else
    (void)memory_bytes;
#endif
    rlimit none{0, 0};
    ok = ::setrlimit(RLIMIT_CORE, &none) == 0 && ok;
#if !defined(__SANITIZE_THREAD__)
    // ThreadSanitizer writes its report to a file.
    ok = ::setrlimit(RLIMIT_FSIZE, &none) == 0 && ok;
#endif
    return ok;
}

bool put(std::string_view s) {
    return std::fwrite(s.data(), 1, s.size(), stdout) == s.size();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace hangrix::importers;
    enum class Mode { Pdf, Xls, Xlsx } mode = Mode::Pdf;
    SpreadsheetLimits limits;
    std::uint64_t cpu_seconds = 0, memory_bytes = 0;
    int i = 1;
    for (; i < argc; ++i) {
        if ((std::strcmp(argv[i], "--cpu-seconds") == 0 ||
             std::strcmp(argv[i], "--memory-bytes") == 0) &&
            i + 1 < argc) {
            if (!whole_number(argv[i + 1], argv[i][2] == 'c' ? cpu_seconds : memory_bytes)) {
                std::fprintf(stderr, "hangrix-pdftext: bad option %s %s\n", argv[i], argv[i + 1]);
                return 1;
            }
            ++i;
        } else if (std::strcmp(argv[i], "--xls") == 0) {
            mode = Mode::Xls;
        } else if (std::strcmp(argv[i], "--xlsx") == 0) {
            mode = Mode::Xlsx;
        } else if (std::strncmp(argv[i], "--max-", 6) == 0 && i + 1 < argc) {
            if (!read_workbook_limit(argv[i], argv[i + 1], limits)) {
                std::fprintf(stderr, "hangrix-pdftext: bad option %s %s\n", argv[i], argv[i + 1]);
                return 1;
            }
            ++i;
        } else if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else {
            break;
        }
    }
    if (argc != i + 1) {
        std::fputs(
            "usage: hangrix-pdftext [--cpu-seconds N] [--memory-bytes N] "
            "[--xls|--xlsx [--max-... N]...] [--] FILE\n",
            stderr);
        return 1;
    }
    if (!limit_this_process(cpu_seconds, memory_bytes)) {
        std::fputs("hangrix-pdftext: cannot set its limits\n", stderr);
        return 1;
    }
    try {
        if (mode != Mode::Pdf) {
            std::string csv;
            if (mode == Mode::Xls) {
                csv = xls_file_to_csv(argv[i], limits);
            } else {
                std::ifstream in(argv[i], std::ios::binary);
                if (!in) {
                    throw ParseError("Cannot read the workbook");
                }
                std::string bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
                csv = xlsx_to_csv(bytes, limits);
            }
            return put(csv) && std::fflush(stdout) == 0 ? 0 : 4;
        }
        bool ok = put(PDFTEXT_HEADER);
        for_each_pdf_page(argv[i],
                          [&](const std::string& text) { ok = ok && put(encode_pdf_page(text)); });
        ok = ok && put(PDFTEXT_END) && std::fflush(stdout) == 0;
        return ok ? 0 : 4;
    } catch (const ParseError& e) {
        std::fputs(e.what(), stderr);
        return 2;
    } catch (const std::bad_alloc&) {
        return 3;
    } catch (const std::exception& e) {
        std::fputs(e.what(), stderr);
        return 2;
    }
}
