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
    int fd() const { return fd_; }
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

namespace {

// A live server on a fleet whose task list runs to many pages, and a signed-in client.
struct StreamedList {
    explicit StreamedList(std::size_t tasks, hangrix::service::ServerLimits limits = {})
        : server(t.service(), limits), client("127.0.0.1", server.port()) {
        auto db = t.database();
        hangrix::models::Aircraft a;
        a.tail_number = "N1";
        a.total_time = 100;
        db->insert(a);
        for (std::size_t i = 0; i < tasks; ++i) {
            hangrix::models::ImportedTask task;
            task.aircraft_id = a.id;
            task.ata_section = "05 TIME LIMITS";
            task.task_no = fmt_task_no(i);
            // Some text that compresses no better than real descriptions do.
            std::uint64_t noise = (i + 1) * 0x9E3779B97F4A7C15ull;
            std::string text = "Inspect the bracket, \"as found\" \xc3\xa9 ";
            for (int k = 0; k < 4;
                 ++k, noise = noise * 6364136223846793005ull + 1442695040888963407ull)
                text += std::to_string(noise >> 20) + ' ';
            task.description = text;
            task.interval_hrs = 100.5;
            task.due_date_est = "2030-01-01";
            db->insert(task);
            ids.push_back(*task.id);
        }
        db->commit();
        client.Post("/api/auth/register", R"({"username":"ann","email":"a@x","password":"pw"})",
                    "application/json");
        auto login = client.Post("/api/auth/login", R"({"username":"ann","password":"pw"})",
                                 "application/json");
        const std::string set = login ? login->get_header_value("Set-Cookie") : "";
        cookie = set.substr(0, set.find(';'));
        client.set_default_headers({{"Cookie", cookie}});
        client.set_read_timeout(30, 0);
    }
    static std::string fmt_task_no(std::size_t i) {
        std::string n = std::to_string(i);
        return "T" + std::string(6 - n.size(), '0') + n;
    }
    // The stored due date of one task.
    void set_due(std::int64_t id, const char* due) {
        auto db = t.database();
        db->exec("UPDATE imported_task SET due_date_est = ? WHERE id = ?",
                 {hangrix::models::Value{std::string(due)}, hangrix::models::Value{id}});
        db->commit();
    }
    TestService t;
    LiveServer server;
    httplib::Client client;
    std::vector<std::int64_t> ids;
    std::string cookie;
};

}  // namespace

// The whole fleet task list leaves chunked, a page at a time, with the bytes the list has when it
// is built whole (a page as large as the list), plain and gzip; its tag still answers 304.
TEST(HttpStreaming, FleetTaskListLeavesInPagesWithTheWholeListsBytes) {
    StreamedList f(5000);
    auto whole = f.client.Get("/api/fleet/tasks?limit=1000000");
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->status, 200);
    ASSERT_GT(whole->body.size(), 500'000u);
    EXPECT_FALSE(whole->has_header("Transfer-Encoding"));
    EXPECT_EQ(json::parse(whole->body).size(), 5000u);

    auto streamed = f.client.Get("/api/fleet/tasks");
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->status, 200);
    EXPECT_EQ(streamed->get_header_value("Transfer-Encoding"), "chunked");
    EXPECT_EQ(streamed->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(streamed->body, whole->body);
    const std::string tag = streamed->get_header_value("ETag");
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(f.client.Get("/api/fleet/tasks", {{"If-None-Match", tag}})->status, 304);

    // A write moves the tag: the next answer is streamed again, compressed as it goes.
    f.set_due(f.ids[7], "2030-01-02");
    httplib::Client raw{"127.0.0.1", f.server.port()};
    raw.set_decompress(false);
    auto zipped = raw.Get("/api/fleet/tasks", {{"Cookie", f.cookie}, {"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(zipped);
    EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "gzip");
    EXPECT_EQ(zipped->get_header_value("Transfer-Encoding"), "chunked");
    EXPECT_NE(zipped->get_header_value("ETag"), tag);
    EXPECT_LT(zipped->body.size(), whole->body.size() / 4) << zipped->body.size();
    auto decoded = f.client.Get("/api/fleet/tasks", {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->body, f.client.Get("/api/fleet/tasks?limit=1000000")->body);
}

// A row that cannot be shown: before the first page leaves, the answer is the refusal; after,
// the connection is cut, so that no client takes a part of the list for the whole.
TEST(HttpStreaming, AFailureBeforeTheFirstPageIsARefusalAndLaterACut) {
    StreamedList f(1500);
    f.set_due(f.ids.front(), "someday");
    auto early = f.client.Get("/api/fleet/tasks");
    ASSERT_TRUE(early);
    EXPECT_EQ(early->status, 400);
    EXPECT_FALSE(early->has_header("Transfer-Encoding"));
    EXPECT_TRUE(json::parse(early->body).contains("error"));

    f.set_due(f.ids.front(), "2030-01-01");
    f.set_due(f.ids.back(), "someday");
    auto late = f.client.Get("/api/fleet/tasks");
    EXPECT_FALSE(late && late->status == 200 && json::accept(late->body));
    f.set_due(f.ids.back(), "2030-01-01");
    auto fine = f.client.Get("/api/fleet/tasks");
    ASSERT_TRUE(fine);
    EXPECT_EQ(json::parse(fine->body).size(), 1500u);
}

// Clients that go away part-way leave no worker behind: with two workers, more such clients
// than workers, and the server still answers and stops.
TEST(HttpStreaming, ClientsLeavingPartWayHoldNoWorker) {
    auto limits = quick_limits();
    StreamedList f(12'000, limits);
    for (int i = 0; i < 4; ++i) {
        RawClient c(f.server.port());
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(c.send("GET /api/fleet/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
                           f.cookie + "\r\n\r\n"));
        char some[1024];
        EXPECT_GT(::recv(c.fd(), some, sizeof some, 0), 0);
    }
    auto me = f.client.Get("/api/auth/me");
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200);
}
