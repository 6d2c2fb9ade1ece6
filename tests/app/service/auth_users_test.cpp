/*
 * Sends requests straight to the service object to test registration, login, the user endpoints
 * and general request handling. Each test builds its own TestService and states the session a
 * request runs under, so one test can act as several users in turn. Some tests also open the
 * database directly, to plant a user or to check what was stored. The ServiceFrame tests cover
 * what is common to the endpoints: routing, the form of JSON answers and the host check.
 */
#include <gtest/gtest.h>

#include "tests/support/service_fixture.hpp"

using hangrix::service::json;
using hangrix::service::Reply;
using hangrix::service::Session;
using hangrix::testsupport::body_of;
using hangrix::testsupport::TestService;

namespace {
const Session no_session{};

// The e-mail follows from the name, so registering the same name twice collides on both fields at
// once, which the test of the reporting order needs.
json account(const std::string& name) {
    return {{"username", name}, {"email", name + "@x.org"}, {"password", "pw"}};
}
}  // namespace

// The role depends on who is already stored: ann comes first and becomes admin, bob comes second
// and becomes technician.
TEST(AuthUsers, FirstRegistrationIsAdminLaterOnesTechnicians) {
    TestService t;
    auto r = t.call("POST", "/api/auth/register", account("ann"));
    EXPECT_EQ(r.status, 201);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas inside would split the macro's arguments.
    EXPECT_EQ(body_of(r), (json{{"message", "User created"}, {"role", "admin"}}));
    EXPECT_EQ(body_of(t.call("POST", "/api/auth/register", account("bob")))["role"], "technician");
    // Both user name and e-mail taken: the user name is reported.
    r = t.call("POST", "/api/auth/register", account("bob"));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(body_of(r)["error"], "Username already exists");
    // User names are compared with their letter case, so "Bob" does not clash with "bob" and the
    // request gets as far as the e-mail error.
    r = t.call("POST", "/api/auth/register",
               {{"username", "Bob"}, {"email", "bob@x.org"}, {"password", "p"}});
    EXPECT_EQ(body_of(r)["error"], "Email already exists");
}

// A null field is reported as missing, while a number is refused as the wrong type. A body that is
// valid JSON but not an object is refused as a whole.
TEST(AuthUsers, RegisterRefusesBadBodies) {
    TestService t;
    struct Case {
        json body;
        int status;
        const char* error;
    } cases[] = {
        {{{"email", "a@x"}, {"password", "p"}}, 400, "username is required"},
        {{{"username", "a"}, {"password", "p"}}, 400, "email is required"},
        {{{"username", "a"}, {"email", "a@x"}, {"password", nullptr}}, 400, "password is required"},
        {{{"username", 7}, {"email", "a@x"}, {"password", "p"}}, 400, "username must be text"},
        {json::array({1, 2}), 400, "Request body must be a JSON object"},
    };
    for (const auto& c : cases) {
        auto r = t.call("POST", "/api/auth/register", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(body_of(r)["error"], c.error) << c.body;
    }
    // Built by hand because the raw text and the content type are what is tested here: form data
    // gives 415, broken JSON under the right type gives 400.
    hangrix::service::Request raw;
    raw.method = "POST";
    raw.path = "/api/auth/register";
    raw.body = "username=a";
    raw.headers["content-type"] = "application/x-www-form-urlencoded";
    EXPECT_EQ(t.send(raw).status, 415);
    raw.headers["content-type"] = "application/json";
    raw.body = "{not json";
    EXPECT_EQ(t.send(raw).status, 400);
    // Checked last, so that it covers all the refused requests above: none of them may leave a
    // user behind.
    auto db = t.database();
    EXPECT_TRUE(db->select<hangrix::models::User>("").empty());
}

// A wrong password and an unknown name must give the same status and the same body, or the answer
// would reveal which user names exist.
TEST(AuthUsers, LoginSetsTheSessionAndBadCredentialsLookTheSame) {
    TestService t;
    t.call("POST", "/api/auth/register", account("ann"));
    auto r = t.call("POST", "/api/auth/login", {{"username", "ann"}, {"password", "pw"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body_of(r), (json{{"message", "Logged in"}, {"role", "admin"}, {"username", "ann"}}));
    // The new session travels as a field of the reply, so its role can be checked without reading
    // a cookie.
    EXPECT_EQ(r.session_change, Reply::SessionChange::Set);
    EXPECT_EQ(r.new_session.role, "admin");
    auto wrong = t.call("POST", "/api/auth/login", {{"username", "ann"}, {"password", "px"}});
    auto unknown = t.call("POST", "/api/auth/login", {{"username", "zed"}, {"password", "pw"}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.body, unknown.body);
    EXPECT_EQ(body_of(wrong)["error"], "Invalid credentials");
    auto out = t.call("POST", "/api/auth/logout");
    EXPECT_EQ(body_of(out)["message"], "Logged out");
    EXPECT_EQ(out.session_change, Reply::SessionChange::Clear);
}

// Login is the moment when an earlier hash can be replaced, because only then is the plain
// password at hand. The first login checks the PBKDF2 hash and stores an Argon2id one; the second
// proves that the new hash still accepts the same password.
TEST(AuthUsers, EarlierHashIsReplacedAfterLogin) {
    TestService t;
    {
        // The block ends this handle's life before the login request works on the same database.
        auto db = t.database();
        hangrix::models::User u;
        u.username = "old";
        u.email = "old@x";
        u.password_hash =
            "pbkdf2:sha256:1000$saltsalt$"
            "11266897461fd23b564861b91e812c63d10ff0d668e09c262354fd1a2e1eec98";
        db->insert(u);
        db->commit();
    }
    EXPECT_EQ(
        t.call("POST", "/api/auth/login", {{"username", "old"}, {"password", "secret-pw"}}).status,
        200);
    auto db = t.database();
    auto u = db->select<hangrix::models::User>("WHERE username = 'old'").at(0);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(u.password_hash->rfind("$argon2id$", 0), 0u);
    // Ends this handle's transaction before the second login uses the database.
    db->commit();
    EXPECT_EQ(
        t.call("POST", "/api/auth/login", {{"username", "old"}, {"password", "secret-pw"}}).status,
        200);
}

// A caller without a session gets 401, a logged-in user without the role gets 403. The 401 wording
// differs by guard: the admin endpoint says "Not authenticated", the profile endpoint
// "Authentication required".
TEST(AuthUsers, GuardsAnswerAsDocumented) {
    TestService t;
    auto tech = t.technician();
    EXPECT_EQ(body_of(t.get("/api/users", tech))["error"], "Admin access required");
    EXPECT_EQ(t.get("/api/users", tech).status, 403);
    EXPECT_EQ(t.get("/api/users", no_session).status, 401);
    EXPECT_EQ(body_of(t.get("/api/users", no_session))["error"], "Not authenticated");
    EXPECT_EQ(body_of(t.get("/api/auth/me", no_session))["error"], "Authentication required");
    // The whole object is compared, so an extra field such as the password hash would fail the
    // test.
    auto me = body_of(t.get("/api/auth/me", tech));
    EXPECT_EQ(me, (json{{"email", "tech@example.com"},
                        {"id", *tech.user_id},
                        {"role", "technician"},
                        {"username", "tech"}}));
}

// Rights come from the stored user, not from the role in the session. The same session for eve is
// used throughout: it gets 200 as admin, 403 once demoted and 401 once deleted.
TEST(AuthUsers, DeletedOrDemotedUsersLoseTheirRightsAtOnce) {
    TestService t;
    auto admin = t.admin();
    auto other = t.make_user("eve", "admin");
    EXPECT_EQ(t.get("/api/users", other).status, 200);
    EXPECT_EQ(t.put("/api/users/" + std::to_string(*other.user_id), {{"role", "technician"}}, admin)
                  .status,
              200);
    // The cookie still says admin; the record does not.
    EXPECT_EQ(t.get("/api/users", other).status, 403);
    EXPECT_EQ(t.del("/api/users/" + std::to_string(*other.user_id), admin).status, 200);
    auto r = t.get("/api/auth/me", other);
    EXPECT_EQ(r.status, 401);
    // The session names a user who is gone, so the reply also tells the client to drop it.
    EXPECT_EQ(r.session_change, Reply::SessionChange::Clear);
    EXPECT_EQ(t.get("/api/users", other).status, 401);
}

// The steps build on each other: Zed is created without a role, edited, used to log in with the
// old and then the new password, and deleted only at the end.
TEST(AuthUsers, UserManagement) {
    TestService t;
    auto admin = t.admin();
    auto r =
        t.post("/api/users", {{"username", "Zed"}, {"email", "z@x"}, {"password", "p"}}, admin);
    EXPECT_EQ(r.status, 201);
    auto zed = body_of(r)["id"].get<std::int64_t>();
    r = t.post("/api/users",
               {{"username", "amy"}, {"email", "amy@x"}, {"password", "p"}, {"role", "inspector"}},
               admin);
    EXPECT_EQ(r.status, 201);
    auto list = body_of(t.get("/api/users", admin));
    // Three users: the admin who makes the requests and the two created above.
    ASSERT_EQ(list.size(), 3u);
    // Byte order: capitals first.
    EXPECT_EQ(list[0]["username"], "Zed");
    EXPECT_EQ(list[1]["username"], "admin");
    EXPECT_EQ(list[2]["role"], "inspector");
    // Ten characters is a date alone, in the form 2024-06-15, with no time of day.
    EXPECT_EQ(list[0]["created_at"].get<std::string>().size(), 10u);
    EXPECT_EQ(list[0]["role"], "technician");

    // Changes to one's own account are limited: an admin cannot give up the role, but sending the
    // role already held is accepted.
    const std::string own = "/api/users/" + std::to_string(*admin.user_id);
    const std::string zed_path = "/api/users/" + std::to_string(zed);
    EXPECT_EQ(body_of(t.put(own, {{"role", "technician"}}, admin))["error"],
              "You cannot remove your own admin role");
    EXPECT_EQ(t.put(own, {{"role", "admin"}}, admin).status, 200);
    // The address belongs to amy, so an update must look for duplicates just as registration does.
    EXPECT_EQ(body_of(t.put(zed_path, {{"email", "amy@x"}}, admin))["error"],
              "Email already exists");
    // An empty password is accepted but does not replace the stored one: the login with "p" that
    // follows still works.
    EXPECT_EQ(t.put(zed_path, {{"email", ""}, {"password", ""}}, admin).status, 200);
    EXPECT_EQ(t.call("POST", "/api/auth/login", {{"username", "Zed"}, {"password", "p"}}).status,
              200);
    EXPECT_EQ(t.put(zed_path, {{"password", "new"}}, admin).status, 200);
    EXPECT_EQ(t.call("POST", "/api/auth/login", {{"username", "Zed"}, {"password", "new"}}).status,
              200);
    // An unknown user id is answered with an HTML page, unlike an unknown API path, which gets a
    // JSON error.
    auto missing = t.put("/api/users/999", {{"role", "admin"}}, admin);
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(missing.body.find("<title>404 Not Found</title>"), std::string::npos);
    // Own id: refused before the look-up.
    EXPECT_EQ(body_of(t.del(own, admin))["error"], "You cannot delete your own account");
    EXPECT_EQ(t.del("/api/users/999", admin).status, 404);
    EXPECT_EQ(body_of(t.del(zed_path, admin))["message"], "Deleted");
}

// A page address such as /aircraft/7 is served as HTML even without a session. A known path with
// the wrong method gives 405 rather than 404.
TEST(ServiceFrame, UnknownPathsAndMethods) {
    TestService t;
    auto r = t.get("/api/nothing-here", no_session);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(body_of(r), (json{{"error", "Not found"}}));
    EXPECT_EQ(t.get("/uploads/x.pdf/more", no_session).status, 404);
    r = t.get("/aircraft/7", no_session);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
    EXPECT_NE(r.body.find("<html"), std::string::npos);
    EXPECT_EQ(t.call("POST", "/aircraft/7").status, 405);
    EXPECT_EQ(t.call("DELETE", "/api/auth/login").status, 405);
    // A path parameter that is not a whole number matches no endpoint.
    EXPECT_EQ(t.get("/api/users/abc", t.admin()).status, 404);
    // A path that climbs out of the static folder must not be found, or files elsewhere on the
    // disk could be read through it.
    EXPECT_EQ(t.get("/static/../CMakeLists.txt", no_session).status, 404);
    r = t.call("GET", "/static/styles.css");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/css; charset=utf-8");
}

TEST(ServiceFrame, JsonAnswersAreCompactSortedAndAscii) {
    TestService t;
    t.call("POST", "/api/auth/register",
           {{"username", "J\xc3\xb6rg"}, {"email", "j@x"}, {"password", "p"}});
    auto r = t.call("POST", "/api/auth/login", {{"username", "J\xc3\xb6rg"}, {"password", "p"}});
    EXPECT_EQ(r.body, "{\"message\":\"Logged in\",\"role\":\"admin\",\"username\":\"J\\u00f6rg\"}");
}

// With a loopback port configured, the Host header must name this machine and carry exactly that
// port: localhost:5003 passes, localhost:5004 and an empty host do not. Otherwise a foreign name
// that resolves to this machine would be served too.
TEST(ServiceFrame, DesktopHostCheck) {
    TestService t;
    // A copy, so setting the port affects only the second service built from it.
    hangrix::service::Config c = t.config();
    c.loopback_host_port = 5003;
    hangrix::service::Service desktop(c, {});
    hangrix::service::Request r;
    r.method = "GET";
    r.path = "/";
    for (auto [host, status] : std::vector<std::pair<const char*, int>>{{"127.0.0.1:5003", 200},
                                                                        {"localhost:5003", 200},
                                                                        {"[::1]:5003", 200},
                                                                        {"evil.example:5003", 403},
                                                                        {"localhost:5004", 403},
                                                                        {"", 403}}) {
        r.headers["host"] = host;
        auto reply = desktop.handle(r);
        EXPECT_EQ(reply.status, status) << host;
        if (status == 403) {
            EXPECT_EQ(reply.body, "{\"error\":\"Forbidden host\"}");
        }
    }
}
