#pragma once
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "importers/error.hpp"
#include "importers/parsed_task.hpp"
#include "importers/pdf_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace hangrix::importers::testing {

inline std::filesystem::path fixture(const std::string& name) {
    return testsupport::source_dir() / "tests" / "fixtures" / "importers" / name;
}

using testsupport::read_file;

// The folder of the built programs (hangrix-pdftext): HANGRIX_BIN_DIR when CTest passes it,
// else bin/ beside the tests' own folder in the build tree.
inline std::filesystem::path program_dir() {
    if (std::getenv("HANGRIX_BIN_DIR")) {
        return testsupport::bin_dir();
    }
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
}

// A record with the common keys at their empty values, overridden by `fields`.
inline ParsedTask record(const nlohmann::json& fields) {
    ParsedTask t = new_parsed_task();
    t.update(fields);
    return t;
}

// A stand-in for the helper program, to drive the runner into each of its limits.
class StandIn {
  public:
    explicit StandIn(const std::string& script) {
        auto path = dir_ / PDFTEXT_PROGRAM;
        // The limits come as its first arguments, and it sets them itself as the helper does.
        std::ofstream(path) << "#!/bin/sh\n"
                               "while [ $# -gt 0 ]; do case \"$1\" in\n"
                               "  --cpu-seconds) ulimit -t \"$2\"; shift 2;;\n"
                               "  --memory-bytes) ulimit -v $(($2 / 1024)); shift 2;;\n"
                               "  *) break;;\n"
                               "esac; done\n"
                            << script << "\n";
        ::chmod(path.c_str(), 0700);
    }
    std::string failure(const PdfTextLimits& limits = {}) const {
        try {
            read_pdf_pages(fixture("status_report.pdf"), dir_.path(), limits);
        } catch (const ParseError& e) {
            return e.what();
        }
        return "no failure";
    }

  private:
    testsupport::TempDir dir_;
};

}  // namespace hangrix::importers::testing
