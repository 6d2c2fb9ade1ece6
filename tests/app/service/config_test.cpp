/*
 * Pins how the server settles its data folder, database and uploads folder. The first test passes
 * plain strings to choose_data_dir; the second sets process-wide variables, reads them through
 * config_from_environment and clears them at the end, so later tests in the same process don't
 * inherit them.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/service/config.hpp"

using hangrix::service::choose_data_dir;

// The install check works on whole leading path components: /usrx/bin and /opt/usr/bin are not
// under /usr, while /usr/bin/../lib/hangrix is.
TEST(Config, DataDirectoryFollowsTheEnvironmentThenTheInstallPlace) {
    struct Case {
        // An empty string counts as no choice: the decision then passes to volume, and after that
        // to program_dir.
        const char* data_dir;
        const char* volume;
        const char* program_dir;
        const char* expected;
    } cases[] = {
        {"/srv/h", "/mnt/v", "/usr/bin", "/srv/h"},
        {"", "/mnt/v", "/usr/bin", "/mnt/v"},
        // Installed: never beside the program.
        {"", "", "/usr/bin", "/var/lib/hangrix"},
        {"", "", "/usr/local/bin", "/var/lib/hangrix"},
        {"", "", "/usr/bin/../lib/hangrix", "/var/lib/hangrix"},
        // A build or an unpacked copy keeps its data beside itself.
        {"", "", "/home/me/hangrix/build/bin", "/home/me/hangrix/build/bin"},
        {"", "", "/tmp/root/usr/bin", "/tmp/root/usr/bin"},
        {"", "", "/usrx/bin", "/usrx/bin"},
        {"", "", "/opt/usr/bin", "/opt/usr/bin"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_data_dir(c.data_dir, c.volume, c.program_dir), c.expected)
            << c.data_dir << " | " << c.volume << " | " << c.program_dir;
}

// A hosted server on PostgreSQL: the database by URL, the uploads in a shared folder.
TEST(Config, DatabaseUrlAndUploadsFolderComeFromTheEnvironment) {
    ::setenv("HANGRIX_DATA_DIR", "/srv/h", 1);
    ::setenv("SECRET_KEY", "k", 1);
    ::unsetenv("HANGRIX_DATABASE_URL");
    ::unsetenv("HANGRIX_UPLOADS_DIR");
    auto c = hangrix::service::config_from_environment("/usr/bin");
    EXPECT_EQ(c.database, "/srv/h/aircraft_maintenance.db");
    EXPECT_EQ(c.upload_folder, "/srv/h/uploads");
    ::setenv("HANGRIX_DATABASE_URL", "postgresql://db1,db2/hangrix?target_session_attrs=read-write",
             1);
    ::setenv("HANGRIX_UPLOADS_DIR", "/mnt/shared/uploads", 1);
    c = hangrix::service::config_from_environment("/usr/bin");
    // Compared as raw text, because path equality goes element by element and would let a
    // collapsed "//" pass.
    EXPECT_EQ(c.database.native(), "postgresql://db1,db2/hangrix?target_session_attrs=read-write");
    EXPECT_EQ(c.upload_folder, "/mnt/shared/uploads");
    ::setenv("HANGRIX_DATABASE_URL", "/srv/h/other.db", 1);  // not a URL: refused, not a file
    EXPECT_THROW(hangrix::service::config_from_environment("/usr/bin"), std::runtime_error);
    // The checks above are EXPECTs, so a failed one still reaches this cleanup.
    for (const char* v :
         {"HANGRIX_DATA_DIR", "SECRET_KEY", "HANGRIX_DATABASE_URL", "HANGRIX_UPLOADS_DIR"})
        ::unsetenv(v);
}
