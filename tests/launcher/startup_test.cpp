// The start-up sequence up to the tray, through the real data directory, environment and log.
// Each test runs in a process of its own under CTest, as the log is set up once per process.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <stdexcept>

#include "launcher/core.hpp"
#include "tests/launcher/test_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace hangrix::launcher {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::ScopedEnv;
using testsupport::TempDir;

std::vector<std::string> read_lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(DesktopStart, ServiceThatNeverAnswersEndsWithStatusOneAndNoTray) {
    TempDir t;
    ScopedEnv local("LOCALAPPDATA", t.path().string());
    ScopedEnv old("HANGRIX_DATA_DIR", (t / "old").string());
    const fs::path dir = t / "Hangrix";

    DesktopSteps steps;
    int started_on = 0;
    std::string data_dir_seen;
    steps.start_service = [&](const DesktopStart& s) {
        started_on = s.port;
        data_dir_seen = std::getenv("HANGRIX_DATA_DIR");
    };
    int waits = 0;
    steps.readiness.sleep = [&](std::chrono::milliseconds) { ++waits; };
    bool ui = false;
    steps.run_ui = [&](const DesktopStart&) {
        ui = true;
        return 0;
    };

    EXPECT_EQ(run_desktop(t / "bin", steps), 1);
    EXPECT_FALSE(ui);
    EXPECT_EQ(waits, 20);
    // The service is loaded only after the environment names the new data directory.
    EXPECT_EQ(fs::path(data_dir_seen), dir);
    for (const char* sub : {"uploads", "logs", "backups"})
        EXPECT_TRUE(fs::is_directory(dir / sub));

    const auto lines = read_lines(dir / "logs" / "hangrix.log");
    ASSERT_EQ(lines.size(), 3u);
    std::vector<std::string> texts;
    for (const auto& line : lines) {
        auto text = test::after_time_stamp(line);
        ASSERT_TRUE(text) << "no time stamp: " << line;
        texts.push_back(*text);
    }
    EXPECT_GE(started_on, 5000);
    EXPECT_LE(started_on, 5019);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "INFO Hangrix starting \xE2\x80\x94 data dir: " + dir.string(),
                         "INFO Using port " + std::to_string(started_on),
                         "ERROR Web service did not start within 10 s",
                     }));

    // Logging is set up once: a second set-up changes nothing.
    setup_launcher_logging(t / "second");
    spdlog::info("still here");
    EXPECT_FALSE(fs::exists(t / "second" / "logs" / "hangrix.log"));
    EXPECT_EQ(test::after_time_stamp(read_lines(dir / "logs" / "hangrix.log").back()),
              "INFO still here");
}

TEST(DesktopStart, ServiceThatCannotLoadEndsWithStatusOne) {
    TempDir t;
    ScopedEnv local("LOCALAPPDATA", t.path().string());
    setup_launcher_logging(t / "Hangrix");  // first, so that the capture sits on the final logger
    LogCapture log;
    DesktopSteps steps;
    steps.start_service = [](const DesktopStart&) {
        throw std::runtime_error("database is locked");
    };
    bool ui = false;
    steps.run_ui = [&](const DesktopStart&) {
        ui = true;
        return 0;
    };
    EXPECT_EQ(run_desktop(t / "bin", steps), 1);
    EXPECT_FALSE(ui);
    EXPECT_TRUE(log.has("error The web service could not be loaded: database is locked"));
}

}  // namespace
}  // namespace hangrix::launcher
