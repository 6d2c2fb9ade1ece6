#pragma once
#include <optional>

namespace hangrix {

// hangrix-server's options: answers --help, --version and bad options, and runs
// --restore ARCHIVE through restore_command. Gives the exit status, or nullopt to start the
// server.
std::optional<int> handle_server_options(int argc, char** argv);

}  // namespace hangrix
