#include "app/models/data_version.hpp"

#include <gtest/gtest.h>

#include "app/models/database.hpp"
#include "app/models/schema.hpp"
#include "tests/support/temp_dir.hpp"

using namespace hangrix::models;
using hangrix::testsupport::TempDir;

namespace {

DataVersion read_version(const std::filesystem::path& file) {
    Database db(file, Access::Read);
    return data_version(db);
}

}  // namespace

TEST(DataVersion, EveryCommittedWriteMovesItAndNothingElseDoes) {
    TempDir dir;
    const auto file = dir / "a.db";
    {
        Database db(file, std::nullopt);
        create_all(db);
    }
    EXPECT_EQ(read_version(file), DataVersion{});  // not set up yet: no tag
    {
        Database db(file, Access::Write);  // a write without the table: no version to move
        db.exec("INSERT INTO aircraft (tail_number) VALUES ('N0')");
        db.commit();
    }
    {
        Database db(file, Access::Write);
        ensure_data_version(db);
        ensure_data_version(db);
        db.commit();
    }
    auto last = read_version(file);
    EXPECT_EQ(last.epoch.size(), 16u);

    // Each kind of write, each through its own connection as another process would.
    const char* writes[] = {
        "INSERT INTO aircraft (tail_number) VALUES ('N1')",
        "UPDATE aircraft SET total_time = 5",
        "INSERT INTO imported_task (aircraft_id, task_no, description) VALUES (1, 'T', 'd')",
        "DELETE FROM imported_task",
    };
    for (const char* sql : writes) {
        {
            Database db(file, Access::Write);
            db.exec(sql);
        }  // rolled back
        EXPECT_EQ(read_version(file), last) << sql;
        Database db(file, Access::Write);
        db.exec(sql);
        db.commit();
        const auto now = read_version(file);
        EXPECT_EQ(now.counter, last.counter + 1) << sql;
        EXPECT_EQ(now.epoch, last.epoch);
        last = now;
    }
    {
        Database db(file, Access::Write);  // changed nothing
        db.exec("DELETE FROM imported_task");
        db.commit();
    }
    {
        Database db(file, Access::Read);
        db.select<Aircraft>("");
        db.commit();
    }
    EXPECT_EQ(read_version(file), last);

    // A restore (or a new start) gives a new epoch.
    {
        Database db(file, Access::Write);
        start_new_data_epoch(db);
        db.commit();
    }
    EXPECT_NE(read_version(file).epoch, last.epoch);
}
