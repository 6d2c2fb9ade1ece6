// Where a credential may be sent: judged on the host curl would really connect to.
#include <gtest/gtest.h>

#include "backup/http_client.hpp"

namespace hangrix::backup::detail {
namespace {

TEST(IsSafeForCredentials, HttpsAnywhereHttpOnlyToLoopbackAndNoUserinfo) {
    struct Case {
        const char* url;
        bool safe;
    } cases[] = {
        {"https://oauth2.googleapis.com/token", true},
        {"https://www.googleapis.com", true},
        {"HTTPS://www.googleapis.com/", true},
        {"http://127.0.0.1:8080/token", true},
        {"http://localhost/token", true},
        {"http://LOCALHOST:9/", true},
        {"http://[::1]:5000/x", true},
        {"http://127.0.0.1", true},
        // The host curl connects to is what counts, not what the text starts with.
        {"http://localhost:1@evil.example/", false},
        {"http://127.0.0.1@evil.example/token", false},
        {"http://localhost:pw@evil.example/", false},
        {"http://127.0.0.1.evil.example/", false},
        {"http://localhost.evil.example/", false},
        {"http://localhostevil.example/", false},
        {"http://evil.example/?http://127.0.0.1/", false},
        {"http://evil.example#@127.0.0.1/", false},
        {"http://evil.example/", false},
        {"http://10.0.0.1/token", false},
        {"https://user:secret@oauth.example/", false},  // userinfo is refused everywhere
        {"ftp://127.0.0.1/", false},
        {"file:///etc/passwd", false},
        {"localhost/token", false},
        {"https://", false},
        {"", false},
        {"not a url", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_safe_for_credentials(c.url), c.safe) << c.url;
}

}  // namespace
}  // namespace hangrix::backup::detail
