#pragma once
// A service on a temporary data directory, called directly (no sockets), and a live server on a
// loopback port for the tests that need the socket side.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/models/database.hpp"
#include "app/service/http.hpp"
#include "app/service/http_server.hpp"
#include "app/service/service.hpp"
#include "tests/support/temp_dir.hpp"

namespace hangrix::testsupport {

// The PostgreSQL server the endpoint tests run against (HANGRIX_TEST_DATABASE_URL, a
// postgresql:// URL with the right to create databases), or none: SQLite in the data directory.
std::optional<std::string> test_database_url();
inline bool on_postgres() {
    return test_database_url().has_value();
}

class TestService {
  public:
    TestService();
    ~TestService();

    // `path` may carry a query string. A JSON body is sent as application/json.
    service::Reply call(const std::string& method, const std::string& path,
                        const service::json& body = nullptr,
                        const service::Session* session = nullptr);
    service::Reply get(const std::string& path, const service::Session& s) {
        return call("GET", path, nullptr, &s);
    }
    service::Reply post(const std::string& path, const service::json& body,
                        const service::Session& s) {
        return call("POST", path, body, &s);
    }
    service::Reply put(const std::string& path, const service::json& body,
                       const service::Session& s) {
        return call("PUT", path, body, &s);
    }
    service::Reply patch(const std::string& path, const service::json& body,
                         const service::Session& s) {
        return call("PATCH", path, body, &s);
    }
    service::Reply del(const std::string& path, const service::Session& s) {
        return call("DELETE", path, nullptr, &s);
    }
    // A request built by the test (multipart files, raw bodies, headers).
    service::Reply send(service::Request& request) { return service_->handle(request); }

    // A user stored directly, and the session a login would give it.
    service::Session make_user(const std::string& username, const std::string& role);
    service::Session admin();       // "admin", made on first use
    service::Session technician();  // "tech", made on first use

    // A write unit of work on the service's database, for setting up records; commit it.
    std::unique_ptr<models::Database> database();
    // Runs one statement on the store behind the service's back, on a connection whose writes
    // the change history does not see (tampering with the records); the first column of the
    // first row as text, "" when there is none.
    std::string raw_sql(const std::string& sql);

    const service::Config& config() const { return service_->config(); }
    service::Service& service() { return *service_; }
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
    std::string database_name_;  // on PostgreSQL
    std::unique_ptr<service::Service> service_;
};

// The body of a JSON reply (fails the test when it does not parse).
service::json body_of(const service::Reply& reply);
// The `error` text of a JSON refusal, or the raw body in <> when there is none.
std::string error_of(const service::Reply& reply);

// The service's clock stopped at `now`.
inline void fix_clock(TestService& t, std::chrono::system_clock::time_point now) {
    t.service().clock = [now] { return now; };
}

// Records put in place and read back directly, each in its own committed unit of work.
template <class R>
std::int64_t add_record(TestService& t, R record) {
    auto db = t.database();
    db->insert(record);
    db->commit();
    return *record.id;
}

template <class R>
R load_record(TestService& t, std::int64_t id) {
    auto db = t.database();
    auto r = db->get<R>(id);
    db->commit();
    if (!r)
        throw std::runtime_error("no record " + std::to_string(id));
    return *r;
}

template <class R>
std::vector<R> all_records(TestService& t, const std::string& tail = "ORDER BY id") {
    auto db = t.database();
    auto rows = db->select<R>(tail);
    db->commit();
    return rows;
}

template <class R>
void remove_record(TestService& t, std::int64_t id) {
    auto db = t.database();
    db->remove<R>(id);
    db->commit();
}

// The same service behind the real HTTP adapter on 127.0.0.1 at a port the system chooses.
class LiveServer {
  public:
    explicit LiveServer(service::Service& service, service::ServerLimits limits = {});
    ~LiveServer();
    int port() const { return port_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = -1;
};

}  // namespace hangrix::testsupport
