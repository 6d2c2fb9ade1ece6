#pragma once
// Local ZIP archives of the database and the uploads, and their retention.
// Thread-safe: two archives made at once (even within one second) get distinct names.
#include <cstddef>
#include <filesystem>

#include "backup/settings.hpp"

namespace hangrix::backup {

// Makes "backups/Hangrix_backup_{local time}.zip" ("_2", "_3", ... before ".zip" when that name
// is taken) holding "aircraft_maintenance.db" (a consistent snapshot taken through SQLite's
// online backup, carrying the database file's modification time) and every regular file under
// "uploads/". The archive only appears under its name once complete. Returns its full path.
// Throws std::runtime_error / std::system_error; nothing archive-named is left behind then.
std::filesystem::path create_backup_zip(const std::filesystem::path& data_dir);

// Deletes the "Hangrix_backup_*.zip" files of the archive folder after the `keep` newest by
// modification time. Other files are never touched; a file that cannot be deleted is skipped.
void prune_local_backups(const std::filesystem::path& data_dir, std::size_t keep = MAX_BACKUPS);

}  // namespace hangrix::backup
