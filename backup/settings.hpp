#pragma once
// Backup settings ("backup_config.json") and the fixed names of the backup files.
// Thread-safe: every read and every read-modify-write of the settings file holds one
// process-wide lock, and a save replaces the file in one rename.
#include <cstddef>
#include <filesystem>
#include <functional>

#include <nlohmann/json_fwd.hpp>

namespace hangrix::backup {

// Keys in file order: the six known keys first, any others after them as the file had them.
using Settings = nlohmann::ordered_json;

inline constexpr const char* SETTINGS_FILE = "backup_config.json";
inline constexpr const char* TOKEN_FILE = "gdrive_token.json";
inline constexpr const char* CLIENT_FILE = "gdrive_client.json";
// What to do when the client file is missing, in the user's words (no server paths: the
// browser may be on another machine).
inline constexpr const char* MISSING_CLIENT_FILE =
    "Google Drive is not set up yet: download the OAuth client file of a desktop application "
    "from Google's developer console (APIs & Services, Credentials), place it in Hangrix's data "
    "folder under the name gdrive_client.json, then connect Google Drive again.";
inline constexpr const char* DRIVE_FOLDER_NAME = "Hangrix Backups";
inline constexpr const char* BACKUP_DIR = "backups";
inline constexpr const char* ARCHIVE_PREFIX = "Hangrix_backup_";
inline constexpr std::size_t MAX_BACKUPS = 30;

// enabled false, hour 0, minute 0, last_backup / last_status / last_error null.
Settings default_config();

// The defaults overlaid by the file's keys. A missing, unreadable or damaged file, or one that
// does not hold a JSON object, gives the defaults. Never throws (short of memory).
Settings load_config(const std::filesystem::path& data_dir);

// Replaces the file with `settings`: indented by two spaces, keys in order, non-ASCII as \u
// escapes, no final newline. Throws std::system_error when the file cannot be written.
void save_config(const std::filesystem::path& data_dir, const Settings& settings);

// Loads, applies `change`, saves, all under the settings lock, so concurrent writers never lose
// each other's keys. Returns the settings as saved. Throws what `change` or the save throws.
Settings update_config(const std::filesystem::path& data_dir,
                       const std::function<void(Settings&)>& change);

// Presence of the Google client file and of the stored credentials.
bool client_secrets_present(const std::filesystem::path& data_dir);
bool token_present(const std::filesystem::path& data_dir);

}  // namespace hangrix::backup
