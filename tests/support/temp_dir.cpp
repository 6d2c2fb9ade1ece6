/*
 * Gives each test its own scratch directory, finds the source and build folders, and moves whole
 * files to and from disk.
 */
#include "tests/support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace hangrix::testsupport {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "hangrix-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs a writable buffer, which then holds the
    // real path.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path source_dir() {
    // The environment wins over the default compiled in.
    const char* s = std::getenv("HANGRIX_SOURCE_DIR");
    return s ? std::filesystem::path(s) : std::filesystem::path(HANGRIX_DEFAULT_SOURCE_DIR);
}

std::filesystem::path bin_dir() {
    const char* s = std::getenv("HANGRIX_BIN_DIR");
    return s ? std::filesystem::path(s) : std::filesystem::path(HANGRIX_DEFAULT_BIN_DIR);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    // A bare file name has no parent to create.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace hangrix::testsupport
