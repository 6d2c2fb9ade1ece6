// The loopback listener that receives the consent redirect.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "backup/error.hpp"
#include "backup/oauth_internal.hpp"

namespace hangrix::backup::detail {

namespace {

// Receives the consent redirect on a one-purpose HTTP listener bound to the loopback address. The
// constructor binds and reads back the port, and wait then takes connections one after another
// until the deadline. For each of them, handle reads the request head, checks method, path and
// state, and sends a small page. An empty query means "not ours, keep waiting" between handle and
// wait, and "timed out" to the caller of wait, so an accepted redirect must yield a non-empty one.
constexpr std::size_t MAX_REQUEST_HEAD = 16 * 1024;

// Milliseconds left for poll, held between 0 and 60,000 so the cast to int cannot overflow. Ten
// minutes left gives 60,000, and the calling loop simply asks again; a passed deadline gives 0
// rather than a negative number, which poll would take as "wait forever".
int millis_until(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

void send_all(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        // send may take part of the data, hence the offset. MSG_NOSIGNAL turns a closed connection
        // into an error return; otherwise SIGPIPE would by default end the whole process.
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;  // the browser went away; nothing to do about it
        }
        off += static_cast<std::size_t>(n);
    }
}

// The text goes into the page unescaped, so pass fixed wording and not parts of the request.
void answer(int fd, int status, const char* reason, const std::string& text) {
    const std::string body =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Hangrix</title></head>"
        "<body><p>" +
        text + "</p></body></html>";
    send_all(fd, fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/html; charset=utf-8\r\n"
                             "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                             status, reason, body.size(), body));
}

// Reads the request head of one connection; empty when it did not come in time.
std::string read_head(int fd) {
    // One deadline for the whole head, not for each read, so a client that trickles bytes cannot
    // hold up the wait loop beyond it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string head;
    char buf[4096];
    // The size is tested before a read, so the head can pass the limit by up to one buffer less a
    // byte.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < MAX_REQUEST_HEAD) {
        pollfd p{fd, POLLIN, 0};
        int ms = millis_until(deadline);
        if (ms == 0 || ::poll(&p, 1, ms) <= 0)
            return {};
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // The peer closed or the read failed; what arrived so far is still returned, as handle
        // needs no more than the first line.
        if (n <= 0)
            break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
}

}  // namespace

// Close-on-exec keeps the browser helper, started while this socket is open, from inheriting it
// and holding the port. If a later step throws, the already built fd_ member closes the socket.
RedirectListener::RedirectListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_.get() < 0)
        fail();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        fail();
    if (::listen(fd_.get(), 16) != 0)
        fail();
    // Port 0 asked the system to choose, so the real number is known only by reading the address
    // back after bind.
    socklen_t len = sizeof addr;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        fail();
    port_ = ntohs(addr.sin_port);
}

std::map<std::string, std::string> RedirectListener::wait(
    const std::string& state, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd p{fd_.get(), POLLIN, 0};
        int ms = millis_until(deadline);
        if (ms == 0)
            return {};
        int rc = ::poll(&p, 1, ms);
        if (rc < 0 && errno != EINTR)
            fail();
        // A poll slice ran out or a signal came in: go round and measure the time left again.
        if (rc <= 0)
            continue;
        // Closed at the end of each pass, after handle has sent its page. A failed accept costs
        // that connection, not the sign-in.
        Socket conn(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (conn.get() < 0)
            continue;
        auto query = handle(conn.get(), state);
        if (!query.empty())
            return query;
    }
}

// Reads errno, so call it directly after the failed system call, before anything else can
// overwrite it.
void RedirectListener::fail() {
    throw BackupError(
        fmt::format("Could not open the local address for the Google Drive authorisation: {}",
                    std::strerror(errno)));
}

// For "GET /?state=abc&code=xyz HTTP/1.1" the two spaces cut out the target, and the '?' splits it
// into the path "/" and the query "state=abc&code=xyz".
std::map<std::string, std::string> RedirectListener::handle(int fd, const std::string& state) {
    const std::string head = read_head(fd);
    const auto line_end = head.find("\r\n");
    if (line_end == std::string::npos)
        return {};
    const std::string line = head.substr(0, line_end);
    const auto sp1 = line.find(' ');
    // With no first space, sp1 + 1 wraps to 0 and this search fails as well, so the check below
    // covers both.
    const auto sp2 = line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) {
        answer(fd, 400, "Bad Request", "Bad request.");
        return {};
    }
    const std::string method = line.substr(0, sp1);
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const auto q = target.find('?');
    const std::string path = target.substr(0, q);
    // Browsers also ask for things such as /favicon.ico; these get a 404 and the wait goes on.
    if (method != "GET" || path != "/") {
        answer(fd, 404, "Not Found", "Not found.");
        return {};
    }
    auto query = detail::parse_query(q == std::string::npos ? "" : target.substr(q + 1));
    // Only the browser we sent to Google knows the state: anything else is refused.
    auto st = query.find("state");
    // A matching state alone is not enough: run_consent_flow relies on finding a code or an error
    // in the result.
    if (st == query.end() || st->second != state ||
        (!query.count("code") && !query.count("error"))) {
        answer(fd, 400, "Bad Request", "This answer does not belong to a Hangrix sign-in.");
        return {};
    }
    if (query.count("code"))
        answer(fd, 200, "OK", "Hangrix is connected to Google Drive. You may close this window.");
    else
        answer(fd, 200, "OK",
               "Google Drive was not connected to Hangrix. You may close this window.");
    return query;
}

}  // namespace hangrix::backup::detail
