#include <gtest/gtest.h>

#include "app/models/database.hpp"
#include "app/models/record_json.hpp"
#include "app/models/schema.hpp"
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
