/*
 * Keeps rendered answers in a list ordered by use, with a map from key to list position for
 * lookup. All entries share one tag, so storing under a new tag empties the cache first, and a
 * lookup under another tag misses. Methods that touch this state hold the mutex, while drop_locked
 * relies on its caller holding it.
 */
#include "app/service/answer_cache.hpp"

namespace hangrix::service {

namespace {

std::size_t size_of(const CachedAnswer& a) {
    return (a.body ? a.body->size() : 0) + (a.gzipped ? a.gzipped->size() : 0);
}

}  // namespace

std::optional<CachedAnswer> AnswerCache::find(const std::string& key, const std::string& tag) {
    std::lock_guard lock(mutex_);
    if (tag != tag_)
        return std::nullopt;
    auto it = by_key_.find(key);
    if (it == by_key_.end())
        return std::nullopt;
    // Moves the entry to the front without copying; splice keeps list iterators valid, so the map
    // needs no update.
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->answer;
}

void AnswerCache::store(const std::string& key, const std::string& tag, CachedAnswer answer) {
    const std::size_t bytes = size_of(answer) + key.size();
    // With a bound of 1000, at most 250 bytes pass, so the eviction loop below never reaches the
    // new entry.
    if (!keeps(bytes))
        return;
    std::lock_guard lock(mutex_);
    if (tag != tag_) {
        entries_.clear();
        by_key_.clear();
        bytes_ = 0;
        tag_ = tag;
    }
    if (auto it = by_key_.find(key); it != by_key_.end())
        drop_locked(it->second);
    entries_.push_front(Entry{key, std::move(answer), bytes});
    by_key_[key] = entries_.begin();
    bytes_ += bytes;
    while (bytes_ > max_bytes_ && !entries_.empty())
        drop_locked(std::prev(entries_.end()));
}

void AnswerCache::add_gzipped(const std::string& key, const std::string& tag,
                              std::shared_ptr<const std::string> gzipped) {
    std::lock_guard lock(mutex_);
    if (tag != tag_)
        return;
    auto it = by_key_.find(key);
    if (it == by_key_.end() || it->second->answer.gzipped)
        return;
    Entry& e = *it->second;
    const std::size_t added = gzipped ? gzipped->size() : 0;
    e.answer.gzipped = std::move(gzipped);
    e.bytes += added;
    // The entry keeps its place in the order of use, so the loop may drop it too; `e` must not be
    // used after that.
    bytes_ += added;
    while (bytes_ > max_bytes_ && !entries_.empty())
        drop_locked(std::prev(entries_.end()));
}

void AnswerCache::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    by_key_.clear();
    bytes_ = 0;
    tag_.clear();
}

std::size_t AnswerCache::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

void AnswerCache::drop_locked(std::list<Entry>::iterator it) {
    bytes_ -= it->bytes;
    // The key is read from the entry, so the list node must go last.
    by_key_.erase(it->key);
    entries_.erase(it);
}

}  // namespace hangrix::service
