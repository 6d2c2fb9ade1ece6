/*
 * Obtains, stores and renews the OAuth credentials for Google Drive. A first sign-in sends the
 * browser to the consent page, waits on a loopback socket for the redirect and trades the code it
 * brings for tokens; a renewal posts the stored refresh token instead. Both end in the same
 * parsing of the token answer, which updates a Credentials value. Neither writes to disk, so the
 * result lasts only if it is passed to save_credentials. Failures surface as BackupError with a
 * text for the user.
 */
#include "backup/oauth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "backup/error.hpp"
#include "backup/files.hpp"
#include "backup/http_client.hpp"
#include "backup/local_time.hpp"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace hangrix::backup {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::system_clock;

namespace {

// A token counts as expired this long before its time, so that it does not run out in the middle
// of a request.
constexpr auto EXPIRY_MARGIN = std::chrono::minutes(5);
// Checked before each read, so a head can exceed this by nearly one 4096-byte buffer.
constexpr std::size_t MAX_REQUEST_HEAD = 16 * 1024;

// Base64 with '-' and '_' in place of '+' and '/' and no '=' at the end, so the result needs no
// escaping in a URL.
std::string base64url(const unsigned char* data, std::size_t n) {
    static constexpr char abc[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < n; i += 3) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += abc[v & 63];
    }
    // One leftover byte gives two characters, two give three. A single 0xFF becomes "_w": its top
    // six bits are 63, the remaining two, shifted up, are 48.
    if (i + 1 == n) {
        unsigned v = data[i] << 16;
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
    } else if (i + 2 == n) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
    }
    return out;
}

// 32 bytes make 43 characters, the shortest length PKCE allows for a verifier. The same function
// draws the state.
std::string random_token() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw BackupError("Could not draw random bytes for the Google Drive authorisation");
    return base64url(bytes.data(), bytes.size());
}

// PKCE hashes the verifier's text as sent, not the random bytes behind it.
std::string s256(const std::string& verifier) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (EVP_Digest(verifier.data(), verifier.size(), md.data(), &len, EVP_sha256(), nullptr) != 1)
        throw BackupError("Could not hash the PKCE verifier");
    return base64url(md.data(), len);
}

// Missing, null and wrongly typed fields all become an empty text, so callers test for emptiness
// only.
std::string string_field(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Writes UTC in whole seconds; the fraction is lost when credentials are saved and loaded again.
// gmtime_r is used because gmtime shares one buffer between threads.
std::string format_expiry(Clock::time_point t) {
    const std::time_t tt = Clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The parser knows no zones, so the 'Z' is cut off first. A stamp with an offset such as "+02:00"
// is refused rather than misread.
std::optional<Clock::time_point> parse_expiry(std::string text) {
    if (!text.empty() && text.back() == 'Z')
        text.pop_back();
    auto micros = detail::parse_iso_local_naive(text);  // stored in UTC: naive is exact
    if (!micros)
        return std::nullopt;
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(*micros)));
}

// Google's answer to a refused token request: "error: description".
std::string token_error(const detail::HttpResponse& r) {
    // With exceptions turned off, a body that is not JSON yields a discarded value, which is no
    // object. An HTML error page thus ends up as "HTTP 502".
    json j = json::parse(r.body, nullptr, false);
    std::string error = j.is_object() ? string_field(j, "error") : "";
    std::string description = j.is_object() ? string_field(j, "error_description") : "";
    if (error.empty())
        return fmt::format("HTTP {}", r.status);
    if (description.size() > 300)
        description.resize(300);
    return description.empty() ? error : error + ": " + description;
}

// The token's lifetime from "expires_in" (a number, or text holding one), kept within a day:
// a longer or negative claim is cut to the bound, so a token is never trusted for long past
// what a server meant. nullopt when there is no readable value.
std::optional<long long> lifetime_seconds(const json& answer) {
    constexpr double MAX_LIFETIME = 24 * 60 * 60;
    auto it = answer.find("expires_in");
    if (it == answer.end())
        return std::nullopt;
    double v = 0;
    if (it->is_number()) {
        v = it->get<double>();
    } else if (it->is_string()) {
        const std::string& s = it->get_ref<const std::string&>();
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // The number must fill the whole text: "3600" passes, "3600s" stops early and is refused.
        if (s.empty() || ec != std::errc{} || end != s.data() + s.size())
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // from_chars accepts "nan", which clamp would pass on and which has no defined conversion to
    // an integer. Infinity needs no such check, as it is cut to the bound.
    if (std::isnan(v))
        return std::nullopt;
    // -5 becomes 0, 3599.9 becomes 3599, and 1000000 becomes 86400.
    return static_cast<long long>(std::clamp(v, 0.0, MAX_LIFETIME));
}

// Applies a successful token answer to `c`.
void apply_token_answer(const detail::HttpResponse& r, Credentials& c, const char* what) {
    json j = json::parse(r.body, nullptr, false);
    // Checked before anything is assigned, so a bad answer leaves `c` untouched.
    if (!j.is_object() || string_field(j, "access_token").empty())
        throw BackupError(fmt::format("{}: Google's answer held no access token", what));
    c.token = string_field(j, "access_token");
    // A renewal usually brings no new refresh token. The old one must then stay, or the next
    // renewal would have nothing to send.
    if (auto rt = string_field(j, "refresh_token"); !rt.empty())
        c.refresh_token = rt;
    // Without a readable lifetime the expiry is cleared, and expired() takes that as a token that
    // does not run out. Keeping the old expiry would make the new token look expired at once.
    if (auto seconds = lifetime_seconds(j))
        c.expiry = Clock::now() + std::chrono::seconds(*seconds);
    else
        c.expiry.reset();
    // The scopes come as one text separated by blanks. They replace the list; when the field is
    // absent, the list already in `c` stays.
    if (auto scope = string_field(j, "scope"); !scope.empty()) {
        c.scopes.clear();
        std::size_t pos = 0;
        while (pos < scope.size()) {
            std::size_t sp = scope.find(' ', pos);
            if (sp == std::string::npos)
                sp = scope.size();
            // Skips the empty pieces that doubled blanks would produce.
            if (sp > pos)
                c.scopes.push_back(scope.substr(pos, sp - pos));
            pos = sp + 1;
        }
    }
}

// Closes its descriptor at the end of the scope; -1, as a failed accept returns, is held without
// being closed.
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

// The result is a timeout for poll(): 0 once the deadline has passed, and 60 seconds at most.
// Callers therefore have to loop, since a wait of five minutes takes several polls. Less than a
// millisecond left also counts as 0.
int millis_until(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

void send_all(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        // MSG_NOSIGNAL turns a closed connection into an error return; without it SIGPIPE would
        // end the whole process.
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;  // the browser went away; nothing to do about it
        }
        off += static_cast<std::size_t>(n);
    }
}

// `text` goes into the page unescaped, so pass fixed sentences only, not anything taken from the
// request. Content-Length counts bytes, which is what size() gives.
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
    // One deadline covers the whole head, not each read. Browsers may open connections without
    // sending anything, and since these are served one at a time, such a connection must not hold
    // up the real redirect for long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < MAX_REQUEST_HEAD) {
        pollfd p{fd, POLLIN, 0};
        int ms = millis_until(deadline);
        // A timeout or a poll error discards what has been read so far.
        if (ms == 0 || ::poll(&p, 1, ms) <= 0)
            return {};
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // The peer closed or the read failed. The partial head is still returned, and handle()
        // decides whether it holds a full request line.
        if (n <= 0)
            break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
}

// The loopback end of the redirect.
class RedirectListener {
  public:
    // The socket listens before the constructor returns, so the redirect finds an open port
    // however early it arrives. Binding to loopback keeps other machines out.
    RedirectListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd_.get() < 0)
            fail();
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free one; getsockname below reads back which it was.
        addr.sin_port = 0;
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            fail();
        if (::listen(fd_.get(), 16) != 0)
            fail();
        socklen_t len = sizeof addr;
        if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            fail();
        port_ = ntohs(addr.sin_port);
    }

    int port() const { return port_; }

    // Serves connections until one brings the redirect carrying `state`; returns its query.
    std::map<std::string, std::string> wait(const std::string& state,
                                            std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            pollfd p{fd_.get(), POLLIN, 0};
            int ms = millis_until(deadline);
            // An empty map stands for the deadline and nothing else, because an accepted query
            // contains at least the state.
            if (ms == 0)
                return {};
            int rc = ::poll(&p, 1, ms);
            if (rc < 0 && errno != EINTR)
                fail();
            // Either one slice of the wait ended or a signal came; the deadline is looked at again
            // at the top.
            if (rc <= 0)
                continue;
            Socket conn(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            // The client may have gone before it was accepted, which is no reason to stop waiting.
            if (conn.get() < 0)
                continue;
            auto query = handle(conn.get(), state);
            // An empty query means a stray request that has already been answered; its connection
            // closes here and the wait goes on.
            if (!query.empty())
                return query;
        }
    }

  private:
    // Reads errno, so it must be called directly after the call that failed.
    [[noreturn]] static void fail() {
        throw BackupError(
            fmt::format("Could not open the local address for the Google Drive authorisation: {}",
                        std::strerror(errno)));
    }

    // Expects a first line such as "GET /?state=abc&code=xyz HTTP/1.1" and ignores all headers.
    // Returns the decoded query if it belongs to this sign-in, otherwise an empty map.
    static std::map<std::string, std::string> handle(int fd, const std::string& state) {
        const std::string head = read_head(fd);
        const auto line_end = head.find("\r\n");
        if (line_end == std::string::npos)
            return {};
        const std::string line = head.substr(0, line_end);
        const auto sp1 = line.find(' ');
        // If there is no first blank, sp1 + 1 wraps to 0 and this search finds nothing either, so
        // testing both below is enough.
        const auto sp2 = line.find(' ', sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos) {
            answer(fd, 400, "Bad Request", "Bad request.");
            return {};
        }
        const std::string method = line.substr(0, sp1);
        const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        const auto q = target.find('?');
        const std::string path = target.substr(0, q);
        // Browsers also ask for things like /favicon.ico on their own; these get a 404 and do not
        // end the wait.
        if (method != "GET" || path != "/") {
            answer(fd, 404, "Not Found", "Not found.");
            return {};
        }
        auto query = detail::parse_query(q == std::string::npos ? "" : target.substr(q + 1));
        // Only the browser we sent to Google knows the state: anything else is refused.
        auto st = query.find("state");
        // A matching query must also carry a code or an error. run_consent_flow relies on this
        // when it reads the code without checking.
        if (st == query.end() || st->second != state ||
            (!query.count("code") && !query.count("error"))) {
            answer(fd, 400, "Bad Request", "This answer does not belong to a Hangrix sign-in.");
            return {};
        }
        if (query.count("code"))
            answer(fd, 200, "OK",
                   "Hangrix is connected to Google Drive. You may close this window.");
        else
            answer(fd, 200, "OK",
                   "Google Drive was not connected to Hangrix. You may close this window.");
        return query;
    }

    Socket fd_;
    int port_ = 0;
};

}  // namespace

// With an expiry of 12:00 this turns true at 11:55. Credentials without an expiry are not
// considered expired.
bool Credentials::expired(Clock::time_point now) const {
    return expiry && now >= *expiry - EXPIRY_MARGIN;
}

bool Credentials::valid(Clock::time_point now) const {
    return !token.empty() && !expired(now);
}

// No shell is involved, so the '&' characters in the address reach the program as they are. True
// means only that the helper was started, not that a page opened.
bool open_in_browser(const std::string& url) {
#ifdef __APPLE__
    const char* program = "open";
#else
    const char* program = "xdg-open";
#endif
    // argv wants writable characters, hence the local copies.
    std::string prog = program;
    std::string arg = url;
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return false;
    // Reap the helper whenever it ends, without holding up the caller.
    std::thread([pid] {
        int status = 0;
        // Without this wait the ended helper would stay behind as a zombie process. A signal only
        // restarts the call.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

// Nothing is returned unless the client id and both addresses are present and both addresses pass
// is_safe_for_credentials.
ClientConfig load_client_config(const fs::path& file) {
    std::string text;
    try {
        text = detail::read_file(file);
    } catch (const std::system_error& e) {
        throw BackupError(e.what());
    }
    const std::string bad = fmt::format(
        "The Google Drive client file {} is not an OAuth client file for a desktop application",
        file.string());
    json j = json::parse(text, nullptr, false);
    if (!j.is_object())
        throw BackupError(bad);
    const json* section = nullptr;
    // If the file has both sections, "installed" wins. The pointer refers into `j` and is good
    // only as long as that is.
    for (const char* key : {"installed", "web"}) {
        auto it = j.find(key);
        if (it != j.end() && it->is_object()) {
            section = &*it;
            break;
        }
    }
    if (!section)
        throw BackupError(bad);
    // The client secret may be missing: it is read here but not among the fields demanded below.
    ClientConfig c{string_field(*section, "client_id"), string_field(*section, "client_secret"),
                   string_field(*section, "auth_uri"), string_field(*section, "token_uri")};
    // The consent address goes to another program and the token address receives the secrets:
    // both must be https (or this machine).
    if (c.client_id.empty() || c.auth_uri.empty() || c.token_uri.empty())
        throw BackupError(bad);
    if (!detail::is_safe_for_credentials(c.auth_uri) ||
        !detail::is_safe_for_credentials(c.token_uri))
        throw BackupError(fmt::format(
            "The Google Drive client file {} must give https addresses for auth_uri and token_uri",
            file.string()));
    return c;
}

// nullopt means that no file was found, as before the first sign-in. A file that exists but cannot
// be read or parsed throws, so callers can tell the two apart.
std::optional<Credentials> load_credentials(const fs::path& token_file) {
    std::error_code ec;
    if (!fs::exists(token_file, ec))
        return std::nullopt;
    const std::string bad = fmt::format(
        "The stored Google Drive authorisation {} is damaged; remove it and connect Google Drive "
        "again",
        token_file.string());
    std::string text;
    try {
        text = detail::read_file(token_file);
    } catch (const std::system_error& e) {
        throw BackupError(e.what());
    }
    json j = json::parse(text, nullptr, false);
    if (!j.is_object())
        throw BackupError(bad);
    Credentials c;
    // Absent fields do not fail the load; refresh_credentials fills an empty client id or secret
    // from the client file.
    c.token = string_field(j, "token");
    c.refresh_token = string_field(j, "refresh_token");
    c.token_uri = string_field(j, "token_uri");
    c.client_id = string_field(j, "client_id");
    c.client_secret = string_field(j, "client_secret");
    if (auto it = j.find("scopes"); it != j.end() && it->is_array())
        for (const auto& s : *it)
            if (s.is_string())
                c.scopes.push_back(s.get<std::string>());
    // An unreadable expiry is treated as damage. Dropping it silently would make the token look as
    // if it did not run out.
    if (auto e = string_field(j, "expiry"); !e.empty()) {
        c.expiry = parse_expiry(e);
        if (!c.expiry)
            throw BackupError(bad);
    }
    return c;
}

void save_credentials(const fs::path& token_file, const Credentials& c) {
    json j = json::object();
    j["token"] = c.token;
    // Written as null when there is none; string_field reads null back as an empty text, so the
    // round trip holds.
    j["refresh_token"] = c.refresh_token.empty() ? json(nullptr) : json(c.refresh_token);
    j["token_uri"] = c.token_uri;
    j["client_id"] = c.client_id;
    j["client_secret"] = c.client_secret;
    j["scopes"] = c.scopes;
    j["expiry"] = c.expiry ? json(format_expiry(*c.expiry)) : json(nullptr);
    // The file holds the tokens and the client secret, so its mode is set to exactly 0600 whatever
    // the umask. The replacement is atomic: a crash leaves the previous authorisation in place.
    detail::write_file_atomically(token_file, j.dump(2), 0600, true);
}

// Works on a copy, so a renewal that throws leaves the caller's credentials as they were.
Credentials refresh_credentials(const Credentials& old, const ClientConfig& client) {
    Credentials c = old;
    // The stored id and secret go first, because a refresh token is bound to the client it was
    // issued to.
    if (c.client_id.empty())
        c.client_id = client.client_id;
    if (c.client_secret.empty())
        c.client_secret = client.client_secret;
    // The address in the stored credentials is not used: the secrets go to the one from the client
    // configuration, which load_client_config has checked.
    c.token_uri = client.token_uri;
    detail::HttpClient http;
    detail::HttpRequest req;
    req.method = "POST";
    req.url = c.token_uri;
    req.headers = {"Content-Type: application/x-www-form-urlencoded"};
    req.body = detail::form_encode({{"grant_type", "refresh_token"},
                                    {"refresh_token", c.refresh_token},
                                    {"client_id", c.client_id},
                                    {"client_secret", c.client_secret}});
    const auto r = http.send(req);
    if (r.status != 200)
        throw BackupError(fmt::format(
            "Google Drive authorisation could not be renewed ({}). Remove gdrive_token.json from "
            "the data folder and connect Google Drive again.",
            token_error(r)));
    // Keeps the old refresh token and scopes unless the answer brings new ones.
    apply_token_answer(r, c, "Google Drive authorisation could not be renewed");
    return c;
}

// Blocks until the redirect arrives or the timeout passes. The steps depend on their order: the
// port is needed for the redirect address, that for the consent address, and the code from the
// redirect for the token request.
Credentials run_consent_flow(const ClientConfig& client, const ConsentOptions& options) {
    RedirectListener listener;
    // The number is used rather than "localhost", which may resolve to IPv6 while the listener is
    // IPv4 only. The closing "/" is the one path handle() accepts.
    const std::string redirect_uri = fmt::format("http://127.0.0.1:{}/", listener.port());
    const std::string state = random_token();
    // Stays in this process until the token request; the browser sees only its hash. A code picked
    // up on the way is therefore useless without it.
    const std::string verifier = random_token();
    // The configured address may already have a query, in which case the fields are joined to it
    // with '&'.
    const std::string url = client.auth_uri +
                            (client.auth_uri.find('?') == std::string::npos ? "?" : "&") +
                            detail::form_encode({{"response_type", "code"},
                                                 {"client_id", client.client_id},
                                                 {"redirect_uri", redirect_uri},
                                                 {"scope", DRIVE_SCOPE},
                                                 {"state", state},
                                                 {"code_challenge", s256(verifier)},
                                                 {"code_challenge_method", "S256"},
                                                 {"access_type", "offline"},
                                                 // A new consent always brings a refresh token,
                                                 // even when the user had granted access before.
                                                 {"prompt", "consent"}});
    const auto& opener =
        options.open_browser ? options.open_browser : BrowserOpener(open_in_browser);
    spdlog::info("Opening the Google Drive consent page in the browser");
    // Not fatal: the user can open the logged address by hand, and the listener is already waiting
    // for it.
    if (!opener(url))
        spdlog::warn("Could not open a browser; open this address to connect Google Drive: {}",
                     url);

    // Starts after the opener has returned, so the time it takes does not count. A steady clock
    // keeps changes of the system time out of the wait.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    const auto query = listener.wait(state, deadline);
    if (query.empty())
        throw BackupError(fmt::format(
            "Google Drive authorisation timed out: the consent was not completed within {} "
            "minutes",
            std::chrono::duration_cast<std::chrono::minutes>(options.timeout).count()));
    // A refusal by the user arrives this way, as "access_denied" for example. Once this is passed
    // the query must hold a code, so the at() below cannot throw.
    if (auto e = query.find("error"); e != query.end())
        throw BackupError(fmt::format("Google Drive authorisation was not granted ({})",
                                      e->second.substr(0, 100)));

    detail::HttpClient http;
    detail::HttpRequest req;
    req.method = "POST";
    req.url = client.token_uri;
    req.headers = {"Content-Type: application/x-www-form-urlencoded"};
    // The redirect address must equal the one in the consent request, and the server hashes the
    // verifier to compare it with the challenge sent earlier.
    req.body = detail::form_encode({{"grant_type", "authorization_code"},
                                    {"code", query.at("code")},
                                    {"client_id", client.client_id},
                                    {"client_secret", client.client_secret},
                                    {"redirect_uri", redirect_uri},
                                    {"code_verifier", verifier}});
    const auto r = http.send(req);
    if (r.status != 200)
        throw BackupError(
            fmt::format("Google refused the Google Drive authorisation ({})", token_error(r)));
    Credentials c;
    // Copied in so that the saved credentials carry what a later renewal needs.
    c.token_uri = client.token_uri;
    c.client_id = client.client_id;
    c.client_secret = client.client_secret;
    // The scope asked for is set before the answer is applied, which replaces it only if the
    // server names the scopes it granted.
    c.scopes = {DRIVE_SCOPE};
    apply_token_answer(r, c, "Google Drive authorisation failed");
    return c;
}

}  // namespace hangrix::backup
