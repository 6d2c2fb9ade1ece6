#pragma once
// Restoring a backup archive: the checks an archive must pass, what it holds, and the swap of
// the database and the uploads. Nothing is changed until every check has passed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/error.hpp"

namespace hangrix::backup {

// An archive that may not be restored; the text says why, for the user.
class RestoreRefused : public BackupError {
  public:
    explicit RestoreRefused(const std::string& message) : BackupError(message, Kind::Refused) {}
};

// Another restore, or a backup cycle, holds the data directory.
class RestoreBusy : public BackupError {
  public:
    explicit RestoreBusy(const std::string& message) : BackupError(message, Kind::Busy) {}
};

struct RestoreLimits {
    std::uint64_t max_member_size = 4ull << 30;  // bytes, unpacked, of any one member
    std::uint64_t max_total_size = 16ull << 30;  // bytes, unpacked, of all members
    std::uint64_t max_members = 100000;
};

struct ArchiveSummary {
    std::string date;  // local "YYYY-MM-DDTHH:MM:SS": the archive's time stamp
    std::int64_t aircraft = 0;
    std::int64_t documents = 0;       // document records in the database
    std::uint64_t database_size = 0;  // bytes
    std::uint64_t files = 0;          // uploaded files in the archive
};

struct RestoreOptions {
    RestoreLimits limits;
    // The start-up upgrades, run on the restored database file before it goes live.
    std::function<void(const std::filesystem::path& database)> upgrade;
    // Runs the write into the live database; the store's writer lock goes here. Empty: runs it.
    std::function<void(const std::function<void()>& write)> with_write_lock;
};

// Checks `archive` as restore_backup does and tells what it holds; changes nothing (a scratch
// copy of the database is made in the data directory and removed). `name` is the archive's
// file name as the user knows it (its time stamp dates the archive). Throws RestoreRefused for
// an archive that fails a check, BackupError / std::system_error for other failures.
ArchiveSummary inspect_archive(const std::filesystem::path& data_dir,
                               const std::filesystem::path& archive, const std::string& name,
                               const RestoreLimits& limits = {});

struct RestoreResult {
    ArchiveSummary restored;
    std::string safety_backup;  // file name, in the archive folder, of the state before
};

enum class Swap {
    Live,     // the service runs: the archive's database is written into the live one through
              // SQLite, so open connections and its journal (rollback or WAL) stay consistent
    Stopped,  // nothing has the database open: the file is replaced by a rename
};

// Checks the archive (members "aircraft_maintenance.db" and flat "uploads/NAME" only, sizes
// within the limits, a database passing its integrity check that holds the Hangrix tables),
// takes a backup of the current state, then puts the archive's database and uploads in place.
// Runs while no backup cycle runs; throws RestoreBusy when one does or another restore runs,
// RestoreRefused when the archive fails a check (nothing changed), BackupError /
// std::system_error otherwise.
RestoreResult restore_backup(const std::filesystem::path& data_dir,
                             const std::filesystem::path& archive, const std::string& name,
                             Swap swap, const RestoreOptions& options = {});

// An uploaded archive kept in an owner-only file of the data directory while it is checked or
// restored; removed when this goes. Throws std::system_error when it cannot be written.
class UploadedArchive {
  public:
    UploadedArchive(const std::filesystem::path& data_dir, std::string_view content);
    ~UploadedArchive();
    UploadedArchive(const UploadedArchive&) = delete;
    UploadedArchive& operator=(const UploadedArchive&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct LocalArchive {
    std::string name;
    std::uint64_t size = 0;
    std::string modified;  // local "YYYY-MM-DDTHH:MM:SS"
};

// The "Hangrix_backup_*.zip" files of the archive folder, newest first.
std::vector<LocalArchive> list_local_archives(const std::filesystem::path& data_dir);

// The archive folder's regular file of that plain name (no folders, no working files, no
// symbolic links); nullopt when there is none.
std::optional<std::filesystem::path> find_local_archive(const std::filesystem::path& data_dir,
                                                        const std::string& name);

}  // namespace hangrix::backup
