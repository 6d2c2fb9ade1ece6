#pragma once
#include <string>

namespace hangrix {

// `hangrix-server --restore ARCHIVE`: restores the data directory of the configured environment
// from a backup archive while no server runs. Gives the program's exit status.
int restore_command(const std::string& archive);

}  // namespace hangrix
