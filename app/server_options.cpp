/*
 * Parses the server's command line and either runs a one-off command, a restore or a database
 * copy, or leaves the reply to cli::answer.
 */
#include "app/server_options.hpp"

#include <iostream>
#include <string>
#include <vector>

#include "app/cli_options.hpp"
#include "app/copy_command.hpp"
#include "app/restore_command.hpp"

namespace hangrix {

std::optional<int> handle_server_options(int argc, char** argv) {
    // Skips the program name; an argc of 0 gives an empty list.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto options = cli::parse_options(args, cli::Program::Server);
    if (options.action == cli::Action::Restore)
        return restore_command(options.archive);
    if (options.action == cli::Action::CopyDatabase)
        return copy_database_command(options.archive);
    return cli::answer(options, cli::Program::Server, std::cout, std::cerr);
}

}  // namespace hangrix
