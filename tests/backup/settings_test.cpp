/*
 * Loads, saves and updates the backup settings in a fresh temporary folder for each case and
 * compares what comes back. A test either plants text under SETTINGS_FILE with write_file or lets
 * save_config produce it, then reads it through load_config or as raw text. Key order counts
 * throughout, because the settings are compared by their dumped text and by keys_of. The later
 * tests cover many threads updating one folder, a folder that is missing, and the presence checks
 * for the client and token files.
 */
#include "backup/settings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "tests/backup/test_util.hpp"
#include "tests/support/temp_dir.hpp"

namespace hangrix::backup {
namespace {

using test::read_file;
using test::write_file;
using testsupport::TempDir;

std::vector<std::string> keys_of(const Settings& s) {
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// The default keys in the order of the default text. Extra keys from a file are expected after
// these six.
const std::vector<std::string> SIX = {"enabled",     "hour",        "minute",
                                      "last_backup", "last_status", "last_error"};

TEST(BackupSettings, MissingFileGivesTheDefaults) {
    TempDir dir;
    const Settings s = load_config(dir.path());
    EXPECT_EQ(s.dump(),
              R"({"enabled":false,"hour":0,"minute":0,"last_backup":null,"last_status":null,)"
              R"("last_error":null})");
}

TEST(BackupSettings, FileOverlaysDefaultsAndKeepsExtraKeysInOrder) {
    TempDir dir;
    write_file(dir / SETTINGS_FILE, R"({"zeta": 1, "hour": 6, "alpha": {"x": [1]}})");
    const Settings s = load_config(dir.path());
    std::vector<std::string> expected = SIX;
    // zeta comes before alpha because that is their order in the file, not the sorted one. hour
    // keeps its default place although the file has it between the two.
    expected.push_back("zeta");
    expected.push_back("alpha");
    EXPECT_EQ(keys_of(s), expected);
    EXPECT_EQ(s["hour"], 6);
    EXPECT_EQ(s["enabled"], false);
    EXPECT_EQ(s["minute"], 0);
    EXPECT_TRUE(s["last_status"].is_null());
}

TEST(BackupSettings, UnusableFileGivesDefaultsAndIsReplacedWholeOnSave) {
    // Broken JSON, two valid documents whose root is no object, and an empty file must all load as
    // the defaults.
    for (const char* content : {"{not json", "[1, 2]", "\"text\"", ""}) {
        SCOPED_TRACE(content);
        TempDir dir;
        write_file(dir / SETTINGS_FILE, content);
        Settings s = load_config(dir.path());
        EXPECT_EQ(s, default_config());
        s["hour"] = 3;
        save_config(dir.path(), s);
        EXPECT_EQ(load_config(dir.path())["hour"], 3);
    }
}

TEST(BackupSettings, SaveWritesTheExactTextForm) {
    TempDir dir;
    Settings s = default_config();
    s["enabled"] = true;
    s["hour"] = 2;
    s["last_error"] = "caf\xc3\xa9 \xf0\x9f\x98\x80";
    s["notes"] = Settings::array();
    s["extra"] = {{"b", 1}, {"a", 2}};
    save_config(dir.path(), s);
    EXPECT_EQ(read_file(dir / SETTINGS_FILE),
              "{\n"
              "  \"enabled\": true,\n"
              "  \"hour\": 2,\n"
              "  \"minute\": 0,\n"
              "  \"last_backup\": null,\n"
              "  \"last_status\": null,\n"
              "  \"last_error\": \"caf\\u00e9 \\ud83d\\ude00\",\n"
              "  \"notes\": [],\n"
              "  \"extra\": {\n"
              "    \"b\": 1,\n"
              "    \"a\": 2\n"
              "  }\n"
              "}");
    // The round trip keeps key order.
    EXPECT_EQ(load_config(dir.path()).dump(), s.dump());
}

TEST(BackupSettings, ConcurrentUpdatesLoseNothingAndLeaveNoTemporaryFiles) {
    TempDir dir;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                update_config(dir.path(), [&](Settings& s) {
                    // Every thread writes keys that no other thread writes, such as k3_7, so an
                    // update lost to another thread shows as a missing key.
                    s["k" + std::to_string(t) + "_" + std::to_string(i)] = i;
                });
        });
    for (auto& th : threads)
        th.join();
    const Settings s = load_config(dir.path());
    // Six defaults and 8 times 25 added keys make 206. An update that started from a stale load
    // and overwrote a newer one would leave fewer.
    EXPECT_EQ(s.size(), 6u + 8 * 25);
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++files;
    // The one entry is the settings file itself, so nothing else the updates create may stay in
    // the folder.
    EXPECT_EQ(files, 1);
}

TEST(BackupSettings, SaveIntoMissingFolderFailsAndLoadNeverDoes) {
    TempDir dir;
    // Saving does not create the folder, it throws; loading treats a missing folder like a missing
    // file.
    EXPECT_THROW(save_config(dir / "missing", default_config()), std::system_error);
    EXPECT_EQ(load_config(dir / "missing"), default_config());
}

TEST(BackupSettings, PresenceOfTheGoogleFiles) {
    TempDir dir;
    EXPECT_FALSE(client_secrets_present(dir.path()));
    EXPECT_FALSE(token_present(dir.path()));
    write_file(dir / CLIENT_FILE, "{}");
    EXPECT_TRUE(client_secrets_present(dir.path()));
    EXPECT_FALSE(token_present(dir.path()));
    write_file(dir / TOKEN_FILE, "{}");
    EXPECT_TRUE(token_present(dir.path()));
}

}  // namespace
}  // namespace hangrix::backup
