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

// Reads a whole file; throws std::system_error.
std::string read_file(const std::filesystem::path& file);

// Renames `from` to `to` unless `to` exists. Returns false when `to` exists; throws
// std::system_error on any other failure.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// A name unlikely to clash with any other temporary file of this process or another.
std::string unique_suffix();

}  // namespace hangrix::backup::detail
