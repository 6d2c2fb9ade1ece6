#pragma once
// The socket side: the HTTP library adapter. The only unit that includes the HTTP library.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "app/service/service.hpp"

namespace hangrix::service {

// Handlers run on a pool of this many threads, so a request that waits long (a Drive consent in
// the browser) never holds up the others. Sockets are watched by the library's own event loop:
// an idle or slow client holds no worker.
inline constexpr std::size_t HTTP_THREADS = 32;

// What a client may cost before it is cut off.
struct ServerLimits {
    // The whole request head (request line and headers) must arrive within this time.
    std::chrono::milliseconds head_deadline{10'000};
    // A connection with nothing in flight, or one that stops sending or reading, is closed after
    // this much silence (whole seconds).
    std::chrono::seconds idle_timeout{10};
    // After the grace period a body must have arrived at this average rate (bytes per second).
    std::chrono::milliseconds body_grace{10'000};
    std::size_t min_body_rate = 1024;
    unsigned connections_per_address = 64;
    unsigned max_connections = 1000;
    std::size_t max_headers = 100;
    // Memory for one connection's request head (the library answers 431 beyond it).
    std::size_t head_memory = 64 * 1024;
    std::size_t workers = HTTP_THREADS;
};

class HttpServer {
  public:
    explicit HttpServer(const Service& service, ServerLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds host:port (port 0: the system chooses). Answers the bound port, or -1 (errno tells
    // why: EADDRINUSE for a port that another program holds).
    int bind(const std::string& host, int port);
    // Serves until stop(); returns false when serving could not start.
    bool listen();
    // Stops accepting, gives requests in flight up to `grace` to finish, then closes every
    // connection; answers whether every request finished. Safe to call from any thread, and more
    // than once.
    bool stop(std::chrono::milliseconds grace = std::chrono::milliseconds{0});
    bool is_running() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace hangrix::service
