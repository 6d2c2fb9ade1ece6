/*
 * Turns the command line of either program into one Options value and answers the requests that
 * need no running program. parse_options accepts at most one action and refuses the rest with a
 * message; answer then prints the help, version or refusal and gives an exit status, or gives
 * nullopt when the caller has work to carry out. The Program value decides which options exist and
 * which name and usage text appear. An archive or URL is judged here by its text alone, so opening
 * it and any failure in doing so belong to the caller.
 */
#include "app/cli_options.hpp"

#include <ostream>

#ifndef HANGRIX_VERSION
#error "HANGRIX_VERSION must be defined by the build"
#endif

namespace hangrix::cli {

Options parse_options(const std::vector<std::string>& args, Program program) {
    Options o;
    // Starts again from an empty Options, so an action or archive taken from an earlier argument
    // does not survive into the refusal.
    const auto refuse = [&](std::string message) {
        o = Options{};
        o.action = Action::Refuse;
        o.message = std::move(message);
        return o;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An action already set means the previous option is complete, so whatever follows is
        // refused: "--restore a.zip extra" reports 'extra' as unexpected, and "--help --version"
        // reports '--version' as not combinable.
        if (o.action != Action::Run)
            return refuse(a.starts_with("-") ? "'" + a + "' cannot be combined with other options"
                                             : "unexpected argument '" + a + "'");
        if (a == "--help" || a == "-h") {
            o.action = Action::Help;
        } else if (a == "--version") {
            o.action = Action::Version;
        } else if (program == Program::Server &&
                   (a == "--restore" || a.starts_with("--restore="))) {
            std::string archive;
            if (a == "--restore") {
                if (i + 1 >= args.size())
                    return refuse("option '--restore' needs an ARCHIVE");
                // Stepping i over the value keeps the next pass from refusing the archive name as
                // an extra argument.
                archive = args[++i];
            } else {
                archive = a.substr(std::string("--restore=").size());
            }
            // Catches both "--restore=" and an empty separate argument.
            if (archive.empty())
                return refuse("option '--restore' needs an ARCHIVE");
            o.action = Action::Restore;
            o.archive = archive;
        } else if (program == Program::Server &&
                   (a == "--copy-database-to" || a.starts_with("--copy-database-to="))) {
            std::string target;
            if (a == "--copy-database-to") {
                if (i + 1 >= args.size())
                    return refuse("option '--copy-database-to' needs a postgresql:// URL");
                target = args[++i];
            } else {
                target = a.substr(std::string("--copy-database-to=").size());
            }
            // Only the scheme is checked. An empty target has neither prefix, so
            // "--copy-database-to=" is refused here without a test of its own.
            if (!target.starts_with("postgresql://") && !target.starts_with("postgres://"))
                return refuse("option '--copy-database-to' needs a postgresql:// URL");
            o.action = Action::CopyDatabase;
            // The URL travels in the field that Restore uses for its archive; readers must look at
            // action before they interpret it.
            o.archive = target;
        } else if (a.starts_with("-")) {
            // The launcher also ends here for --restore and --copy-database-to, because both
            // branches above require Program::Server.
            return refuse("unknown option '" + a + "'");
        } else {
            return refuse("unexpected argument '" + a + "'");
        }
    }
    return o;
}

std::string program_name(Program program) {
    return program == Program::Server ? "hangrix-server" : "hangrix";
}

std::string usage(Program program) {
    if (program == Program::Server)
        return "Usage: hangrix-server [--restore ARCHIVE | --copy-database-to URL]\n"
               "Runs the Hangrix service on every interface at PORT (default 5000) until it is\n"
               "ended with Ctrl-C or SIGTERM.\n"
               "\n"
               "  --restore ARCHIVE  replace the data with that of a backup archive, then exit;\n"
               "                     run it while the server is stopped\n"
               "  --copy-database-to URL\n"
               "                     copy the SQLite database of the data directory into the\n"
               "                     empty PostgreSQL database at URL (postgresql://...), compare\n"
               "                     the two, then exit\n"
               "  -h, --help         show this text and exit\n"
               "  --version          show the version and exit\n"
               "\n"
               "Environment: HANGRIX_DATA_DIR (the data directory), PORT, SECRET_KEY (the key\n"
               "that signs session cookies; keep it fixed on a hosted server),\n"
               "HANGRIX_DATABASE_URL (a postgresql:// URL: the data in PostgreSQL instead of\n"
               "SQLite), HANGRIX_UPLOADS_DIR (an uploads folder several instances share).\n";
    return "Usage: hangrix\n"
           "Starts Hangrix on this desktop: the service on 127.0.0.1 (first free port of\n"
           "5000-5019), the browser, and an icon in the system tray. The data lives in\n"
           "Hangrix in LOCALAPPDATA, else in ~/Hangrix. Needs a graphical session; on a\n"
           "server use hangrix-server.\n"
           "\n"
           "  -h, --help         show this text and exit\n"
           "  --version          show the version and exit\n";
}

std::string version() {
    return HANGRIX_VERSION;
}

std::optional<int> answer(const Options& options, Program program, std::ostream& out,
                          std::ostream& err) {
    switch (options.action) {
        case Action::Help:
            out << usage(program);
            return 0;
        case Action::Version:
            out << program_name(program) << ' ' << version() << '\n';
            return 0;
        case Action::Refuse:
            err << program_name(program) << ": " << options.message << '\n'
                << "Try '" << program_name(program) << " --help'.\n";
            // Status 2 keeps a command-line mistake apart from the 1 that copy_database_command
            // returns for a failed or differing copy.
            return 2;
        case Action::Run:
        case Action::Restore:
        case Action::CopyDatabase:
            break;
    }
    return std::nullopt;
}

}  // namespace hangrix::cli
