#pragma once
// The desktop start without any toolkit: the data directory, the log, the port, the readiness
// wait and the tray's backup item. The tray itself (Qt) lives in launcher/tray.hpp.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace hangrix::launcher {

inline constexpr const char* APP_NAME = "Hangrix";
inline constexpr const char* LOOPBACK_HOST = "127.0.0.1";
inline constexpr int FIRST_PORT = 5000;
inline constexpr int PORT_COUNT = 20;  // 5000 to 5019
inline constexpr int READINESS_PROBES = 20;
inline constexpr std::chrono::milliseconds READINESS_INTERVAL{500};
inline constexpr const char* ICON_FILE = "hangrix.ico";

// "Hangrix" inside LOCALAPPDATA, else inside the home directory (HOME, else the account's home).
// An empty variable counts as unset. Always absolute. Throws std::runtime_error when no home
// directory can be found.
std::filesystem::path data_dir_from_environment();

// Creates the data directory with any missing parents and its uploads, logs and backups
// folders, then sets HANGRIX_DATA_DIR to it, replacing any value. Throws
// std::filesystem::filesystem_error when a folder cannot be created.
void prepare_data_dir(const std::filesystem::path& data_dir);

// The process-wide log: data_dir/logs/hangrix.log and standard output. Only the first call in
// a process takes effect.
void setup_launcher_logging(const std::filesystem::path& data_dir);

// True when something accepts a TCP connection on 127.0.0.1:port (a fresh socket each time).
bool port_answers(int port);

// The first port of first..first+count-1 where nothing accepts a connection; `first` when every
// port of the range answers.
int find_free_port(int first = FIRST_PORT, int count = PORT_COUNT);

// "http://127.0.0.1:<port>"
std::string app_url(int port);

struct ReadinessWait {
    int probes = READINESS_PROBES;
    std::chrono::milliseconds interval = READINESS_INTERVAL;
    // How to wait between probes; empty: really sleep. Tests count the waits instead.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Up to `probes` attempts, each sleeping `interval` first and then probing the port. Logs the
// ready line and answers the seconds (attempt x interval), or logs the error line and answers
// nullopt when no attempt succeeded.
std::optional<double> wait_until_ready(int port, const ReadinessWait& wait = {});

// The icon file beside the program, else in ../share/hangrix after an install. The path may
// name a missing file: the tray then draws its icon.
std::filesystem::path find_icon_file(const std::filesystem::path& program_dir);

// Starts one backup cycle of `data_dir` on a thread of its own and returns at once.
using BackupStarter = std::function<void(const std::filesystem::path&)>;

// The tray's "Back Up Now": starts the cycle and logs "Manual backup triggered from tray", or
// logs "Backup trigger failed: %s" at WARNING when the thread could not be started. Never
// throws; needs no browser session.
void _backup_now(const std::filesystem::path& data_dir, const BackupStarter& start = {});

// What start-up hands to the tray.
struct DesktopStart {
    std::filesystem::path program_dir;
    std::filesystem::path data_dir;
    int port = FIRST_PORT;
    std::string url;
};

// Loads the service from the environment (HANGRIX_DATA_DIR must be set) and serves it on
// 127.0.0.1:port from a detached background thread; only Host headers naming the loopback
// address and this port are served. Throws when the service cannot be loaded. A port taken by
// another program is logged; the readiness wait decides what follows.
void start_service_in_background(const std::filesystem::path& program_dir, int port);

struct DesktopSteps {
    // Steps after the port is chosen; empty: start_service_in_background.
    std::function<void(const DesktopStart&)> start_service;
    // The tray, the browser and the event loop; answers the exit status.
    std::function<int(const DesktopStart&)> run_ui;
    ReadinessWait readiness;
};

// The whole desktop start in order: data directory, HANGRIX_DATA_DIR, log, port, service,
// readiness, then run_ui. Answers run_ui's status, or 1 when the service did not answer or
// could not be loaded (run_ui is then never called).
int run_desktop(const std::filesystem::path& program_dir, const DesktopSteps& steps);

}  // namespace hangrix::launcher
