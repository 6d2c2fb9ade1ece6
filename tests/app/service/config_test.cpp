#include <gtest/gtest.h>

#include "app/service/config.hpp"

using hangrix::service::choose_data_dir;

TEST(Config, DataDirectoryFollowsTheEnvironmentThenTheInstallPlace) {
    struct Case {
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
