// Two hosted servers on one PostgreSQL database, used in turn: one system (sessions, records,
// uploads), writers of both never in each other's way.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/models/copy_database.hpp"
#include "app/models/database.hpp"
#include "app/models/history.hpp"
#include "app/models/records.hpp"
#include "app/models/schema.hpp"
#include "app/models/users.hpp"
#include "app/service/http.hpp"
#include "tests/support/service_fixture.hpp"
#include "tests/support/temp_dir.hpp"

using hangrix::service::json;
using hangrix::testsupport::bin_dir;
using hangrix::testsupport::TempDir;
namespace models = hangrix::models;

namespace {

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    ::close(fd);
    if (!bound)
        throw std::runtime_error("no free port");
    return ntohs(addr.sin_port);
}

struct Instance {
    TempDir dir;
    int port = free_port();
    pid_t pid = -1;

    void start(const std::string& url, const std::filesystem::path& uploads) {
        const std::string program = (bin_dir() / "hangrix-server").string();
        pid = ::fork();
        if (pid == 0) {
            ::setenv("HANGRIX_DATA_DIR", dir.path().c_str(), 1);
            ::setenv("HANGRIX_DATABASE_URL", url.c_str(), 1);
            ::setenv("HANGRIX_UPLOADS_DIR", uploads.c_str(), 1);
            ::setenv("SECRET_KEY", "one key for every instance", 1);
            ::setenv("PORT", std::to_string(port).c_str(), 1);
            std::freopen("/dev/null", "w", stdout);
            ::execl(program.c_str(), program.c_str(), nullptr);
            ::_exit(127);
        }
    }
    bool up() const {
        httplib::Client c{"127.0.0.1", port};
        c.set_connection_timeout(0, 200000);
        auto r = c.Get("/api/auth/me");
        return r && r->status == 401;
    }
    ~Instance() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
};

}  // namespace

TEST(Instances, TwoServersOnOneDatabaseAnswerAsOneSystem) {
    const auto admin = hangrix::testsupport::test_database_url();
    if (!admin)
        GTEST_SKIP() << "needs HANGRIX_TEST_DATABASE_URL";
    const std::string name = "hangrix_instances_" + std::to_string(::getpid());
    models::drop_database(*admin, name);
    models::create_database(*admin, name);
    const std::string url = models::with_database_name(*admin, name);
    TempDir uploads;
    {
        Instance a, b;
        a.start(url, uploads.path());
        b.start(url, uploads.path());  // both create and upgrade the tables at once
        bool ready = false;
        for (int i = 0; i < 400 && !(ready = a.up() && b.up()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds{50});
        ASSERT_TRUE(ready);
        httplib::Client ca{"127.0.0.1", a.port}, cb{"127.0.0.1", b.port};
        httplib::Client* both[] = {&ca, &cb};

        // Registered and signed in on one, the session opens the other.
        auto reg = ca.Post("/api/auth/register",
                           R"({"username":"chief","email":"c@x.org","password":"secret-pass"})",
                           "application/json");
        ASSERT_TRUE(reg);
        ASSERT_EQ(reg->status, 201) << reg->body;
        auto login = cb.Post("/api/auth/login", R"({"username":"chief","password":"secret-pass"})",
                             "application/json");
        ASSERT_TRUE(login);
        ASSERT_EQ(login->status, 200) << login->body;
        const std::string set = login->get_header_value("Set-Cookie");
        const httplib::Headers cookie{{"Cookie", set.substr(0, set.find(';'))}};
        for (auto* c : both) {
            auto me = c->Get("/api/auth/me", cookie);
            ASSERT_TRUE(me);
            EXPECT_EQ(me->status, 200);
        }

        auto ac = ca.Post("/api/aircraft", cookie, R"({"tail_number":"N1","total_time":100})",
                          "application/json");
        ASSERT_TRUE(ac);
        ASSERT_EQ(ac->status, 201) << ac->body;
        const auto aircraft_id = json::parse(ac->body)["id"].get<std::int64_t>();
        constexpr int TASKS = 8;
        std::vector<std::int64_t> tasks;
        {
            models::Database db(url, models::Access::Write);
            for (int i = 0; i < TASKS; ++i) {
                models::ImportedTask t;
                t.aircraft_id = aircraft_id;
                t.task_no = "05-" + std::to_string(10 + i);
                t.description = "Task " + std::to_string(i);
                t.interval_hrs = 100.0;
                db.insert(t);
                tasks.push_back(*t.id);
            }
            db.commit();
        }

        // Sign-offs from four clients at once, each alternating between the two servers.
        constexpr int CLIENTS = 4, ROUNDS = 6;
        std::atomic<int> ok{0}, other{0};
        std::vector<std::thread> clients;
        for (int k = 0; k < CLIENTS; ++k)
            clients.emplace_back([&, k] {
                httplib::Client mine_a{"127.0.0.1", a.port}, mine_b{"127.0.0.1", b.port};
                for (int r = 0; r < ROUNDS; ++r) {
                    auto& c = (r + k) % 2 ? mine_a : mine_b;
                    const auto task = tasks[static_cast<std::size_t>((k + r) % TASKS)];
                    const json body = {{"sign_off_date", "2024-01-15"},
                                       {"sign_off_hrs", 100 + k * 10 + r},
                                       {"signed_off_by", "T" + std::to_string(k)}};
                    auto s = c.Post("/api/tasks/" + std::to_string(task) + "/signoff", cookie,
                                    body.dump(), "application/json");
                    (s && s->status == 200 ? ok : other)++;
                }
            });
        for (auto& t : clients)
            t.join();
        EXPECT_EQ(ok.load(), CLIENTS * ROUNDS);
        EXPECT_EQ(other.load(), 0);
        {
            models::Database db(url, models::Access::Read);
            EXPECT_EQ(db.count("SELECT COUNT(*) FROM task_signoff"), CLIENTS * ROUNDS);
            EXPECT_EQ(db.count("SELECT COUNT(*) FROM maintenance_event"), CLIENTS * ROUNDS);
            // One linear chain: every sign-off has its entry, numbered without gaps.
            EXPECT_EQ(db.count("SELECT COUNT(*) FROM audit WHERE table_name = 'task_signoff' AND "
                               "action = 'create'"),
                      CLIENTS * ROUNDS);
            EXPECT_EQ(db.count("SELECT COUNT(DISTINCT prev_hash) FROM audit"),
                      db.count("SELECT MAX(seq) FROM audit"));
        }
        // ... which verifies, and both servers say so alike.
        auto va = ca.Get("/api/audit/verify", cookie), vb = cb.Get("/api/audit/verify", cookie);
        ASSERT_TRUE(va && vb);
        ASSERT_EQ(va->status, 200) << va->body;
        EXPECT_EQ(json::parse(va->body)["ok"], true) << va->body;
        EXPECT_EQ(va->body, vb->body);
        // Both servers tell the same.
        const std::string path = "/api/aircraft/" + std::to_string(aircraft_id) + "/imported-tasks";
        auto ta = ca.Get(path, cookie), tb = cb.Get(path, cookie);
        ASSERT_TRUE(ta && tb);
        EXPECT_EQ(ta->status, 200);
        EXPECT_EQ(ta->body, tb->body);

        // A document uploaded through one is served by the other from the shared folder.
        auto ev = ca.Post("/api/aircraft/" + std::to_string(aircraft_id) + "/events", cookie,
                          R"({"event_type":"Inspection","description":"x",)"
                          R"("date_performed":"2024-01-15"})",
                          "application/json");
        ASSERT_TRUE(ev);
        ASSERT_EQ(ev->status, 201) << ev->body;
        const auto event_id = json::parse(ev->body)["id"].get<std::int64_t>();
        httplib::MultipartFormDataItems items{
            {"file", "report bytes", "report.pdf", "application/pdf"}};
        auto up = ca.Post("/api/events/" + std::to_string(event_id) + "/documents", cookie, items);
        ASSERT_TRUE(up);
        ASSERT_EQ(up->status, 201) << up->body;
        std::vector<std::string> stored;
        for (const auto& e : std::filesystem::directory_iterator(uploads.path()))
            stored.push_back(e.path().filename().string());
        ASSERT_EQ(stored.size(), 1u);
        auto file = cb.Get("/uploads/" + stored[0], cookie);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->status, 200);
        EXPECT_EQ(file->body, "report bytes");
    }
    models::drop_database(*admin, name);
}

// The daily backup runs in one instance: the holder of the lock, until it goes.
TEST(Instances, OneInstanceHoldsTheDailyBackupLockAndAnotherTakesOver) {
    const auto admin = hangrix::testsupport::test_database_url();
    if (!admin)
        GTEST_SKIP() << "needs HANGRIX_TEST_DATABASE_URL";
    auto first = std::make_unique<models::InstanceLock>(*admin, 42);
    models::InstanceLock second(*admin, 42);
    EXPECT_TRUE(first->held());
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(first->held());  // still its own
    first.reset();               // the server frees the lock as the closed session's process ends
    bool taken = false;
    for (int i = 0; i < 100 && !(taken = second.held()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds{50});
    EXPECT_TRUE(taken);
    models::InstanceLock unreachable("postgresql:///none?host=/nonexistent", 42);
    EXPECT_FALSE(unreachable.held());
}

// Moving over: a SQLite database copied into an empty PostgreSQL one keeps its ids, hands out no
// id twice, compares equal table by table, and its change history goes on verifying there.
TEST(Instances, CopyFromSqliteKeepsIdsAndVerifies) {
    const auto admin = hangrix::testsupport::test_database_url();
    if (!admin)
        GTEST_SKIP() << "needs HANGRIX_TEST_DATABASE_URL";
    TempDir dir;
    const auto file = dir / "aircraft_maintenance.db";
    {
        models::Database db(file, std::nullopt);
        db.begin(models::Access::Write);
        models::create_all(db);
        db.commit();
        models::_migrate_sessions(db);
        models::history::prepare_history(db);
        db.begin(models::Access::Write);
        // Settings are keyed by text: their records are numbered by SQLite's rowid.
        models::set_app_setting(db, "unused", "x");
        models::set_app_setting(db, "registration", "closed");
        db.exec("DELETE FROM app_setting WHERE key = 'unused'");
        for (const char* tail : {"N1", "N2", "N3"}) {
            models::Aircraft a;
            a.tail_number = tail;
            a.total_time = 5.0;  // a whole number in a real column stays a real
            a.notes = "Überprüft";
            db.insert(a);
        }
        db.remove<models::Aircraft>(3);  // AUTOINCREMENT remembers id 3
        db.commit();
    }
    const std::string name = "hangrix_copy_" + std::to_string(::getpid());
    models::drop_database(*admin, name);
    models::create_database(*admin, name);
    const std::string url = models::with_database_name(*admin, name);

    const auto tables = models::copy_database(file, url);
    ASSERT_FALSE(tables.empty());
    for (const auto& t : tables)
        EXPECT_TRUE(t.same()) << t.table;
    {
        models::Database db(url, std::nullopt);
        models::history::prepare_history(db);  // as the first start on it does
        db.begin(models::Access::Write);
        models::set_app_setting(db, "registration", "open");
        db.commit();
        db.begin(models::Access::Read);
        const auto v = models::history::verify_history(db);
        EXPECT_TRUE(v.ok) << v.message;
        models::history::Filter settings;
        settings.table = "app_setting";
        const auto setting = models::history::list_history(db, settings);
        ASSERT_FALSE(setting.empty());
        EXPECT_EQ(setting[0].action, "update");
        EXPECT_EQ(setting[0].record_id, 2);
        db.commit();
    }
    {
        models::Database db(url, models::Access::Write);
        auto a = db.get<models::Aircraft>(2);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->tail_number, "N2");
        EXPECT_EQ(a->notes, "Überprüft");
        auto rows = db.query("SELECT total_time FROM aircraft WHERE id = 1");
        EXPECT_TRUE(std::holds_alternative<double>(rows.at(0).at(0)));
        models::Aircraft n;
        n.tail_number = "N4";
        db.insert(n);
        EXPECT_EQ(n.id, 4);
        db.commit();
    }

    // Only into an empty database.
    EXPECT_THROW(models::copy_database(file, url), models::DatabaseError);
    models::drop_database(*admin, name);
}

// The busy rule of either store: a writer that cannot get the writers' lock in time (SQLite: at
// once from the thread holding it; PostgreSQL: past lock_timeout) is answered 503.
TEST(Store, AWriterKeptWaitingIsAnsweredBusy) {
    hangrix::testsupport::TestService t;
    const auto admin = t.admin();
    auto holder = t.database();  // a write unit of work left open
    auto r = t.post("/api/aircraft", {{"tail_number", "N9"}}, admin);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(hangrix::testsupport::error_of(r), "Database is busy, try again");
    holder->rollback();
    EXPECT_EQ(t.post("/api/aircraft", {{"tail_number", "N9"}}, admin).status, 201);
}

// A restart or failover of the server drops the pooled connections: the next request gets a
// new one instead of an error.
TEST(Store, AConnectionTheServerDroppedIsReplaced) {
    if (!hangrix::testsupport::on_postgres())
        GTEST_SKIP() << "PostgreSQL's pooled connections";
    hangrix::testsupport::TestService t;
    const auto admin = t.admin();
    ASSERT_EQ(t.get("/api/aircraft", admin).status, 200);
    std::string name;
    {
        auto db = t.database();
        name = std::get<std::string>(db->query("SELECT current_database()").at(0).at(0));
        db->commit();
    }
    {
        models::Database server(*hangrix::testsupport::test_database_url(), std::nullopt);
        server.query(
            "SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE datname = ?",
            {models::Value{name}});
    }
    EXPECT_EQ(t.get("/api/aircraft", admin).status, 200);
}

// On PostgreSQL a read unit of work sends BEGIN with its first statement and does not wait for
// its COMMIT: a failed first statement, a unit that reads nothing, a read that writes and the
// units after them on the same pooled connection stay transactions of their own.
TEST(Store, ReadUnitsOfWorkKeepTheirTransactionsApart) {
    hangrix::testsupport::TestService t;
    const auto& file = t.config().database;
    auto aircraft = [&] {
        models::Database db(file, models::Access::Read);
        const auto n = db.count("SELECT COUNT(*) FROM aircraft");
        db.commit();
        return n;
    };
    auto add = [](models::Database& db, const std::string& tail) {
        models::Aircraft a;
        a.tail_number = tail;
        db.insert(a);
    };
    {
        models::Database db(file, models::Access::Read);
        EXPECT_THROW(db.query("SELECT no_such_column FROM aircraft"), models::DatabaseError);
        db.rollback();
    }
    {
        models::Database db(file, models::Access::Read);
        EXPECT_THROW(db.query("SELECT no_such_column FROM aircraft"), models::DatabaseError);
    }  // rolled back by the destructor
    {
        models::Database db(file, models::Access::Read);
        db.commit();
    }
    EXPECT_EQ(aircraft(), 0);
    {
        models::Database db(file, models::Access::Read);
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM aircraft"), 0);
        add(db, "N1");
        db.commit();
    }
    for (int i = 2; i <= 4; ++i) {
        EXPECT_EQ(aircraft(), i - 1);
        models::Database db(file, models::Access::Write);
        add(db, "N" + std::to_string(i));
        db.commit();
    }
    {
        models::Database db(file, models::Access::Read);
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM aircraft"), 4);
        add(db, "N5");
        db.rollback();
    }
    EXPECT_EQ(aircraft(), 4);
}
