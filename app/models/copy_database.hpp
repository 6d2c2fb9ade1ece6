#pragma once
// Moving a SQLite database to PostgreSQL: every table copied, ids kept, then compared.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hangrix::models {

struct TableComparison {
    std::string table;
    std::int64_t source_rows = 0, target_rows = 0;
    std::string source_checksum, target_checksum;  // hex, over every value of every row
    bool same() const { return source_rows == target_rows && source_checksum == target_checksum; }
};

// Copies every table of the SQLite database `sqlite_file` (its layout, its rows with their ids,
// its indexes and its layout number) into the PostgreSQL database at `postgres_url`, which must
// hold no table yet, in one transaction; identity sequences are set past the highest id the
// source ever handed out. Then reads both back and compares row counts and a checksum per
// table. Throws DatabaseError (a target that is not empty, a value the target refuses).
std::vector<TableComparison> copy_database(const std::filesystem::path& sqlite_file,
                                           const std::string& postgres_url);

}  // namespace hangrix::models
