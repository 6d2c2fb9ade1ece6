// The launcher's core without any toolkit: data directory, ports, readiness, the backup item.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

#include "app/routes/routes.hpp"
#include "app/service/service.hpp"
#include "launcher/core.hpp"
#include "tests/launcher/test_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace hangrix::launcher {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::ScopedEnv;
using testsupport::TempDir;
using namespace std::chrono_literals;

// A TCP socket on 127.0.0.1, bound at once and listening only when asked. Until then a
// connection to its port is refused, as to a port where nothing runs.
class TestSocket {
  public:
    // Port 0 lets the kernel pick a free port. With a given port the bind can fail when that port
    // is in use, so callers check bound() before they rely on port().
    explicit TestSocket(int port = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        // Read back through getsockname, because after a bind to port 0 only the kernel knows the
        // number it chose.
        port_ = ntohs(addr.sin_port);
    }
    ~TestSocket() { ::close(fd_); }
    // The destructor closes the descriptor, so a copy would close the same number twice, perhaps
    // after it had been reused.
    TestSocket(const TestSocket&) = delete;
    TestSocket& operator=(const TestSocket&) = delete;

    bool bound() const { return bound_; }
    int port() const { return port_; }
    // A failed ASSERT returns from this function only. The calling test records the failure but
    // carries on.
    void listen() { ASSERT_EQ(::listen(fd_, 8), 0); }

  private:
    int fd_;
    bool bound_ = false;
    int port_ = 0;
};

TEST(DataDir, ComesFromLocalAppDataElseTheHomeDirectory) {
    TempDir t;
    struct Case {
        std::optional<std::string> local_app_data;
        fs::path expected;
    };
    const Case cases[] = {
        {(t / "local").string(), t / "local" / "Hangrix"},
        {std::nullopt, t / "home" / "Hangrix"},
        {"", t / "home" / "Hangrix"},  // empty counts as unset, never a relative "Hangrix"
        {"relative", fs::current_path() / "relative" / "Hangrix"},
    };
    ScopedEnv home("HOME", (t / "home").string());
    for (const auto& c : cases) {
        // Scoped to one round of the loop, so that no case sees the value of the one before. HOME
        // stays the same for all of them.
        ScopedEnv local("LOCALAPPDATA", c.local_app_data);
        EXPECT_EQ(data_dir_from_environment(), c.expected) << c.local_app_data.value_or("(unset)");
    }
}

TEST(DataDir, PreparedWithParentsAndSubfoldersAndPublishedReplacingTheOldValue) {
    TempDir t;
    // Names a different folder beforehand, so the test can tell a replaced value from one that was
    // merely filled in when missing.
    ScopedEnv old("HANGRIX_DATA_DIR", (t / "somewhere-else").string());
    const fs::path dir = t / "a" / "b" / "Hangrix";
    fs::create_directories(dir / "uploads");
    std::ofstream(dir / "uploads" / "kept.pdf") << "x";

    prepare_data_dir(dir);

    for (const char* sub : {"uploads", "logs", "backups"})
        EXPECT_TRUE(fs::is_directory(dir / sub)) << sub;
    // An existing uploads folder keeps its content: preparing a directory that is already in use
    // must not empty it.
    EXPECT_TRUE(fs::exists(dir / "uploads" / "kept.pdf"));
    ASSERT_NE(std::getenv("HANGRIX_DATA_DIR"), nullptr);
    EXPECT_EQ(fs::path(std::getenv("HANGRIX_DATA_DIR")), dir);
    EXPECT_FALSE(fs::exists(t / "somewhere-else"));
}

TEST(FindFreePort, SkipsAPortThatAcceptsConnections) {
    // A listening port P with nothing on P + 1, the way 5000 taken and 5001 free looks.
    for (int attempt = 0; attempt < 20; ++attempt) {
        TestSocket taken;
        taken.listen();
        const int p = taken.port();
        // 65535 has no port above it, and a neighbour that answers would spoil the expected
        // result. Either way the socket closes at the end of the round and the next attempt gets a
        // new port.
        if (p >= 65535 || port_answers(p + 1))
            continue;
        EXPECT_TRUE(port_answers(p));
        EXPECT_EQ(find_free_port(p, 2), p + 1);
        return;
    }
    FAIL() << "no listening port with a free neighbour found";
}

TEST(FindFreePort, FallsBackToTheFirstPortWhenAllAnswer) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        TestSocket first;
        if (first.port() >= 65535)
            continue;
        // Both sockets are bound before either listens. Another process may already hold the
        // neighbouring port, in which case a fresh pair is tried.
        TestSocket second(first.port() + 1);
        if (!second.bound())
            continue;
        first.listen();
        second.listen();
        // The second argument is the number of ports to try. With 2, both candidates answer here,
        // and the result is the starting port instead of an error.
        EXPECT_EQ(find_free_port(first.port(), 2), first.port());
        return;
    }
    FAIL() << "no two neighbouring ports could be taken";
}

TEST(AppUrl, IsPlainHttpOnTheLoopbackAddressWithoutPath) {
    EXPECT_EQ(app_url(5003), "http://127.0.0.1:5003");
}

TEST(Readiness, ReportsTheProbeThatFirstConnects) {
    struct Case {
        // Counted in sleeps, which come before each probe. With 3, the third sleep opens the port
        // and the probe after it connects, giving 3 x 0.5 s = 1.5 s. The last chance is probe 20,
        // at 10.0 s.
        int listening_from_probe;  // 0: never
        std::optional<double> seconds;
        int waits;
        std::string line;
    };
    const Case cases[] = {
        {1, 0.5, 1, "info Web service ready after 0.5 s"},
        {3, 1.5, 3, "info Web service ready after 1.5 s"},
        {20, 10.0, 20, "info Web service ready after 10.0 s"},
        {0, std::nullopt, 20, "error Web service did not start within 10 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture log;
        TestSocket server;
        ReadinessWait wait;
        std::vector<std::chrono::milliseconds> waits;
        // Stands in for the real sleep, so the twenty-wait cases take no real time. It also drives
        // the server: the port starts to accept connections during the chosen wait.
        wait.sleep = [&](std::chrono::milliseconds d) {
            waits.push_back(d);
            if (static_cast<int>(waits.size()) == c.listening_from_probe)
                server.listen();
        };
        EXPECT_EQ(wait_until_ready(server.port(), wait), c.seconds);
        EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(c.waits, 500ms));
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
}

TEST(Readiness, RealWaitAnswersHalfASecondForAServiceAlreadyListening) {
    LogCapture log;
    TestSocket server;
    server.listen();
    // The default wait sleeps before its first probe, so half a second passes even though the
    // service is already listening. The steady clock keeps changes of the system time out of the
    // measurement.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_until_ready(server.port()), 0.5);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
    EXPECT_TRUE(log.has("info Web service ready after 0.5 s"));
}

TEST(IconFile, BesideTheProgramElseInTheInstalledShareFolder) {
    TempDir t;
    const fs::path bin = t / "usr" / "bin";
    const fs::path share = t / "usr" / "share" / "hangrix";
    fs::create_directories(bin);
    fs::create_directories(share);
    EXPECT_EQ(find_icon_file(bin), bin / "hangrix.ico");  // nothing anywhere: the tray draws

    std::ofstream(share / "hangrix.ico") << "icon";
    // The two paths may spell the same file differently, for instance with ".." in one of them, so
    // both are normalised before they are compared.
    EXPECT_EQ(fs::weakly_canonical(find_icon_file(bin)),
              fs::weakly_canonical(share / "hangrix.ico"));

    std::ofstream(bin / "hangrix.ico") << "icon";
    // Both files exist by now, so this shows that the one beside the program wins.
    EXPECT_EQ(find_icon_file(bin), bin / "hangrix.ico");
}

TEST(BackupNow, RunsACycleWithoutAnySessionAndLogsTheTrigger) {
    TempDir t;
    const fs::path dir = t / "Hangrix";
    prepare_data_dir(dir);
    {
        // A real data directory: the database as the service creates it.
        service::Service svc(service::config_from_environment(t.path()), routes::all_routes());
    }
    LogCapture log;
    _backup_now(dir);
    EXPECT_TRUE(log.has("info Manual backup triggered from tray"));

    // The item returns at once; the cycle finishes on its own thread.
    const fs::path settings = dir / "backup_config.json";
    nlohmann::json s;
    // At most 200 rounds of 50 ms, about 10 s. The loop ends early once the settings carry
    // "last_status", which is taken as the sign that the cycle is over.
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(50ms);
        std::ifstream in(settings);
        if (!in)
            continue;
        // Parsing without exceptions turns a half-written file into a discarded value, which is
        // not an object, so the loop simply reads it again.
        s = nlohmann::json::parse(in, nullptr, false);
        if (s.is_object() && s.contains("last_status"))
            break;
    }
    // Must stop the test here: value() throws on anything but an object, and s is still null if
    // the file never appeared.
    ASSERT_TRUE(s.is_object());
    EXPECT_EQ(s.value("last_status", ""), "ok") << s.dump();
    int archives = 0;
    for (const auto& e : fs::directory_iterator(dir / "backups"))
        if (e.path().filename().string().starts_with("Hangrix_backup_"))
            ++archives;
    EXPECT_EQ(archives, 1);
}

TEST(BackupNow, AThreadThatCannotStartIsLoggedAsAWarning) {
    LogCapture log;
    // The second argument replaces the step that starts the thread. The exception it throws must
    // end as a log line and not leave _backup_now.
    _backup_now("/nowhere", [](const fs::path&) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread");
    });
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the start is compared, because std::system_error appends the system's own error text
    // after "thread: ", and that wording differs between platforms.
    EXPECT_TRUE(lines[0].starts_with("warning Backup trigger failed: thread: ")) << lines[0];
}

}  // namespace
}  // namespace hangrix::launcher
