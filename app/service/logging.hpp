#pragma once
#include <filesystem>

namespace hangrix::service {

// One process-wide log at INFO and above: appended to `log_file` (UTF-8) and written to standard
// output, each line "YYYY-MM-DD HH:MM:SS,mmm LEVEL message" in local time. Only the first call
// in a process takes effect; later calls return at once.
void setup_logging(const std::filesystem::path& log_file);

}  // namespace hangrix::service
