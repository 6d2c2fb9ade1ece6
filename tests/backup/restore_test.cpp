// The size bounds of a restore, on small limits.
#include "backup/restore.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include "backup/archive.hpp"
#include "tests/backup/test_util.hpp"
#include "tests/support/temp_dir.hpp"

namespace hangrix::backup {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

TEST(RestoreLimits, ArchivesBeyondTheBoundsAreRefusedBeforeAnythingIsUnpacked) {
    TempDir dir;
    // A Hangrix database without records is enough here.
    test::make_database(dir / "aircraft_maintenance.db");
    for (const char* t : {"user", "maintenance_event", "inspection", "document", "imported_task"})
        test::write_file(dir / "uploads" / (std::string(t) + ".pdf"), std::string(3000, 'x'));
    const fs::path archive = create_backup_zip(dir.path());
    const auto db_size = fs::file_size(dir / "aircraft_maintenance.db");

    struct Case {
        RestoreLimits limits;
        std::string error_start;
    } cases[] = {
        {{db_size - 1, 1u << 30, 100},
         "The file \"aircraft_maintenance.db\" in the archive is too large"},
        {{1u << 30, db_size + 4 * 3000, 100}, "The archive's content is too large"},
        {{1u << 30, 1u << 30, 5}, "The archive holds too many files (6)"},
    };
    for (const auto& c : cases) {
        try {
            inspect_archive(dir.path(), archive, archive.filename().string(), c.limits);
            ADD_FAILURE() << c.error_start;
        } catch (const RestoreRefused& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.error_start, 0), 0u) << e.what();
        }
    }
    // Within the bounds it is read (and refused only for what the database lacks).
    try {
        inspect_archive(dir.path(), archive, archive.filename().string());
        ADD_FAILURE();
    } catch (const RestoreRefused& e) {
        EXPECT_NE(std::string(e.what()).find("has no user table"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace hangrix::backup
