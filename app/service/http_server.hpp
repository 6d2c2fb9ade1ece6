#pragma once
// The socket side: the HTTP library adapter. The only unit that includes httplib.h.
#include <memory>
#include <string>

#include "app/service/service.hpp"

namespace hangrix::service {

// Requests are handled on a pool of this many threads, so a request that waits long (a Drive
// consent in the browser) never holds up the others.
inline constexpr std::size_t HTTP_THREADS = 32;

class HttpServer {
public:
    explicit HttpServer(const Service& service);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds host:port (port 0: the system chooses). Answers the bound port, or -1.
    int bind(const std::string& host, int port);
    // Serves until stop(); returns false when the socket failed.
    bool listen();
    void stop();
    bool is_running() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace hangrix::service
