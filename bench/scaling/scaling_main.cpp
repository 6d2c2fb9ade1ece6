// Requests per second of running hangrix-server instances, for the figures of docs/SCALING.md:
//   bench_scaling --ports 5001[,5002...] --path /api/fleet/tasks [--connections 64]
//                 [--seconds 10] [--render]
// Signs in as "bench" (registering it on an empty database), then each connection sends GETs
// of `path` on a kept-alive connection, the connections spread over the ports in turn. Prints
// the rate, the median and 95th percentile time of an answer, and answers other than 200.
// No request carries If-None-Match. With --render each request adds a query value of its own
// (bench_render=RUN-N, read by no handler; RUN differs between runs), so the server's answer cache
// never answers it and every answer is rendered from the database. No Accept-Encoding either:
// answers travel uncompressed.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string session_cookie(int port) {
    httplib::Client c{"127.0.0.1", port};
    const char* creds =
        R"({"username":"bench","email":"bench@example.org","password":"bench-pass-1"})";
    auto login = c.Post("/api/auth/login", creds, "application/json");
    if (!login || login->status != 200) {
        c.Post("/api/auth/register", creds, "application/json");
        login = c.Post("/api/auth/login", creds, "application/json");
    }
    if (!login || login->status != 200) {
        std::fprintf(stderr, "bench_scaling: cannot sign in on port %d\n", port);
        std::exit(1);
    }
    const std::string set = login->get_header_value("Set-Cookie");
    return set.substr(0, set.find(';'));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> ports;
    std::string path = "/api/fleet/tasks";
    int connections = 64;
    double seconds = 10;
    bool render = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--render") {
            render = true;
            continue;
        }
        if (i + 1 >= argc)
            break;
        const std::string v = argv[++i];
        if (a == "--ports") {
            std::stringstream s(v);
            for (std::string p; std::getline(s, p, ',');)
                ports.push_back(std::stoi(p));
        } else if (a == "--path") {
            path = v;
        } else if (a == "--connections") {
            connections = std::stoi(v);
        } else if (a == "--seconds") {
            seconds = std::stod(v);
        }
    }
    if (ports.empty()) {
        std::fprintf(stderr,
                     "usage: bench_scaling --ports P[,P...] [--path PATH] "
                     "[--connections N] [--seconds S] [--render]\n");
        return 2;
    }
    const httplib::Headers cookie{{"Cookie", session_cookie(ports.front())}};
    std::atomic<long> ok{0}, other{0}, serial{0};
    const std::string render_key =
        std::string(path.find('?') == std::string::npos ? "?" : "&") + "bench_render=" +
        std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "-";
    std::mutex m;
    std::vector<double> times;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int k = 0; k < connections; ++k)
        threads.emplace_back([&, k] {
            httplib::Client c{"127.0.0.1", ports[static_cast<std::size_t>(k) % ports.size()]};
            c.set_keep_alive(true);
            c.set_read_timeout(60, 0);
            std::vector<double> mine;
            while (Clock::now() < end) {
                const auto t0 = Clock::now();
                auto r = render ? c.Get(path + render_key + std::to_string(++serial), cookie)
                                : c.Get(path, cookie);
                mine.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                (r && r->status == 200 ? ok : other)++;
            }
            std::lock_guard lock(m);
            times.insert(times.end(), mine.begin(), mine.end());
        });
    const auto start = Clock::now();
    for (auto& t : threads)
        t.join();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(times.begin(), times.end());
    auto at = [&](double q) {
        return times.empty() ? 0.0 : times[static_cast<std::size_t>(q * (times.size() - 1))];
    };
    std::printf(
        "%s on %zu instance(s), %d connections%s: %.1f requests/s, median %.2f ms, "
        "p95 %.2f ms, %ld not 200\n",
        path.c_str(), ports.size(), connections, render ? ", rendered" : "",
        static_cast<double>(ok) / took, at(0.5), at(0.95), other.load());
    return other > 0 ? 1 : 0;
}
