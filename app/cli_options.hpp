#pragma once
// Command-line options of the two programs: --help, --version, and hangrix-server's
// --restore ARCHIVE. Everything else is refused, so that a mistyped option never starts a server.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace hangrix::cli {

enum class Program { Server, Launcher };

enum class Action {
    Run,           // no options: start as usual
    Help,          // usage text on standard output, status 0
    Version,       // the version on standard output, status 0
    Restore,       // hangrix-server only: restore `archive`, then exit
    CopyDatabase,  // hangrix-server only: copy the SQLite database to `target`, then exit
    Refuse,        // `message` on standard error with the usage hint, status 2
};

struct Options {
    Action action = Action::Run;
    std::string archive;  // Restore: the archive; CopyDatabase: the target's postgresql:// URL
    std::string message;
};

// `args` without the program name.
Options parse_options(const std::vector<std::string>& args, Program program);

std::string program_name(Program program);
std::string usage(Program program);
std::string version();  // the project version, as CMake has it

// Answers Help, Version and Refuse on `out`/`err` and gives the exit status; nullopt for Run and
// Restore, which the program carries out itself.
std::optional<int> answer(const Options& options, Program program, std::ostream& out,
                          std::ostream& err);

}  // namespace hangrix::cli
