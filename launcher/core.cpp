/*
 * Takes a desktop start from the environment to a running user interface without touching Qt.
 * run_desktop drives the rest in a fixed order: resolve and create the data directory, open the
 * log, pick a port, start the service, poll it until it accepts a connection, then hand over to
 * the interface step. Directory, port and URL travel in one DesktopStart, while HANGRIX_DATA_DIR
 * carries the directory to the service through the process environment.
 */
#include "launcher/core.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/service/logging.hpp"
#include "backup/cycle.hpp"

namespace hangrix::launcher {

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

fs::path home_dir() {
    std::string home = env("HOME");
    if (!home.empty())
        return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r answers 0 with a null `found` when the user has no entry, so both are checked.
    // pw_dir points into buf; the returned path copies it before buf goes.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return found->pw_dir;
    throw std::runtime_error("Cannot find the home directory (HOME is not set)");
}

// Owns one socket descriptor.
class Socket {
  public:
    // A failed socket() leaves -1 instead of throwing, so callers must check fd() first.
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

fs::path data_dir_from_environment() {
    std::string local = env("LOCALAPPDATA");
    fs::path base = local.empty() ? home_dir() : fs::path(local);
    // With LOCALAPPDATA unset and HOME=/home/u this gives /home/u/Hangrix. Normalising works on
    // the text alone, so the folder need not exist yet.
    return fs::absolute(base / APP_NAME).lexically_normal();
}

void prepare_data_dir(const fs::path& data_dir) {
    fs::create_directories(data_dir);
    for (const char* sub : {"uploads", "logs", "backups"})
        fs::create_directories(data_dir / sub);
    // The service reads its data directory from here when it is loaded.
    ::setenv("HANGRIX_DATA_DIR", fs::absolute(data_dir).c_str(), 1);
}

void setup_launcher_logging(const fs::path& data_dir) {
    service::setup_logging(data_dir / "logs" / "hangrix.log");
}

bool port_answers(int port) {
    Socket s;
    if (s.fd() < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The cast keeps 16 bits, so the port must lie within 0..65535.
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, LOOPBACK_HOST, &addr.sin_addr);
    return ::connect(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

int find_free_port(int first, int count) {
    // If 5000 and 5001 answer, the result is 5002. The port is probed, not reserved; the service
    // binds it later.
    for (int port = first; port < first + count; ++port)
        if (!port_answers(port))
            return port;
    return first;
}

std::string app_url(int port) {
    return fmt::format("http://{}:{}", LOOPBACK_HOST, port);
}

std::optional<double> wait_until_ready(int port, const ReadinessWait& wait) {
    const double interval_s = std::chrono::duration<double>(wait.interval).count();
    for (int attempt = 1; attempt <= wait.probes; ++attempt) {
        if (wait.sleep)
            wait.sleep(wait.interval);
        else
            std::this_thread::sleep_for(wait.interval);
        if (port_answers(port)) {
            // Counted from the attempts, not measured: success on the third probe at 500 ms
            // reports 1.5 s, even when wait.sleep returns at once.
            const double seconds = attempt * interval_s;
            spdlog::info("Web service ready after {:.1f} s", seconds);
            return seconds;
        }
    }
    spdlog::error("Web service did not start within {:g} s", wait.probes * interval_s);
    return std::nullopt;
}

fs::path find_icon_file(const fs::path& program_dir) {
    // The error_code overload makes a failed lookup read as "not there" instead of throwing.
    std::error_code ec;
    if (fs::exists(program_dir / ICON_FILE, ec))
        return program_dir / ICON_FILE;
    // A program in /usr/bin finds /usr/share/hangrix/hangrix.ico.
    auto shared = program_dir / ".." / "share" / "hangrix" / ICON_FILE;
    if (fs::exists(shared, ec))
        return shared.lexically_normal();
    return program_dir / ICON_FILE;
}

void _backup_now(const fs::path& data_dir, const BackupStarter& start) {
    // The menu handler calls this, and an exception must not escape into Qt's event loop.
    try {
        if (start)
            start(data_dir);
        else
            backup::start_backup_thread(data_dir);
        spdlog::info("Manual backup triggered from tray");
    } catch (const std::exception& e) {
        spdlog::warn("Backup trigger failed: {}", e.what());
    }
}

int run_desktop(const fs::path& program_dir, const DesktopSteps& steps) {
    DesktopStart start;
    start.program_dir = program_dir;
    start.data_dir = data_dir_from_environment();
    // Must come before the service starts, which reads HANGRIX_DATA_DIR. Exceptions from these
    // first steps reach the caller; only the service start is caught below.
    prepare_data_dir(start.data_dir);
    setup_launcher_logging(start.data_dir);
    spdlog::info("Hangrix starting \xE2\x80\x94 data dir: {}", start.data_dir.string());

    start.port = find_free_port();
    start.url = app_url(start.port);
    spdlog::info("Using port {}", start.port);

    try {
        if (steps.start_service)
            steps.start_service(start);
        else
            start_service_in_background(program_dir, start.port);
    } catch (const std::exception& e) {
        spdlog::error("The web service could not be loaded: {}", e.what());
        return 1;
    }

    // Tests whether a value is present, so a ready time of 0.0 s still counts as ready.
    if (!wait_until_ready(start.port, steps.readiness))
        return 1;
    return steps.run_ui ? steps.run_ui(start) : 0;
}

}  // namespace hangrix::launcher
