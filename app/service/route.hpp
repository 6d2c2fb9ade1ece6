#pragma once
// The declarative route table: method, path pattern, guard, transaction kind, handler.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/models/database.hpp"
#include "app/service/config.hpp"
#include "app/service/http.hpp"
#include "app/service/login_throttle.hpp"

namespace hangrix::service {

// LoginRequiredForFile: LoginRequired for a route whose "{*}" tail names one stored file; a
// tail of more than one segment answers 404 "Not found" before any login check.
enum class Guard { None, LoginRequired, AdminRequired, LoginRequiredForFile };
// How the request's unit of work starts: none (no database), a deferred read transaction, or
// BEGIN IMMEDIATE for routes that write.
enum class Tx { None, Read, Write };

struct Context {
    const Config& config;
    models::Database* db = nullptr;  // null for Tx::None routes
    std::chrono::system_clock::time_point now;
    std::optional<models::User> user;   // the session's user, loaded by the guards
    LoginThrottle* throttle = nullptr;  // the service's, shared by all requests

    models::Database& database() const;
    // Today's date in UTC.
    std::chrono::year_month_day today() const;

    // The record or the plain not-found page.
    template <class R>
    R get_or_404(std::int64_t id) const {
        auto r = database().template get<R>(id);
        if (!r)
            throw NotFound{};
        return *r;
    }
};

using Handler = std::function<Reply(Context&, const Request&)>;

// Pattern segments: literal text, "{}" for a decimal whole number (no sign), and a last "{*}"
// for the rest of the path (one or more segments).
// Request bodies: most routes take small JSON objects; uploads and the import commit take more.
inline constexpr std::size_t SMALL_BODY_LIMIT = 1024 * 1024;
inline constexpr std::size_t LARGE_BODY_LIMIT = MAX_CONTENT_LENGTH;

// Versioned: a large read whose answer depends only on the stored data, the day and the query.
// Its answers carry an ETag of the data's version and the day, If-None-Match with that tag
// answers 304, and the last answers are kept in memory for the next reader of the same version.
enum class Cache { None, Versioned };

struct Route {
    std::string method;
    std::string pattern;
    Guard guard;
    Tx tx;
    Handler handler;
    std::size_t max_body = SMALL_BODY_LIMIT;
    Cache cache = Cache::None;
};

using RouteTable = std::vector<Route>;

// Tries to match `path` against `pattern`; fills params and rest on success.
bool match_route(const std::string& pattern, const std::string& path,
                 std::vector<std::int64_t>& params, std::string& rest);

}  // namespace hangrix::service
