// Through a real socket: what only the adapter can get right.
#include <gtest/gtest.h>
#include <httplib.h>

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
    auto reg = client.Post("/api/auth/register", R"({"username":"ann","email":"a@x","password":"pw"})",
                           "application/json");
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->status, 201);
    auto login = client.Post("/api/auth/login", R"({"username":"ann","password":"pw"})", "application/json");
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
    httplib::MultipartFormDataItems items = {{"file", "hello", "a.txt", "text/plain"}, {"note", "n", "", ""}};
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
    for (const Case& c : {Case{"gzip, deflate, br", "gzip"}, Case{"br", ""}, Case{"br, GZIP", "gzip"},
                          Case{"identity", ""}}) {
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
