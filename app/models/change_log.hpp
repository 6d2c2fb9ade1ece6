#pragma once
// Collects every row change a connection makes (SQLite's pre-update hook, PostgreSQL's capture
// triggers) and writes them as history entries in the same transaction, just before it commits.
// Being on the connection, it sees the record-level operations and the query files' raw
// statements alike: no caller can forget it. Internal to the store; one per connection, not
// thread-safe.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models/records.hpp"

struct sqlite3;

namespace hangrix::models {

class Database;

namespace history {

class ChangeLog {
  public:
    // Hooks into `db` when there is one (SQLite); on PostgreSQL the changes come from its
    // capture triggers through collect_pending.
    explicit ChangeLog(sqlite3* db);
    ~ChangeLog();
    ChangeLog(const ChangeLog&) = delete;
    ChangeLog& operator=(const ChangeLog&) = delete;

    void set_actor(std::optional<std::int64_t> user_id, std::optional<std::string> user_name,
                   std::string route);
    // Appends the pending changes to the chain (inside the open transaction).
    void flush(Database& db);
    // PostgreSQL: takes this transaction's captured row changes out of audit_pending.
    void collect_pending(Database& db);
    void discard() { pending_.clear(); }
    // A failed statement's own changes were undone by SQLite: forget them too.
    std::size_t mark() const { return pending_.size(); }
    void truncate(std::size_t mark) {
        if (mark < pending_.size())
            pending_.resize(mark);
    }

    struct Change {
        std::string table;
        int op;  // 18 insert, 23 update, 9 delete (SQLite's codes)
        std::int64_t key;
        std::vector<Value> before, after;
    };
    void record(Change change) { pending_.push_back(std::move(change)); }

  private:
    std::vector<Change> pending_;
    std::optional<std::int64_t> user_id_;
    std::optional<std::string> user_name_;
    std::string route_;
};

}  // namespace history
}  // namespace hangrix::models
