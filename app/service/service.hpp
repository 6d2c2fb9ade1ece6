#pragma once
// The service: configuration, route table and the dispatch of one request. Thread-safe: each
// request gets its own connection and unit of work.
#include <functional>
#include <memory>

#include "app/service/answer_cache.hpp"
#include "app/service/config.hpp"
#include "app/service/http.hpp"
#include "app/service/route.hpp"

namespace hangrix::service {

// The bound of the cache of rendered answers: a few of the largest answers that stay cheap to
// keep (the whole fleet's task list is not among them).
inline constexpr std::size_t ANSWER_CACHE_BYTES = 32 * 1024 * 1024;

class Service {
  public:
    // Called with the data directory before an existing database of an earlier layout is
    // upgraded (the servers take a backup there); an exception stops the start.
    using BeforeUpgrade = std::function<void(const std::filesystem::path& data_dir)>;

    // Prepares the data and upload folders, creates missing tables and runs the start-up
    // upgrades, before any request is served.
    Service(Config config, RouteTable routes, BeforeUpgrade before_upgrade = {});
    // Empties the database's WAL into its file (see models::checkpoint_at_stop).
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const Config& config() const { return config_; }

    // Routing, guards, unit of work, refusals: everything but the sockets.
    Reply handle(Request& request) const;

    // The largest body the route of this method and path takes (the small limit when no route
    // takes it). Read before the body arrives.
    std::size_t body_limit(const std::string& method, const std::string& path) const;

    // Empties the cache of rendered answers (benchmarks of the rendering itself).
    void forget_answers() const { answers_.clear(); }
    // Bytes the cache of rendered answers holds now.
    std::size_t cached_answer_bytes() const { return answers_.bytes(); }

    // Replaceable clock for tests.
    std::function<std::chrono::system_clock::time_point()> clock = [] {
        return std::chrono::system_clock::now();
    };

  private:
    Reply dispatch(Request& request) const;
    Reply run(const Route& route, Request& request) const;
    Reply serve_spa(const Request& request) const;
    Reply serve_static(const Request& request) const;
    Reply versioned(const Route& route, Context& ctx, const Request& request) const;
    BodyStream keeping_streamed(BodyStream stream, std::size_t expected, std::string key,
                                std::string tag, std::string content_type) const;

    Config config_;
    RouteTable routes_;
    mutable LoginThrottle throttle_;
    mutable AnswerCache answers_{ANSWER_CACHE_BYTES};
    // One connection open for the service's life keeps the WAL index in shared memory: without
    // it each request that found no other connection open would rebuild it from the whole WAL.
    std::unique_ptr<models::Database> kept_open_;
};

// Whether a signed session still opens anything at `now` (Unix seconds): not expired, of the
// user's current generation, and not signed out.
bool session_is_current(models::Database& db, const Session& session, std::int64_t now);

// Makes the data directory private to the service's user (0700, its files 0600) and has
// everything the process creates from now on made the same way.
void make_data_private(const std::filesystem::path& data_dir);

// Content type for a file name's extension.
std::string content_type_for(const std::filesystem::path& file);

// A regular file strictly inside `root` named by a relative request path; nullopt for
// traversal, absolute paths, symlinks leading outside, or anything but a regular file.
std::optional<std::filesystem::path> safe_file_in(const std::filesystem::path& root,
                                                  const std::string& relative);

}  // namespace hangrix::service
