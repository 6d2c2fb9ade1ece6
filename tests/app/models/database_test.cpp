#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <thread>

#include "app/models/database.hpp"
#include "app/models/record_json.hpp"
#include "app/models/schema.hpp"
#include "app/models/task_queries.hpp"
#include "tests/support/temp_dir.hpp"

using namespace hangrix::models;
using hangrix::testsupport::TempDir;

TEST(Database, UncommittedWorkIsDiscarded) {
    TempDir dir;
    {
        Database db(dir / "a.db", std::nullopt);
        create_all(db);
    }
    {
        Database db(dir / "a.db", Access::Write);
        Aircraft a;
        a.tail_number = "N1";
        db.insert(a);
    }  // no commit
    Database db(dir / "a.db", Access::Read);
    EXPECT_TRUE(db.select<Aircraft>("").empty());
}

TEST(Database, SecondWriterIsBusyAfterTheTimeout) {
    TempDir dir;
    {
        Database db(dir / "a.db", std::nullopt);
        create_all(db);
    }
    Database first(dir / "a.db", Access::Write);
    EXPECT_THROW(Database(dir / "a.db", Access::Write), DatabaseBusy);
}

// A writer killed at any moment loses nothing it committed, across the WAL's checkpoints: every
// id it reported after its commit is there afterwards, in a file that passes its check.
TEST(Database, WriterKilledMidWorkLosesNoCommittedRow) {
    TempDir dir;
    const auto file = dir / "a.db";
    {
        Database db(file, std::nullopt);
        create_all(db);
    }
    std::vector<std::int64_t> reported;
    for (int round = 0; round < 12; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            try {
                for (;;) {
                    Database db(file, Access::Write);
                    ImportedTask t;
                    t.aircraft_id = 1;
                    t.task_no = "K" + std::to_string(round);
                    t.description = std::string(20000, static_cast<char>('a' + round));  // pages
                    db.insert(t);
                    db.commit();
                    const std::int64_t id = *t.id;
                    if (::write(fds[1], &id, sizeof id) != sizeof id)
                        ::_exit(1);
                }
            } catch (...) {
                ::_exit(2);  // never back into the test runner
            }
        }
        ::close(fds[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + 17 * round));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        std::int64_t id = 0;
        while (::read(fds[0], &id, sizeof id) == sizeof id)
            reported.push_back(id);
        ::close(fds[0]);
    }
    ASSERT_FALSE(reported.empty());
    Database db(file, Access::Read);
    EXPECT_EQ(db.query("PRAGMA integrity_check").at(0).at(0), Value{std::string("ok")});
    std::int64_t missing = 0;
    for (const auto id : reported)
        missing += db.get<ImportedTask>(id) ? 0 : 1;
    EXPECT_EQ(missing, 0) << "of " << reported.size() << " committed rows";
}

// Readers never hold a writer back, and a writer's lock goes back when its work is undone.
TEST(Database, WritersWaitOnlyForWriters) {
    TempDir dir;
    {
        Database db(dir / "a.db", std::nullopt);
        create_all(db);
    }
    Database reader(dir / "a.db", Access::Read);
    EXPECT_TRUE(reader.select<Aircraft>("").empty());  // holds its snapshot
    {
        Database writer(dir / "a.db", Access::Write);
        Aircraft a;
        a.tail_number = "N1";
        writer.insert(a);
        writer.commit();
    }
    EXPECT_TRUE(reader.select<Aircraft>("").empty());
    reader.commit();

    Database first(dir / "a.db", Access::Write);
    first.rollback();
    EXPECT_NO_THROW(Database(dir / "a.db", Access::Write).commit());
}

// Writers on several threads, readers beside them and the checkpoints the commits run: every
// commit lands, no writer is refused, and readers only ever see the count grow.
TEST(Database, WritersAndReadersOnManyThreads) {
    TempDir dir;
    const auto file = dir / "a.db";
    {
        Database db(file, std::nullopt);
        create_all(db);
    }
    constexpr int WRITERS = 4, COMMITS = 60;
    std::atomic<int> refused{0}, writers_left{WRITERS}, went_back{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < COMMITS; ++i) {
                try {
                    Database db(file, Access::Write);
                    ImportedTask t;
                    t.aircraft_id = 1;
                    t.task_no = std::to_string(w);
                    t.description = std::string(20000, 'w');  // past the checkpoint threshold
                    db.insert(t);
                    db.commit();
                } catch (const DatabaseError&) {
                    ++refused;
                }
            }
            --writers_left;
        });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            std::int64_t seen = 0;
            while (writers_left > 0) {
                Database db(file, Access::Read);
                const auto n = db.count("SELECT COUNT(*) FROM imported_task");
                went_back += n < seen;
                seen = n;
                db.commit();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(went_back, 0);
    Database db(file, Access::Read);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM imported_task"), WRITERS * COMMITS);
    EXPECT_EQ(db.query("PRAGMA integrity_check").at(0).at(0), Value{std::string("ok")});
}

// Readers that always overlap, each on its own snapshot, never let a commit start the WAL over
// by itself: the checkpointer waits for them now and then, so the WAL stays at half of what was
// written through it at most, and nothing committed is lost on the way.
TEST(Database, ReadersThatAlwaysOverlapDoNotKeepTheWalGrowing) {
    TempDir dir;
    const auto file = dir / "a.db";
    {
        Database db(file, std::nullopt);
        create_all(db);
    }
    constexpr int COMMITS = 800;  // of ~50 pages each: some 160 MB through the WAL
    std::atomic<bool> writing{true};
    std::atomic<int> went_back{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&, r] {
            std::this_thread::sleep_for(std::chrono::milliseconds(r));
            std::int64_t seen = 0;
            while (writing) {
                Database db(file, Access::Read);
                const auto n = db.count("SELECT COUNT(*) FROM imported_task");
                went_back += n < seen;
                seen = n;
                std::this_thread::sleep_for(std::chrono::milliseconds(3));  // holds the snapshot
                db.commit();
            }
        });
    std::uintmax_t largest_wal = 0;
    for (int i = 0; i < COMMITS; ++i) {
        Database db(file, Access::Write);
        ImportedTask t;
        t.aircraft_id = 1;
        t.task_no = std::to_string(i);
        t.description = std::string(200'000, static_cast<char>('a' + i % 26));
        db.insert(t);
        db.commit();
        std::error_code ec;
        largest_wal = std::max(largest_wal, std::filesystem::file_size(dir / "a.db-wal", ec));
    }
    writing = false;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(went_back, 0);
    EXPECT_LT(largest_wal, 80u * 1024 * 1024);
    Database db(file, Access::Read);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM imported_task"), COMMITS);
    EXPECT_EQ(db.query("PRAGMA integrity_check").at(0).at(0), Value{std::string("ok")});
}

TEST(RecordJson, AssignChecksTypesAndNamesTheKey) {
    Aircraft a;
    EXPECT_EQ(assign_column(a, "total_time", nlohmann::json(12.5)), std::nullopt);
    EXPECT_EQ(a.total_time, 12.5);
    EXPECT_EQ(assign_column(a, "total_time", nlohmann::json(nullptr)), std::nullopt);
    EXPECT_FALSE(a.total_time);
    EXPECT_EQ(assign_column(a, "year", nlohmann::json("1999")), "year must be a whole number");
    EXPECT_EQ(assign_column(a, "tail_number", nlohmann::json(5)), "tail_number must be text");
    EXPECT_EQ(assign_column(a, "tail_number", nlohmann::json(nullptr)), "tail_number is required");
    EXPECT_EQ(assign_column(a, "has_apu", nlohmann::json(true)), std::nullopt);
    EXPECT_EQ(a.has_apu, true);
    Inspection i;
    EXPECT_EQ(assign_column(i, "due_date", nlohmann::json("2026-1-5")), std::nullopt);
    EXPECT_EQ(i.due_date, "2026-01-05");
    EXPECT_TRUE(assign_column(i, "due_date", nlohmann::json("2026-02-30")));
    EXPECT_TRUE(assign_column(i, "due_date", nlohmann::json(" 2026-01-05")));
    EXPECT_TRUE(assign_column(i, "due_date", nlohmann::json("2026-01-05T00:00")));
}

TEST(RecordJson, WholeNumbersBeyond64BitsAndTextsOverTheLimitAreRefused) {
    Aircraft a;
    EXPECT_EQ(assign_column(a, "total_landings", nlohmann::json(std::uint64_t{1} << 63)),
              "total_landings is out of range");
    EXPECT_FALSE(a.total_landings);
    EXPECT_EQ(assign_column(a, "total_landings", nlohmann::json(INT64_MAX)), std::nullopt);
    EXPECT_EQ(a.total_landings, INT64_MAX);
    EXPECT_EQ(assign_column(a, "total_landings", nlohmann::json(INT64_MIN)), std::nullopt);
    EXPECT_EQ(a.total_landings, INT64_MIN);

    // Characters, not bytes: "É" is two bytes.
    std::string two_hundred;
    for (int i = 0; i < 200; ++i)
        two_hundred += "\xC3\x89";
    EXPECT_EQ(assign_column(a, "make", nlohmann::json(two_hundred)), std::nullopt);
    EXPECT_EQ(assign_column(a, "make", nlohmann::json(two_hundred + "x")),
              "make must be at most 200 characters");
    EXPECT_EQ(a.make, two_hundred);
    EXPECT_EQ(assign_column(a, "notes", nlohmann::json(std::string(10000, 'n'))), std::nullopt);
    EXPECT_EQ(assign_column(a, "notes", nlohmann::json(std::string(10001, 'n'))),
              "notes must be at most 10000 characters");
}

// Old databases may hold a real in an integer column: one beyond 64 bits has no whole value.
TEST(Records, RealsBeyond64BitsInAnIntegerColumnReadAsAbsent) {
    const struct {
        double stored;
        Int read;
    } cases[] = {
        {12.9, 12},
        {-12.9, -12},
        {-9223372036854775808.0, INT64_MIN},
        {9223372036854775808.0, std::nullopt},
        {1e300, std::nullopt},
        {-1e300, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& c : cases) {
        Int out = 5;
        from_value(Value{c.stored}, out);
        EXPECT_EQ(out, c.read) << c.stored;
    }
}

// The task rows are read into one reused record: nothing of one row may show in the next.
TEST(ForEachTask, EveryRowStandsAloneAndStorageClassesConvert) {
    TempDir dir;
    Database db(dir / "a.db", std::nullopt);
    create_all(db);
    db.begin(Access::Write);
    ImportedTask first;
    first.aircraft_id = 1;
    first.task_no = "A-1";
    first.description = "first";
    first.part_serial = std::string(200, 'x');  // longer than any short-string buffer
    first.interval_mos = 12;
    first.last_done_hrs = 10.5;
    db.insert(first);
    ImportedTask second;
    second.aircraft_id = 1;
    second.task_no = "A-2";
    second.description = "second";
    db.insert(second);
    // Values of another storage class, as an older version or a hand edit may leave them.
    db.exec(
        "UPDATE imported_task SET part_serial = NULL, interval_mos = '24', last_done_hrs = 7 "
        "WHERE id = ?",
        {Value{*second.id}});

    std::vector<ImportedTask> seen;
    for_each_task(db, {"id", "task_no", "part_serial", "interval_mos", "last_done_hrs"},
                  "ORDER BY id", {}, [&](ImportedTask& t) { seen.push_back(t); });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].part_serial, std::string(200, 'x'));
    EXPECT_EQ(seen[0].interval_mos, 12);
    EXPECT_EQ(seen[1].task_no, "A-2");
    EXPECT_FALSE(seen[1].part_serial);
    EXPECT_EQ(seen[1].interval_mos, 24);
    EXPECT_EQ(seen[1].last_done_hrs, 7.0);
    EXPECT_FALSE(seen[1].aircraft_id);  // not read
    EXPECT_FALSE(seen[1].description);
    EXPECT_EQ(select_tasks(db, {}, "ORDER BY id").at(1).aircraft_id, 1);
}

TEST(Database, RowsHandedOutAsSteppedLeaveTheStatementReusable) {
    TempDir dir;
    Database db(dir / "a.db", std::nullopt);
    create_all(db);
    db.begin(Access::Write);
    for (const char* tail : {"N1", "N2", "N3"}) {
        Aircraft a;
        a.tail_number = tail;
        db.insert(a);
    }
    const std::string sql = "SELECT tail_number FROM aircraft ORDER BY id";
    // Running the same statement from inside its own rows would restart it under the caller.
    EXPECT_THROW(db.each_row(sql, {}, [&](const RowView&) { db.query(sql); }), std::logic_error);
    // A callback that stops with an exception leaves the statement reset for the next caller.
    int calls = 0;
    EXPECT_THROW(db.each_row(sql, {},
                             [&](const RowView&) {
                                 ++calls;
                                 throw std::runtime_error("stop");
                             }),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
    std::vector<std::string> tails;
    db.each_row(sql, {}, [&](const RowView& r) { tails.emplace_back(r.text(0)); });
    EXPECT_EQ(tails, (std::vector<std::string>{"N1", "N2", "N3"}));
    EXPECT_EQ(db.query(sql).size(), 3u);
}
