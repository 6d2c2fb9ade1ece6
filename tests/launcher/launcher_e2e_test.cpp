// The hangrix program on a virtual X display (Xvfb): start-up lines, the service on its port,
// the browser asked to open it, and "Quit Hangrix" from the window shown where no tray exists.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/launcher/test_env.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using hangrix::launcher::test::number_after;
using hangrix::testsupport::read_file;
using hangrix::testsupport::TempDir;

std::optional<fs::path> on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        fs::path candidate = fs::path(dir) / program;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

// Runs a shell command and answers its standard output.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    return out;
}

// The program under xvfb-run, in a process group of its own that is killed if the test fails.
class Program {
  public:
    Program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& output) {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
    }
    ~Program() {
        if (pid_ > 0 && !status_) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The exit status, or nullopt when it is still running after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        for (auto end = std::chrono::steady_clock::now() + timeout;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms)) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
        }
        return std::nullopt;
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

std::vector<std::string> environment_without(const std::vector<std::string>& names) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (std::find(names.begin(), names.end(), name) == names.end())
            env.push_back(entry);
    }
    return env;
}

// Waits until `file` holds `text`; answers the file's content.
std::string wait_for_text(const fs::path& file, const std::string& text,
                          std::chrono::seconds timeout) {
    std::string content;
    for (auto end = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms)) {
        content = read_file(file);
        if (content.find(text) != std::string::npos)
            break;
    }
    return content;
}

// Starts `hangrix`, follows it through start-up, uses it, and quits it from its window.
void start_use_and_quit(const fs::path& xvfb_run, const fs::path& hangrix, const TempDir& t) {
    ASSERT_TRUE(fs::exists(hangrix)) << hangrix;
    fs::create_directories(t / "home");
    fs::create_directories(t / "runtime");
    fs::permissions(t / "runtime", fs::perms::owner_all);
    const fs::path browser = t / "browser.sh";
    const fs::path opened = t / "opened.txt";
    std::ofstream(browser) << "#!/bin/sh\necho \"$@\" >> '" << opened.string() << "'\n";
    fs::permissions(browser, fs::perms::owner_all);

    // No session bus and no display of the caller's: the program sees a bare X server with
    // no system tray, and shows its window.
    auto env = environment_without({"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                    "QT_QPA_PLATFORM", "LOCALAPPDATA", "HANGRIX_DATA_DIR", "HOME",
                                    "BROWSER", "XDG_RUNTIME_DIR", "PORT", "ASAN_OPTIONS"});
    // libxkbcommon-x11 hands strndup a keymap name without a terminating NUL, which strict string
    // checks report; it is the X keyboard library's, not ours.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                  "strict_string_checks=0");
    env.push_back("LOCALAPPDATA=" + (t / "local").string());
    env.push_back("HANGRIX_DATA_DIR=" + (t / "old").string());
    env.push_back("HOME=" + (t / "home").string());
    env.push_back("BROWSER=" + browser.string());
    env.push_back("XDG_RUNTIME_DIR=" + (t / "runtime").string());
    env.push_back("PORT=not-a-port");  // a hosted setting the desktop start ignores

    const fs::path xenv = t / "x.env";
    Program program({xvfb_run.string(), "-a", "-s", "-screen 0 800x600x24", "/bin/sh", "-c",
                     "echo \"$DISPLAY $XAUTHORITY\" > '" + xenv.string() + "' && exec \"$0\"",
                     hangrix.string()},
                    env, t / "output.txt");

    const fs::path data = t / "local" / "Hangrix";
    const fs::path log_file = data / "logs" / "hangrix.log";
    const std::string running = "Hangrix running. Use the system tray icon to open or quit.";
    const std::string log = wait_for_text(log_file, running, 20s);
    ASSERT_NE(log.find(running), std::string::npos) << log << read_file(t / "output.txt");

    // The launcher's lines, in order (other components may log in between).
    const auto found_port = number_after(log, "INFO Using port ");
    ASSERT_TRUE(found_port) << log;
    const int port = *found_port;
    EXPECT_GE(port, 5000);
    EXPECT_LE(port, 5019);
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    const std::string expected[] = {
        "INFO Hangrix starting \xE2\x80\x94 data dir: " + data.string() + "\n",
        "INFO Using port " + std::to_string(port) + "\n",
        "INFO Web service ready after ",
        "INFO Opened browser at " + url + "\n",
        "INFO " + running + "\n",
    };
    std::size_t at = 0;
    for (const auto& line : expected) {
        const auto found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << log;
        at = found + line.size();
    }
    const auto ready = log.find("INFO Web service ready after ");
    const auto ready_end = log.find('\n', ready);
    ASSERT_NE(ready_end, std::string::npos);
    // One decimal: "0.5 s", "1.0 s", ...
    const std::string seconds = log.substr(ready + 29, ready_end - ready - 29);
    EXPECT_TRUE(seconds.size() >= 5 && seconds.ends_with(" s") &&
                seconds[seconds.size() - 4] == '.')
        << seconds;
    // The same lines reach standard output.
    EXPECT_NE(read_file(t / "output.txt").find("INFO Using port " + std::to_string(port)),
              std::string::npos);
    // The launcher's data directory replaced the one in the environment.
    EXPECT_TRUE(fs::exists(data / "aircraft_maintenance.db"));
    EXPECT_FALSE(fs::exists(t / "old"));

    httplib::Client client("127.0.0.1", port);
    auto page = client.Get("/");
    ASSERT_TRUE(page) << "no answer on port " << port;
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<html"), std::string::npos);
    auto rebound =
        client.Get("/api/auth/me", {{"Host", "attacker.example:" + std::to_string(port)}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
    EXPECT_EQ(rebound->body, R"({"error":"Forbidden host"})");

    EXPECT_EQ(wait_for_text(opened, url, 10s), url + "\n");

    // "Quit Hangrix" is the last button of the window: focus the window and go there by
    // keyboard (Shift+Tab wraps round to the last button, Space presses it), as a user without a
    // mouse would. Real key events through XTEST; Qt may ignore ones sent to a window directly.
    const std::string x = read_file(xenv);
    const std::string display = x.substr(0, x.find(' '));
    const std::string xauth = x.substr(x.find(' ') + 1, x.find('\n') - x.find(' ') - 1);
    const std::string xdotool =
        "DISPLAY='" + display + "' XAUTHORITY='" + xauth + "' timeout 10 xdotool ";
    const std::string window =
        output_of(xdotool + "search --sync --onlyvisible --name '^Hangrix$' | head -n 1");
    ASSERT_FALSE(window.empty()) << "no Hangrix window";
    const std::string id = window.substr(0, window.find('\n'));
    output_of(xdotool + "windowfocus --sync " + id + " key shift+Tab space");

    EXPECT_EQ(program.wait(10s), 0) << read_file(t / "output.txt");
}

class LauncherProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto found = on_path("xvfb-run"))
            xvfb_run_ = *found;
        else
            GTEST_SKIP() << "xvfb-run is not installed";
        if (!on_path("xdotool"))
            GTEST_SKIP() << "xdotool is not installed";
    }
    fs::path xvfb_run_;
};

TEST_F(LauncherProgram, StartsServesOpensTheBrowserAndQuitsWithStatusZero) {
    TempDir t;
    start_use_and_quit(xvfb_run_, HANGRIX_PROGRAM, t);
}

// As the package lays it out: programs in bin, their files in share/hangrix.
TEST_F(LauncherProgram, InstalledCopyFindsItsFilesInShare) {
    TempDir t;
    const fs::path prefix = t / "usr";
    const std::string install = std::string("'") + CMAKE_COMMAND + "' --install '" +
                                HANGRIX_BUILD_DIR + "' --prefix '" + prefix.string() + "' > '" +
                                (t / "install.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << read_file(t / "install.txt");
    EXPECT_TRUE(fs::exists(prefix / "share" / "hangrix" / "hangrix.ico"));
    EXPECT_TRUE(fs::exists(prefix / "share" / "applications" / "hangrix.desktop"));
    EXPECT_FALSE(fs::exists(prefix / "bin" / "templates"));
    start_use_and_quit(xvfb_run_, prefix / "bin" / "hangrix", t);
}

}  // namespace
