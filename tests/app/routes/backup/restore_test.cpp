// Restoring a backup archive through the endpoints (and the command line), handlers called
// directly.
#include <sqlite3.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "app/routes/backup.hpp"
#include "backup/archive.hpp"
#include "backup/restore.hpp"
#include "tests/support/service_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using hangrix::models::Value;
using hangrix::service::json;
using hangrix::service::Reply;
using hangrix::service::Request;
using hangrix::service::Session;
using hangrix::testsupport::body_of;
using hangrix::testsupport::read_file;
using hangrix::testsupport::TestService;
using hangrix::testsupport::write_file;

// A ZIP holding exactly these members, in order.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& members) {
    // The process id keeps test processes running side by side apart, and the random part
    // separates calls within one process.
    const fs::path tmp = fs::temp_directory_path() / ("restore-test-" + std::to_string(::getpid()) +
                                                      "-" + std::to_string(rand()) + ".zip");
    int err = 0;
    zip_t* za = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [name, data] : members) {
        // The zero tells libzip not to free the buffer. It reads the data only when the archive is
        // closed, so the caller's strings have to live until then; the loop binds references and
        // makes no copies.
        zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
        // Once added, the source belongs to the archive; after a failure it still belongs to the
        // caller and must be freed here. Names go in as given, so a test can write members such as
        // ../evil.sh.
        if (zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0)
            zip_source_free(src);
    }
    // The file is written at this point, so reading it any earlier would miss the members.
    zip_close(za);
    std::string bytes = read_file(tmp);
    fs::remove(tmp);
    return bytes;
}

// A database file made by running `sql` on a new file.
std::string database_of(const std::string& sql) {
    // The name is the same for each call in a process, so a file left behind is removed first and
    // the SQL starts on an empty database.
    const fs::path tmp =
        fs::temp_directory_path() / ("restore-test-db-" + std::to_string(::getpid()) + ".db");
    fs::remove(tmp);
    sqlite3* db = nullptr;
    sqlite3_open(tmp.c_str(), &db);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    // Closing comes before reading, so that the file is complete and no longer in use.
    sqlite3_close(db);
    std::string bytes = read_file(tmp);
    fs::remove(tmp);
    return bytes;
}

class Restore : public ::testing::Test {
  protected:
    TestService t;
    Session admin = t.admin();
    Session tech = t.technician();
    fs::path dir = t.config().data_dir;

    // Gives every test one aircraft with one event, one document row and the document's file. The
    // fixed ids of 1 rely on the new database having no rows in these tables, and the size of 9 is
    // the length of "old bytes".
    void SetUp() override {
        auto db = t.database();
        db->exec("INSERT INTO aircraft (tail_number) VALUES ('N100AA')");
        db->exec(
            "INSERT INTO maintenance_event (aircraft_id, event_type, description, date_performed) "
            "VALUES (1, 'Annual', 'Annual inspection', '2024-04-01')");
        db->exec(
            "INSERT INTO document (maintenance_event_id, filename, original_filename, file_size) "
            "VALUES (1, '1_a.pdf', 'a.pdf', 9)");
        db->commit();
        write_file(dir / "uploads/1_a.pdf", "old bytes");
    }

    std::vector<std::string> tails() {
        std::vector<std::string> out;
        auto db = t.database();
        for (const auto& row : db->query("SELECT tail_number FROM aircraft ORDER BY id"))
            out.push_back(std::get<std::string>(row.at(0)));
        return out;
    }
    // Directory order is not defined, so the names are sorted before they are compared with a
    // fixed list. A missing uploads folder throws here.
    std::vector<std::string> uploads() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir / "uploads"))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> archives() {
        std::vector<std::string> out;
        // No backup may have been made yet; with the error code a missing folder gives an empty
        // list instead of an exception.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir / "backups", ec))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Working files of a restore left in the data directory.
    int leftovers() {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind(".restore-", 0) == 0)
                ++n;
        return n;
    }

    // Fills in the file part directly, so no multipart text has to be built and the boundary
    // merely completes the header. A null session means the administrator.
    Reply upload(const std::string& path, const std::string& bytes,
                 const std::string& filename = "Hangrix_backup_2024-05-01_22-00-00.zip",
                 const Session* session = nullptr) {
        Request r;
        r.method = "POST";
        r.path = path;
        r.session = session ? *session : admin;
        r.headers["content-type"] = "multipart/form-data; boundary=xyz";
        r.files.push_back({"file", filename, "application/zip", bytes});
        return t.send(r);
    }

    // The state after SetUp changed: another aircraft, the old one gone, the upload replaced.
    void change_everything() {
        auto db = t.database();
        db->exec("INSERT INTO aircraft (tail_number) VALUES ('N200BB')");
        db->exec("DELETE FROM aircraft WHERE tail_number = 'N100AA'");
        db->exec("DELETE FROM document");
        // Without the commit the endpoints would not see these changes, and the safety backup
        // would not hold them.
        db->commit();
        fs::remove(dir / "uploads/1_a.pdf");
        write_file(dir / "uploads/2_b.pdf", "new bytes");
    }
};

TEST_F(Restore, RoundTripBringsBackTheDatabaseAndTheDocuments) {
    const fs::path archive = hangrix::backup::create_backup_zip(dir);
    const std::string name = archive.filename().string();
    // The archive holds the database as it was then (later changes grow the history): its
    // pages, wherever they were (the file or its WAL).
    const auto size_then = [&]() -> std::int64_t {
        // PostgreSQL has no page count to ask for. The 0 is never compared, as the check of
        // database_size is skipped there too.
        if (hangrix::testsupport::on_postgres())
            return 0;
        auto db = t.database();
        // SQLite's size is pages times page size: 50 pages of 4096 bytes would be 204800. Unlike
        // the size of the main file, this includes pages still waiting in the WAL.
        const auto bytes = db->count("PRAGMA page_count") * db->count("PRAGMA page_size");
        db->commit();
        return bytes;
    }();
    change_everything();
    ASSERT_EQ(tails(), std::vector<std::string>{"N200BB"});

    // The preview tells what the archive holds and changes nothing.
    auto p = t.post("/api/backup/restore/preview", {{"name", name}}, admin);
    ASSERT_EQ(p.status, 200) << p.body;
    json preview = body_of(p);
    EXPECT_EQ(preview["name"], name);
    EXPECT_EQ(preview["aircraft"], 1);
    EXPECT_EQ(preview["documents"], 1);
    EXPECT_EQ(preview["files"], 1);
    if (!hangrix::testsupport::on_postgres()) {
        EXPECT_EQ(preview["database_size"], size_then);
    }
    // The prefix Hangrix_backup_ has 15 characters and the time after it 19. From
    // 2024-05-01_22-00-00 the pieces at 0, 11, 14 and 17 give 2024-05-01T22:00:00.
    const std::string stamp = name.substr(15, 19);  // YYYY-MM-DD_HH-MM-SS
    EXPECT_EQ(preview["date"], stamp.substr(0, 10) + "T" + stamp.substr(11, 2) + ":" +
                                   stamp.substr(14, 2) + ":" + stamp.substr(17, 2));
    EXPECT_EQ(tails(), std::vector<std::string>{"N200BB"});
    // The list still holds just the first archive: a preview makes no safety backup.
    EXPECT_EQ(archives(), std::vector<std::string>{name});

    // Restored from an upload of the same archive.
    auto r = upload("/api/backup/restore", read_file(archive), name);
    ASSERT_EQ(r.status, 200) << r.body;
    json answer = body_of(r);
    EXPECT_EQ(answer["ok"], true);
    // The restore reports the same facts as the preview, although one was given a name and the
    // other an upload.
    for (const char* key : {"name", "date", "aircraft", "documents", "files", "database_size"})
        EXPECT_EQ(answer[key], preview[key]) << key;
    EXPECT_EQ(r.session_change, Reply::SessionChange::Clear);  // accounts are the archive's now
    EXPECT_EQ(tails(), std::vector<std::string>{"N100AA"});
    // The list must match exactly: 2_b.pdf came after the backup, so the restore has to remove it
    // as well as bring 1_a.pdf back.
    EXPECT_EQ(uploads(), std::vector<std::string>{"1_a.pdf"});
    EXPECT_EQ(read_file(dir / "uploads/1_a.pdf"), "old bytes");
    EXPECT_EQ(leftovers(), 0);
    // The restored history verifies, and goes on with the next write.
    const auto verified = [&] { return body_of(t.get("/api/audit/verify", t.admin())); };
    EXPECT_EQ(verified()["ok"], true) << verified().dump();

    // The state before was backed up first, and restores in its turn (by name this time).
    const std::string safety = answer["safety_backup"];
    // One is the archive made at the start, the other the safety backup that the restore made
    // before it changed anything.
    EXPECT_EQ(archives().size(), 2u);
    ASSERT_TRUE(fs::exists(dir / "backups" / safety));
    r = t.post("/api/backup/restore", {{"name", safety}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(tails(), std::vector<std::string>{"N200BB"});
    EXPECT_EQ(uploads(), std::vector<std::string>{"2_b.pdf"});
    // The service goes on working on the restored database.
    EXPECT_EQ(t.get("/api/aircraft", admin).status, 200);
    // A write adds to the restored history, so the verification after it covers both the old
    // entries and the step from them to the new one.
    EXPECT_EQ(t.post("/api/aircraft", {{"tail_number", "N300CC"}}, t.admin()).status, 201);
    EXPECT_EQ(verified()["ok"], true) << verified().dump();
}

TEST_F(Restore, BadArchivesAreRefusedAndChangeNothing) {
    if (hangrix::testsupport::on_postgres()) {
        // The damaged SQLite files below are no PostgreSQL archive: any is refused as such.
        auto r = upload("/api/backup/restore",
                        zip_of({{"aircraft_maintenance.db", database_of("CREATE TABLE a (id);")}}));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(body_of(r).value("error", ""),
                  "The archive comes from a server on SQLite; this server keeps its data in "
                  "PostgreSQL");
        EXPECT_EQ(tails(), std::vector<std::string>{"N100AA"});
        EXPECT_TRUE(archives().empty());
        return;
    }
    // Serves both as the valid database inside the test archives and as the content the live file
    // must still have at the end.
    const std::string good_db = read_file(dir / "aircraft_maintenance.db");
    // The index and 2000 rows spread the database over several pages, so that one of them can be
    // damaged while the start of the file stays whole.
    std::string damaged_db = database_of(
        "CREATE TABLE aircraft (id INTEGER PRIMARY KEY, tail_number TEXT);"
        "CREATE INDEX a_tail ON aircraft (tail_number);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO aircraft (tail_number) SELECT 'N' || i FROM n;");
    // With pages of 4096 bytes this overwrites 8292 to 12287, nearly the whole third page. The
    // file header is untouched, so the file still looks like SQLite and the damage has to be found
    // by checking its content.
    for (std::size_t i = 2 * 4096 + 100; i < 3 * 4096; ++i)  // inside the table's pages
        damaged_db[i] = static_cast<char>(0x5a);
    const std::string truncated = [&] {
        std::string z = zip_of({{"aircraft_maintenance.db", good_db}});
        // A ZIP keeps its directory at the end, so half the file has lost the list of its members.
        return z.substr(0, z.size() / 2);
    }();
    // The rows with a bad path also carry a good database, so the path alone can be the reason for
    // the refusal. Just the start of the message is fixed, because the rest can depend on the
    // details of the damage.
    struct Case {
        const char* what;
        std::string archive;
        std::string error_start;
    } cases[] = {
        {"climbs out", zip_of({{"aircraft_maintenance.db", good_db}, {"../evil.sh", "x"}}),
         "The archive holds \"../evil.sh\""},
        {"climbs out of uploads",
         zip_of({{"aircraft_maintenance.db", good_db}, {"uploads/../../evil", "x"}}),
         "The archive holds \"uploads/../../evil\""},
        {"absolute", zip_of({{"aircraft_maintenance.db", good_db}, {"/etc/cron.d/x", "x"}}),
         "The archive holds \"/etc/cron.d/x\""},
        {"subfolder", zip_of({{"aircraft_maintenance.db", good_db}, {"uploads/a/b.pdf", "x"}}),
         "The archive holds \"uploads/a/b.pdf\""},
        {"no database", zip_of({{"uploads/a.pdf", "x"}}), "The archive holds no database"},
        {"damaged database", zip_of({{"aircraft_maintenance.db", damaged_db}}),
         "The database in the archive"},
        {"not a database", zip_of({{"aircraft_maintenance.db", std::string(8192, 'x')}}),
         "The database in the archive cannot be used"},
        {"other application",
         zip_of({{"aircraft_maintenance.db", database_of("CREATE TABLE note (id INTEGER);")}}),
         "The database in the archive is not a Hangrix database"},
        {"truncated", truncated, "The file is not a readable ZIP archive"},
        {"not a zip", "hello", "The file is not a readable ZIP archive"},
    };
    for (const auto& c : cases) {
        // Both endpoints have to refuse alike, so that a preview never approves an archive the
        // restore then turns down.
        for (const char* path : {"/api/backup/restore/preview", "/api/backup/restore"}) {
            auto r = upload(path, c.archive);
            EXPECT_EQ(r.status, 400) << c.what << " " << path << " " << r.body;
            const std::string error = body_of(r).value("error", "");
            EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << c.what << ": " << error;
        }
    }
    // Compared inside EXPECT_TRUE so that a failure does not print two binary databases.
    EXPECT_TRUE(read_file(dir / "aircraft_maintenance.db") == good_db);
    EXPECT_EQ(tails(), std::vector<std::string>{"N100AA"});
    EXPECT_EQ(uploads(), std::vector<std::string>{"1_a.pdf"});
    EXPECT_TRUE(archives().empty());  // no safety backup either: nothing was about to change
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(Restore, RequestsThatNameNoUsableArchive) {
    // Both files really exist. The names that point at them must therefore be refused for what
    // they are, a working file and a path out of the folder, and not for lack of a file.
    write_file(dir / "backups/.Hangrix_backup_x.zip.partial", "working file");
    write_file(dir / "secret.zip", "outside");
    struct Case {
        json body;
        std::string error;
    } cases[] = {
        {json::object(), "name must be the file name of a backup archive"},
        {{{"name", 7}}, "name must be the file name of a backup archive"},
        {{{"name", "Hangrix_backup_missing.zip"}},
         "No backup archive named Hangrix_backup_missing.zip"},
        {{{"name", "../secret.zip"}}, "No backup archive named ../secret.zip"},
        {{{"name", ".Hangrix_backup_x.zip.partial"}},
         "No backup archive named .Hangrix_backup_x.zip.partial"},
    };
    for (const auto& c : cases) {
        auto r = t.post("/api/backup/restore", c.body, admin);
        EXPECT_EQ(r.status, 400) << c.body.dump();
        EXPECT_EQ(body_of(r)["error"], c.error) << c.body.dump();
    }
    // A multipart request with no file part takes the upload path and gets its own message, not
    // the one about the name.
    Request r;
    r.method = "POST";
    r.path = "/api/backup/restore";
    r.session = admin;
    r.headers["content-type"] = "multipart/form-data; boundary=xyz";
    EXPECT_EQ(body_of(t.send(r))["error"], "Choose a backup archive to restore");
    EXPECT_EQ(tails(), std::vector<std::string>{"N100AA"});
}

TEST_F(Restore, OnlyAdministratorsSeeAndRestoreArchives) {
    // The archive is real, so a request refused below fails because of its session and not because
    // of the name.
    const std::string name = hangrix::backup::create_backup_zip(dir).filename().string();
    Session none;
    for (auto [method, path] : {std::pair{"GET", "/api/backup/archives"},
                                {"POST", "/api/backup/restore/preview"},
                                {"POST", "/api/backup/restore"}}) {
        // Signed in with too low a role gives 403 and not signed in gives 401; the two must stay
        // distinct on each endpoint.
        EXPECT_EQ(t.call(method, path, {{"name", name}}, &tech).status, 403) << path;
        EXPECT_EQ(t.call(method, path, {{"name", name}}, &none).status, 401) << path;
    }
    auto r = t.get("/api/backup/archives", admin);
    ASSERT_EQ(r.status, 200);
    json list = body_of(r)["archives"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], name);
    EXPECT_EQ(list[0]["size"], fs::file_size(dir / "backups" / name));
    EXPECT_TRUE(list[0]["modified"].is_string());
}

// Opens the file with its own SQLite connection, so the result does not depend on the service's. A
// failed integrity check adds "<damaged>" to the list, which lets one comparison cover both the
// rows and the file's health.
std::vector<std::string> tails_in(const fs::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT tail_number FROM aircraft ORDER BY id", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    // The statement is released before st is used again. Both must be finalised before the close,
    // which SQLite refuses while statements remain.
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    if (sqlite3_step(st) != SQLITE_ROW ||
        std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) != "ok")
        out.emplace_back("<damaged>");
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The store may keep its database in WAL mode with connections open: the restore goes through
// SQLite, so neither an open connection nor its WAL undoes it.
TEST_F(Restore, IntoAWalDatabaseWithAConnectionOpen) {
    if (hangrix::testsupport::on_postgres())
        GTEST_SKIP() << "SQLite's journal";
    const fs::path archive = hangrix::backup::create_backup_zip(dir);
    change_everything();
    const fs::path live = dir / "aircraft_maintenance.db";
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(live.c_str(), &other), SQLITE_OK);
    // Turning automatic checkpoints off keeps SQLite from moving the next insert into the main
    // file, so the WAL holds a change that the restore has to overcome.
    sqlite3_exec(other, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(other, "INSERT INTO aircraft (tail_number) VALUES ('N300CC')", nullptr, nullptr,
                 nullptr);  // left in the WAL
    // Checks the starting position: without a WAL file the rest of the test would prove nothing.
    ASSERT_TRUE(fs::exists(dir / "aircraft_maintenance.db-wal"));

    // Called directly rather than through the endpoint, so that the test controls which
    // connections are open during the swap.
    hangrix::backup::restore_backup(dir, archive, archive.filename().string(),
                                    hangrix::backup::Swap::Live);
    // Checked twice: here while the other connection is open, and again after it has closed. Its
    // WAL held N300CC, and an old WAL folded in at the close would show up in the second check.
    EXPECT_EQ(tails_in(live), std::vector<std::string>{"N100AA"});
    sqlite3_close(other);  // the last connection folds its WAL in as it closes
    EXPECT_EQ(tails_in(live), std::vector<std::string>{"N100AA"});
}

TEST_F(Restore, FromTheCommandLineIntoAStoppedServer) {
    const fs::path archive = hangrix::backup::create_backup_zip(dir);
    // A copy outside the data directory shows that the command takes an archive by path and does
    // not look for it among the server's own backups.
    const fs::path kept = fs::temp_directory_path() / archive.filename();
    fs::copy_file(archive, kept, fs::copy_options::overwrite_existing);
    change_everything();
    // A stale journal of the old database must not be applied to the new one.
    write_file(dir / "aircraft_maintenance.db-journal", "");

    std::ostringstream out, err;
    EXPECT_EQ(hangrix::routes::restore_from_command_line(t.config(), kept.string(), out, err), 0)
        << err.str();
    // The spaces are part of the printed layout, so a change to the alignment of the summary fails
    // here.
    EXPECT_NE(out.str().find("aircraft:      1"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("The state before the restore is in"), std::string::npos);
    EXPECT_EQ(tails(), std::vector<std::string>{"N100AA"});
    EXPECT_EQ(uploads(), std::vector<std::string>{"1_a.pdf"});
    if (!hangrix::testsupport::on_postgres()) {
        EXPECT_FALSE(fs::exists(dir / "aircraft_maintenance.db-journal"));
    }

    // The same path now holds plain text. A refused archive has to give exit status 1 and put the
    // reason on the error stream.
    write_file(kept, "not a zip");
    std::ostringstream out2, err2;
    EXPECT_EQ(hangrix::routes::restore_from_command_line(t.config(), kept.string(), out2, err2), 1);
    EXPECT_NE(err2.str().find("not a readable ZIP archive"), std::string::npos) << err2.str();
    // A file that does not exist gives the same exit status as an unreadable one, without an
    // exception reaching the caller.
    EXPECT_EQ(
        hangrix::routes::restore_from_command_line(t.config(), "/nonexistent.zip", out2, err2), 1);
    fs::remove(kept);
    // Neither failed run may disturb the state that the first, successful restore left behind.
    EXPECT_EQ(tails(), std::vector<std::string>{"N100AA"});
}

}  // namespace
