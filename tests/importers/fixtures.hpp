#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "importers/parsed_task.hpp"
#include "tests/support/temp_dir.hpp"

namespace hangrix::importers::testing {

inline std::filesystem::path fixture(const std::string& name) {
    return testsupport::source_dir() / "tests" / "fixtures" / "importers" / name;
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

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

}  // namespace hangrix::importers::testing
