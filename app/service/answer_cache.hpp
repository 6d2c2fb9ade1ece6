#pragma once
// The last rendered answers of the large read endpoints, by key (role, path and query), each
// with the tag of the data version and day it was rendered for. Bounded in bytes: the least
// recently used answers go first, and answers larger than a quarter of the bound are never
// kept. Thread-safe.
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace hangrix::service {

struct CachedAnswer {
    std::string content_type;
    std::shared_ptr<const std::string> body;
    // The body gzip-compressed, made by the first request that accepted gzip.
    std::shared_ptr<const std::string> gzipped;
};

class AnswerCache {
  public:
    explicit AnswerCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    // The answer kept for `key` when it was rendered for `tag`.
    std::optional<CachedAnswer> find(const std::string& key, const std::string& tag);
    // Keeps the answer for `key` and `tag`; answers for any other tag are dropped first (they
    // can no longer be served).
    void store(const std::string& key, const std::string& tag, CachedAnswer answer);
    // Adds the compressed body to a kept answer, when it is still the one for `tag`.
    void add_gzipped(const std::string& key, const std::string& tag,
                     std::shared_ptr<const std::string> gzipped);
    // Whether an answer of this many bytes may be kept at all.
    bool keeps(std::size_t bytes) const { return bytes <= max_bytes_ / 4; }
    void clear();
    std::size_t bytes() const;

  private:
    struct Entry {
        std::string key;
        CachedAnswer answer;
        std::size_t bytes = 0;
    };
    void drop_locked(std::list<Entry>::iterator it);

    const std::size_t max_bytes_;
    mutable std::mutex mutex_;
    std::string tag_;           // every entry is for this tag
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> by_key_;
    std::size_t bytes_ = 0;
};

}  // namespace hangrix::service
