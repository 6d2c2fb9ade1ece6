#include "app/models/snapshot_readers.hpp"

#include <gtest/gtest.h>

#include "app/models/data_version.hpp"
#include "app/models/database.hpp"
#include "app/models/schema.hpp"
#include "tests/support/temp_dir.hpp"

using namespace hangrix::models;
using hangrix::testsupport::TempDir;

namespace {

std::int64_t aircraft_count(Database& db) {
    return db.count("SELECT COUNT(*) FROM aircraft");
}

void add_aircraft(const std::filesystem::path& file, const char* tail) {
    Database db(file, Access::Write);
    db.exec("INSERT INTO aircraft (tail_number) VALUES (?)", {Value{std::string(tail)}});
    db.commit();
}

}  // namespace

TEST(SnapshotReaders, SeeTheDataOfTheirUnitOfWorkOrAreNotGiven) {
    TempDir dir;
    const auto file = dir / "a.db";
    {
        Database db(file, std::nullopt);
        create_all(db);
    }
    {
        Database db(file, Access::Write);
        ensure_data_version(db);
        db.commit();
    }
    add_aircraft(file, "N1");

    // Readers begun after the unit of work, with no commit between, see what it sees, and keep
    // seeing it after a later commit.
    {
        Database db(file, Access::Read);
        ASSERT_EQ(aircraft_count(db), 1);
        auto readers = readers_beside(db, file, 3);
        ASSERT_EQ(readers.size(), 3u);
        add_aircraft(file, "N2");
        for (auto& r : readers)
            EXPECT_EQ(aircraft_count(*r), 1);
        EXPECT_EQ(aircraft_count(db), 1);
    }

    // A commit between the unit of work's start and theirs: no readers, the caller reads alone.
    {
        Database db(file, Access::Read);
        ASSERT_EQ(aircraft_count(db), 2);
        add_aircraft(file, "N3");
        EXPECT_TRUE(readers_beside(db, file, 2).empty());
    }

    // A database the service never set a version on cannot tell: no readers either.
    const auto bare = dir / "b.db";
    {
        Database db(bare, std::nullopt);
        create_all(db);
    }
    Database db(bare, Access::Read);
    EXPECT_TRUE(readers_beside(db, bare, 2).empty());
    EXPECT_TRUE(readers_beside(db, {}, 2).empty());
}
