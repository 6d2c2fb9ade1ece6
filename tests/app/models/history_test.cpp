/*
 * Checks that a store's change history matches its tables and that its entries form an unbroken
 * hash chain. Tests write through Database, whose commits add entries, or through a plain SQLite
 * connection that adds none, and then compare what verification reports. Preparing a new file
 * leaves one baseline entry, so expected totals are one above the number of committed changes.
 * Every scenario works on a temporary file of its own, and connections are closed between steps so
 * that the next one reads what was really stored.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/models/database.hpp"
#include "app/models/history.hpp"
#include "app/models/schema.hpp"
#include "tests/support/temp_dir.hpp"

using namespace hangrix::models;
using hangrix::testsupport::TempDir;

namespace {

// A store as the service prepares it: tables, upgrades, then the history.
void prepare(const std::filesystem::path& file) {
    Database db(file, std::nullopt);
    db.begin(Access::Write);
    create_all(db);
    db.commit();
    _migrate_sessions(db);
    // Has to come last: the baseline describes the tables as they stand at this moment, so a table
    // change made after it would make verification report an edit. Running the whole function
    // again on a prepared file is allowed and adds an entry only if something changed.
    history::prepare_history(db);
}

// One call is one transaction and so one history entry. The id is readable after the commit
// because insert fills it in on the record.
std::int64_t add_aircraft(const std::filesystem::path& file, const std::string& tail) {
    Database db(file, Access::Write);
    // Set before the insert so that the entry of this transaction carries the user and route.
    db.set_actor(7, std::string("tech"), "POST /api/aircraft");
    Aircraft a;
    a.tail_number = tail;
    a.make = "Cessna";
    db.insert(a);
    db.commit();
    return *a.id;
}

// Opens a new read-only connection for each call, so the verdict rests on the file alone and
// checking cannot alter it.
history::Verification verify(const std::filesystem::path& file) {
    Database db(file, Database::ReadOnly{});
    return history::verify_history(db);
}

// Behind the service's back: a plain connection, no history hook.
void raw(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // The message is copied before its buffer is freed, and the connection is closed before the
    // last assertion, because a failing ASSERT returns from the function at once.
    const std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
}

}  // namespace

TEST(History, EveryWriteOfTheStoreLeavesOneEntryWithItsContent) {
    TempDir dir;
    const auto file = dir / "a.db";
    prepare(file);
    const auto id = add_aircraft(file, "N1");
    {
        Database db(file, Access::Write);
        db.set_actor(7, std::string("tech"), "PUT /api/aircraft/1");
        auto a = *db.get<Aircraft>(id);
        db.update(a);  // unchanged: no entry
        // All changes up to the commit fold into one entry holding the state before the
        // transaction and the state at its end: total_time goes from 0.0 to 13.0, and the 12.5 in
        // between is not in the entry.
        a.total_time = 12.5;
        db.update(a);
        a.total_time = 13.0;
        db.update(a);  // one transaction, one entry
        // A query file's raw statement is seen as well.
        db.exec("UPDATE aircraft SET notes = 'x' WHERE id = ?", {Value{id}});
        db.commit();
    }
    {
        Database db(file, Access::Write);
        db.remove<Aircraft>(id);
        db.commit();
    }
    Database db(file, Access::Read);
    auto entries = history::record_history(db, "aircraft", id);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].action, "create");
    EXPECT_EQ(entries[0].user_id, 7);
    EXPECT_EQ(entries[0].user_name, "tech");
    EXPECT_EQ(entries[0].route, "POST /api/aircraft");
    EXPECT_FALSE(entries[0].before);
    auto after = nlohmann::json::parse(*entries[1].after);
    auto before = nlohmann::json::parse(*entries[1].before);
    EXPECT_EQ(entries[1].action, "update");
    EXPECT_EQ(before["total_time"], 0.0);
    EXPECT_EQ(after["total_time"], 13.0);
    EXPECT_EQ(after["notes"], "x");
    // The parsed comparison above would accept 13 as well as 13.0, so the text itself is searched
    // to pin down how a real is written.
    EXPECT_NE(entries[1].after->find("\"total_time\":13.0"), std::string::npos);
    EXPECT_EQ(entries[2].action, "delete");
    EXPECT_FALSE(entries[2].after);
    // The row is gone by now, yet its deletion entry still tells which aircraft it belonged to.
    EXPECT_EQ(entries[2].aircraft_id, id);
    // These two are neighbours in the chain only because no other record was written between them.
    EXPECT_EQ(entries[1].prev_hash, entries[0].hash);

    auto v = history::verify_history(db);
    EXPECT_TRUE(v.ok) << v.message;
    EXPECT_EQ(v.entries, 4);  // the baseline and three changes
    EXPECT_EQ(v.head, entries[2].hash);
    EXPECT_EQ(history::chain_head(db).hash, v.head);
}

TEST(History, RolledBackAndFailedWritesLeaveNoEntry) {
    TempDir dir;
    const auto file = dir / "a.db";
    prepare(file);
    add_aircraft(file, "N1");
    {
        Database db(file, Access::Write);
        Aircraft a;
        a.tail_number = "N2";
        db.insert(a);
        db.rollback();
    }
    {
        Database db(file, Access::Write);
        Aircraft a;
        a.tail_number = "N1";
        // The failed statement leaves the transaction usable: the update after it is committed and
        // gets its own entry.
        EXPECT_THROW(db.insert(a), DatabaseError);  // duplicate tail number
        db.exec("UPDATE aircraft SET make = 'Piper'");
        db.commit();
    }
    Database db(file, Access::Read);
    // Baseline, creation of N1 and the change of make; neither N2 nor the duplicate N1 counts.
    EXPECT_EQ(history::list_history(db, {}).size(), 3u);
    EXPECT_TRUE(history::verify_history(db).ok);
}

// Each tampering with the file behind the service's back is found, named and located.
TEST(History, TamperingIsDetectedAndLocated) {
    // A case expects either an entry number or a record id, depending on whether the history or
    // the data was changed; the other stays empty.
    struct Case {
        const char* name;
        const char* sql;
        const char* what;
        const char* kind;
        std::optional<std::int64_t> entry;
        std::optional<std::int64_t> record;
    };
    // The baseline has seq 1 and the four aircraft, ids 1 to 4, take seq 2 to 5, so seq 3 is the
    // creation of N2. Deleting seq 5 leaves no later entry whose prev_hash could show the gap, and
    // it must be noticed all the same. The reordering parks one entry at -1 to keep the numbers
    // distinct, and is reported at the first place that is out of order.
    const Case cases[] = {
        {"edit a field", "UPDATE aircraft SET make = 'Piper' WHERE id = 2", "record", "edited",
         std::nullopt, 2},
        {"delete a row", "DELETE FROM aircraft WHERE id = 3", "record", "deleted", std::nullopt, 3},
        {"insert a row", "INSERT INTO aircraft (id, tail_number) VALUES (9, 'N9')", "record",
         "inserted", std::nullopt, 9},
        {"delete an entry", "DELETE FROM audit WHERE seq = 3", "entry", "deleted", 3, {}},
        {"delete the last entry", "DELETE FROM audit WHERE seq = 5", "entry", "deleted", 5, {}},
        {"edit an entry",
         "UPDATE audit SET user_name = 'someone' WHERE seq = 2",
         "entry",
         "edited",
         2,
         {}},
        {"reorder two entries",
         "UPDATE audit SET seq = -1 WHERE seq = 3; UPDATE audit SET seq = 3 WHERE seq = 4; "
         "UPDATE audit SET seq = 4 WHERE seq = -1",
         "entry",
         "reordered",
         3,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir / "a.db";
        prepare(file);
        for (const char* tail : {"N1", "N2", "N3", "N4"})
            add_aircraft(file, tail);
        // Proves the chain intact first, so that a failure found afterwards can only come from the
        // statement of the case.
        ASSERT_TRUE(verify(file).ok);
        raw(file, c.sql);
        const auto v = verify(file);
        EXPECT_FALSE(v.ok);
        EXPECT_EQ(v.what, c.what);
        EXPECT_EQ(v.kind, c.kind) << v.message;
        EXPECT_EQ(v.entry, c.entry);
        EXPECT_EQ(v.record_id, c.record);
    }
}

TEST(History, ConcurrentWritersMakeOneLinearChainWithEveryCommit) {
    TempDir dir;
    const auto file = dir / "a.db";
    prepare(file);
    constexpr int THREADS = 6, EACH = 15;
    std::atomic<int> committed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) {
                // Tail numbers must be unique, so each combines thread and round, such as N2-14.
                add_aircraft(file, "N" + std::to_string(t) + "-" + std::to_string(i));
                ++committed;
            }
        });
    for (auto& th : threads)
        th.join();
    Database db(file, Access::Read);
    auto v = history::verify_history(db);
    EXPECT_TRUE(v.ok) << v.message;
    EXPECT_EQ(v.entries, 1 + committed.load());
    // The 6 * 15 = 90 creations must name 90 different records; with the baseline the chain has 91
    // entries.
    EXPECT_EQ(db.count("SELECT COUNT(DISTINCT record_id) FROM audit WHERE action = 'create'"),
              THREADS * EACH);
}

TEST(History, AnExistingDatabaseGetsABaselineAndNewColumnsANewOne) {
    TempDir dir;
    const auto file = dir / "a.db";
    {
        Database db(file, std::nullopt);
        db.begin(Access::Write);
        create_all(db);
        db.commit();
    }
    // This row is older than the history, so it has no creation entry and is known only through
    // the baseline, which lists rows by table and then by id as text.
    raw(file, "INSERT INTO aircraft (tail_number, make) VALUES ('N1', 'Cessna')");
    prepare(file);
    {
        Database db(file, Access::Read);
        auto entries = history::list_history(db, {});
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].action, "baseline");
        EXPECT_TRUE(nlohmann::json::parse(*entries[0].after)["aircraft"].contains("1"));
    }
    EXPECT_TRUE(verify(file).ok);
    // A later version adds a column: the next start records the new shape.
    raw(file, "ALTER TABLE aircraft ADD COLUMN colour TEXT DEFAULT 'white'");
    // Existing rows now read 'white' in the new column, so their content no longer matches what
    // was recorded.
    EXPECT_EQ(verify(file).kind, "edited");
    prepare(file);
    EXPECT_TRUE(verify(file).ok);
    prepare(file);  // nothing changed: no entry
    {
        Database db(file, Access::Read);
        // The first baseline and the one for the new column; the last start added nothing.
        EXPECT_EQ(history::list_history(db, {}).size(), 2u);
    }
    // Edits are still found after the second baseline, now measured against the new shape.
    raw(file, "UPDATE aircraft SET make = 'Piper'");
    EXPECT_EQ(verify(file).kind, "edited");
}
