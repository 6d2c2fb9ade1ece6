// The hosted server as a process: a clean stop on SIGTERM, and a failed start that ends cleanly.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "app/models/database.hpp"
#include "tests/support/temp_dir.hpp"

using hangrix::testsupport::bin_dir;
using hangrix::testsupport::TempDir;

namespace {

pid_t start_server(const TempDir& dir, int port) {
    const std::string program = (bin_dir() / "hangrix-server").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("HANGRIX_DATA_DIR", dir.path().c_str(), 1);
        ::setenv("PORT", std::to_string(port).c_str(), 1);
        std::freopen("/dev/null", "w", stdout);
        ::execl(program.c_str(), program.c_str(), nullptr);
        ::_exit(127);
    }
    return pid;
}

int exit_status(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string log_of(const TempDir& dir) {
    return hangrix::testsupport::read_file(dir / "logs" / "hangrix.log");
}

// A port nobody listens on (the system's choice, released at once).
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    ::close(fd);
    if (!bound)
        throw std::runtime_error("no free port");
    return ntohs(addr.sin_port);
}

bool answers(int port) {
    httplib::Client c{"127.0.0.1", port};
    c.set_connection_timeout(0, 200000);
    auto r = c.Get("/api/auth/me");
    return r && r->status == 401;
}

}  // namespace

TEST(ServerProcess, SigtermStopsItCleanly) {
    TempDir dir;
    {
        // A database left by an earlier version: backed up before it is upgraded.
        hangrix::models::Database db(dir / "aircraft_maintenance.db", std::nullopt);
    }
    hangrix::models::Database::close_idle(dir / "aircraft_maintenance.db");  // the server's now
    const int port = free_port();
    const pid_t pid = start_server(dir, port);
    bool up = false;
    for (int i = 0; i < 200 && !(up = answers(port)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds{50});
    ASSERT_TRUE(up);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(exit_status(pid), 0);
    EXPECT_NE(log_of(dir).find("INFO Hangrix stopped"), std::string::npos) << log_of(dir);
    EXPECT_FALSE(answers(port));
    int archives = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "backups"))
        archives += e.path().filename().string().rfind("Hangrix_backup_", 0) == 0;
    EXPECT_EQ(archives, 1);
    EXPECT_NE(log_of(dir).find("before upgrading the database"), std::string::npos);
    // The WAL was folded into the database file: it stands alone after a clean stop.
    EXPECT_FALSE(std::filesystem::exists(dir / "aircraft_maintenance.db-wal"));
}

// The port held by another program: a clear message and status 1, every time (the background
// work must not outlive main).
TEST(ServerProcess, PortInUseEndsWithStatusOne) {
    TempDir dir;
    httplib::Server holder;
    const int port = holder.bind_to_any_port("0.0.0.0");
    for (int i = 0; i < 10; ++i) {
        const pid_t pid = start_server(dir, port);
        EXPECT_EQ(exit_status(pid), 1) << i;
    }
    EXPECT_NE(log_of(dir).find("ERROR Port " + std::to_string(port) + " is in use"),
              std::string::npos);
}
