#pragma once
// What the parts of the OAuth flow share (internal): the loopback listener the consent flow
// waits on, and the token endpoint's requests and answers.
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "backup/http_client.hpp"
#include "backup/oauth.hpp"

namespace hangrix::backup::detail {

class Socket {
  public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// The loopback end of the redirect: 127.0.0.1, at a port the system chooses. Throws
// BackupError when it cannot listen.
class RedirectListener {
  public:
    RedirectListener();

    int port() const { return port_; }

    // Serves connections until one brings the redirect carrying `state`; returns its query.
    std::map<std::string, std::string> wait(const std::string& state,
                                            std::chrono::steady_clock::time_point deadline);

  private:
    [[noreturn]] static void fail();
    static std::map<std::string, std::string> handle(int fd, const std::string& state);

    Socket fd_;
    int port_ = 0;
};

// A form POST of `fields` to a token endpoint; any status is a result.
HttpResponse post_token_form(const std::string& token_uri,
                             const std::vector<std::pair<std::string, std::string>>& fields);

// Google's answer to a refused token request: "error: description".
std::string token_error(const HttpResponse& r);

// Applies a successful token answer to `c`; `what` starts the error when it holds no token.
void apply_token_answer(const HttpResponse& r, Credentials& c, const char* what);

}  // namespace hangrix::backup::detail
