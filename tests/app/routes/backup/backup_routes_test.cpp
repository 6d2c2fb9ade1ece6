// The backup endpoints, handlers called directly; a fake token endpoint on loopback for the
// Drive authorisation's refresh.
#include <httplib.h>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "backup/cycle.hpp"
#include "backup/settings.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/service_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using hangrix::service::json;
using hangrix::service::Reply;
using hangrix::service::Request;
using hangrix::service::Session;
using hangrix::testsupport::body_of;
using hangrix::testsupport::TestService;

using hangrix::testsupport::error_of;
using hangrix::testsupport::read_file;
using hangrix::testsupport::write_file;

// Each test runs on its own fixture object, so the service, its sessions and its data directory
// are set up anew. The members are initialised in the order written: t has to stay first, because
// admin, tech and dir are all taken from it.
class BackupRoutes : public ::testing::Test {
  protected:
    TestService t;
    Session admin = t.admin();
    Session tech = t.technician();
    fs::path dir = t.config().data_dir;

    // Asks as the technician, so each use also shows that reading the status needs no admin role.
    // The check is an EXPECT because ASSERT macros cannot be used in a function that returns a
    // value.
    json status() {
        auto r = t.get("/api/backup/status", tech);
        EXPECT_EQ(r.status, 200);
        return body_of(r);
    }
    // Reads what is stored rather than what an endpoint reports. The parse throws on missing or
    // broken text, so call this after a save that succeeded.
    json settings_file() { return json::parse(read_file(dir / "backup_config.json")); }

    // A user whose role column is null, and its session.
    Session roleless() {
        auto db = t.database();
        hangrix::models::User u;
        u.username = "old";
        u.email = "old@example.com";
        u.password_hash = "x";
        db->insert(u);  // the store fills in the default role; accounts of old have none
        // Plain SQL goes past the model layer, which would put the default role back. The id is
        // known only once the insert has run, so the order of the two steps matters.
        db->exec("UPDATE user SET role = NULL WHERE id = ?", {hangrix::models::Value{*u.id}});
        // Ends the transaction before the session is handed out, so that the null role is in the
        // database by the time a handler looks the user up.
        db->commit();
        return Session{u.id, "old", ""};
    }
};

TEST_F(BackupRoutes, StatusBeforeAnyBackupShowsDefaultsAndNoDrive) {
    // The whole object is compared: an extra key fails the test as well, and a null value is not
    // the same as a missing key.
    EXPECT_EQ(status(), json({{"enabled", false},
                              {"hour", 0},
                              {"minute", 0},
                              {"last_backup", nullptr},
                              {"last_status", nullptr},
                              {"last_error", nullptr},
                              {"drive_configured", false},
                              {"drive_authorized", false}}));
    EXPECT_FALSE(fs::exists(dir / "backup_config.json"));  // reading creates nothing
}

TEST_F(BackupRoutes, EveryEndpointNeedsASession) {
    // A default session carries no user and stands for a request from someone who has not signed
    // in.
    Session none;
    // The first entry names the pair type and the braces after it are converted to that type, so
    // later entries can stay short.
    for (auto [method, path] : {std::pair{"GET", "/api/backup/status"},
                                {"POST", "/api/backup/config"},
                                {"POST", "/api/backup/run"},
                                {"POST", "/api/backup/authorize"}}) {
        auto r = t.call(method, path, json::object(), &none);
        EXPECT_EQ(r.status, 401) << path;
        EXPECT_EQ(error_of(r), "Authentication required") << path;
    }
    // A refused request must stop before any work: a backup run would make the folder, and a saved
    // schedule would make the settings file.
    EXPECT_FALSE(fs::exists(dir / "backups"));
    EXPECT_FALSE(fs::exists(dir / "backup_config.json"));
}

TEST_F(BackupRoutes, OnlyAdminsAndRolelessSessionsSaveTheSchedule) {
    auto r = t.post("/api/backup/config", {{"enabled", true}, {"hour", 2}}, tech);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(body_of(r), json({{"error", "Admin access required"}}));
    EXPECT_FALSE(fs::exists(dir / "backup_config.json"));

    // The role is read from the user record, not the cookie.
    Session promoted = tech;
    promoted.role = "admin";
    EXPECT_EQ(t.post("/api/backup/config", {{"enabled", true}}, promoted).status, 403);

    r = t.post("/api/backup/config", {{"enabled", true}, {"hour", 2}, {"minute", 30}}, admin);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body_of(r), json({{"ok", true}}));
    auto s = status();
    EXPECT_EQ(s["enabled"], true);
    EXPECT_EQ(s["hour"], 2);
    EXPECT_EQ(s["minute"], 30);

    // The body gives just the hour. Fields left out go back to their defaults, so this save also
    // turns the schedule off and sets the minute to 0; the check below looks at the hour alone.
    r = t.post("/api/backup/config", {{"hour", 4}}, roleless());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(status()["hour"], 4);
}

TEST_F(BackupRoutes, SavedValuesAreConvertedAsDocumented) {
    // Each row pairs a request body with the values the file must then hold. Fractions are cut
    // towards zero, so 7.9 gives 7 and -3.5 gives -3, not -4. Texts may have spaces around them
    // and one sign. A missing field becomes false or 0 and does not keep its earlier value.
    struct Case {
        json body;
        bool enabled;
        long long hour, minute;
    } cases[] = {
        {json::object(), false, 0, 0},
        {{{"hour", "6"}, {"minute", " 45 "}}, false, 6, 45},
        {{{"hour", 7.9}, {"minute", -3.5}}, false, 7, -3},
        {{{"hour", "+8"}, {"minute", "-1"}}, false, 8, -1},
        {{{"hour", 25}, {"minute", 99}}, false, 25, 99},  // no range test
        {{{"enabled", "false"}}, true, 0, 0},             // a non-empty text is true
        {{{"enabled", 1}}, true, 0, 0},
        {{{"enabled", 0.5}}, true, 0, 0},
        {{{"enabled", json::array()}}, true, 0, 0},
        {{{"enabled", false}}, false, 0, 0},
        {{{"enabled", nullptr}}, false, 0, 0},
        {{{"enabled", 0}}, false, 0, 0},
        {{{"enabled", ""}}, false, 0, 0},
    };
    // For the empty body the file first holds true, 13 and 13 and must end as false, 0 and 0. A
    // handler that left missing fields alone would be caught by the 13.
    for (const auto& c : cases) {
        // Start from a schedule that differs from every expectation.
        ASSERT_EQ(t.post("/api/backup/config",
                         {{"enabled", !c.enabled}, {"hour", 13}, {"minute", 13}}, admin)
                      .status,
                  200);
        auto r = t.post("/api/backup/config", c.body, admin);
        ASSERT_EQ(r.status, 200) << c.body.dump() << " " << r.body;
        auto file = settings_file();
        EXPECT_EQ(file["enabled"], c.enabled) << c.body.dump();
        EXPECT_EQ(file["hour"], c.hour) << c.body.dump();
        EXPECT_EQ(file["minute"], c.minute) << c.body.dump();
        // JSON numbers compare by value, so a stored 7.0 would pass as equal to 7 above. This
        // makes sure the fraction was dropped before the value was written.
        EXPECT_TRUE(file["hour"].is_number_integer()) << c.body.dump();
    }
}

TEST_F(BackupRoutes, ValuesThatAreNoWholeNumberAndBodiesThatAreNoObjectChangeNothing) {
    // Gives the file a known content first; without it there would be nothing for a half-done save
    // to spoil.
    ASSERT_EQ(t.post("/api/backup/config", {{"enabled", true}, {"hour", 3}, {"minute", 15}}, admin)
                  .status,
              200);
    const std::string before = read_file(dir / "backup_config.json");
    // The number 7.9 is accepted elsewhere, but the text "6.5" is not. The text of twenty nines
    // does not fit in 64 bits, whose signed maximum has 19 digits, and 1e300 is too large as well.
    // In the row with the bad minute, enabled and hour are valid, so nothing may be stored until
    // every field has been converted.
    struct Case {
        json body;
        const char* error;
    } cases[] = {
        {{{"hour", "6.5"}}, "hour must be a whole number"},
        {{{"hour", "six"}}, "hour must be a whole number"},
        {{{"hour", ""}}, "hour must be a whole number"},
        {{{"hour", "--5"}}, "hour must be a whole number"},
        {{{"hour", "+-5"}}, "hour must be a whole number"},
        {{{"hour", "99999999999999999999"}}, "hour must be a whole number"},
        {{{"hour", 1e300}}, "hour must be a whole number"},
        {{{"hour", nullptr}}, "hour must be a whole number"},
        {{{"hour", true}}, "hour must be a whole number"},
        {{{"hour", json::array({1})}}, "hour must be a whole number"},
        {{{"enabled", false}, {"hour", 1}, {"minute", json::object()}},
         "minute must be a whole number"},
        {json::array(), "Request body must be a JSON object"},
        {"hour=3", "Request body must be a JSON object"},
        {42, "Request body must be a JSON object"},
    };
    // The schedule is not reset between rows: none of them may alter the file, so one comparison
    // at the end covers them together.
    for (const auto& c : cases) {
        auto r = t.post("/api/backup/config", c.body, admin);
        EXPECT_EQ(r.status, 400) << c.body.dump();
        EXPECT_EQ(error_of(r), c.error) << c.body.dump();
    }

    // Built by hand because the helper takes a JSON value, and a JSON value cannot express a body
    // that breaks off in the middle.
    Request raw;
    raw.method = "POST";
    raw.path = "/api/backup/config";
    raw.session = admin;
    raw.headers["content-type"] = "application/json";
    raw.body = "{\"hour\": ";
    EXPECT_EQ(t.send(raw).status, 400);
    raw.headers["content-type"] = "application/x-www-form-urlencoded";
    raw.body = "hour=3";
    // The body is not JSON either, so 415 instead of 400 shows that the content type is judged
    // before the body is parsed.
    EXPECT_EQ(t.send(raw).status, 415);

    EXPECT_EQ(read_file(dir / "backup_config.json"), before);
}

TEST_F(BackupRoutes, SavingTheScheduleKeepsTheCycleRecordAndOtherKeys) {
    // Besides the record of the last cycle the file has two keys the schedule does not use, placed
    // in reverse alphabetical order so that sorting on save would show.
    write_file(dir / "backup_config.json", R"({"enabled": false, "hour": 1, "minute": 2,
        "last_backup": "2024-05-01T22:00:00", "last_status": "error", "last_error": "Disk full",
        "zz_note": "kept", "aa_other": [1, 2]})");
    ASSERT_EQ(
        t.post("/api/backup/config", {{"enabled", true}, {"hour", 5}, {"minute", 6}}, admin).status,
        200);
    auto s = status();
    EXPECT_EQ(s["last_backup"], "2024-05-01T22:00:00");
    EXPECT_EQ(s["last_status"], "error");
    EXPECT_EQ(s["last_error"], "Disk full");
    // Searched as text because the order of the keys is part of the test. The space after the
    // colon belongs to the searched text, so the file's formatting counts too.
    const std::string text = read_file(dir / "backup_config.json");
    EXPECT_NE(text.find("\"zz_note\": \"kept\""), std::string::npos) << text;
    EXPECT_LT(text.find("zz_note"), text.find("aa_other")) << text;  // file order kept
}

// Counts "Backup complete" lines, so a test can wait for its background cycles to end.
class CycleLog {
  public:
    // A cycle ends with one line or the other, so failures are counted as well; otherwise a wait
    // for a failing cycle would run to its limit. Create the object before starting a cycle, so
    // that a quick one cannot end unseen.
    int ended() const {
        return log_.count_containing("Backup complete") + log_.count_containing("Backup failed");
    }
    // Waits (generously: a sanitizer build is slow) until `n` cycles have ended.
    bool wait_for(int n) const {
        // The limit is 1200 rounds of 50 ms, about 60 seconds of sleep; the loop leaves as soon as
        // the count is reached.
        for (int i = 0; i < 1200 && ended() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The loop can stop for either reason, so the count decides: false means that the time ran
        // out.
        return ended() >= n;
    }

  private:
    hangrix::testsupport::LogCapture log_;
};

int archives_in(const fs::path& folder) {
    int n = 0;
    std::error_code ec;
    // With the error code a missing folder gives an empty range, and so a count of 0, where the
    // plain form would throw.
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        // Both ends of the name are tested, so a working file such as
        // .Hangrix_backup_x.zip.partial does not count: it starts with a dot and its extension is
        // .partial.
        if (name.rfind("Hangrix_backup_", 0) == 0 && e.path().extension() == ".zip")
            ++n;
    }
    return n;
}

// Reads the kernel's count from /proc, so it works on Linux. For "Threads:" followed by a tab and
// 12, the text after the eight characters is parsed, the tab is skipped and 12 comes back. Without
// such a line the result is -1.
int threads_of_this_process() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

TEST_F(BackupRoutes, BackUpNowAnswersAtOnceAndTheStatusShowsTheOutcome) {
    CycleLog log;
    auto r = t.post("/api/backup/run", json::object(), tech);  // any signed-in role
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body_of(r), json({{"ok", true}, {"message", "Backup started in background"}}));

    // The answer comes before the cycle has ended, so the status and the folder can be checked
    // only after this wait.
    ASSERT_TRUE(log.wait_for(1));
    auto s = status();
    EXPECT_EQ(s["last_status"], "ok");
    EXPECT_EQ(s["last_error"], nullptr);
    ASSERT_TRUE(s["last_backup"].is_string());
    // In a time such as 2024-05-01T22:00:00 the date takes positions 0 to 9, which puts the T at
    // position 10.
    EXPECT_EQ(s["last_backup"].get<std::string>().substr(10, 1), "T");
    EXPECT_EQ(s["enabled"], false);  // the schedule is untouched
    EXPECT_EQ(archives_in(dir / "backups"), 1);
}

// Requests while a cycle runs join it: one cycle, one thread, however many ask.
TEST_F(BackupRoutes, BackUpNowWhileACycleRunsStartsNoOther) {
    CycleLog log;
    // Holding the folder keeps the first cycle from getting past its start.
    std::mutex m;
    std::condition_variable cv;
    bool holding = false, release = false;
    // This thread takes the same exclusion the cycles use and sleeps inside the callback. The
    // folder stays held until release is set, which leaves the first cycle running for as long as
    // the clients keep asking.
    std::thread holder([&] {
        hangrix::backup::run_exclusive_of_cycles(dir, [&] {
            std::unique_lock l(m);
            holding = true;
            cv.notify_all();
            cv.wait(l, [&] { return release; });
        });
    });
    {
        // The clients may start only once the folder is really held. Otherwise the first cycle
        // could finish early and a later request would rightly start a second one.
        std::unique_lock l(m);
        cv.wait(l, [&] { return holding; });
    }
    // Taken after the holder has started, so that the holder is in both readings and drops out of
    // the difference.
    const int threads_before = threads_of_this_process();
    const json started = {{"ok", true}, {"message", "Backup started in background"}};
    const json joined = {{"ok", true}, {"message", "Backup already running in background"}};
    // Several client threads add to these counters at once, hence the atomics. Anything that is
    // neither of the two expected answers lands in other.
    std::atomic<int> n_started{0}, n_joined{0}, other{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                auto r = t.call("POST", "/api/backup/run", nullptr, &admin);  // body not read
                const json b = body_of(r);
                if (r.status == 200 && b == started)
                    ++n_started;
                else if (r.status == 200 && b == joined)
                    ++n_joined;
                else
                    ++other;
            }
        });
    for (auto& c : clients)
        c.join();
    // The clients have been joined by now and the holder was counted before, so the one extra
    // thread allowed is the cycle's own.
    EXPECT_LE(threads_of_this_process() - threads_before, 1);
    {
        // The flag changes under the mutex the holder waits with, so the wake-up cannot slip in
        // between its test of the flag and its sleep.
        std::lock_guard l(m);
        release = true;
    }
    cv.notify_all();
    // The holder uses m, cv and release by reference, so it has to end before they go out of
    // scope.
    holder.join();

    EXPECT_EQ(n_started, 1);
    // Eight clients with 25 requests each make 200: one starts the cycle and the other 199 join
    // it.
    EXPECT_EQ(n_joined, 199);
    EXPECT_EQ(other, 0);
    ASSERT_TRUE(log.wait_for(1));
    // A second cycle started by mistake would end a little later; the pause gives it time to
    // appear in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(log.ended(), 1);
    EXPECT_EQ(archives_in(dir / "backups"), 1);
}

TEST_F(BackupRoutes, AFailedCycleShowsErrorAndKeepsTheLastBackupTime) {
    write_file(dir / "backup_config.json", R"({"last_backup": "2024-05-01T22:00:00"})");
    // A file where the archive folder should be: the cycle cannot make its archive.
    write_file(dir / "backups", "not a folder");
    CycleLog log;
    ASSERT_EQ(t.post("/api/backup/run", json::object(), tech).status, 200);
    ASSERT_TRUE(log.wait_for(1));
    auto s = status();
    EXPECT_EQ(s["last_status"], "error");
    // The wording depends on the system's own message, so the test asks just for some text.
    EXPECT_TRUE(s["last_error"].is_string() && !s["last_error"].get<std::string>().empty());
    // The time is that of the last backup that worked. A failure changes the status and the error
    // but leaves this field alone.
    EXPECT_EQ(s["last_backup"], "2024-05-01T22:00:00");
}

TEST_F(BackupRoutes, AuthorizeWithoutClientFileAnswers400WithTheSetupText) {
    auto r = t.post("/api/backup/authorize", json::object(), tech);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(body_of(r), json({{"ok", false}, {"error", hangrix::backup::MISSING_CLIENT_FILE}}));
    // The answer goes to the browser of whoever asked, so the setup text must not reveal where the
    // server keeps its data.
    EXPECT_EQ(r.body.find(dir.string()), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "gdrive_token.json"));
}

// Google's token endpoint, as far as a refresh goes.
class FakeTokenEndpoint {
  public:
    FakeTokenEndpoint() {
        // The handler runs on the server's threads while the test reads the counter, which is why
        // calls is atomic. One refresh token is accepted; any other, or another grant type, gets
        // the invalid_grant answer.
        server_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
            ++calls;
            if (req.get_param_value("grant_type") == "refresh_token" &&
                req.get_param_value("refresh_token") == "good-refresh") {
                res.set_content(R"({"access_token": "fresh-access", "expires_in": 3600})",
                                "application/json");
            } else {
                res.status = 400;
                res.set_content(
                    R"({"error": "invalid_grant", "error_description": "Token has been expired or revoked."})",
                    "application/json");
            }
        });
        // The system picks a free port, so test processes running side by side do not collide.
        // Binding here, before the thread starts, means the port is known when token_uri is first
        // asked for.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~FakeTokenEndpoint() {
        // Stopping first makes the listening call return. Without it the join would wait forever,
        // and a thread that is never joined ends the program when it is destroyed.
        server_.stop();
        thread_.join();
    }
    std::string token_uri() const { return "http://127.0.0.1:" + std::to_string(port_) + "/token"; }
    std::atomic<int> calls{0};

  private:
    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
};

class BackupAuthorize : public BackupRoutes {
  protected:
    FakeTokenEndpoint google;

    // SetUp runs after the members are built, so the endpoint already has its port and the client
    // file can name it.
    void SetUp() override {
        json client = {{"installed",
                        {{"client_id", "id.apps.googleusercontent.com"},
                         {"client_secret", "client-secret"},
                         {"auth_uri", "http://127.0.0.1:9/auth"},
                         {"token_uri", google.token_uri()}}}};
        write_file(dir / "gdrive_client.json", client.dump());
    }
    // A stored authorisation whose access token has expired.
    std::string store_expired_token(const std::string& refresh) {
        // The expiry lies far in the past, so the access token cannot be used as it stands and the
        // refresh token decides the outcome. The file's text is returned so that a test can
        // compare it afterwards.
        json token = {{"token", "old-access"},
                      {"refresh_token", refresh},
                      {"token_uri", google.token_uri()},
                      {"client_id", "id.apps.googleusercontent.com"},
                      {"client_secret", "client-secret"},
                      {"scopes", {"https://www.googleapis.com/auth/drive.file"}},
                      {"expiry", "2020-01-01T00:00:00Z"}};
        write_file(dir / "gdrive_token.json", token.dump());
        return read_file(dir / "gdrive_token.json");
    }
};

TEST_F(BackupAuthorize, ExpiredTokenIsRefreshedAndTheStatusShowsDriveAuthorised) {
    // The client file alone makes Drive configured; authorised also needs a usable token.
    auto s = status();
    EXPECT_EQ(s["drive_configured"], true);
    EXPECT_EQ(s["drive_authorized"], false);
    store_expired_token("good-refresh");

    auto r = t.post("/api/backup/authorize", json::object(), tech);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body_of(r), json({{"ok", true}}));
    // One call shows that the new token came from a single refresh and not from repeated tries.
    EXPECT_EQ(google.calls, 1);
    EXPECT_EQ(json::parse(read_file(dir / "gdrive_token.json"))["token"], "fresh-access");
    s = status();
    EXPECT_EQ(s["drive_configured"], true);
    EXPECT_EQ(s["drive_authorized"], true);
    // The new access token belongs in the token file and must not travel back in the answer.
    EXPECT_EQ(r.body.find("fresh-access"), std::string::npos);
}

TEST_F(BackupAuthorize, RefusedRefreshAnswers400AndLeavesTheTokenFile) {
    const std::string before = store_expired_token("revoked-refresh");
    auto r = t.post("/api/backup/authorize", json::object(), admin);
    EXPECT_EQ(r.status, 400);
    auto b = body_of(r);
    EXPECT_EQ(b["ok"], false);
    // The endpoint's error code has to reach the user, while the next check makes sure that the
    // refresh token sent with the request does not.
    EXPECT_NE(b["error"].get<std::string>().find("invalid_grant"), std::string::npos) << r.body;
    EXPECT_EQ(b["error"].get<std::string>().find("revoked-refresh"), std::string::npos);
    // A refused refresh must not erase or rewrite the stored authorisation, so the file is
    // compared as a whole.
    EXPECT_EQ(read_file(dir / "gdrive_token.json"), before);
}

}  // namespace
