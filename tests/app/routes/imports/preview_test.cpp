// The import previews on real producer files: what each answers, the refusals, and reports that
// cannot be read answered with the parse error while the service keeps answering.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "importers/camp_report.hpp"
#include "importers/csv_report.hpp"
#include "importers/spreadsheet.hpp"
#include "importers/status_report.hpp"
#include "tests/app/routes/imports/fixture.hpp"

namespace hangrix {
namespace {

using service::json;
using testsupport::body_of;
using testsupport::import_fixture;
using testsupport::read_file;
using testsupport::TestService;
using testsupport::upload_request;

// Each test sends one of these two paths through upload() or upload_fixture() and checks the JSON
// that comes back. Counts and headers are compared with literal values; the task lists are mostly
// compared with what the importer returns when called directly on the same bytes.
constexpr const char* PDF = "/api/import/preview";
constexpr const char* CSV = "/api/import/csv-preview";

// The file name is a separate argument from the bytes, so a test can send content under a name
// that does not fit it, such as a PDF as report.xlsx. Every upload made here carries a
// technician's session.
service::Reply upload(TestService& t, const std::string& path, const std::string& filename,
                      std::string content, std::map<std::string, std::string> form = {}) {
    auto req = upload_request(path, filename, std::move(content), t.technician(), std::move(form));
    return t.send(req);
}

// The fixture's own name is also the file name sent, so the route sees its real extension. Tests
// that need another name call upload() with the bytes.
service::Reply upload_fixture(TestService& t, const std::string& path, const std::string& name,
                              std::map<std::string, std::string> form = {}) {
    return upload(t, path, name, read_file(import_fixture(name)), std::move(form));
}

// Points the system's temporary directory at a folder of the test, to see what is left in it.
class TemporaryDirectory : public ::testing::Test {
  protected:
    // Runs before the test body, so the TestService a test creates there already finds TMPDIR
    // pointing at this folder.
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        // The old value is copied before setenv() runs, because the pointer from getenv() may no
        // longer be valid afterwards.
        if (old)
            saved_ = old;
        ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    }
    // Runs after the test body, when its local TestService is already destroyed. Without it, later
    // tests in the same process would go on using this test's folder.
    void TearDown() override {
        if (saved_)
            ::setenv("TMPDIR", saved_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    // No saved upload is left (the service's own data folder lives here too).
    bool no_upload_left() const {
        // rfind(prefix, 0) looks only at the start of the name: "hangrix-test-1" gives 0 and is
        // skipped, while "upload.pdf" gives npos and counts as left behind. Only the top level of
        // the folder is examined.
        for (const auto& e : std::filesystem::directory_iterator(tmp_.path()))
            if (e.path().filename().string().rfind("hangrix-test-", 0) != 0)
                return false;
        return true;
    }

    testsupport::TempDir tmp_;
    // Empty means TMPDIR was not set at all, which TearDown restores with unsetenv() and not with
    // an empty value.
    std::optional<std::string> saved_;
};

using PdfPreview = TemporaryDirectory;

// No report_format field is sent, so this also fixes the default: the file is read in the status
// report layout.
TEST_F(PdfPreview, StatusReportAnswersHeaderCountsAndRecordsUnchanged) {
    TestService t;
    auto r = upload_fixture(t, PDF, "status_report.pdf");
    ASSERT_EQ(r.status, 200) << r.body;
    json b = body_of(r);
    EXPECT_EQ(b["tail_number"], "N123AB");
    EXPECT_EQ(b["aircraft_exists"], false);
    EXPECT_TRUE(b["aircraft_id"].is_null());
    // contains() asks without changing the object, whereas operator[] on a missing key of a
    // non-const json adds it as null.
    EXPECT_FALSE(b.contains("source"));
    EXPECT_FALSE(b.contains("report_source"));
    // Whole objects are compared, so an extra header key fails the test just as a wrong value
    // does.
    EXPECT_EQ(b["header"], json::parse(R"({"report_date": "2023-04-01", "serial_number": "5123",
                                           "total_hours": 1234.5, "total_landings": 2345})"));
    // One task without schedule, one on condition though it has intervals, three scheduled.
    EXPECT_EQ(b["summary"], json::parse(R"({"total": 5, "scheduled": 3, "on_condition": 1,
                                            "one_time": 1, "overdue": 1})"));
    // The reference comes from the importer itself, run with the service's program folder. The
    // array comparison covers every field and the order of the records.
    auto direct =
        importers::parse_status_report(import_fixture("status_report.pdf"), t.config().program_dir);
    EXPECT_EQ(b["tasks"], direct.tasks_json());
    // The service is still running here, so the upload has to be gone once the reply is there, not
    // only at shutdown.
    EXPECT_TRUE(no_upload_left());
}

// The second aircraft's tail number starts with the whole of the first one's, so a lookup by
// prefix could return the wrong id.
TEST_F(PdfPreview, KnownTailNumberNamesTheAircraft) {
    TestService t;
    models::Aircraft a;
    a.tail_number = "N123AB";
    const auto id = testsupport::add_record(t, a);
    models::Aircraft other;
    other.tail_number = "N123ABC";  // exact match only
    testsupport::add_record(t, other);

    // " CAMP " must be recognised despite its blanks and capitals. Were it not, the file would be
    // read as a status report, no tail number would be found and aircraft_exists would be false.
    for (const char* format : {"traxxall", " CAMP "}) {
        // The format is wrapped in std::string because == on two char pointers compares addresses,
        // not text.
        auto r = upload_fixture(
            t, PDF, std::string(format) == "traxxall" ? "status_report.pdf" : "camp_report.pdf",
            {{"report_format", format}});
        ASSERT_EQ(r.status, 200) << format << r.body;
        json b = body_of(r);
        EXPECT_EQ(b["aircraft_exists"], true) << format;
        EXPECT_EQ(b["aircraft_id"], id) << format;
    }
}

TEST_F(PdfPreview, CampFormatUsesTheCampImporterAndItsHeaderTail) {
    TestService t;
    // Mixed case, a leading blank and a trailing tab all have to be ignored when the format is
    // matched.
    auto r = upload_fixture(t, PDF, "camp_report.pdf", {{"report_format", " Camp\t"}});
    ASSERT_EQ(r.status, 200) << r.body;
    json b = body_of(r);
    EXPECT_EQ(b["tail_number"], "N123AB");
    EXPECT_EQ(b["header"]["eng2_serial"], "PCE-DB1235");
    // The groups add up to the total, 2 + 1 + 1 = 4, and overdue is present even when it is 0.
    EXPECT_EQ(b["summary"], json::parse(R"({"total": 4, "scheduled": 2, "on_condition": 1,
                                            "one_time": 1, "overdue": 0})"));
    auto direct =
        importers::parse_camp_report(import_fixture("camp_report.pdf"), t.config().program_dir);
    EXPECT_EQ(b["tasks"], direct.tasks_json());

    // Any other format reads the file as a status report, which finds nothing in a CAMP layout
    // that it knows as a title.
    auto other = upload_fixture(t, PDF, "camp_report.pdf", {{"report_format", "something"}});
    // An unknown format is not refused: the reply is a normal 200 whose tail number is null.
    ASSERT_EQ(other.status, 200);
    EXPECT_TRUE(body_of(other)["tail_number"].is_null());
    EXPECT_FALSE(body_of(other)["header"].contains("tail_number"));
}

TEST_F(PdfPreview, UnreadableFilesAnswerTheParseErrorAndLeaveNothingBehind) {
    TestService t;
    // All three names end in .pdf, so they pass the check of the extension and fail only in the
    // parser. That is why the answer is 500 and not the 400 of a refused file type.
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"truncated.pdf", read_file(import_fixture("truncated.pdf"))},
        {"not-a-pdf.pdf", read_file(import_fixture("maintenance_items.csv"))},
        {"empty.pdf", ""},
    };
    for (const auto& c : cases) {
        auto r = upload(t, PDF, c.name, c.content);
        EXPECT_EQ(r.status, 500) << c.name;
        std::string error = body_of(r)["error"];
        EXPECT_EQ(error.rfind("Parse error: ", 0), 0u) << error;
        // The error must be longer than the bare prefix, so some reason has to follow it.
        EXPECT_GT(error.size(), std::string("Parse error: ").size()) << c.name;
        // Checked after each file, so that a leftover is reported with the case that caused it.
        EXPECT_TRUE(no_upload_left()) << c.name;
    }
    // The service still answers, and a good report right after reads as ever.
    EXPECT_EQ(t.get("/api/aircraft", t.technician()).status, 200);
    EXPECT_EQ(upload_fixture(t, PDF, "status_report.pdf").status, 200);
}

TEST(CsvPreview, ExportAnswersCountsTakenOneByOne) {
    TestService t;
    auto r = upload_fixture(t, CSV, "maintenance_items.csv");
    ASSERT_EQ(r.status, 200) << r.body;
    json b = body_of(r);
    // The export names no aircraft, so the tail number is null, the header is an empty object and
    // no aircraft can match.
    EXPECT_TRUE(b["tail_number"].is_null());
    EXPECT_EQ(b["aircraft_exists"], false);
    EXPECT_TRUE(b["aircraft_id"].is_null());
    EXPECT_EQ(b["header"], json::object());
    EXPECT_EQ(b["source"], "csv");
    // "unknown" stands in when the form has no report_source field.
    EXPECT_EQ(b["report_source"], "unknown");
    // The not-applicable AD counts only as such; scheduled + one time + not applicable = total.
    EXPECT_EQ(b["summary"], json::parse(R"({"total": 8, "scheduled": 5, "on_condition": 0,
                                            "one_time": 2, "not_applicable": 1, "overdue": 3})"));
    EXPECT_EQ(b["tasks"],
              importers::parse_csv_report(read_file(import_fixture("maintenance_items.csv")))
                  .tasks_json());
}

TEST(CsvPreview, WorkbooksAreConvertedFirstAndTheSourceIsReturnedAsGiven) {
    TestService t;
    for (const char* name : {"items.xlsx", "ITEMS.XLS"}) {
        // The name sent and the name on disk differ in case for the second workbook, so the bytes
        // are read under the lower-case name and uploaded under the upper-case one.
        const std::string bytes = read_file(
            import_fixture(name == std::string("items.xlsx") ? "items.xlsx" : "items.xls"));
        auto r = upload(t, CSV, name, bytes, {{"report_source", " JSSI export "}});
        ASSERT_EQ(r.status, 200) << name << r.body;
        json b = body_of(r);
        // Blanks around the source are kept, unlike those around report_format, which are ignored.
        EXPECT_EQ(b["report_source"], " JSSI export ");
        EXPECT_EQ(b["summary"], json::parse(R"({"total": 3, "scheduled": 2, "on_condition": 0,
                                                "one_time": 0, "not_applicable": 1, "overdue": 1})"))
            << name;
        // The reference takes the same two steps as the route: workbook to CSV text, then CSV text
        // to records.
        auto direct = importers::parse_csv_report(
            importers::spreadsheet_to_csv(bytes, t.config().program_dir));
        EXPECT_EQ(b["tasks"], direct.tasks_json()) << name;
    }
}

TEST(CsvPreview, DamagedWorkbooksAnswerTheParseError) {
    TestService t;
    // Each name has an accepted extension, so the failure comes from the content. The cut workbook
    // relies on the fixture being longer than 1000 bytes: an .xlsx is a ZIP archive with its
    // directory at the end, which the cut removes.
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"damaged.xls", read_file(import_fixture("damaged.xls"))},
        {"report.xlsx", read_file(import_fixture("status_report.pdf"))},
        {"cut.xlsx", read_file(import_fixture("items.xlsx")).substr(0, 1000)},
    };
    for (const auto& c : cases) {
        auto r = upload(t, CSV, c.name, c.content);
        EXPECT_EQ(r.status, 500) << c.name;
        std::string error = body_of(r)["error"];
        EXPECT_EQ(error.rfind("Parse error: ", 0), 0u) << error;
    }
    EXPECT_EQ(upload_fixture(t, CSV, "maintenance_items.csv").status, 200);
}

TEST(ImportPreview, Refusals) {
    TestService t;
    // The last extension decides: "report.pdf.txt" is not a PDF, and ".xlsm" is refused although
    // it begins like ".xls". An empty file name gets the message about the file type, not the one
    // about a missing file.
    const struct {
        const char* path;
        const char* filename;
        const char* error;
    } cases[] = {
        {PDF, "report.csv", "Only PDF files are supported"},
        {PDF, "report.pdf.txt", "Only PDF files are supported"},
        {PDF, "", "Only PDF files are supported"},
        {CSV, "report.pdf", "Please upload a CSV or Excel file (.csv, .xls, .xlsx)"},
        {CSV, "items.xlsm", "Please upload a CSV or Excel file (.csv, .xls, .xlsx)"},
    };
    for (const auto& c : cases) {
        // "x" is no readable report, so a 400 and not a 500 shows that the name is checked before
        // the content is parsed.
        auto r = upload(t, c.path, c.filename, "x");
        EXPECT_EQ(r.status, 400) << c.path << " " << c.filename;
        EXPECT_EQ(body_of(r), json({{"error", c.error}})) << c.filename;
    }
    for (const char* path : {PDF, CSV}) {
        auto req = upload_request(path, "report.pdf", "x", t.technician());
        // upload_request() adds exactly one file part, so front() exists.
        req.files.front().field = "document";  // a file, but not under "file"
        auto r = t.send(req);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(body_of(r), json({{"error", "No file uploaded"}}));
        // Without a session nothing is read.
        auto anon = upload_request(path, "report.pdf", "x", service::Session{});
        // "report.pdf" would be a wrong type for the CSV path, yet the answer is 401: the session
        // is checked before the file.
        EXPECT_EQ(t.send(anon).status, 401);
    }
    // Upper-case extensions are the same files.
    EXPECT_EQ(upload_fixture(t, CSV, "maintenance_items.csv").status, 200);
    EXPECT_EQ(
        upload(t, CSV, "EXPORT.CSV", read_file(import_fixture("maintenance_items.csv"))).status,
        200);
}

}  // namespace
}  // namespace hangrix

namespace hangrix {
namespace {

TEST_F(PdfPreview, NoRecordsInOneLayoutHintsAtTheOther) {
    TestService t;
    // Each report read in the other layout: nothing, and the hint names the layout that reads it.
    const struct {
        // The expected hint is only a beginning. The first case spells out the count of 5 records,
        // the second stops just before its count.
        const char* file;
        const char* layout;
        const char* hint;
    } cases[] = {
        {"status_report.pdf", "camp",
         "No records were found with the \u201cCAMP Systems report\u201d layout, but the "
         "\u201cStatus report\u201d layout reads 5 records from this file: choose that layout "
         "and upload it again."},
        {"camp_report.pdf", "traxxall",
         "No records were found with the \u201cStatus report\u201d layout, but the \u201cCAMP "
         "Systems report\u201d layout reads"},
    };
    for (const auto& c : cases) {
        auto r = upload_fixture(t, PDF, c.file, {{"report_format", c.layout}});
        // Reading a file in the wrong layout is not an error: the reply is 200 with an empty task
        // list.
        ASSERT_EQ(r.status, 200) << r.body;
        json b = body_of(r);
        EXPECT_TRUE(b["tasks"].empty()) << c.file;
        // An ASSERT, because get<std::string>() below would throw if the hint were missing.
        ASSERT_TRUE(b.contains("hint")) << c.file;
        EXPECT_EQ(b["hint"].get<std::string>().rfind(c.hint, 0), 0u) << b["hint"];
    }
    // A report that reads has no hint.
    EXPECT_FALSE(body_of(upload_fixture(t, PDF, "status_report.pdf")).contains("hint"));
}

TEST(CsvPreview, FlagsImpossibleDatesAndRepeatedTaskNumbers) {
    TestService t;
    // Four records: two with impossible dates, one that repeats 05-10, and one whose date column
    // holds "*See note". That note and the empty date fields bring no warning.
    const std::string csv =
        "Item Code,Description,Interval Months,Last Completed Date,Due Next Date\n"
        "05-10,PHASE 1,12,2023-06-30,31-Jun-2023\n"
        "21-50,PACK CHECK,12,2/30/2023,2024-01-01\n"
        "05-10,PHASE 1 AGAIN,12,,\n"
        "32-00,GEAR,12,*See note,\n";
    auto r = upload(t, CSV, "items.csv", csv);
    ASSERT_EQ(r.status, 200) << r.body;
    json b = body_of(r);
    // The size is settled first, because the next check indexes the first record.
    ASSERT_EQ(b["tasks"].size(), 4u);
    EXPECT_TRUE(b["tasks"][0]["due_date_est"].is_null());
    // Date warnings come first, in record order, then the repeated numbers. "index" counts from 0
    // and the message from 1, so index 1 is "Record 2". A repeated number carries the index of its
    // first record, here 0 for records 1 and 3.
    EXPECT_EQ(b["warnings"], json::parse(R"([
        {"index": 0, "field": "due_date_est",
         "message": "Record 1 (05-10): the due date \u201c31-Jun-2023\u201d is not a real date and would be imported as empty; correct it before importing."},
        {"index": 1, "field": "last_done_date",
         "message": "Record 2 (21-50): the last done date \u201c2/30/2023\u201d is not a real date and would be imported as empty; correct it before importing."},
        {"index": 0, "task_no": "05-10",
         "message": "Task number 05-10 appears 2 times (records 1 and 3): they are imported as one task, with the values of the last one selected."}
    ])"));
    // A file with neither: no warnings key at all.
    auto clean = upload(t, CSV, "items.csv",
                        "Item Code,Description,Due Next Date\n05-10,PHASE 1,2024-02-29\n");
    EXPECT_FALSE(body_of(clean).contains("warnings")) << clean.body;
    // A file without the export's columns: no records, and a hint what the file needs.
    json none = body_of(upload(t, CSV, "other.csv", "Name,Value\nA,1\n"));
    EXPECT_TRUE(none["tasks"].empty());
    EXPECT_EQ(none["hint"].get<std::string>().rfind("No maintenance items were found.", 0), 0u);
}

}  // namespace
}  // namespace hangrix
