// hangrix-server in a process of its own on a generated fleet (5 aircraft x 2,000 tasks):
//  - small answers (GET /api/auth/me, a sign-off) one after another on one kept-alive
//    connection: a delay per answer (Nagle against delayed acknowledgements) shows at once;
//  - 8 writers signing tasks off, alone and beside 8 readers of the fleet task list (reading it
//    whole again and again, or as a browser does with the tag of its copy): with readers the
//    writers should keep most of their rate, and nobody should be answered 503;
//  - the same writers beside memory traffic from another process that shares nothing with the
//    server (2 or 8 threads copying 16 MiB buffers): what this machine itself takes from them;
//  - the server's peak resident memory while 8 clients read the whole fleet task list of a
//    larger fleet (50 aircraft x 2,000 tasks): streamed, it stays bounded by pages in flight.
// steal_pct is the share of the machine's CPU time that its host took while the writers ran
// (from /proc/stat): on a virtual machine every wait of a sign-off may end in one.
// HANGRIX_BENCH_SERVER names another hangrix-server binary to measure (an earlier build, say).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/models/database.hpp"
#include "bench/datagen/datagen.hpp"
#include "tests/support/temp_dir.hpp"

using namespace hangrix;

namespace {

using Clock = std::chrono::steady_clock;

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return 0;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// The server's resident memory in MiB: now (VmRSS) or at its peak (VmHWM).
double resident_mib(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::strlen(field) + 1)) / 1024.0;  // kB
    return 0;
}

// Starts the peak (VmHWM) over from the resident memory of now.
void reset_peak(pid_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

class Server {
  public:
    explicit Server(int aircraft = 5) {
        datagen::FleetSize size;
        size.aircraft = aircraft;
        size.events = 100;
        size.write_files = false;
        datagen::generate_fleet(dir_.path(), size);
        {
            models::Database db(dir_ / "aircraft_maintenance.db", models::Access::Read);
            for (const auto& row : db.query("SELECT id FROM imported_task ORDER BY id"))
                tasks_.push_back(std::get<std::int64_t>(row.at(0)));
            db.commit();
        }
        // The server is the one process with the database open.
        models::Database::close_idle(dir_ / "aircraft_maintenance.db");
        port_ = free_port();
        const char* other = std::getenv("HANGRIX_BENCH_SERVER");
        const std::string binary = other && *other ? other : HANGRIX_SERVER_BINARY;
        pid_ = fork();
        if (pid_ == 0) {
            setenv("HANGRIX_DATA_DIR", dir_.path().c_str(), 1);
            setenv("PORT", std::to_string(port_).c_str(), 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(binary.c_str(), "hangrix-server", nullptr);
            _exit(127);
        }
        httplib::Client c("127.0.0.1", port_);
        for (int i = 0; i < 20000 && !c.Get("/api/auth/me"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        c.Post("/api/auth/register", R"({"username":"ann","email":"a@x","password":"pw"})",
               "application/json");
        auto login =
            c.Post("/api/auth/login", R"({"username":"ann","password":"pw"})", "application/json");
        if (login) {
            const std::string set = login->get_header_value("Set-Cookie");
            cookie_ = set.substr(0, set.find(';'));
        }
    }
    ~Server() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

    // A client on one connection that it keeps open.
    std::unique_ptr<httplib::Client> client() const {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
        c->set_keep_alive(true);
        c->set_tcp_nodelay(true);  // as browsers do: a request's head and body leave at once
        c->set_read_timeout(60, 0);
        c->set_default_headers({{"Cookie", cookie_}});
        return c;
    }
    bool ready() const { return !cookie_.empty(); }
    pid_t pid() const { return pid_; }
    // The WAL's size now, in MiB.
    double wal_mib() const {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(dir_ / "aircraft_maintenance.db-wal", ec);
        return ec ? 0 : static_cast<double>(bytes) / (1024.0 * 1024.0);
    }
    std::int64_t task(std::size_t i) const { return tasks_[i % tasks_.size()]; }

  private:
    testsupport::TempDir dir_;
    std::vector<std::int64_t> tasks_;
    int port_ = 0;
    pid_t pid_ = -1;
    std::string cookie_;
};

// The machine's CPU time so far, in ticks: all of it, and what the host took (steal).
struct CpuTicks {
    long long total = 0;
    long long steal = 0;
};

CpuTicks cpu_ticks() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    stat >> cpu;
    CpuTicks t;
    long long v = 0;
    for (int field = 0; field < 8 && stat >> v; ++field) {
        t.total += v;
        if (field == 7)
            t.steal = v;
    }
    return t;
}

double steal_pct(const CpuTicks& from, const CpuTicks& to) {
    const long long total = to.total - from.total;
    return total > 0
               ? 100.0 * static_cast<double>(to.steal - from.steal) / static_cast<double>(total)
               : 0;
}

const Server& server() {
    static Server s;
    return s;
}

const Server& larger_server() {
    static Server s(50);
    return s;
}

constexpr const char* SIGNOFF = R"({"sign_off_date":"2026-01-15","signed_off_by":"Bench"})";

int sign_off(httplib::Client& c, std::int64_t task) {
    auto r = c.Post("/api/tasks/" + std::to_string(task) + "/signoff", SIGNOFF, "application/json");
    return r ? r->status : -1;
}

void BM_MeOnAKeptAliveConnection(benchmark::State& state) {
    if (!server().ready())
        return state.SkipWithError("server did not start");
    auto c = server().client();
    for (auto _ : state) {
        auto me = c->Get("/api/auth/me");
        if (!me || me->status != 200)
            return state.SkipWithError("me failed");
    }
    state.counters["requests_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MeOnAKeptAliveConnection)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_SignoffOnAKeptAliveConnection(benchmark::State& state) {
    if (!server().ready())
        return state.SkipWithError("server did not start");
    auto c = server().client();
    std::size_t i = 0;
    for (auto _ : state) {
        const int status = sign_off(*c, server().task(i++));
        if (status != 200)
            return state.SkipWithError(("sign-off answered " + std::to_string(status)).c_str());
    }
    state.counters["requests_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SignoffOnAKeptAliveConnection)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->UseRealTime();

// 8 writers for 5 s, beside range(0) readers of the fleet task list. With range(1) the readers
// ask as a browser does: gzip accepted, and If-None-Match with the tag of the answer they hold.
// Reads count while the writers run. seen_tag_reads counts the answers (200) whose tag some
// reader was given before: those the answer cache can serve without rendering.
void BM_SignoffsBesideFleetReaders(benchmark::State& state) {
    if (!server().ready())
        return state.SkipWithError("server did not start");
    constexpr int WRITERS = 8;
    const int readers = static_cast<int>(state.range(0));
    const bool browser = state.range(1) != 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false}, counting{false};
        std::atomic<long> signoffs{0}, writer_busy{0}, reads{0}, not_modified{0}, reader_busy{0},
            other{0}, seen_tag_reads{0};
        std::mutex tags_mutex;
        std::set<std::string> tags;
        std::vector<std::thread> threads;
        for (int r = 0; r < readers; ++r)
            threads.emplace_back([&] {
                auto c = server().client();
                std::string held;
                while (!stop) {
                    httplib::Headers headers;
                    if (browser) {
                        headers.emplace("Accept-Encoding", "gzip");
                        if (!held.empty())
                            headers.emplace("If-None-Match", held);
                    }
                    auto list = c->Get("/api/fleet/tasks", headers);
                    const int status = list ? list->status : -1;
                    if (!counting) {
                        if (status == 200)
                            held = list->get_header_value("ETag");
                    } else if (status == 200) {
                        ++reads;
                        const std::string tag = list->get_header_value("ETag");
                        std::lock_guard lock(tags_mutex);
                        if (!tags.insert(tag).second)
                            ++seen_tag_reads;
                        held = tag;
                    } else {
                        (status == 304 ? not_modified : status == 503 ? reader_busy : other)++;
                    }
                }
            });
        reset_peak(server().pid());
        std::this_thread::sleep_for(std::chrono::milliseconds(readers ? 500 : 0));  // under way
        const CpuTicks ticks0 = cpu_ticks();
        const auto t0 = Clock::now();
        const auto end = t0 + std::chrono::seconds(5);
        counting = true;
        for (int w = 0; w < WRITERS; ++w)
            threads.emplace_back([&, w] {
                auto c = server().client();
                std::size_t i = static_cast<std::size_t>(w) * 1000;
                while (Clock::now() < end) {
                    const int status = sign_off(*c, server().task(i++));
                    (status == 200 ? signoffs : status == 503 ? writer_busy : other)++;
                }
            });
        for (std::size_t t = static_cast<std::size_t>(readers); t < threads.size(); ++t)
            threads[t].join();
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const CpuTicks ticks1 = cpu_ticks();
        counting = false;
        stop = true;
        for (int r = 0; r < readers; ++r)
            threads[static_cast<std::size_t>(r)].join();
        state.SetIterationTime(seconds);
        state.counters["signoffs_per_s"] = static_cast<double>(signoffs) / seconds;
        state.counters["writer_503"] = static_cast<double>(writer_busy);
        state.counters["reads"] = static_cast<double>(reads);
        state.counters["seen_tag_reads"] = static_cast<double>(seen_tag_reads);
        state.counters["not_modified"] = static_cast<double>(not_modified);
        state.counters["reader_503"] = static_cast<double>(reader_busy);
        state.counters["other_failures"] = static_cast<double>(other);
        state.counters["server_peak_MiB"] = resident_mib(server().pid(), "VmHWM:");
        state.counters["wal_MiB"] = server().wal_mib();
        state.counters["steal_pct"] = steal_pct(ticks0, ticks1);
    }
}
BENCHMARK(BM_SignoffsBesideFleetReaders)
    ->ArgNames({"readers", "browser"})
    ->Args({0, 0})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// 8 writers for 5 s beside a child process whose range(0) threads copy 16 MiB buffers over and
// over. It touches neither the server nor its files: what the writers lose here, they lose to
// the machine (caches, memory bandwidth, the host's scheduling), whoever makes the traffic.
void BM_SignoffsBesideMemoryTraffic(benchmark::State& state) {
    if (!server().ready())
        return state.SkipWithError("server did not start");
    constexpr int WRITERS = 8;
    const int copiers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const pid_t child = fork();
        if (child == 0) {
            std::vector<std::thread> threads;
            for (int i = 0; i < copiers; ++i)
                threads.emplace_back([] {
                    std::vector<char> from(16 << 20, 1), to(16 << 20);
                    for (;;) {
                        std::memcpy(to.data(), from.data(), from.size());
                        benchmark::DoNotOptimize(to.data());
                    }
                });
            for (auto& t : threads)
                t.join();
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // under way
        std::atomic<long> signoffs{0}, failures{0};
        const CpuTicks ticks0 = cpu_ticks();
        const auto t0 = Clock::now();
        const auto end = t0 + std::chrono::seconds(5);
        std::vector<std::thread> writers;
        for (int w = 0; w < WRITERS; ++w)
            writers.emplace_back([&, w] {
                auto c = server().client();
                std::size_t i = static_cast<std::size_t>(w) * 1000 + 500;
                while (Clock::now() < end)
                    (sign_off(*c, server().task(i++)) == 200 ? signoffs : failures)++;
            });
        for (auto& t : writers)
            t.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const CpuTicks ticks1 = cpu_ticks();
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        state.SetIterationTime(seconds);
        state.counters["signoffs_per_s"] = static_cast<double>(signoffs) / seconds;
        state.counters["failures"] = static_cast<double>(failures);
        state.counters["steal_pct"] = steal_pct(ticks0, ticks1);
    }
}
BENCHMARK(BM_SignoffsBesideMemoryTraffic)
    ->ArgNames({"copiers"})
    ->Arg(2)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// 8 clients read the whole fleet task list of 50 aircraft, 3 times each, at once. peak_MiB is
// the server's peak resident memory meanwhile, idle_MiB its resident memory before.
void BM_FleetTaskListReadersMemory(benchmark::State& state) {
    const Server& big = larger_server();
    if (!big.ready())
        return state.SkipWithError("server did not start");
    constexpr int READERS = 8;
    for (auto _ : state) {
        big.client()->Get("/api/fleet/tasks");  // the database's pages are in memory
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the allocator trims
        const double idle = resident_mib(big.pid(), "VmRSS:");
        reset_peak(big.pid());
        std::atomic<long> failures{0};
        std::atomic<std::size_t> bytes{0};
        const auto t0 = Clock::now();
        std::vector<std::thread> readers;
        for (int r = 0; r < READERS; ++r)
            readers.emplace_back([&] {
                auto c = big.client();
                for (int i = 0; i < 3; ++i) {
                    auto list = c->Get("/api/fleet/tasks");
                    if (!list || list->status != 200)
                        ++failures;
                    else
                        bytes = list->body.size();
                }
            });
        for (auto& t : readers)
            t.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        state.counters["idle_MiB"] = idle;
        state.counters["peak_MiB"] = resident_mib(big.pid(), "VmHWM:");
        state.counters["answer_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
        state.counters["failures"] = static_cast<double>(failures);
    }
}
BENCHMARK(BM_FleetTaskListReadersMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
