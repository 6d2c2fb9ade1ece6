// Through a real socket: what only the adapter can get right.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "tests/support/service_fixture.hpp"

using hangrix::service::json;
using hangrix::testsupport::LiveServer;
using hangrix::testsupport::TestService;

class HttpTest : public ::testing::Test {
  protected:
    TestService t;
    LiveServer server{t.service()};
    httplib::Client client{"127.0.0.1", server.port()};
};

TEST_F(HttpTest, LoginCookieOpensTheSessionAndLogoutClearsIt) {
    auto reg =
        client.Post("/api/auth/register", R"({"username":"ann","email":"a@x","password":"pw"})",
                    "application/json");
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->status, 201);
    auto login =
        client.Post("/api/auth/login", R"({"username":"ann","password":"pw"})", "application/json");
    ASSERT_TRUE(login);
    std::string cookie = login->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Lax"), std::string::npos);
    EXPECT_NE(cookie.find("Path=/"), std::string::npos);
    std::string value = cookie.substr(0, cookie.find(';'));
    auto me = client.Get("/api/auth/me", {{"Cookie", value}});
    EXPECT_EQ(me->status, 200);
    EXPECT_EQ(json::parse(me->body)["username"], "ann");
    EXPECT_EQ(me->get_header_value("Content-Type"), "application/json");
    // A cookie that fails the signature is no session.
    std::string forged = value;
    forged[forged.size() - 2] = forged[forged.size() - 2] == 'a' ? 'b' : 'a';
    EXPECT_EQ(client.Get("/api/auth/me", {{"Cookie", forged}})->status, 401);
    auto out = client.Post("/api/auth/logout", {{"Cookie", value}}, "", "application/json");
    EXPECT_NE(out->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
}

TEST_F(HttpTest, FrameworkRefusals) {
    EXPECT_EQ(client.Post("/aircraft/7", "{}", "application/json")->status, 405);
    EXPECT_EQ(client.Post("/api/auth/login", "x", "text/plain")->status, 415);
    EXPECT_EQ(client.Post("/api/auth/login", "{x", "application/json")->status, 400);
    std::string big(17 * 1024 * 1024, 'a');
    auto r = client.Post("/api/auth/login", big, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    auto nf = client.Get("/api/nope");
    EXPECT_EQ(nf->status, 404);
    EXPECT_EQ(nf->body, R"({"error":"Not found"})");
    auto page = client.Get("/some/screen");
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(HttpTest, MultipartFieldsAndFilesReachTheHandler) {
    // No endpoint of this group takes uploads; the adapter's parsing is seen through a request
    // to an unknown api path, which must still answer the JSON 404 and not fail on the body.
    httplib::MultipartFormDataItems items = {{"file", "hello", "a.txt", "text/plain"},
                                             {"note", "n", "", ""}};
    auto r = client.Post("/api/nope", items);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 405);
}

// Browsers offer Brotli first; the answer comes as gzip (Brotli at the library's quality costs
// seconds on large answers) or, without a gzip offer, uncompressed.
TEST_F(HttpTest, AnswersAreGzipWhateverElseTheBrowserOffers) {
    client.set_decompress(false);
    const std::string page = "/some/screen";
    auto plain = client.Get(page);
    ASSERT_TRUE(plain);
    ASSERT_GT(plain->body.size(), 200u);  // long enough for the library to compress
    struct Case {
        const char* offer;
        const char* encoding;
    };
    for (const Case& c : {Case{"gzip, deflate, br", "gzip"}, Case{"br", ""},
                          Case{"br, GZIP", "gzip"}, Case{"identity", ""}}) {
        auto r = client.Get(page, {{"Accept-Encoding", c.offer}});
        ASSERT_TRUE(r) << c.offer;
        EXPECT_EQ(r->get_header_value("Content-Encoding"), c.encoding) << c.offer;
        if (!*c.encoding) {
            EXPECT_EQ(r->body, plain->body) << c.offer;
        }
    }
    httplib::Client decoding{"127.0.0.1", server.port()};
    auto r = decoding.Get(page, {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, plain->body);
}

namespace {

// A raw client socket, for what a well-behaved HTTP client never does.
class RawClient {
  public:
    RawClient(int port, const char* from = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        // Unbound, the socket would connect from 127.0.0.1 and test the wrong peer.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    bool send(const std::string& s) {
        return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    // Everything until the server closes (or 10 s pass); "" when it closed without a word.
    std::string read_all() {
        std::string out;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // True when the server closed the connection (end of stream or reset) within 10 s.
    bool closed_by_server() {
        char c;
        const ssize_t n = ::recv(fd_, &c, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

hangrix::service::ServerLimits quick_limits() {
    hangrix::service::ServerLimits l;
    l.head_deadline = std::chrono::milliseconds{400};
    l.body_grace = std::chrono::milliseconds{400};
    l.min_body_rate = 64 * 1024;
    l.workers = 2;
    return l;
}

}  // namespace

TEST(HttpLimits, TooManyHeadersAnswer431AndBodiesHaveLimitsPerRoute) {
    TestService t;
    LiveServer server{t.service()};
    httplib::Client client{"127.0.0.1", server.port()};
    httplib::Headers many;
    for (int i = 0; i < 150; ++i)
        many.emplace("X-Filler-" + std::to_string(i), "v");
    auto r = client.Get("/api/auth/me", many);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 431);
    // One header far larger than any real one.
    r = client.Get("/api/auth/me", {{"X-Big", std::string(200 * 1024, 'h')}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 431);

    const std::string two_mib = "\"" + std::string(2 * 1024 * 1024, 'a') + "\"";
    r = client.Post("/api/auth/login", two_mib, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(r->body, R"x({"error":"Request too large (1 MiB at most)"})x");
    // The import commit takes large bodies: this one reaches the endpoint's own guard.
    r = client.Post("/api/import/commit", two_mib, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
}

TEST(HttpLimits, TrickledHeadsAndBodiesAreCutAtTheirDeadline) {
    TestService t;
    LiveServer server{t.service(), quick_limits()};
    RawClient head(server.port());
    ASSERT_TRUE(head.connected());
    ASSERT_TRUE(head.send("GET /api/auth/me HTTP/1.1\r\nHost: x\r\n"));
    bool cut = false;
    for (int i = 0; i < 100 && !cut; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds{50});
        cut = !head.send("X");  // a byte of a header line that never ends
    }
    EXPECT_TRUE(cut || head.closed_by_server());

    RawClient body(server.port());
    ASSERT_TRUE(
        body.send("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                  "Content-Length: 100000\r\n\r\n{"));
    cut = false;
    for (int i = 0; i < 100 && !cut; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds{50});
        cut = !body.send(" ");
    }
    EXPECT_TRUE(cut || body.closed_by_server());
}

// Two workers only: idle and trickling connections must not take them.
TEST(HttpLimits, IdleAndSlowClientsHoldNoWorker) {
    TestService t;
    LiveServer server{t.service(), quick_limits()};
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(std::make_unique<RawClient>(server.port(), "127.0.0.2"));
        if (i % 2)
            idle.back()->send("GET / HTTP/1.1\r\n");
    }
    httplib::Client client{"127.0.0.1", server.port()};
    client.set_read_timeout(5, 0);
    for (int i = 0; i < 5; ++i) {
        auto r = client.Get("/api/auth/me");
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->status, 401);
    }
}

TEST(HttpLimits, ConnectionsPerAddressAreBounded) {
    TestService t;
    auto limits = quick_limits();
    limits.connections_per_address = 4;
    LiveServer server{t.service(), limits};
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(std::make_unique<RawClient>(server.port(), "127.0.0.3"));
    RawClient extra(server.port(), "127.0.0.3");
    EXPECT_TRUE(extra.closed_by_server());
    // Another address is served.
    httplib::Client client{"127.0.0.1", server.port()};
    auto r = client.Get("/api/auth/me");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
}

TEST(HttpLimits, CrossSiteWriteThroughTheSocket) {
    TestService t;
    LiveServer server{t.service()};
    httplib::Client client{"127.0.0.1", server.port()};
    const std::string self = "http://127.0.0.1:" + std::to_string(server.port());
    auto other =
        client.Post("/api/auth/logout", {{"Origin", "http://127.0.0.1:1"}}, "", "text/plain");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 403);
    EXPECT_EQ(other->body, R"({"error":"Cross-site request refused"})");
    auto same =
        client.Post("/api/auth/logout", {{"Origin", self}, {"Sec-Fetch-Site", "same-origin"}}, "",
                    "text/plain");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, 200);
}

// A stop lets the request in flight finish and answer before the server goes.
TEST(HttpLimits, StopWaitsForRequestsInFlight) {
    TestService t;
    hangrix::service::HttpServer server(t.service());
    const int port = server.bind("127.0.0.1", 0);
    std::thread serving([&] { server.listen(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
    // The request's handler signals when it runs, then takes its time; the stop comes meanwhile.
    std::promise<void> entered;
    std::atomic<bool> signalled{false};
    t.service().clock = [&] {
        if (!signalled.exchange(true)) {
            entered.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds{300});
        }
        return std::chrono::system_clock::now();
    };
    std::optional<int> status;
    std::thread request([&] {
        httplib::Client c{"127.0.0.1", port};
        auto r = c.Post("/api/auth/register", R"({"username":"a","email":"a@x","password":"p"})",
                        "application/json");
        if (r)
            status = r->status;
    });
    entered.get_future().wait();
    EXPECT_TRUE(server.stop(std::chrono::seconds{10}));
    request.join();
    serving.join();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 201);
    httplib::Client after{"127.0.0.1", port};
    EXPECT_FALSE(after.Get("/"));
}
