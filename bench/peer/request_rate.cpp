// hangrix-request-rate: how many answers a server gives per second to N clients, each sending one
// GET after the other on a new connection (as browsers behind gunicorn's sync workers do).
//   hangrix-request-rate PORT PATH SECONDS CLIENTS [HEADER: VALUE]...
// Prints one JSON line: requests, seconds, rate, answer bytes (as sent, not inflated) and the
// count of each status.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: hangrix-request-rate PORT PATH SECONDS CLIENTS [HEADER: VALUE]...\n");
        return 2;
    }
    const int port = std::stoi(argv[1]);
    const std::string path = argv[2];
    const double seconds = std::stod(argv[3]);
    const int clients = std::stoi(argv[4]);
    httplib::Headers headers;
    for (int i = 5; i < argc; ++i) {
        const std::string h = argv[i];
        const auto colon = h.find(':');
        if (colon == std::string::npos)
            continue;
        const auto value = h.find_first_not_of(' ', colon + 1);
        headers.emplace(h.substr(0, colon),
                        value == std::string::npos ? std::string() : h.substr(value));
    }
    std::atomic<long> requests{0}, bytes{0};
    std::mutex mutex;
    std::map<int, long> statuses;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            std::map<int, long> mine;
            while (std::chrono::steady_clock::now() < end) {
                httplib::Client client("127.0.0.1", port);
                client.set_decompress(false);
                client.set_read_timeout(60, 0);
                auto r = client.Get(path, headers);
                ++mine[r ? r->status : -1];
                if (r)
                    bytes += static_cast<long>(r->body.size());
                ++requests;
            }
            std::lock_guard lock(mutex);
            for (auto [s, n] : mine)
                statuses[s] += n;
        });
    }
    for (auto& t : threads)
        t.join();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "{\"requests\": %ld, \"seconds\": %.3f, \"rate\": %.1f, \"bytes\": %ld, \"statuses\": {",
        requests.load(), took, static_cast<double>(requests.load()) / took, bytes.load());
    bool first = true;
    for (auto [s, n] : statuses) {
        std::printf("%s\"%d\": %ld", first ? "" : ", ", s, n);
        first = false;
    }
    std::printf("}}\n");
    return 0;
}
