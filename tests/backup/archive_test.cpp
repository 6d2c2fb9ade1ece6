/*
 * Checks how local backup archives are made, how old ones are pruned and how a whole cycle records
 * its outcome, using real files in temporary data directories. The tests lay out a database and
 * uploads, call the backup functions, then look at what is on disk through libzip, SQLite and
 * stat. The helpers ahead of the tests do that reading and turn a broken archive or a missing file
 * into an exception. Some tests set threads or forked children on the same directory, to cover
 * archives taken during writes, made at the same moment or cut short by a kill.
 */
#include "backup/archive.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "backup/cycle.hpp"
#include "tests/backup/test_util.hpp"
#include "tests/support/temp_dir.hpp"

namespace hangrix::backup {
namespace {

namespace fs = std::filesystem;
using test::make_database;
using test::read_file;
using test::write_file;
using testsupport::TempDir;

struct Member {
    std::string name;
    std::string data;
    std::time_t mtime;
    zip_uint16_t method;
};

// Returns the entries in archive order, which the tests rely on when they expect the database at
// index 0. The data is decompressed, so it can be compared with what was written to disk.
std::vector<Member> read_zip(const fs::path& file) {
    int err = 0;
    // ZIP_CHECKCONS makes libzip compare the archive's headers with its directory, so a damaged
    // file is refused here and not read as a shorter list.
    zip_t* za = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za)
        throw std::runtime_error("not a zip: " + file.string());
    std::vector<Member> out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        out.push_back({st.name, data, st.mtime, st.comp_method});
    }
    zip_close(za);
    return out;
}

// Directory order is unspecified, so the names are sorted before they are compared. A missing
// directory throws, which means that a test expecting an empty list also proves that the folder
// exists.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives the first column of the first row as text, or an empty string when there is no row. The
// text is copied before the finalize, because SQLite's pointer dies with the statement.
std::string query_one(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW)
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
}

// Archive names whose order runs against their index.
std::string fmt_name(int i) {
    // Index 0 gives the name ending in 12-00-30 and index 30 the one ending in 12-00-00, so i has
    // to stay within 0 to 30 for the seconds to keep two digits.
    char buf[64];
    std::snprintf(buf, sizeof buf, "Hangrix_backup_2024-03-01_12-00-%02d.zip", 30 - i);
    return buf;
}

// A name passes with no suffix or with a numbered one of one or two places, as in
// Hangrix_backup_2024-03-01_12-00-30_2.zip. Working files and other names in the folder do not
// count.
bool is_archive_name(const std::string& name) {
    const std::string base = "Hangrix_backup_####-##-##_##-##-##";
    return test::glob_match(name, base + ".zip") || test::glob_match(name, base + "_#.zip") ||
           test::glob_match(name, base + "_##.zip");
}

TEST(BackupArchive, HoldsTheDatabaseThenEveryUploadAtAnyDepth) {
    TempDir dir;
    make_database(dir / "aircraft_maintenance.db");
    write_file(dir / "uploads/7_20240101_report.pdf", "pdf bytes");
    write_file(dir / "uploads/sub/deeper/card.png", "png bytes");
    // Neither the empty folder nor the link that leads out of the uploads may become an entry. The
    // count of three members below covers both.
    fs::create_directories(dir / "uploads/empty");
    fs::create_symlink("/etc/passwd", dir / "uploads/outside");
    // Moving the database's time back by 50 hours sets it well apart from the time of the backup,
    // so a member stamped with the current time would fail the check below.
    const auto old = fs::last_write_time(dir / "aircraft_maintenance.db") - std::chrono::hours(50);
    fs::last_write_time(dir / "aircraft_maintenance.db", old);

    const fs::path zip = create_backup_zip(dir.path());
    EXPECT_EQ(zip.parent_path(), dir / "backups");
    EXPECT_TRUE(is_archive_name(zip.filename().string())) << zip;

    const auto members = read_zip(zip);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].name, "aircraft_maintenance.db");
    EXPECT_EQ(members[1].name, "uploads/7_20240101_report.pdf");
    EXPECT_EQ(members[1].data, "pdf bytes");
    EXPECT_EQ(members[2].name, "uploads/sub/deeper/card.png");
    for (const auto& m : members)
        EXPECT_EQ(m.method, ZIP_CM_DEFLATE) << m.name;
    // The database member carries the database file's time (ZIP times have 2 s steps).
    const auto db_time = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(old));
    EXPECT_LE(std::llabs(members[0].mtime - db_time), 2);
    // Only the archive remains: no snapshot or working file.
    EXPECT_EQ(names_in(dir / "backups"), std::vector<std::string>{zip.filename().string()});
}

TEST(BackupArchive, WithoutUploadsOrDatabase) {
    TempDir dir;
    make_database(dir / "aircraft_maintenance.db");
    auto members = read_zip(create_backup_zip(dir.path()));
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].name, "aircraft_maintenance.db");

    // A data directory with nothing in it still gives a valid archive with no entries, not an
    // error; read_zip would throw if the file could not be opened.
    TempDir empty;
    EXPECT_TRUE(read_zip(create_backup_zip(empty.path())).empty());
}

// Readers of the archive get a database a committed transaction left, even while another
// connection keeps writing to the live WAL: every transaction below adds ten rows. The
// archive's file stands alone, in rollback mode.
TEST(BackupArchive, DatabaseTakenDuringWritesIsIntact) {
    TempDir dir;
    const fs::path live = dir / "aircraft_maintenance.db";
    make_database(live);
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::thread writer([&] {
        sqlite3* db = nullptr;
        sqlite3_open(live.c_str(), &db);
        sqlite3_busy_timeout(db, 5000);
        // The DELETE clears whatever rows make_database put in. Any left over would shift the
        // count and break the test by tens further down.
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; DELETE FROM aircraft;",
                     nullptr, nullptr, nullptr);
        while (!stop) {
            // Taking the write lock at the start keeps the ten inserts in one transaction. At 3000
            // random bytes a row they fill about 30 KB, so a commit touches many pages and a copy
            // taken halfway would show.
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            for (int i = 0; i < 10; ++i)
                sqlite3_exec(db,
                             "INSERT INTO aircraft (tail, payload) VALUES ('N1', randomblob(3000))",
                             nullptr, nullptr, nullptr);
            if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
                ++commits;
        }
        sqlite3_close(db);
    });
    // By the fiftieth commit the writer has switched to WAL and emptied the table, so the backups
    // start against a database that is truly being written.
    while (commits < 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::vector<fs::path> zips;
    for (int i = 0; i < 4; ++i)
        zips.push_back(create_backup_zip(dir.path()));
    // The writer is joined before the first ASSERT. A failed ASSERT returns from the test, and
    // destroying a thread that is still joinable would end the process.
    stop = true;
    writer.join();

    for (const auto& zip : zips) {
        const auto members = read_zip(zip);
        ASSERT_FALSE(members.empty());
        ASSERT_EQ(members[0].name, "aircraft_maintenance.db");
        // Bytes 18 and 19 of the header are read next, so the data must hold at least 20 bytes.
        ASSERT_GT(members[0].data.size(), 19u);
        EXPECT_EQ(members[0].data[18], 1);  // file format versions: 1 rollback, 2 WAL
        EXPECT_EQ(members[0].data[19], 1);
        const fs::path copy = dir / "restored.db";
        write_file(copy, members[0].data);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        EXPECT_EQ(query_one(db, "PRAGMA integrity_check"), "ok");
        // A count of 520 fits whole transactions, while 523 would mean that the copy caught three
        // rows of an unfinished one.
        const int rows = std::stoi(query_one(db, "SELECT count(*) FROM aircraft"));
        EXPECT_EQ(rows % 10, 0) << rows;
        sqlite3_close(db);
        fs::remove(copy);
    }
}

TEST(BackupArchive, TakenNameGetsANumberedSuffix) {
    TempDir dir;
    fs::create_directories(dir / "backups");
    // Occupy the names of this second and the next two, so the archive must step aside.
    const auto now = std::chrono::system_clock::now();
    for (int s = 0; s < 3; ++s) {
        const std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
        // The occupied names are built from local time, because they collide only if they follow
        // the same clock as the archive's own name.
        std::tm tm{};
        localtime_r(&t, &tm);
        char buf[64];
        std::strftime(buf, sizeof buf, "Hangrix_backup_%Y-%m-%d_%H-%M-%S.zip", &tm);
        write_file(dir / "backups" / buf, "someone else's");
    }
    const fs::path zip = create_backup_zip(dir.path());
    EXPECT_TRUE(
        test::glob_match(zip.filename().string(), "Hangrix_backup_####-##-##_##-##-##_2.zip"))
        << zip;
    EXPECT_TRUE(read_zip(zip).empty());
    for (const auto& name : names_in(dir / "backups"))
        if (name != zip.filename().string()) {
            EXPECT_EQ(read_file(dir / "backups" / name), "someone else's");
        }

    // Archives made at the same moment never overwrite each other.
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start and each thread writes just its own
    // slot, so no lock is needed.
    std::vector<fs::path> made(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(
            [&, i] { made[static_cast<std::size_t>(i)] = create_backup_zip(dir.path()); });
    for (auto& t : threads)
        t.join();
    // Sorting puts equal paths side by side, and unique then returns the end only if no two
    // threads were given the same path.
    std::sort(made.begin(), made.end());
    EXPECT_EQ(std::unique(made.begin(), made.end()), made.end());
    for (const auto& m : made)
        EXPECT_TRUE(is_archive_name(m.filename().string()));
}

TEST(BackupArchive, FailedArchiveLeavesNothingThatLooksLikeABackup) {
    TempDir dir;
    write_file(dir / "aircraft_maintenance.db", std::string(4096, 'x'));  // not a database
    write_file(dir / "uploads/a.pdf", "a");
    // SQLite cannot read 4096 letters as a database, so the copy fails partway through the work.
    // The folder must then exist but be empty, with neither an archive nor a working file left
    // behind.
    EXPECT_THROW(create_backup_zip(dir.path()), std::runtime_error);
    EXPECT_TRUE(names_in(dir / "backups").empty());
}

// Keeps the nine permission bits and drops the file type, so a regular file with mode 0100600
// compares as 0600.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        throw std::runtime_error("no file " + p.string());
    return st.st_mode & 0777;
}

// The archives and the settings hold password hashes and paths: the owner's alone, whatever
// the umask lets through.
TEST(BackupArchive, ArchivesAndSettingsAreForTheOwnerOnly) {
    // Under a mask of 022 a file created with the usual 0666 would end up as 0644 and a directory
    // as 0755. The stricter modes expected below must therefore be asked for by the code itself.
    // The mask belongs to the whole process, so it is put back before the checks.
    const mode_t old_mask = ::umask(022);
    TempDir dir;
    make_database(dir / "aircraft_maintenance.db");
    write_file(dir / "uploads/a.pdf", "a");
    const fs::path full = create_backup_zip(dir.path());
    TempDir empty;
    const fs::path nothing = create_backup_zip(empty.path());
    save_config(dir.path(), default_config());
    ::umask(old_mask);

    EXPECT_EQ(mode_of(full), 0600u);
    EXPECT_EQ(mode_of(nothing), 0600u);
    EXPECT_EQ(mode_of(dir / "backups"), 0700u);
    EXPECT_EQ(mode_of(dir / "backup_config.json"), 0600u);
    EXPECT_EQ(read_zip(full).size(), 2u);
}

// A process killed at any moment of making an archive leaves complete archives or working
// files, never a torso under an archive's name.
TEST(BackupArchive, ProcessKilledMidArchiveLeavesNoArchiveNamedTorso) {
    TempDir dir;
    make_database(dir / "aircraft_maintenance.db");
    // Forty files of 64 KiB, about 2.5 MiB together, make an archive take long enough for a kill
    // to land in the middle. With the database a complete archive has 41 members.
    for (int i = 0; i < 40; ++i)
        write_file(dir / "uploads" / ("scan" + std::to_string(i) + ".pdf"),
                   std::string(64 * 1024, static_cast<char>('a' + i % 26)));
    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child loops until it is killed, so it never returns into the test framework and runs
        // the remaining tests a second time.
        if (child == 0) {
            for (;;)
                create_backup_zip(dir.path());
        }
        // The delay grows from 5 ms to 82 ms over the twelve rounds, so the kills fall at
        // different stages of the work.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
        ::kill(child, SIGKILL);
        // Waiting for the child makes sure it is gone before the next round starts or the folder
        // is read.
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    int archives = 0;
    for (const auto& name : names_in(dir / "backups")) {
        // Working files left by a kill are allowed, as long as they do not carry the archive
        // prefix.
        if (name.rfind("Hangrix_backup_", 0) != 0)
            continue;
        ++archives;
        EXPECT_NO_THROW(EXPECT_EQ(read_zip(dir / "backups" / name).size(), 41u)) << name;
    }
    SUCCEED() << archives << " archives completed before a kill";
}

TEST(BackupRetention, KeepsTheThirtyNewestByModificationTime) {
    TempDir dir;
    const fs::path backups = dir / "backups";
    // All the times lie in the past, since the newest is 30 hours after a base of 1000 hours ago.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1000);
    // Names and times disagree on purpose: the oldest by time has the newest name.
    for (int i = 0; i < 31; ++i) {
        const fs::path f = backups / fmt_name(i);
        write_file(f, "zip");
        // Index 0 gets base minus 5 hours and is the oldest, though its name sorts last. Pruning
        // by name would delete index 30 in its place.
        fs::last_write_time(f, base + std::chrono::hours(i == 0 ? -5 : i));
    }
    // Three things pruning must pass over: a foreign name, the prefix with another extension, and
    // a directory whose name looks like an archive's. The notes are also made the oldest entry, so
    // age alone would pick them.
    write_file(backups / "notes.txt", "keep me");
    write_file(backups / "Hangrix_backup_manual.tar", "keep me");
    fs::create_directories(backups / "Hangrix_backup_folder.zip");
    fs::last_write_time(backups / "notes.txt", base - std::chrono::hours(100));

    prune_local_backups(dir.path());
    EXPECT_FALSE(fs::exists(backups / fmt_name(0)));
    for (int i = 1; i < 31; ++i)
        EXPECT_TRUE(fs::exists(backups / fmt_name(i))) << i;
    EXPECT_TRUE(fs::exists(backups / "notes.txt"));
    EXPECT_TRUE(fs::exists(backups / "Hangrix_backup_manual.tar"));
    EXPECT_TRUE(fs::is_directory(backups / "Hangrix_backup_folder.zip"));

    prune_local_backups(dir.path(), 2);
    int archives = 0;
    for (const auto& name : names_in(backups))
        archives += is_archive_name(name);
    EXPECT_EQ(archives, 2);
    EXPECT_TRUE(fs::exists(backups / fmt_name(30)));  // the newest by time
    EXPECT_TRUE(fs::exists(backups / fmt_name(29)));

    TempDir none;
    prune_local_backups(none.path());  // no folder: nothing to do
}

TEST(BackupCycle, WithoutDriveMakesALocalArchiveAndRecordsOk) {
    TempDir dir;
    make_database(dir / "aircraft_maintenance.db");
    Settings s = default_config();
    s["enabled"] = true;
    s["hour"] = 4;
    // A key the backup does not know must come through the load and save of a cycle unchanged.
    s["mine"] = "kept";
    save_config(dir.path(), s);

    const BackupResult r = run_backup(dir.path());
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(test::glob_match(r.message,
                                 "Local backup created at ####-##-## ##:## (Drive not configured)"))
        << r.message;
    const Settings after = load_config(dir.path());
    EXPECT_EQ(after["last_status"], "ok");
    EXPECT_TRUE(after["last_error"].is_null());
    EXPECT_TRUE(
        (test::glob_match(after["last_backup"].get<std::string>(), "####-##-##T##:##:##") ||
         test::glob_match(after["last_backup"].get<std::string>(), "####-##-##T##:##:##.######")));
    EXPECT_EQ(after["hour"], 4);
    EXPECT_EQ(after["enabled"], true);
    EXPECT_EQ(after["mine"], "kept");
    EXPECT_EQ(names_in(dir / "backups").size(), 1u);
}

TEST(BackupCycle, FailureIsRecordedAndKeepsLastBackupAndOldArchives) {
    TempDir dir;
    write_file(dir / "aircraft_maintenance.db", std::string(4096, 'x'));
    // These are 31 archives, one more than pruning keeps. Finding 31 afterwards shows that a
    // failed cycle neither pruned nor added one.
    for (int i = 0; i < 31; ++i)
        write_file(dir / "backups" / fmt_name(i), "zip");
    Settings s = default_config();
    // The time of the last good backup has to outlive the failure, while the status beside it
    // changes to error.
    s["last_backup"] = "2024-01-09T03:00:00";
    s["last_status"] = "ok";
    save_config(dir.path(), s);

    const BackupResult r = run_backup(dir.path());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("not a database"), std::string::npos) << r.error;
    const Settings after = load_config(dir.path());
    EXPECT_EQ(after["last_status"], "error");
    EXPECT_EQ(after["last_error"], r.error);
    EXPECT_EQ(after["last_backup"], "2024-01-09T03:00:00");
    EXPECT_EQ(names_in(dir / "backups").size(), 31u);
}

}  // namespace
}  // namespace hangrix::backup
