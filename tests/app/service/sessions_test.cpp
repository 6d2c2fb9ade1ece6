// Sessions that end, sign-ins that cannot be guessed quickly, registration an operator closes,
// cross-site writes, bounded bodies and a private data directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/models/schema.hpp"
#include "app/models/users.hpp"
#include "app/routes/routes.hpp"
#include "tests/support/service_fixture.hpp"

using hangrix::service::json;
using hangrix::service::Reply;
using hangrix::service::Request;
using hangrix::service::Session;
using hangrix::testsupport::body_of;
using hangrix::testsupport::TestService;
using namespace std::chrono_literals;

namespace {

// Runs the service on a clock the test moves by hand, with one technician and one administrator
// already present. Tests sign in through the real endpoint, keep the Session from the reply as a
// browser keeps its cookie, and pass it back with later requests.
class Sessions : public ::testing::Test {
  protected:
    TestService t;
    std::chrono::system_clock::time_point now =
        std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 9h;

    Sessions() {
        // The lambda reads the member on each call, so adding to now in a test moves the service's
        // time at once, without sleeping.
        t.service().clock = [this] { return now; };
        // Called for their effect: the sign-ins below as "tech" and "admin" rely on these
        // accounts.
        t.technician();
        t.admin();
    }

    // Sends no session, as a browser does before signing in. The address matters because failures
    // are counted per address as well as per account; tests that leave it out share one.
    Reply login(const std::string& user, const std::string& password,
                const std::string& address = "10.0.0.1") {
        Request r;
        r.method = "POST";
        r.path = "/api/auth/login";
        r.headers["content-type"] = "application/json";
        r.body = json{{"username", user}, {"password", password}}.dump();
        r.remote_address = address;
        return t.send(r);
    }

    // The session a browser would hold after this sign-in.
    Session signed_in(const std::string& user) {
        // The fixture's accounts have "pw-" plus the user name as password, such as "pw-tech".
        Reply r = login(user, "pw-" + user);
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.session_change, Reply::SessionChange::Set);
        return r.new_session;
    }

    // Returns only the status and drops any renewed session in the reply, so the caller's copy
    // keeps its old time of use. The expiry test depends on that.
    int me(const Session& s) { return t.get("/api/auth/me", s).status; }
};

// Builds balanced brackets: nested(2) gives "[[]]".
std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

}  // namespace

TEST_F(Sessions, SignOutVoidsTheCookieAndOnlyThatOne) {
    Session phone = signed_in("tech");
    // A second sign-in by the same user, to show that signing out ends one session and not the
    // account's others.
    Session desk = signed_in("tech");
    EXPECT_EQ(me(phone), 200);
    Reply out = t.call("POST", "/api/auth/logout", nullptr, &phone);
    EXPECT_EQ(out.status, 200);
    // A copy of the cookie replayed after sign-out opens nothing, and is cleared.
    Reply replay = t.get("/api/auth/me", phone);
    EXPECT_EQ(replay.status, 401);
    EXPECT_EQ(replay.session_change, Reply::SessionChange::Clear);
    EXPECT_EQ(me(desk), 200);
}

TEST_F(Sessions, SignOutEverywhereAndNewPasswordsVoidOlderSessions) {
    Session a = signed_in("tech");
    Session b = signed_in("tech");
    // Unlike plain sign-out, this also ends the session that asks for it.
    EXPECT_EQ(t.post("/api/auth/logout-everywhere", json::object(), a).status, 200);
    EXPECT_EQ(me(a), 401);
    EXPECT_EQ(me(b), 401);

    // Changing one's own password keeps this sign-in (with a fresh cookie) and ends the others.
    a = signed_in("tech");
    b = signed_in("tech");
    // A wrong current password is answered with 400 rather than 401, and session a stays usable
    // for the requests that follow.
    Reply wrong =
        t.post("/api/auth/password", {{"current_password", "nope"}, {"new_password", "n3w"}}, a);
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(body_of(wrong)["error"], "Current password is wrong");
    // A long password is a good one: up to 1024 bytes are taken.
    const std::string long_password = std::string(1000, 'p') + "n3w";
    // One byte over the limit is refused, while the 1003-byte password below is taken.
    Reply too_long =
        t.post("/api/auth/password",
               {{"current_password", "pw-tech"}, {"new_password", std::string(1025, 'p')}}, a);
    EXPECT_EQ(body_of(too_long)["error"], "new_password must be at most 1024 bytes");
    Reply changed = t.post("/api/auth/password",
                           {{"current_password", "pw-tech"}, {"new_password", long_password}}, a);
    ASSERT_EQ(changed.status, 200) << changed.body;
    ASSERT_EQ(changed.session_change, Reply::SessionChange::Set);
    EXPECT_EQ(me(changed.new_session), 200);
    // Even the session that made the change is void in its old form; only the one in the reply
    // goes on working.
    EXPECT_EQ(me(a), 401);
    EXPECT_EQ(me(b), 401);
    EXPECT_EQ(login("tech", "pw-tech").status, 401);
    Session fresh = login("tech", long_password).new_session;
    EXPECT_EQ(me(fresh), 200);

    // A password reset by an administrator ends the user's sessions too; other edits do not.
    const auto id = *fresh.user_id;
    // The control case: an edit by the same administrator through the same endpoint, but without a
    // password, must leave the session alive.
    EXPECT_EQ(t.put("/api/users/" + std::to_string(id), {{"email", "t@x.org"}}, t.admin()).status,
              200);
    EXPECT_EQ(me(fresh), 200);
    EXPECT_EQ(t.put("/api/users/" + std::to_string(id), {{"password", "reset"}}, t.admin()).status,
              200);
    EXPECT_EQ(me(fresh), 401);
}

TEST_F(Sessions, IdleAndOldSessionsExpireAndUseRenewsThem) {
    Session s = signed_in("tech");
    now += 11h;
    EXPECT_EQ(me(s), 200);  // used in time: renewed, but this copy keeps its old time of use
    // Now 13 hours after the time of use stored in s, since the renewal at 11 hours was dropped by
    // me(). The idle limit therefore lies between 11 and 13 hours.
    now += 2h;
    EXPECT_EQ(me(s), 401);

    // A session used every few hours lives 30 days, then ends however busy it is.
    s = signed_in("tech");
    const auto start = now;
    // The bound is 714 hours, so the loop makes 119 steps of 6 hours and stops just short of the
    // 720 hours in 30 days.
    while (now - start < std::chrono::hours{24 * 30 - 6}) {
        now += 6h;
        Reply r = t.get("/api/auth/me", s);
        ASSERT_EQ(r.status, 200);
        ASSERT_EQ(r.session_change, Reply::SessionChange::Set);  // renewed: its time of use moves
        // Carrying the renewed session forward is what keeps the idle limit away; with the first
        // copy the loop would fail after a few steps.
        s = r.new_session;
    }
    // 714 plus 7 hours is 721, past the 30 days. Seven idle hours alone would be accepted, as the
    // 11 hours above were, so the total age is what ends it.
    now += 7h;
    EXPECT_EQ(me(s), 401);

    // A request soon after the last one carries no new cookie.
    s = signed_in("tech");
    now += 1min;
    EXPECT_EQ(t.get("/api/auth/me", s).session_change, Reply::SessionChange::None);
}

TEST_F(Sessions, FailedSignInsAreThrottledAndASuccessResets) {
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(login("tech", "wrong").status, 401) << i;
    // The password is right, yet the attempt is held: after five failures the wait applies before
    // a correct password can help.
    Reply held = login("tech", "pw-tech");
    EXPECT_EQ(held.status, 429);
    ASSERT_EQ(held.headers.size(), 1u);
    EXPECT_EQ(held.headers[0].first, "Retry-After");
    EXPECT_EQ(held.headers[0].second, "1");
    // Each further failure doubles the wait.
    now += 1s;
    // The 401 shows the wait is over and the password was looked at again. This is the sixth
    // failure, which raises the wait from 1 to 2 seconds.
    EXPECT_EQ(login("tech", "wrong").status, 401);
    EXPECT_EQ(login("tech", "pw-tech").headers.at(0).second, "2");
    // Exactly the announced wait is enough. The held attempt just before did not lengthen it.
    now += 2s;
    EXPECT_EQ(login("tech", "pw-tech").status, 200);
    // The success cleared the count.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(login("tech", "wrong").status, 401);
    // One second suffices again after five new failures. Had the earlier six still counted, these
    // attempts would have been held sooner and for longer.
    now += 1s;
    EXPECT_EQ(login("tech", "pw-tech").status, 200);

    // One address guessing at many accounts is held back too; another address is not.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(login("user" + std::to_string(i), "x", "10.9.9.9").status, 401);
    // Twenty different names fail once each, so no single account reaches its own limit; the count
    // for the address is what holds this correct sign-in. The next line succeeds from elsewhere,
    // which shows the admin account itself is not held.
    EXPECT_EQ(login("admin", "pw-admin", "10.9.9.9").status, 429);
    EXPECT_EQ(login("admin", "pw-admin", "10.0.0.2").status, 200);
}

TEST_F(Sessions, ClosedRegistrationLeavesAccountsToAdministrators) {
    Session admin = t.admin();
    auto account = [](const std::string& n) {
        return json{{"username", n}, {"email", n + "@x.org"}, {"password", "pw"}};
    };
    EXPECT_EQ(body_of(t.call("GET", "/api/auth/registration"))["registration"], "open");
    EXPECT_EQ(t.call("POST", "/api/auth/register", account("ann")).status, 201);
    // An administrator sends an unknown value and gets 400; next, a technician sends a valid one
    // and gets 403. Each request has just one reason to fail.
    EXPECT_EQ(t.put("/api/settings", {{"registration", "shut"}}, admin).status, 400);
    EXPECT_EQ(t.put("/api/settings", {{"registration", "closed"}}, t.technician()).status, 403);
    Reply set = t.put("/api/settings", {{"registration", "closed"}}, admin);
    // registration_fixed is false because the choice comes from the stored setting here, not from
    // the server's configuration.
    EXPECT_EQ(body_of(set), (json{{"registration", "closed"}, {"registration_fixed", false}}));
    Reply refused = t.call("POST", "/api/auth/register", account("bob"));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(body_of(refused)["error"], "Registration is closed");
    EXPECT_EQ(t.post("/api/users", account("bob"), admin).status, 201);
    EXPECT_EQ(body_of(t.call("GET", "/api/auth/registration"))["registration"], "closed");
}

// Uses a plain TEST because the Sessions fixture creates two accounts in its constructor, and this
// case needs a database with no users.
TEST(Registration, EnvironmentFixesItButTheFirstAccountIsAlwaysPossible) {
    TestService t;
    auto config = t.config();
    config.registration = "closed";
    // A second service with the same configuration apart from registration, so it works on the
    // database that t set up.
    hangrix::service::Service closed(config, hangrix::routes::all_routes());
    Request ask;
    ask.method = "GET";
    ask.path = "/api/auth/registration";
    EXPECT_EQ(body_of(closed.handle(ask))["registration"], "open");  // nobody yet
    // Requests must reach the closed service, so this builds them by hand instead of using t's
    // helpers, which talk to the other one.
    auto call = [&](const std::string& method, const std::string& path, const json& body,
                    const Session* s) {
        Request r;
        r.method = method;
        r.path = path;
        r.headers["content-type"] = "application/json";
        r.body = body.dump();
        if (s)
            r.session = *s;
        return closed.handle(r);
    };
    EXPECT_EQ(call("POST", "/api/auth/register",
                   {{"username", "first"}, {"email", "f@x"}, {"password", "p"}}, nullptr)
                  .status,
              201);
    Reply second = call("POST", "/api/auth/register",
                        {{"username", "b"}, {"email", "b@x"}, {"password", "p"}}, nullptr);
    EXPECT_EQ(second.status, 403);
    EXPECT_EQ(body_of(closed.handle(ask))["registration"], "closed");
    // Created through t, yet its session is accepted by the closed service because both share one
    // database.
    Session admin = t.make_user("boss", "admin");
    // The caller is an administrator and "open" is a valid value, so the 400 comes from the
    // configuration having fixed the setting.
    Reply fixed = call("PUT", "/api/settings", {{"registration", "open"}}, &admin);
    EXPECT_EQ(fixed.status, 400);
    EXPECT_EQ(body_of(fixed)["error"],
              "Registration is fixed by HANGRIX_REGISTRATION on this server");
}

TEST_F(Sessions, AccountFieldsAreBounded) {
    struct Case {
        std::string key;
        std::string value;
        const char* error;
    } cases[] = {
        {"username", std::string(151, 'u'), "username must be at most 150 characters"},
        {"email", std::string(255, 'e'), "email must be at most 254 characters"},
        {"password", std::string(1025, 'p'), "password must be at most 1024 bytes"},
    };
    for (const auto& c : cases) {
        // Starts from a valid account and replaces one field with a value one unit over its limit,
        // so the error can only concern that field.
        json body = {{"username", "ok"}, {"email", "ok@x"}, {"password", "pw"}};
        body[c.key] = c.value;
        Reply r = t.call("POST", "/api/auth/register", body);
        EXPECT_EQ(r.status, 400) << c.key;
        EXPECT_EQ(body_of(r)["error"], c.error) << c.key;
        EXPECT_EQ(t.post("/api/users", body, t.admin()).status, 400) << c.key;
    }
    // At the limit, and counted in characters rather than bytes.
    std::string name;
    // Each é takes two bytes in UTF-8, so this name has 150 characters but 300 bytes; a limit
    // counted in bytes would refuse it.
    for (int i = 0; i < 150; ++i)
        name += "\xc3\xa9";
    EXPECT_EQ(t.call("POST", "/api/auth/register",
                     {{"username", name}, {"email", "e@x"}, {"password", "pw"}})
                  .status,
              201);
}

TEST_F(Sessions, CrossSiteWritesAreRefused) {
    const Session s = t.technician();
    // The rows cover requests with Sec-Fetch-Site, with Origin only, with both and with neither.
    // Where only Origin is sent, it is compared with the Host header: another port is refused, but
    // a different scheme is not.
    struct Case {
        const char* method;
        const char* fetch_site;  // "" for none
        const char* origin;      // "" for none
        bool refused;
    } cases[] = {
        {"POST", "cross-site", "", true},
        {"POST", "same-site", "", true},  // another port of the same host
        {"DELETE", "cross-site", "", true},
        {"POST", "same-origin", "http://hangrix.test", false},
        {"POST", "none", "", false},
        {"POST", "", "http://hangrix.test:5001", true},
        {"POST", "", "null", true},
        {"PUT", "", "https://hangrix.test", false},        // behind a TLS proxy
        {"POST", "", "", false},                           // scripts and tests send neither
        {"GET", "cross-site", "http://evil.test", false},  // reading is not changing
    };
    for (const auto& c : cases) {
        Request r;
        r.method = c.method;
        r.path = "/api/aircraft";
        r.headers["host"] = "hangrix.test";
        r.headers["content-type"] = "application/json";
        // An empty string in the table means the header is left out, which is not the same as
        // sending it empty.
        if (*c.fetch_site)
            r.headers["sec-fetch-site"] = c.fetch_site;
        if (*c.origin)
            r.headers["origin"] = c.origin;
        // The tail number is built from the row, such as "NPOSTcross-site", so a record that
        // slipped through can be found by its name afterwards.
        r.body = R"({"tail_number":"N)" + std::string(c.method) + c.fetch_site + c.origin + R"("})";
        r.session = s;
        Reply reply = t.send(r);
        if (c.refused) {
            EXPECT_EQ(reply.status, 403) << c.method << " " << c.fetch_site << " " << c.origin;
            EXPECT_EQ(body_of(reply)["error"], "Cross-site request refused");
        } else {
            // Only a 403 is ruled out. What else the endpoint answers to an accepted request is
            // not this test's concern.
            EXPECT_NE(reply.status, 403) << c.method << " " << c.fetch_site << " " << c.origin;
        }
    }
    auto db = t.database();
    // A 403 alone would not prove that nothing was written, so the table is searched for the
    // cross-site rows' tail numbers.
    EXPECT_EQ(db->count("SELECT COUNT(*) FROM aircraft WHERE tail_number LIKE '%cross%'"), 0);
}

TEST_F(Sessions, DeepBodiesAreRefusedBeforeAnythingIsBuilt) {
    const Session s = t.technician();
    for (const char* path : {"/api/auth/login", "/api/aircraft", "/api/import/commit"}) {
        Request r;
        r.method = "POST";
        r.path = path;
        r.headers["content-type"] = "application/json";
        // 85,000 levels make a body of about 170 KB: small in bytes, but far too deep for a parser
        // that recurses once per level.
        r.body = "{\"a\":" + nested(85'000) + "}";
        r.session = s;
        Reply reply = t.send(r);
        EXPECT_EQ(reply.status, 400) << path;
        EXPECT_EQ(body_of(reply)["error"], "Request body is nested too deeply") << path;
    }
    // 64 levels are accepted as JSON (and then judged by the endpoint); brackets inside strings
    // do not count.
    EXPECT_NO_THROW(hangrix::service::parse_json_body(nested(64)));
    // One level past the accepted depth, which pins the limit at exactly 64.
    EXPECT_THROW(hangrix::service::parse_json_body(nested(65)), hangrix::service::HttpError);
    // The hundred brackets and an escaped quote all sit inside one string, so the real depth is 1.
    // A count that ignored strings would refuse this.
    EXPECT_NO_THROW(hangrix::service::parse_json_body("[\"" + std::string(100, '[') + "\\\"\"]"));
}

TEST_F(Sessions, DataDirectoryAndWhatTheServiceWritesArePrivate) {
    struct stat st {};
    ASSERT_EQ(::stat(t.config().data_dir.c_str(), &st), 0);
    // The mask removes the file type bits that st_mode also carries, leaving the permissions: 0700
    // gives access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // With PostgreSQL the data is not kept in a local database file, so there is no mode to check.
    if (!hangrix::testsupport::on_postgres()) {
        ASSERT_EQ(::stat(t.config().database.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    ASSERT_EQ(::stat(t.config().upload_folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Upgrade, AnEarlierDatabaseIsHandedToTheHookOnceBeforeItIsUpgraded) {
    TestService t;  // made the current layout
    int calls = 0;
    // Counts its calls and checks that it is given the data directory. The constructor of Service
    // is what runs it.
    auto hook = [&](const std::filesystem::path& dir) {
        EXPECT_EQ(dir, t.config().data_dir);
        ++calls;
    };
    // The database already has the current layout, so starting on it again must not call the hook.
    hangrix::service::Service again(t.config(), hangrix::routes::all_routes(), hook);
    EXPECT_EQ(calls, 0);
    {
        auto db = t.database();
        db->commit();
        // Only the version number is set back, while the tables stay as they are. That number is
        // enough to make the next start treat the database as an earlier one.
        hangrix::models::set_schema_version(*db, 0);  // as an earlier version left it
    }
    hangrix::service::Service upgrading(t.config(), hangrix::routes::all_routes(), hook);
    EXPECT_EQ(calls, 1);
    // The start before this one raised the version, so the count stays at 1. A version left
    // unraised would run the hook at every start.
    hangrix::service::Service after(t.config(), hangrix::routes::all_routes(), hook);
    EXPECT_EQ(calls, 1);
    // A hook that fails stops the start before anything is upgraded.
    {
        auto db = t.database();
        db->commit();
        hangrix::models::set_schema_version(*db, 0);
    }
    auto failing = [](const std::filesystem::path&) { throw std::runtime_error("disk full"); };
    // The hook's exception passes out of the constructor unchanged, so no service exists after a
    // failed hook.
    EXPECT_THROW(hangrix::service::Service(t.config(), hangrix::routes::all_routes(), failing),
                 std::runtime_error);
    auto db = t.database();
    // Still 0: the hook runs before the upgrade, so its failure leaves the database as it was and
    // a later start can try again.
    EXPECT_EQ(hangrix::models::schema_version(*db), 0);
}
