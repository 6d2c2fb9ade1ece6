#pragma once
// File helpers of the backup component (internal).
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace hangrix::backup::detail {

// Writes `content` to a new file beside `target` and renames it over `target`, so readers see
// either the old file or the whole new one, never a mixture. `mode` is applied to the new file
// exactly (not through the umask) when `exact_mode` is set. Throws std::system_error.
void write_file_atomically(const std::filesystem::path& target, std::string_view content,
                           mode_t mode = 0666, bool exact_mode = false);

// Creates an empty file readable and writable by its owner only; fails when it exists.
// Throws std::system_error.
void create_private_file(const std::filesystem::path& file);

// Creates `dir` (and missing parents) as folders only the owner can enter; an existing folder
// is left as it is. Throws std::system_error.
void create_private_directories(const std::filesystem::path& dir);

// Flushes a file's content, or a folder's entries (so a rename in it survives a crash), to the
// disk. Throws std::system_error.
void sync_file(const std::filesystem::path& file);
void sync_directory(const std::filesystem::path& dir);

// Reads a whole file; throws std::system_error.
std::string read_file(const std::filesystem::path& file);

// Renames `from` to `to` unless `to` exists. Returns false when `to` exists; throws
// std::system_error on any other failure.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// A name unlikely to clash with any other temporary file of this process or another.
std::string unique_suffix();

}  // namespace hangrix::backup::detail
