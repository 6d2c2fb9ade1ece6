/*
 * Builds a service over a private temporary directory and, when a PostgreSQL server is named, a
 * private database, then turns plain arguments into requests handed straight to its handler.
 * Record setup and raw SQL bypass the handler and open the store named in the service's config, so
 * both sides work on the same data once it is committed. The service is constructed last and
 * destroyed first, because the database and directory under it have to exist for its whole life.
 * The live server puts an HTTP server in front of a given service, on a thread of its own.
 */
#include "tests/support/service_fixture.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "app/routes/backup.hpp"
#include "app/routes/routes.hpp"
#include "app/service/http_server.hpp"
#include "app/service/passwords.hpp"

namespace hangrix::testsupport {

namespace {
// A '%' counts as an escape only with two more characters after it: "a%41+b" becomes "aA b", while
// "a%4" stays as it is. Those two must be hex digits, since std::stoi throws on "%zz".
std::string url_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}
}  // namespace

std::optional<std::string> test_database_url() {
    const char* url = std::getenv("HANGRIX_TEST_DATABASE_URL");
    if (!url || !*url)
        return std::nullopt;
    return std::string(url);
}

TestService::TestService() {
    service::Config c;
    c.program_dir = bin_dir();  // where the build puts the helper programs (hangrix-pdftext)
    c.data_dir = dir_.path();
    c.database = dir_ / "aircraft_maintenance.db";
    if (const auto admin = test_database_url()) {
        // A database of its own on the test server, dropped with the service.
        static std::atomic<int> made{0};
        // Process id plus a counter keeps parallel test processes and several services in one
        // process apart: process 4242 gets hangrix_t4242_0, then hangrix_t4242_1. Process ids get
        // reused, so a database left under the same name is dropped before the new one is created.
        database_name_ = "hangrix_t" + std::to_string(::getpid()) + "_" + std::to_string(made++);
        models::drop_database(*admin, database_name_);
        models::create_database(*admin, database_name_);
        c.database = models::with_database_name(*admin, database_name_);
    }
    c.upload_folder = dir_ / "uploads";
    c.templates_dir = source_dir() / "templates";
    c.static_dir = source_dir() / "static";
    c.secret_key = "test-secret-key";
    // The config has to be complete by this point, as both calls below take it.
    routes::register_store(c);
    service_ = std::make_unique<service::Service>(c, routes::all_routes());
}

TestService::~TestService() {
    // Ends the service's use of the database before the drop; PostgreSQL refuses to drop one that
    // still has connections.
    service_.reset();
    if (!database_name_.empty()) {
        // An exception leaving a destructor would end the whole test program, so a failed drop is
        // ignored.
        try {
            models::drop_database(*test_database_url(), database_name_);
        } catch (const std::exception&) {
        }
    }
}

service::Reply TestService::call(const std::string& method, const std::string& path,
                                 const service::json& body, const service::Session* session) {
    service::Request r;
    r.method = method;
    auto q = path.find('?');
    r.path = path.substr(0, q);
    if (q != std::string::npos) {
        std::string qs = path.substr(q + 1);
        // Splits on the raw '&' and '=' before decoding, so an escaped %26 stays inside its value.
        // "/a?x=1&y" gives path "/a", x as "1" and y as ""; empty parts, as after a trailing '&',
        // are skipped.
        std::size_t pos = 0;
        while (pos <= qs.size()) {
            auto amp = qs.find('&', pos);
            std::string part =
                qs.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
            auto eq = part.find('=');
            if (!part.empty())
                r.query.emplace(url_decode(part.substr(0, eq)),
                                eq == std::string::npos ? "" : url_decode(part.substr(eq + 1)));
            if (amp == std::string::npos)
                break;
            pos = amp + 1;
        }
    }
    // A null body means none at all: neither content type nor text is set.
    if (!body.is_null()) {
        r.headers["content-type"] = "application/json";
        r.body = body.dump();
    }
    if (session)
        r.session = *session;
    return service_->handle(r);
}

service::Session TestService::make_user(const std::string& username, const std::string& role) {
    auto db = database();
    models::User u;
    u.username = username;
    u.email = username + "@example.com";
    u.role = role;
    // Tests that log in for real can derive the password from the name: user "tech" has "pw-tech".
    u.password_hash = service::hash_password("pw-" + username);
    db->insert(u);
    db->commit();
    return service::Session{u.id, username, role};
}

service::Session TestService::admin() {
    auto db = database();
    auto rows = db->select<models::User>("WHERE username = 'admin'");
    // Finishes this unit of work before make_user opens another one.
    db->commit();
    if (!rows.empty())
        return service::Session{rows[0].id, "admin", "admin"};
    return make_user("admin", "admin");
}

service::Session TestService::technician() {
    auto db = database();
    auto rows = db->select<models::User>("WHERE username = 'tech'");
    db->commit();
    if (!rows.empty())
        return service::Session{rows[0].id, "tech", "technician"};
    return make_user("tech", "technician");
}

std::unique_ptr<models::Database> TestService::database() {
    return std::make_unique<models::Database>(config().database, models::Access::Write);
}

std::string TestService::raw_sql(const std::string& sql) {
    std::string out;
    if (models::store_of(config().database) == models::Store::Postgres) {
        models::Database db(config().database, models::Access::Write);
        // SET LOCAL lasts only until the transaction ends, so the statement has to run before the
        // commit below.
        db.exec_native("SET LOCAL hangrix.history = 'off'");  // as any other client would
        auto rows = db.query(sql);
        if (!rows.empty() && !rows[0].empty()) {
            const auto& v = rows[0][0];
            // Integers and text are converted; a null or a value of another type leaves the result
            // empty.
            if (const auto* n = std::get_if<std::int64_t>(&v))
                out = std::to_string(*n);
            else if (const auto* t = std::get_if<std::string>(&v))
                out = *t;
        }
        db.commit();
        return out;
    }
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(config().database.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(
                  db, sql.c_str(),
                  [](void* o, int, char** v, char**) {
                      // SQLite hands a null column over as a null pointer, hence the check on
                      // v[0]. Returning 0 lets the statement run on through its remaining rows,
                      // where another value would abort it.
                      auto& text = *static_cast<std::string*>(o);
                      if (text.empty() && v[0])
                          text = v[0];
                      return 0;
                  },
                  &out, &err),
              SQLITE_OK)
        << (err ? err : "") << " (" << sql << ")";
    // The error text is allocated by SQLite and must go back through its own free, which accepts
    // null when there was no error.
    sqlite3_free(err);
    sqlite3_close(db);
    return out;
}

service::json body_of(const service::Reply& reply) {
    try {
        return service::json::parse(reply.body);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "reply is not JSON: " << reply.body;
        // The failure is recorded without stopping the test, and the caller gets a JSON null.
        return nullptr;
    }
}

std::string error_of(const service::Reply& reply) {
    auto b = body_of(reply);
    return b.is_object() && b.contains("error") && b["error"].is_string()
               ? b["error"].get<std::string>()
               : "<" + reply.body + ">";
}

struct LiveServer::Impl {
    Impl(service::Service& s, service::ServerLimits limits) : server(s, limits) {}
    service::HttpServer server;
    std::thread thread;
};

LiveServer::LiveServer(service::Service& service, service::ServerLimits limits)
    : impl_(new Impl(service, limits)) {
    // Binding happens before the thread starts, so the port is already known when the constructor
    // returns.
    port_ = impl_->server.bind("127.0.0.1", 0);
    impl_->thread = std::thread([this] { impl_->server.listen(); });
    // Waits up to about one second (500 times 2 ms) for the listener, so that a test's first
    // connection does not come too early.
    for (int i = 0; i < 500 && !impl_->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

LiveServer::~LiveServer() {
    // Stopping makes listen() return, which lets the join finish; destroying a thread that is
    // still joinable would terminate the program.
    impl_->server.stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

}  // namespace hangrix::testsupport
