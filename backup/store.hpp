#pragma once
// Where a data directory's records and uploads live. By default the SQLite file
// "aircraft_maintenance.db" and the folder "uploads" of the data directory; a hosted server on
// PostgreSQL names its database by URL and may keep the uploads in a folder that several
// instances share. The service registers its own before any backup or restore runs.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace hangrix::backup {

struct StoreLocation {
    std::string database_url;       // postgresql://...; empty: the SQLite file
    std::filesystem::path uploads;  // empty: data_dir / "uploads"
    // Several instances on one database: true only in the one that runs the daily backup.
    // Empty: this instance is the only one.
    std::function<bool()> runs_daily_backup;
};

// Thread-safe.
void set_store_location(const std::filesystem::path& data_dir, StoreLocation where);
// The registered location with the defaults filled in (uploads never empty).
StoreLocation store_location(const std::filesystem::path& data_dir);

// The archive member of each store's database: a SQLite file, or a pg_dump custom-format dump.
inline constexpr const char* SQLITE_MEMBER = "aircraft_maintenance.db";
inline constexpr const char* POSTGRES_MEMBER = "aircraft_maintenance.pgdump";

// Runs `program` (looked up on PATH) with `args`, without a shell; throws BackupError with the
// program's own error text when it cannot start or ends with another status than 0. `out`,
// when not empty, receives its standard output.
void run_tool(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& out = {});

}  // namespace hangrix::backup
