#pragma once
// Slows password guessing: failed sign-ins per account and per client address earn growing
// delays; a success clears them. Thread-safe; kept in memory, so a restart forgets it.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace hangrix::service {

class LoginThrottle {
  public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Failures that cost nothing, then each further one doubles the wait (1 s, 2 s, 4 s ...),
    // up to MAX_WAIT. Entries without a failure for FORGET_AFTER are dropped.
    static constexpr int FREE_PER_ACCOUNT = 5;
    static constexpr int FREE_PER_ADDRESS = 20;
    static constexpr std::chrono::seconds MAX_WAIT{15 * 60};
    static constexpr std::chrono::seconds FORGET_AFTER{60 * 60};

    // How long this account or address must still wait before its next try; nullopt: go ahead.
    std::optional<std::chrono::seconds> wait_before_try(const std::string& account,
                                                        const std::string& address, TimePoint now);
    void record_failure(const std::string& account, const std::string& address, TimePoint now);
    void record_success(const std::string& account, const std::string& address);

  private:
    struct Entry {
        int failures = 0;
        TimePoint last;
    };
    std::optional<std::chrono::seconds> wait_of(const std::string& key, int free,
                                                TimePoint now) const;
    void fail(const std::string& key, TimePoint now);
    void forget_old(TimePoint now);

    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace hangrix::service
