/*
 * Counts failed sign-ins in one map that holds accounts and addresses side by side, kept apart by
 * a key prefix. A caller asks for the wait before a try and reports the outcome afterwards, which
 * either raises both counts or erases both. The public methods lock the mutex once; the private
 * helpers rely on it being held.
 */
#include "app/service/login_throttle.hpp"

#include <algorithm>

namespace hangrix::service {

namespace {
std::string account_key(const std::string& account) {
    return "u:" + account;
}
std::string address_key(const std::string& address) {
    return "a:" + address;
}
// Below this size expired entries stay in the map. They impose no wait, since MAX_WAIT is shorter
// than FORGET_AFTER.
constexpr std::size_t PRUNE_AT = 10'000;
}  // namespace

std::optional<std::chrono::seconds> LoginThrottle::wait_of(const std::string& key, int free,
                                                           TimePoint now) const {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.failures < free)
        return std::nullopt;
    // With free = 5, the fifth failure gives 1 << 0 = 1 s, the sixth 2 s, and the fifteenth 1024
    // s, cut to 900 s. The limit of 20 keeps the shift in range however many failures pile up.
    const int over = std::min(it->second.failures - free, 20);
    const auto delay = std::min<std::chrono::seconds>(std::chrono::seconds{1LL << over}, MAX_WAIT);
    const auto until = it->second.last + delay;
    if (now >= until)
        return std::nullopt;
    // Rounds up, so 300 ms left is reported as 1 s, not as zero.
    return std::chrono::ceil<std::chrono::seconds>(until - now);
}

std::optional<std::chrono::seconds> LoginThrottle::wait_before_try(const std::string& account,
                                                                   const std::string& address,
                                                                   TimePoint now) {
    std::lock_guard lock(mutex_);
    auto a = wait_of(account_key(account), FREE_PER_ACCOUNT, now);
    auto b = wait_of(address_key(address), FREE_PER_ADDRESS, now);
    if (a && b)
        return std::max(*a, *b);
    return a ? a : b;
}

void LoginThrottle::fail(const std::string& key, TimePoint now) {
    auto& e = entries_[key];
    // A count whose last failure is more than an hour old starts again at 1.
    if (e.failures > 0 && now - e.last > FORGET_AFTER)
        e.failures = 0;
    ++e.failures;
    e.last = now;
}

void LoginThrottle::forget_old(TimePoint now) {
    if (entries_.size() < PRUNE_AT)
        return;
    for (auto it = entries_.begin(); it != entries_.end();)
        it = now - it->second.last > FORGET_AFTER ? entries_.erase(it) : std::next(it);
}

void LoginThrottle::record_failure(const std::string& account, const std::string& address,
                                   TimePoint now) {
    std::lock_guard lock(mutex_);
    forget_old(now);
    fail(account_key(account), now);
    fail(address_key(address), now);
}

void LoginThrottle::record_success(const std::string& account, const std::string& address) {
    std::lock_guard lock(mutex_);
    entries_.erase(account_key(account));
    entries_.erase(address_key(address));
}

}  // namespace hangrix::service
