// Start-up to the first answered request, a login + me round trip through a socket, and the
// idle resident memory of hangrix-server.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/models/database.hpp"
#include "app/models/schema.hpp"
#include "tests/support/service_fixture.hpp"

using namespace hangrix;

namespace {

// A data directory whose database holds 10,000 task rows.
const testsupport::TempDir& fleet_dir() {
    static testsupport::TempDir dir;
    // The initialiser of a static runs once per process, so later calls return the same filled
    // directory.
    static bool made = [] {
        models::Database db(dir / "aircraft_maintenance.db", std::nullopt);
        models::create_all(db);
        // One write transaction spans all 10,005 inserts up to the commit below.
        db.begin(models::Access::Write);
        for (int a = 0; a < 5; ++a) {
            models::Aircraft ac;
            ac.tail_number = "N" + std::to_string(100 + a);
            // The aircraft goes in before its tasks, because each task takes ac.id after this
            // insert.
            db.insert(ac);
            for (int i = 0; i < 2000; ++i) {
                models::ImportedTask t;
                t.aircraft_id = ac.id;
                // For i = 43 this gives task_no "8-43", an interval of 150 hours and 1043 hours
                // due.
                t.task_no = std::to_string(5 + i % 40) + "-" + std::to_string(i);
                t.description = "Inspect item " + std::to_string(i);
                t.interval_hrs = 100.0 + i % 7 * 50;
                t.due_hrs = 1000.0 + i;
                db.insert(t);
            }
        }
        db.commit();
        // The servers started on it are the one process with the database open.
        models::Database::close_idle(dir / "aircraft_maintenance.db");
        return true;
    }();
    (void)made;
    return dir;
}

// Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads back which
// one. The socket is closed before returning so that the server can bind the number itself.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return 0;  // the server then fails to start, which the benchmark reports
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// The child sets its environment, sends only stdout to /dev/null and becomes the server. The
// parent gets the pid at once, before the server listens, and has to hand it to stop_server.
pid_t start_server(int port) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HANGRIX_DATA_DIR", fleet_dir().path().c_str(), 1);
        setenv("PORT", std::to_string(port).c_str(), 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(HANGRIX_SERVER_BINARY, "hangrix-server", nullptr);
        // Reached only when execl fails; _exit skips the static destructors, which would otherwise
        // run in the child on its copy of fleet_dir's directory object.
        _exit(127);
    }
    return pid;
}

// Polls until a request gets through, pausing 500 microseconds after each failed try, so 5,000
// tries sleep for at least 2.5 seconds. The first answer decides: 401 is expected because no
// cookie is sent, and another status returns false.
bool wait_for_answer(int port) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(0, 20000);
    for (int i = 0; i < 5000; ++i) {
        if (auto r = c.Get("/api/auth/me"))
            return r->status == 401;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

void stop_server(pid_t pid) {
    kill(pid, SIGTERM);
    // Reaps the child and blocks until it has exited, so the next server never shares the data
    // directory with this one.
    waitpid(pid, nullptr, 0);
}

long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

void BM_StartupToFirstAnswer(benchmark::State& state) {
    // Fills the directory in the parent, before the first fork and outside the timing; the
    // children then inherit the finished static.
    fleet_dir();
    for (auto _ : state) {
        int port = free_port();
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = start_server(port);
        bool ok = wait_for_answer(port);
        auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        // SkipWithError does not leave the loop body, so the child is still stopped below.
        if (!ok)
            state.SkipWithError("server did not answer");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // idle, outside the timing
        // Overwritten on each pass, so the last server's figure is reported.
        state.counters["idle_rss_MiB"] = static_cast<double>(rss_kib(pid)) / 1024.0;
        stop_server(pid);
    }
}
BENCHMARK(BM_StartupToFirstAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_LoginAndMe(benchmark::State& state) {
    testsupport::TestService t;
    testsupport::LiveServer server(t.service());
    httplib::Client c("127.0.0.1", server.port());
    c.Post("/api/auth/register", R"({"username":"ann","email":"a@x","password":"pw"})",
           "application/json");
    for (auto _ : state) {
        auto login =
            c.Post("/api/auth/login", R"({"username":"ann","password":"pw"})", "application/json");
        std::string cookie = login->get_header_value("Set-Cookie");
        // Sends back only the name=value pair: "s=1; Path=/" becomes "s=1".
        auto me = c.Get("/api/auth/me", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
        if (!me || me->status != 200)
            state.SkipWithError("me failed");
    }
}
BENCHMARK(BM_LoginAndMe)->Unit(benchmark::kMillisecond);

void BM_MeOnly(benchmark::State& state) {
    testsupport::TestService t;
    testsupport::LiveServer server(t.service());
    httplib::Client c("127.0.0.1", server.port());
    c.Post("/api/auth/register", R"({"username":"ann","email":"a@x","password":"pw"})",
           "application/json");
    // Logging in once, before the loop, leaves only the me request in the measured time.
    auto login =
        c.Post("/api/auth/login", R"({"username":"ann","password":"pw"})", "application/json");
    std::string cookie = login->get_header_value("Set-Cookie");
    httplib::Headers h{{"Cookie", cookie.substr(0, cookie.find(';'))}};
    for (auto _ : state) {
        auto me = c.Get("/api/auth/me", h);
        if (!me || me->status != 200)
            state.SkipWithError("me failed");
    }
}
BENCHMARK(BM_MeOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
