// Placeholder until restoring from the command line is built: it refuses plainly.
#include "app/restore_command.hpp"

#include <iostream>

namespace hangrix {

int restore_command(const std::string& archive) {
    std::cerr << "hangrix-server: --restore is not available in this build (archive '" << archive
              << "' was not touched)\n";
    return 1;
}

}  // namespace hangrix
