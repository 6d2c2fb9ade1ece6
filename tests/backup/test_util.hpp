#pragma once
// Helpers shared by the backup tests.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace hangrix::backup::test {

// Whole-text match of a pattern where '#' is one digit and '*' any run of characters (the
// sanitizer build cannot compile std::regex cleanly).
inline bool glob_match(const std::string& text, const std::string& pattern) {
    std::size_t t = 0, p = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && (pattern[p] == '#' ? (text[t] >= '0' && text[t] <= '9')
                                                            : pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

using testsupport::read_file;
using testsupport::write_file;

// A small SQLite database with one table.
inline void make_database(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("open");
    sqlite3_exec(db,
                 "CREATE TABLE aircraft (id INTEGER PRIMARY KEY, tail TEXT, payload BLOB);"
                 "INSERT INTO aircraft (tail) VALUES ('N123AB');",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

}  // namespace hangrix::backup::test
