// The report downloads: attachment headers and names, the CSV bytes, the due-list windows read
// from the query string, refusals, and PDFs that open with the expected pages and texts.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/models/database.hpp"
#include "app/routes/reports_formats.hpp"
#include "tests/support/pdf_probe.hpp"
#include "tests/support/service_fixture.hpp"

namespace hangrix {
namespace {

using testsupport::body_of;
using testsupport::TestService;

// 2024-06-15 12:34:56 UTC.
std::chrono::system_clock::time_point fixed_now() {
    using namespace std::chrono;
    // Tests rely on this moment: 2024-06-15 appears in the file names, "2024-06-15 12:34 UTC" in
    // the CSV with the seconds dropped, and a due date of 2024-06-14 counts as overdue. Changing
    // it means changing those expected texts too.
    return sys_days{year{2024} / June / 15} + hours{12} + minutes{34} + seconds{56};
}

using testsupport::add_record;
using testsupport::remove_record;

// Builds an unsaved task. The description follows from the number, so "Z-9" reads "Task Z-9" in
// the expected rows; whatever is not set here keeps the model's default until a test fills it in.
models::ImportedTask task(std::int64_t aircraft, const std::string& no,
                          std::optional<std::string> section = std::nullopt) {
    models::ImportedTask t;
    t.aircraft_id = aircraft;
    t.task_no = no;
    t.description = "Task " + no;
    t.ata_section = std::move(section);
    return t;
}

// The order is passed explicitly, so a test can link children in another order than the one they
// were stored in.
std::int64_t link(TestService& t, std::int64_t parent, std::int64_t child, std::int64_t order) {
    models::TaskRelationship r;
    r.parent_id = parent;
    r.child_id = child;
    r.sort_order = order;
    return add_record(t, r);
}

std::string header(const service::Reply& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (k == name)
            return v;
    return "<none>";
}

// page_text counts from 0 while the probe counts pages from 1, so page_text[0] is the first page,
// the cover sheet of a workcard package.
struct Pdf {
    int pages = 0;
    std::vector<std::string> page_text;
    std::string all;
};

Pdf read_pdf(const std::string& bytes) {
    const testsupport::PdfProbe probe(bytes);
    Pdf out;
    out.pages = probe.pages();
    for (int i = 1; i <= out.pages; ++i) {
        out.page_text.push_back(probe.raw_text(i));
        // The line break keeps the end of one page and the start of the next from forming a word
        // that is on neither.
        out.all += out.page_text.back() + "\n";
    }
    return out;
}

// A plain, case-sensitive search: "P-1" would also be found inside "P-10", so the numbers used
// within one test should not contain each other.
bool contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// Each test gets its own fixture object and with it its own service, so records from one test do
// not reach another.
class ReportRoutes : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clock is replaced before a test sends its first request; with the real time the
        // dated names and the overdue marks would change from day to day.
        t.service().clock = [] { return fixed_now(); };
    }

    // Hours and landings can be overridden because due points are measured against them. The
    // defaults, 1000 hours and 2000 landings, serve tests that do not look at that.
    std::int64_t add_aircraft(const std::string& tail, std::optional<double> hours = 1000.0,
                              std::optional<std::int64_t> landings = 2000) {
        models::Aircraft a;
        a.tail_number = tail;
        a.make = "Cessna";
        a.model = "Citation";
        a.serial_number = "560-0001";
        a.total_time = hours;
        a.total_landings = landings;
        return add_record(t, a);
    }

    // Signs in as a technician; a test that needs a request without a session uses t.call()
    // directly.
    service::Reply get(const std::string& path) { return t.get(path, t.technician()); }

    TestService t;
};

// ---- file names -------------------------------------------------------------------------------

TEST(ReportFileNames, ContentDispositionKeepsEveryHeaderWhole) {
    using routes::report_formats::content_disposition;
    struct Case {
        std::string name;
        std::string header;
    };
    // A name that needs no replacement is sent once, in quotes. Otherwise there are two forms: a
    // quoted one with "_" for each character that cannot stand there, and filename* with the UTF-8
    // bytes percent-encoded. So a"b.pdf becomes a_b.pdf and a%22b.pdf. A carriage return and line
    // feed become two underscores, so a name cannot start a header line of its own.
    const std::vector<Case> cases = {
        {"Hangrix_DueList_N123AB_2024-06-15.pdf",
         "attachment; filename=\"Hangrix_DueList_N123AB_2024-06-15.pdf\""},
        // Punctuation that is harmless inside a quoted value stays plain.
        {"W_N1_05-10-A_2;x=y,(1).pdf", "attachment; filename=\"W_N1_05-10-A_2;x=y,(1).pdf\""},
        {"a\"b.pdf", "attachment; filename=\"a_b.pdf\"; filename*=UTF-8''a%22b.pdf"},
        {"a\\b.pdf", "attachment; filename=\"a_b.pdf\"; filename*=UTF-8''a%5Cb.pdf"},
        {"a\r\nSet-Cookie: x.pdf",
         "attachment; filename=\"a__Set-Cookie: x.pdf\"; "
         "filename*=UTF-8''a%0D%0ASet-Cookie%3A%20x.pdf"},
        {"a\tb\x7f.pdf", "attachment; filename=\"a_b_.pdf\"; filename*=UTF-8''a%09b%7F.pdf"},
        // One "_" per character, not per byte.
        {"D-\xC3\x89T\xC3\x89.pdf",
         "attachment; filename=\"D-_T_.pdf\"; filename*=UTF-8''D-%C3%89T%C3%89.pdf"},
        {"JA\xE6\x97\xA5\xF0\x9F\x9B\xA9.pdf",
         "attachment; filename=\"JA__.pdf\"; filename*=UTF-8''JA%E6%97%A5%F0%9F%9B%A9.pdf"},
        // Bytes that are not UTF-8 are sent as U+FFFD, never raw.
        {"N\xFF"
         "1.pdf",
         "attachment; filename=\"N_1.pdf\"; filename*=UTF-8''N%EF%BF%BD1.pdf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(content_disposition(c.name), c.header) << c.name;
}

TEST_F(ReportRoutes, EveryDownloadHasItsTypeAndName) {
    const auto ac = add_aircraft("N123AB");
    // The number becomes part of the workcard's file name, where "/" turns into "-" and the blank
    // into "_": "05-10/A 2" gives "05-10-A_2".
    auto parent = task(ac, "05-10/A 2", "05 TIME LIMITS");
    const auto parent_id = add_record(t, parent);
    struct Case {
        std::string path;
        std::string content_type;
        std::string disposition;
    };
    const std::string a = "/api/aircraft/" + std::to_string(ac);
    const std::vector<Case> cases = {
        {a + "/report/status", "application/pdf",
         "attachment; filename=\"Hangrix_StatusReport_N123AB_2024-06-15.pdf\""},
        {a + "/report/status.csv", "text/csv; charset=utf-8",
         "attachment; filename=\"Hangrix_StatusReport_N123AB_2024-06-15.csv\""},
        {a + "/report/due-list", "application/pdf",
         "attachment; filename=\"Hangrix_DueList_N123AB_2024-06-15.pdf\""},
        {"/api/tasks/" + std::to_string(parent_id) + "/workcard", "application/pdf",
         "attachment; filename=\"Workcard_N123AB_05-10-A_2_2024-06-15.pdf\""},
    };
    // The task has no linked children, so this also shows that a single task still gets a
    // workcard.
    for (const auto& c : cases) {
        const auto r = get(c.path);
        EXPECT_EQ(r.status, 200) << c.path << " " << r.body;
        EXPECT_EQ(r.content_type, c.content_type) << c.path;
        EXPECT_EQ(header(r, "Content-Disposition"), c.disposition) << c.path;
    }
}

TEST_F(ReportRoutes, TailAndTaskNumbersOutsidePlainAsciiGetAnEncodedName) {
    const auto ac = add_aircraft("D-\xC3\x89X\"1");
    // The two characters are treated at different stages. "/" is already "-" in both forms of the
    // name, while the backslash survives until the header is written, where it becomes "_" in the
    // quoted form and %5C in the encoded one: "32-_A" and "32-%5CA".
    const auto id = add_record(t, task(ac, "32/\\A"));
    EXPECT_EQ(header(get("/api/aircraft/" + std::to_string(ac) + "/report/status.csv"),
                     "Content-Disposition"),
              "attachment; filename=\"Hangrix_StatusReport_D-_X_1_2024-06-15.csv\"; "
              "filename*=UTF-8''Hangrix_StatusReport_D-%C3%89X%221_2024-06-15.csv");
    EXPECT_EQ(header(get("/api/tasks/" + std::to_string(id) + "/workcard"), "Content-Disposition"),
              "attachment; filename=\"Workcard_D-_X_1_32-_A_2024-06-15.pdf\"; "
              "filename*=UTF-8''Workcard_D-%C3%89X%221_32-%5CA_2024-06-15.pdf");
}

// ---- CSV ----------------------------------------------------------------------------------------

TEST_F(ReportRoutes, CsvOfASmallAircraftByteForByte) {
    // The tasks are stored in another order than the one expected in the file, so the rows must be
    // sorted: Z-9 without a section, then B-2 and a-1 under "32 LANDING GEAR", then the directive.
    // The part goes into a table of its own.
    const auto ac = add_aircraft("N1", 1500.5, 2000);

    // Record order: no section first, then sections and task numbers by bytes ("B" before "a").
    auto plain = task(ac, "a-1", "32 LANDING GEAR");
    // Comma, quotes and line break together force a quoted field. The quotes inside are doubled
    // and the line break stays a bare \n, although rows end in \r\n.
    plain.description = "Inspect gear, \"main\"\nand nose";
    plain.position = "LH";
    plain.last_done_date = "2024-01-05";
    // Zero is a real value in a task row and is written as "0.0" and "0"; only an absent value
    // leaves the field empty.
    plain.last_done_hrs = 0.0;
    plain.last_done_ldg = 0;
    plain.interval_hrs = 125.0;
    plain.interval_mos = 12;
    plain.interval_ldg = 500;
    plain.due_date_est = "2025-01-05";
    plain.due_hrs = 1500.0;  // below the airframe's 1500.5: overdue by hours
    plain.due_ldg = 2500;
    // Agrees with the due points above: 1500.0 - 1500.5 = -0.5 hours, and below 2500 - 2000 = 500
    // landings.
    plain.remaining_hrs = -0.5;
    plain.remaining_ldg = 500;
    plain.is_mandatory = true;
    plain.is_on_condition = false;
    add_record(t, plain);

    auto second = task(ac, "B-2", "32 LANDING GEAR");
    second.task_type = "inspection";  // a stored kind is shown as stored
    second.interval_hrs = 0.1;
    second.due_hrs = 1500.6;
    // In binary floating point 1500.6 - 1500.5 is not exactly 0.1, yet the column must read 0.1
    // without a tail of digits.
    second.remaining_hrs = 0.1;
    second.is_on_condition = true;
    add_record(t, second);

    auto no_section = task(ac, "Z-9");
    no_section.interval_mos = 6;
    // The interval matters here: with it, a due date in the past makes the row overdue, while the
    // directive below has a past date, no interval, and stays "NO".
    no_section.due_date_est = "2024-06-14";  // yesterday in UTC
    add_record(t, no_section);

    // No kind is stored for this task, and its row is typed "ad" where the others without one are
    // typed "task".
    auto ad = task(ac, "AD 2020-01-01", "AIRWORTHINESS DIRECTIVES");
    ad.due_date_est = "2024-01-01";  // no interval: never overdue in the CSV
    add_record(t, ad);

    auto part = task(ac, "P-1", "49 APU");
    // This flag moves the record out of the task rows and into the parts table, whose columns
    // carry part and serial number and call the last-done values "installed".
    part.is_part = true;
    part.part_number = "PN-7";
    part.part_serial = "SN,8";
    part.position = "APU";
    part.last_done_date = "2023-03-03";
    part.last_done_hrs = 900.25;
    part.last_done_ldg = 1200;
    part.interval_hrs = 1000.0;
    part.due_hrs = 1900.25;
    // Due point less airframe hours: 1900.25 - 1500.5 = 399.75.
    part.remaining_hrs = 399.75;
    add_record(t, part);

    const auto r = get("/api/aircraft/" + std::to_string(ac) + "/report/status.csv");
    ASSERT_EQ(r.status, 200) << r.body;
    // The whole body is compared, so column order, empty fields, line ends and the blank line
    // before the parts table are all fixed. A new column has to be added to the header line and to
    // each row here.
    const std::string expected =
        "Hangrix Status Report\r\n"
        "Tail Number,N1\r\n"
        "Make / Model,Cessna Citation\r\n"
        "Serial Number,560-0001\r\n"
        "Airframe Hours,1500.5\r\n"
        "Total Landings,2000\r\n"
        "Generated,2024-06-15 12:34 UTC\r\n"
        "\r\n"
        "TASK NO,DESCRIPTION,ATA SECTION,TYPE,POSITION,LAST DATE,LAST HRS,LAST LDG,INTERVAL HRS,"
        "INTERVAL MOS,INTERVAL LDG,DUE DATE,DUE HRS,DUE LDG,REM HRS,REM LDG,OVERDUE,ON CONDITION,"
        "MANDATORY\r\n"
        "Z-9,Task Z-9,,task,,,,,,6,,2024-06-14,,,,,YES,NO,NO\r\n"
        "B-2,Task B-2,32 LANDING GEAR,inspection,,,,,0.1,,,,1500.6,,0.1,,NO,YES,NO\r\n"
        "a-1,\"Inspect gear, \"\"main\"\"\nand nose\",32 LANDING GEAR,task,LH,2024-01-05,0.0,0,"
        "125.0,12,500,2025-01-05,1500.0,2500,-0.5,500,YES,NO,YES\r\n"
        "AD 2020-01-01,Task AD 2020-01-01,AIRWORTHINESS DIRECTIVES,ad,,,,,,,,2024-01-01,,,,,NO,NO,"
        "NO\r\n"
        "\r\n"
        "PARTS INVENTORY\r\n"
        "ITEM CODE,DESCRIPTION,ATA SECTION,POSITION,PART NUMBER,SERIAL NUMBER,INSTALLED DATE,"
        "INSTALLED HRS,INSTALLED LDG,INTERVAL HRS,INTERVAL MOS,INTERVAL LDG,DUE DATE,DUE HRS,"
        "DUE LDG,REM HRS,REM LDG,OVERDUE\r\n"
        "P-1,Task P-1,49 APU,APU,PN-7,\"SN,8\",2023-03-03,900.25,1200,1000.0,,,,1900.25,,399.75,,"
        "NO\r\n";
    EXPECT_EQ(r.body, expected);
}

TEST_F(ReportRoutes, CsvTextsThatASpreadsheetWouldRunAreQuotedAndRemainingValuesAreLive) {
    // A text that a spreadsheet could take for a formula gets an apostrophe in front. The tail
    // number shows that the leading rows follow the same rule as the table.
    const auto ac = add_aircraft("=N1", 1500.5, 2000);
    // Stored when the clocks stood lower: the remaining values are measured afresh.
    auto stale = task(ac, "+1", "@SUM(A1)");
    stale.description = "=HYPERLINK(\"x\")";
    stale.position = "-LH";
    stale.interval_hrs = 100.0;
    // Measured against the present clocks this leaves 1400.0 - 1500.5 = -100.5 hours and 2050 -
    // 2000 = 50 landings. The stored 78.3 and 120 must not appear, and the row turns overdue by
    // hours although landings remain.
    stale.due_hrs = 1400.0;
    stale.remaining_hrs = 78.3;
    stale.interval_ldg = 100;
    stale.due_ldg = 2050;
    stale.remaining_ldg = 120;
    add_record(t, stale);
    // No due point: the stored values stand; numbers and texts that only look like them stay.
    auto kept = task(ac, "-5", "\tTAB");
    kept.description = "\rCR";
    kept.position = "-";
    // A negative remaining value alone does not make a row overdue: without a due point the
    // expected mark is "NO".
    kept.remaining_hrs = -5.0;
    kept.remaining_ldg = -3;
    add_record(t, kept);

    const auto r = get("/api/aircraft/" + std::to_string(ac) + "/report/status.csv");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(contains(r.body, "Tail Number,'=N1\r\n")) << r.body;
    // The apostrophe is added before the CSV quoting, so the HYPERLINK text has it inside the
    // quotes, in front of the equals sign.
    EXPECT_TRUE(contains(r.body,
                         "'+1,\"'=HYPERLINK(\"\"x\"\")\",'@SUM(A1),task,'-LH,,,,100.0,,100,,"
                         "1400.0,2050,-100.5,50,YES,NO,NO\r\n"))
        << r.body;
    EXPECT_TRUE(contains(r.body, "-5,\"'\rCR\",'\tTAB,task,-,,,,,,,,,,-5.0,-3,NO,NO,NO\r\n"))
        << r.body;
}

// Without records the file ends right after the column names: no blank line and no parts table.
// Make and model are both absent, and the blank that would join them is not written.
TEST_F(ReportRoutes, CsvOfAnAircraftWithoutTasksHasOnlyTheLeadingRows) {
    models::Aircraft a;
    a.tail_number = "N0";
    a.total_time = 0.0;  // zero and absent both leave the field empty
    const auto ac = add_record(t, a);
    const auto r = get("/api/aircraft/" + std::to_string(ac) + "/report/status.csv");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body,
              "Hangrix Status Report\r\n"
              "Tail Number,N0\r\n"
              "Make / Model,\r\n"
              "Serial Number,\r\n"
              "Airframe Hours,\r\n"
              "Total Landings,\r\n"
              "Generated,2024-06-15 12:34 UTC\r\n"
              "\r\n"
              "TASK NO,DESCRIPTION,ATA SECTION,TYPE,POSITION,LAST DATE,LAST HRS,LAST LDG,"
              "INTERVAL HRS,INTERVAL MOS,INTERVAL LDG,DUE DATE,DUE HRS,DUE LDG,REM HRS,REM LDG,"
              "OVERDUE,ON CONDITION,MANDATORY\r\n");
}

// Whole numbers keep one decimal place, so 125 reads "125.0". Others get the fewest digits that
// read back as the same double: 0.1 stays "0.1", while a third needs sixteen digits.
TEST(ReportCsv, DecimalsInShortestExactFormWithAPoint) {
    using routes::report_formats::csv_decimal;
    EXPECT_EQ(csv_decimal(125), "125.0");
    EXPECT_EQ(csv_decimal(0), "0.0");
    EXPECT_EQ(csv_decimal(0.1), "0.1");
    EXPECT_EQ(csv_decimal(1234.56), "1234.56");
    EXPECT_EQ(csv_decimal(-12.5), "-12.5");
    EXPECT_EQ(csv_decimal(1e6), "1000000.0");  // never an exponent
    EXPECT_EQ(csv_decimal(1.0 / 3), "0.3333333333333333");
}

// ---- refusals -----------------------------------------------------------------------------------

TEST_F(ReportRoutes, DueListWindowValues) {
    const auto ac = add_aircraft("N2");
    const std::string base = "/api/aircraft/" + std::to_string(ac) + "/report/due-list";
    struct Case {
        std::string query;
        int status;
        std::string error;
    };
    // %2B is a plus sign; a bare "+" in a query usually stands for a blank. One sign is accepted
    // but "+-1" is not. Empty, zero and negative windows are valid. Refused are texts that only
    // some number parsers take, such as inf, nan and 0x10, and values out of range: 1e999 exceeds
    // a double, and the twenty-digit ldg exceeds 64 bits.
    const std::vector<Case> cases = {
        {"", 200, ""},
        {"?hrs=&ldg=&due_before=", 200, ""},
        {"?hrs=0", 200, ""},
        {"?hrs=-5&ldg=-3", 200, ""},
        {"?hrs=%2B2.5&ldg=%2B7", 200, ""},
        {"?hrs=12.", 200, ""},
        {"?due_before=2025-13-01", 200, ""},  // an unreadable date only drops that window
        {"?due_before=tomorrow", 200, ""},
        {"?hrs=abc", 400, "hrs must be a decimal number"},
        {"?hrs=1.2.3", 400, "hrs must be a decimal number"},
        {"?hrs=inf", 400, "hrs must be a decimal number"},
        {"?hrs=nan", 400, "hrs must be a decimal number"},
        {"?hrs=0x10", 400, "hrs must be a decimal number"},
        {"?hrs=1e999", 400, "hrs must be a decimal number"},
        {"?hrs=%2B-1", 400, "hrs must be a decimal number"},
        {"?ldg=1.5", 400, "ldg must be a whole number"},
        {"?ldg=ten", 400, "ldg must be a whole number"},
        {"?ldg=1e3", 400, "ldg must be a whole number"},
        {"?ldg=99999999999999999999", 400, "ldg must be a whole number"},
        {"?ldg=-", 400, "ldg must be a whole number"},
    };
    for (const auto& c : cases) {
        const auto r = get(base + c.query);
        EXPECT_EQ(r.status, c.status) << c.query;
        // Refusals answer a JSON error naming the parameter, anything accepted answers a PDF, so
        // the two outcomes need different checks.
        if (c.status == 400)
            EXPECT_EQ(body_of(r), (service::json{{"error", c.error}})) << c.query;
        else
            EXPECT_EQ(r.content_type, "application/pdf") << c.query;
    }
}

TEST_F(ReportRoutes, UnknownRecordsAnswerTheNotFoundPageAndStrangersAreRefused) {
    const auto ac = add_aircraft("N3");
    auto orphan = task(ac, "ORPHAN");
    const auto orphan_id = add_record(t, orphan);
    const auto gone = add_aircraft("GONE");
    auto stranded = task(gone, "STRANDED");
    const auto stranded_id = add_record(t, stranded);
    // The task was stored while its aircraft existed. Once the aircraft is removed, the task's
    // workcard must answer 404 just like an unknown task id.
    remove_record<models::Aircraft>(t, gone);
    (void)orphan_id;

    // The path with hrs=abc would be a 400 on a known aircraft. Here it must be 404, so the
    // aircraft is looked up before the query is judged.
    for (const std::string& path : std::vector<std::string>{
             "/api/aircraft/999/report/status", "/api/aircraft/999/report/status.csv",
             "/api/aircraft/999/report/due-list", "/api/aircraft/999/report/due-list?hrs=abc",
             "/api/tasks/999/workcard",
             "/api/tasks/" + std::to_string(stranded_id) + "/workcard"}) {
        const auto r = get(path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_NE(r.content_type, "application/json") << path;
    }
    // This aircraft exists, so the 401 can only come from the missing session.
    const auto r = t.call("GET", "/api/aircraft/" + std::to_string(ac) + "/report/status");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(body_of(r), (service::json{{"error", "Authentication required"}}));
}

// ---- PDFs ---------------------------------------------------------------------------------------

TEST_F(ReportRoutes, StatusReportOpensAndListsTheTasks) {
    // An aircraft without tasks still gets a readable report: one page that shows its tail number.
    const auto empty = add_aircraft("N4EMPTY");
    auto pdf = read_pdf(get("/api/aircraft/" + std::to_string(empty) + "/report/status").body);
    EXPECT_EQ(pdf.pages, 1);
    EXPECT_TRUE(contains(pdf.all, "N4EMPTY"));

    const auto ac = add_aircraft("N4");
    add_record(t, task(ac, "32-100", "32 LANDING GEAR"));
    auto part = task(ac, "P-77", "49 APU");
    part.is_part = true;
    add_record(t, part);
    pdf = read_pdf(get("/api/aircraft/" + std::to_string(ac) + "/report/status").body);
    ASSERT_GE(pdf.pages, 1);
    EXPECT_TRUE(contains(pdf.all, "32-100"));
    EXPECT_TRUE(contains(pdf.all, "P-77"));  // parts belong to the PDF status report
}

TEST_F(ReportRoutes, DueListAppliesTheWindowsOfTheQuery) {
    // The clocks stand at 1200 hours, so HRS-1 is due in 50 hours and PART-1 in 10. The part is
    // nearer, so its absence below cannot come from the window.
    const auto ac = add_aircraft("N5", 1200.0, 3000);
    auto by_hours = task(ac, "HRS-1", "05");
    by_hours.due_hrs = 1250.0;
    add_record(t, by_hours);
    auto part = task(ac, "PART-1", "05");
    part.is_part = true;
    part.due_hrs = 1210.0;
    add_record(t, part);
    const std::string base = "/api/aircraft/" + std::to_string(ac) + "/report/due-list";

    // Without any window only overdue items are listed, and 1250 hours still lie ahead.
    auto pdf = read_pdf(get(base).body);
    EXPECT_EQ(pdf.pages, 1);
    EXPECT_TRUE(contains(pdf.all, "All overdue items"));
    EXPECT_FALSE(contains(pdf.all, "HRS-1"));

    // The hour window includes its limit: 1200 + 50 = 1250 is exactly the due point. The date is
    // accepted without leading zeros and printed with them.
    pdf = read_pdf(get(base + "?hrs=50&due_before=2025-7-1&ldg=100").body);
    EXPECT_TRUE(contains(pdf.all, "Due on or before 2025-07-01"));
    EXPECT_TRUE(contains(pdf.all, "Within 50 hrs"));
    EXPECT_TRUE(contains(pdf.all, "Within 100 landings"));
    EXPECT_TRUE(contains(pdf.all, "HRS-1"));
    EXPECT_FALSE(contains(pdf.all, "PART-1"));  // parts are not maintenance items here

    // The unreadable date is dropped without an error while hrs=10 still applies: 1200 + 10 = 1210
    // does not reach 1250.
    pdf = read_pdf(get(base + "?due_before=2025-13-01&hrs=10").body);
    EXPECT_FALSE(contains(pdf.all, "Due on or before"));
    EXPECT_TRUE(contains(pdf.all, "Within 10 hrs"));
    EXPECT_FALSE(contains(pdf.all, "HRS-1"));
}

TEST_F(ReportRoutes, WorkcardPackageFollowsTheLinksAndSkipsDeletedChildren) {
    const auto ac = add_aircraft("N6");
    const auto parent = add_record(t, task(ac, "PKG-1", "05"));
    const auto c1 = add_record(t, task(ac, "SUB-B", "05"));
    const auto c2 = add_record(t, task(ac, "SUB-A", "05"));
    const auto c3 = add_record(t, task(ac, "SUB-GONE", "05"));
    const auto c4 = add_record(t, task(ac, "SUB-C", "05"));
    // SUB-B was stored first but gets order 2, and SUB-A order 1, so following the ids instead of
    // the links would swap the two cards.
    link(t, parent, c1, 2);
    link(t, parent, c2, 1);
    link(t, parent, c3, 3);
    link(t, parent, c4, 4);
    // Takes away the child at order 3. The remaining cards must close up: SUB-C has order 4 and is
    // card 4 only because the parent itself is card 1.
    remove_record<models::ImportedTask>(t, c3);
    const std::string path = "/api/tasks/" + std::to_string(parent) + "/workcard";

    // The first page that shows `piece`, or -1.
    const auto page_of = [](const Pdf& pdf, const std::string& piece) {
        for (int i = 0; i < pdf.pages; ++i)
            if (contains(pdf.page_text[static_cast<std::size_t>(i)], piece))
                return i;
        return -1;
    };
    // Only single=1 asks for the card alone; "true" and "0" still give the whole package.
    for (const std::string& query : std::vector<std::string>{"", "?single=true", "?single=0"}) {
        const auto pdf = read_pdf(get(path + query).body);
        // Cover sheet, then four cards numbered without a gap, in link order.
        EXPECT_TRUE(contains(pdf.page_text.at(0), "PACKAGE CONTENTS")) << query;
        const std::vector<std::string> order = {"PKG-1", "SUB-A", "SUB-B", "SUB-C"};
        // Page 0 is the cover sheet, so the first card has to start after it, and each later card
        // after the one before.
        int last = 0;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const int page = page_of(pdf, "CARD " + std::to_string(k + 1) + " OF 4");
            // Stops the test here, because a page of -1 cast to std::size_t would index far
            // outside page_text.
            ASSERT_GT(page, last) << query << " card " << k + 1;
            EXPECT_TRUE(contains(pdf.page_text[static_cast<std::size_t>(page)], order[k]))
                << query << " card " << k + 1;
            last = page;
        }
        EXPECT_FALSE(contains(pdf.all, "SUB-GONE")) << query;
        // The deleted child must not be counted either, so "OF 5" appears nowhere.
        EXPECT_EQ(page_of(pdf, "OF 5"), -1) << query;
    }

    const auto single = read_pdf(get(path + "?single=1").body);
    // Greater than 0 because even a single card comes after a cover sheet.
    EXPECT_GT(page_of(single, "CARD 1 OF 1"), 0);
    EXPECT_FALSE(contains(single.all, "SUB-A"));

    // A child of the package can be printed on its own, as a one-card package.
    const auto child = read_pdf(get("/api/tasks/" + std::to_string(c2) + "/workcard").body);
    const int card = page_of(child, "CARD 1 OF 1");
    ASSERT_GT(card, 0);
    EXPECT_TRUE(contains(child.page_text[static_cast<std::size_t>(card)], "SUB-A"));
}

// ---- long stored texts --------------------------------------------------------------------------

// Old databases may hold texts of any length: every report still answers, and the attachment
// names stay short.
TEST_F(ReportRoutes, LongStoredTextsNeverBreakAReport) {
    const std::string huge(200000, 'M');
    models::Aircraft a;
    // Tail number, task number and the other texts repeat different characters, so the checks
    // below can tell which value a piece of the output came from.
    a.tail_number = std::string(200000, 'T');
    a.make = huge;
    a.model = huge;
    a.serial_number = huge;
    a.eng1_serial = huge;
    a.total_time = 1000.0;
    a.total_landings = 2000;
    const auto ac = add_record(t, a);
    auto parent = task(ac, std::string(200000, '9'), huge);
    parent.description = std::string(200000, 'd');
    parent.position = huge;
    parent.part_number = huge;
    parent.part_serial = huge;
    // The due list without windows shows overdue items only, so without this date the long task
    // would be missing from it.
    parent.due_date_est = "2020-01-01";  // overdue: in the due list too
    const auto parent_id = add_record(t, parent);
    auto child = task(ac, "SUB-1", "05");
    child.description = std::string(200000, 'c');
    // Gives the parent a child, so its workcard becomes a package with more than one card to lay
    // out.
    link(t, parent_id, add_record(t, child), 1);
    auto part = task(ac, "P-1", huge);
    part.is_part = true;
    part.description = huge;
    part.part_number = huge;
    add_record(t, part);

    const std::string base = "/api/aircraft/" + std::to_string(ac);
    for (const std::string& path :
         {base + "/report/status", base + "/report/status.csv", base + "/report/due-list",
          "/api/tasks/" + std::to_string(parent_id) + "/workcard"}) {
        const auto r = get(path);
        // Only the first 200 characters of the body go into the message, as these replies may be
        // very large.
        ASSERT_EQ(r.status, 200) << path << " " << r.body.substr(0, 200);
        // The longest name here, the workcard's, makes a header of 168 characters: 60 of the tail
        // number, 60 of the task number, and the fixed text around them.
        EXPECT_LT(header(r, "Content-Disposition").size(), 250u) << path;
        if (r.content_type == "application/pdf") {
            const auto pdf = read_pdf(r.body);
            EXPECT_GE(pdf.pages, 1) << path;
            // Long texts have to be shortened, not dropped, so a run of the letter must still be
            // there beside the ellipsis.
            EXPECT_TRUE(contains(pdf.all, "MMMMMMMMMM")) << path;
            EXPECT_TRUE(contains(pdf.all, "M\u2026")) << path;  // cut, and marked as cut
        }
    }
    // Each stored value is cut to 60 characters on its own, so the date and the extension at the
    // end survive. As the name stays plain ASCII, no filename* form follows.
    EXPECT_EQ(
        header(get(base + "/report/due-list"), "Content-Disposition"),
        "attachment; filename=\"Hangrix_DueList_" + std::string(60, 'T') + "_2024-06-15.pdf\"");
    EXPECT_EQ(
        header(get("/api/tasks/" + std::to_string(parent_id) + "/workcard"), "Content-Disposition"),
        "attachment; filename=\"Workcard_" + std::string(60, 'T') + "_" + std::string(60, '9') +
            "_2024-06-15.pdf\"");
}

}  // namespace
}  // namespace hangrix
