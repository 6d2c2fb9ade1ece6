// The programs' command-line options and the launcher's display check.
#include <gtest/gtest.h>

#include <sstream>

#include "app/cli_options.hpp"
#include "launcher/display.hpp"

using namespace hangrix;
using cli::Action;
using cli::Program;

TEST(Options, ParsesWhatEachProgramAccepts) {
    struct Case {
        Program program;
        std::vector<std::string> args;
        Action action;
        // Holds the archive path for Action::Restore and the refusal text for Action::Refuse. It
        // is empty for the other actions, which must leave the message empty.
        std::string archive_or_message;
    } cases[] = {
        {Program::Server, {}, Action::Run, ""},
        {Program::Server, {"--help"}, Action::Help, ""},
        {Program::Launcher, {"-h"}, Action::Help, ""},
        {Program::Launcher, {"--version"}, Action::Version, ""},
        {Program::Server, {"--restore", "/tmp/b.zip"}, Action::Restore, "/tmp/b.zip"},
        {Program::Server, {"--restore=/tmp/b.zip"}, Action::Restore, "/tmp/b.zip"},
        {Program::Server, {"--restore"}, Action::Refuse, "option '--restore' needs an ARCHIVE"},
        {Program::Server, {"--restore="}, Action::Refuse, "option '--restore' needs an ARCHIVE"},
        {Program::Launcher, {"--restore", "b.zip"}, Action::Refuse, "unknown option '--restore'"},
        {Program::Server, {"--port", "80"}, Action::Refuse, "unknown option '--port'"},
        {Program::Launcher, {"-platform"}, Action::Refuse, "unknown option '-platform'"},
        {Program::Server, {"serve"}, Action::Refuse, "unexpected argument 'serve'"},
        {Program::Server,
         {"--restore", "b.zip", "c.zip"},
         Action::Refuse,
         "unexpected argument 'c.zip'"},
        {Program::Server,
         {"--help", "--version"},
         Action::Refuse,
         "'--version' cannot be combined with other options"},
    };
    // The same option can be valid for one program and unknown to the other: the server takes
    // "--restore", the launcher refuses it. An empty value, as in "--restore=", counts as a
    // missing one.
    for (const auto& c : cases) {
        const auto o = cli::parse_options(c.args, c.program);
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        EXPECT_EQ(o.action, c.action) << joined;
        EXPECT_EQ(c.action == Action::Restore ? o.archive : o.message, c.archive_or_message)
            << joined;
    }
}

TEST(Options, AnswersOnTheRightStreamWithTheRightStatus) {
    // Only out is cleared between the calls. Since err keeps what it gets, the check that it is
    // empty after Help covers the Version call as well.
    std::ostringstream out, err;
    EXPECT_EQ(cli::answer({Action::Version, "", ""}, Program::Server, out, err), 0);
    EXPECT_EQ(out.str(), "hangrix-server " + cli::version() + "\n");
    EXPECT_FALSE(cli::version().empty());

    out.str("");
    EXPECT_EQ(cli::answer({Action::Help, "", ""}, Program::Launcher, out, err), 0);
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix and
    // leaves the rest of the help text free to change.
    EXPECT_EQ(out.str().rfind("Usage: hangrix\n", 0), 0u);
    EXPECT_EQ(err.str(), "");

    out.str("");
    // A refusal gives status 2 and writes to the error stream alone, so a script that reads
    // standard output gets nothing from it.
    EXPECT_EQ(cli::answer({Action::Refuse, "", "unknown option '-x'"}, Program::Server, out, err),
              2);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "hangrix-server: unknown option '-x'\nTry 'hangrix-server --help'.\n");

    // nullopt means there is nothing to answer and the program should go on with its work. A
    // caller must tell it apart from 0, which is a finished answer.
    EXPECT_EQ(cli::answer({Action::Run, "", ""}, Program::Server, out, err), std::nullopt);
    EXPECT_EQ(cli::answer({Action::Restore, "a.zip", ""}, Program::Server, out, err), std::nullopt);
}

TEST(Display, TheLauncherStartsOnlyWhereQtHasAPlatform) {
    // A message is returned only when none of the three values is usable. An empty string counts
    // as unset, just like a null pointer, and any single non-empty value is enough to start.
    EXPECT_TRUE(launcher::no_display_message(nullptr, nullptr, nullptr));
    EXPECT_TRUE(launcher::no_display_message("", "", ""));
    EXPECT_FALSE(launcher::no_display_message(":0", nullptr, nullptr));
    EXPECT_FALSE(launcher::no_display_message(nullptr, "wayland-0", nullptr));
    EXPECT_FALSE(launcher::no_display_message(nullptr, nullptr, "offscreen"));
}
