// Document names, upload, deletion and the serving of stored files, handlers called directly.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/routes/events_documents.hpp"
#include "tests/app/routes/aircraft/fleet_fixture.hpp"

using namespace fleet_test;
namespace fs = std::filesystem;
using hangrix::routes::allowed_file;
using hangrix::routes::document_name;
using hangrix::routes::sanitise_filename;

// Letters are first decomposed, then whatever is not ASCII is dropped. Slashes and runs of white
// space turn into one underscore, and dots and underscores at the ends are stripped:
// "../../etc/passwd.txt" becomes "etc_passwd.txt". A backslash is no separator and just
// disappears. A name can end up empty, as "..." does.
TEST(DocumentNames, SanitiserKeepsSafeAsciiOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Logbook Page 3.PDF", "Logbook_Page_3.PDF"},
        {"../../etc/passwd.txt", "etc_passwd.txt"},
        {"/abs/path/scan.png", "abs_path_scan.png"},
        {"r\xC3\xA9sum\xC3\xA9.pdf", "resume.pdf"},  // é decomposes to e + accent
        {"\xEF\xAC\x81le.txt", "file.txt"},          // the ligature fi
        {"\xEF\xBD\x86\xEF\xBD\x95\xEF\xBD\x8C\xEF\xBD\x8C.pdf", "full.pdf"},  // full-width letters
        {"\xC2\xBD report.doc", "12_report.doc"},  // ½ is 1⁄2: the slash goes
        {"  a  b\t.pdf ", "a_b_.pdf"},
        {"__init__.txt", "init__.txt"},
        {"a$b%c(1).txt", "abc1.txt"},
        {"x\\y.txt", "xy.txt"},
        {"\xE6\x97\xA5\xE6\x9C\xAC.pdf", "pdf"},
        {"CON.txt", "CON.txt"},  // device names matter only on Windows
        {"bad\xFF\xFEutf8.txt", "badutf8.txt"},
        {"...", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitise_filename(c.in), c.out) << c.in;
}

// What follows the last dot decides, whatever its case, so "x.tar.docx" passes and "a.pdf.exe"
// does not. A bare "pdf" has no dot, and the trailing blank in "a.pdf " makes it a different
// extension.
TEST(DocumentNames, AllowedFileAndTheDocumentFallbackName) {
    for (const char* ok : {"a.pdf", "A.PDF", "x.tar.docx", ".jpg", "scan.JpEg", "b.xlsx"})
        EXPECT_TRUE(allowed_file(ok)) << ok;
    for (const char* bad : {"a.exe", "pdf", "a.pdf.exe", "a.", "", "a.pdf "})
        EXPECT_FALSE(allowed_file(bad)) << bad;
    // Sanitising leaves just "PDF" here, with no stem and no dot, so "document" takes the place of
    // the stem and the extension keeps its capitals.
    EXPECT_EQ(document_name("\xE6\x97\xA5\xE6\x9C\xAC.PDF"), "document.PDF");
    EXPECT_EQ(document_name("..pdf"), "document.pdf");
    EXPECT_EQ(document_name("Logbook Page 3.PDF"), "Logbook_Page_3.PDF");
}

// Gives each test its own aircraft and event. Members are initialised in the order they are
// declared, after the Fleet base, so a has to stay above e, which needs its id.
class DocumentRoutes : public Fleet {
  protected:
    models::Aircraft a = aircraft("N1");
    models::MaintenanceEvent e = event(*a.id, "2024-06-01");

    // An event_id of 0 stands for the fixture's own event. The declared content type is the same
    // for every upload, so acceptance can rest only on the file name and the form field.
    Reply upload(const std::string& filename, const std::string& content, std::int64_t event_id = 0,
                 const char* field = "file") {
        hangrix::service::Request r;
        r.method = "POST";
        r.path = "/api/events/" + std::to_string(event_id ? event_id : *e.id) + "/documents";
        r.session = tech;
        r.files.push_back({field, filename, "application/octet-stream", content});
        return t.send(r);
    }
    // The rest is appended to the path as it is, without escaping, so "../" and further slashes
    // reach the service exactly as a test writes them.
    Reply fetch(const std::string& rest, bool logged_in = true) {
        hangrix::service::Request r;
        r.method = "GET";
        r.path = "/uploads/" + rest;
        if (logged_in)
            r.session = tech;
        return t.send(r);
    }
    // A file that cannot be opened reads as an empty string rather than failing, so comparing with
    // non-empty content also proves that the file exists.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path uploads() const { return t.config().upload_folder; }
};

// The stored name is event id, time stamp and cleaned name joined by underscores. The fixture's
// clock does not move between uploads, so repeated names really do collide.
TEST_F(DocumentRoutes, UploadStoresUnderEventStampAndNameAndNeverOverwrites) {
    auto r = upload("Logbook Page 3.PDF", "%PDF-1 first");
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(body_of(r)["original_filename"], "Logbook_Page_3.PDF");
    auto doc = load<models::Document>(body_of(r)["id"].get<std::int64_t>());
    const std::string stem = std::to_string(*e.id) + "_20240615143005_Logbook_Page_3";
    EXPECT_EQ(doc.filename, stem + ".PDF");
    EXPECT_EQ(doc.original_filename, "Logbook_Page_3.PDF");
    // The size is in bytes: "%PDF-1 first" has 12.
    EXPECT_EQ(doc.file_size, 12);
    EXPECT_EQ(doc.maintenance_event_id, e.id);
    EXPECT_EQ(read(uploads() / *doc.filename), "%PDF-1 first");

    // The same name within the same second: a suffix before the extension, both files kept.
    for (const char* n : {"2", "3"}) {
        // Each copy has its own content, so a write to the wrong file would show. The suffix
        // starts at 2, the first file having none.
        r = upload("Logbook Page 3.PDF", std::string("copy ") + n);
        ASSERT_EQ(r.status, 201);
        auto again = load<models::Document>(body_of(r)["id"].get<std::int64_t>());
        EXPECT_EQ(again.filename, stem + "_" + n + ".PDF");
        EXPECT_EQ(read(uploads() / *again.filename), std::string("copy ") + n);
    }
    // Read once more after the later uploads, since an overwrite of the first file would not show
    // in their own replies.
    EXPECT_EQ(read(uploads() / *doc.filename), "%PDF-1 first");

    // Nothing left of the name but its extension.
    r = upload("\xE6\x97\xA5\xE6\x9C\xAC.pdf", "x");
    ASSERT_EQ(r.status, 201);
    EXPECT_EQ(body_of(r)["original_filename"], "document.pdf");
    EXPECT_TRUE(fs::exists(uploads() / (std::to_string(*e.id) + "_20240615143005_document.pdf")));

    // A very long name still makes a file the file system takes.
    r = upload(std::string(400, 'a') + ".pdf", "long");
    ASSERT_EQ(r.status, 201) << r.body;
    auto long_doc = load<models::Document>(body_of(r)["id"].get<std::int64_t>());
    // Many file systems limit a name to 255 bytes. Uncut, 404 characters plus the 17 of
    // "1_20240615143005_" would make 421.
    EXPECT_LE(long_doc.filename->size(), 255u);
    EXPECT_EQ(read(uploads() / *long_doc.filename), "long");
}

// An empty file name in the right field counts as a wrong type, while a good name under another
// field counts as no file at all.
TEST_F(DocumentRoutes, UploadRefusals) {
    struct Case {
        const char* filename;
        const char* field;
        const char* error;
    } cases[] = {
        {"tool.exe", "file", "Invalid file type"},
        {"README", "file", "Invalid file type"},
        {"", "file", "Invalid file type"},
        {"a.pdf", "document", "No file"},
    };
    for (const auto& c : cases) {
        auto r = upload(c.filename, "x", 0, c.field);
        EXPECT_EQ(r.status, 400) << c.filename;
        EXPECT_EQ(error_of(r), c.error) << c.filename;
    }
    // Here the file itself is acceptable, so the 404 comes from the unknown event alone.
    EXPECT_EQ(upload("a.pdf", "x", 999).status, 404);
    EXPECT_EQ(count("SELECT COUNT(*) FROM document"), 0);
    // Checked together with the empty table: a refused upload must leave neither a record nor a
    // stray file.
    EXPECT_TRUE(fs::is_empty(uploads()));
}

TEST_F(DocumentRoutes, DeleteRemovesFileAndRecordEvenWhenTheFileIsGone) {
    auto first = load<models::Document>(body_of(upload("a.pdf", "1"))["id"].get<std::int64_t>());
    auto second = load<models::Document>(body_of(upload("b.pdf", "2"))["id"].get<std::int64_t>());
    // Takes the second file away beforehand, so that the loop runs the same request once with and
    // once without a file on disk.
    fs::remove(uploads() / *second.filename);
    for (const auto& d : {first, second}) {
        auto r = t.del("/api/documents/" + std::to_string(*d.id), tech);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(body_of(r), (json{{"message", "Deleted"}}));
        EXPECT_FALSE(fs::exists(uploads() / *d.filename));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM document"), 0);
    EXPECT_EQ(t.del("/api/documents/" + std::to_string(*first.id), tech).status, 404);

    // A stored name that reaches outside the folder deletes the record and nothing else.
    std::ofstream(t.dir() / "outside.txt") << "keep";
    // Written straight to the database, because the sanitiser would never let a slash into an
    // uploaded document's name.
    models::Document evil;
    evil.maintenance_event_id = e.id;
    evil.filename = "../outside.txt";
    evil.original_filename = "outside.txt";
    evil = stored(evil);
    EXPECT_EQ(t.del("/api/documents/" + std::to_string(*evil.id), tech).status, 200);
    EXPECT_TRUE(fs::exists(t.dir() / "outside.txt"));
}

TEST_F(DocumentRoutes, ServeUploadSendsOnlyRegularFilesInsideTheFolder) {
    auto doc =
        load<models::Document>(body_of(upload("scan.PDF", "%PDF-1.4"))["id"].get<std::int64_t>());
    auto r = fetch(*doc.filename);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "%PDF-1.4");
    EXPECT_EQ(r.content_type, "application/pdf");
    // The headers are gone through as name and value pairs, and one matching pair is enough. The
    // header tells browsers not to guess another type from the content.
    bool nosniff = false;
    for (const auto& [k, v] : r.headers)
        nosniff |= k == "X-Content-Type-Options" && v == "nosniff";
    EXPECT_TRUE(nosniff);
    // Any file of the folder, whether or not a record names it.
    std::ofstream(uploads() / "note.txt") << "hello";
    EXPECT_EQ(fetch("note.txt").content_type, "text/plain; charset=utf-8");

    std::ofstream(t.dir() / "secret.txt") << "secret";
    // The link lies inside the folder but its target does not, so looking at the requested name
    // alone would not be enough to refuse it.
    fs::create_symlink(t.dir() / "secret.txt", uploads() / "link.txt");
    fs::create_directory(uploads() / "sub");
    // "sub/../note.txt" would lead to a file that may be served under its plain name, yet it is
    // refused as written. The last entry is an absolute path, which would replace the folder if it
    // were simply joined to it.
    for (const std::string& bad :
         {std::string("../aircraft_maintenance.db"), std::string("link.txt"), std::string("sub"),
          std::string("missing.pdf"), std::string("sub/../note.txt"),
          (t.dir() / "secret.txt").string()}) {
        auto refused = fetch(bad);
        EXPECT_EQ(refused.status, 404) << bad;
        // The refusal must carry neither the content of the file outside nor its name.
        EXPECT_EQ(refused.body.find("secret"), std::string::npos);
    }
    EXPECT_EQ(fetch(*doc.filename, false).status, 401);
    // Deeper paths are no uploads: the JSON 404 of unknown upload paths, with or without a session.
    for (bool signed_in : {true, false}) {
        auto deeper = fetch(*doc.filename + "/more", signed_in);
        EXPECT_EQ(deeper.status, 404);
        EXPECT_EQ(body_of(deeper), (json{{"error", "Not found"}}));
    }
    // A session whose user is gone opens nothing, and is cleared.
    hangrix::service::Request gone;
    gone.method = "GET";
    gone.path = "/uploads/" + *doc.filename;
    // The session claims an administrator, but no user has id 999. The claim alone must not open
    // the file, so the user has to be looked up for the request.
    gone.session = Session{999, "ghost", "admin"};
    auto refused = t.send(gone);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.session_change, Reply::SessionChange::Clear);
}
