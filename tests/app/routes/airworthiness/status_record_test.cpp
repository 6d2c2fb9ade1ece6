// The aircraft status record, read back with poppler, and its AD table as CSV.
#include <gtest/gtest.h>

#include "tests/app/routes/airworthiness/fixture.hpp"
#include "tests/support/pdf_probe.hpp"

using namespace hangrix;
using namespace hangrix::airworthiness_test;

namespace {

// Builds an aircraft with one item for each section of the status record. Nothing flies after the
// set-up, so component times appear in the output exactly as entered here.
struct RecordFixture : Fleet {
    std::int64_t n1 = 0;
    RecordFixture() {
        // Built by hand because the shared helper sets no serial number, which the airframe row of
        // the record prints.
        models::Aircraft a;
        a.tail_number = "N208HX";
        a.make = "Cessna";
        a.model = "208B";
        a.serial_number = "208B-5555";
        a.total_time = 4321.5;
        a.total_landings = 6543;
        a.engine_count = 1;
        n1 = add_record(t, a);
        // 3600 - 1650 hours since overhaul leaves the 1,950.0 hours expected in the overhaul
        // table.
        const json engine = post("/api/components",
                                 {{"part_number", "PT6A-114A"},
                                  {"serial_number", "PCE-PC0123"},
                                  {"category", "engine"},
                                  {"tsn", 3210.4},
                                  {"csn", 4100},
                                  {"tso", 1650},
                                  {"cso", 2000},
                                  {"overhaul_hrs", 3600}},
                                 201);
        post(id_path("/api/components/", engine, "/install"),
             {{"aircraft_id", n1}, {"position", "eng1"}, {"date", "2024-01-05"}});
        // 12000 - 11990 leaves the 10 cycles expected in the table of life-limited parts.
        const json disk = post("/api/components",
                               {{"part_number", "3072961-01"},
                                {"serial_number", "CT-88"},
                                {"description", "Compressor turbine disk"},
                                {"category", "llp"},
                                {"csn", 11990},
                                {"life_cycles", 12000}},
                               201);
        post(id_path("/api/components/", disk, "/install"),
             {{"aircraft_id", n1}, {"position", "eng1"}, {"date", "2024-01-05"}});
        // Has neither a life limit nor an overhaul interval, so it is looked for among the total
        // times, together with its position.
        const json prop = post("/api/components",
                               {{"part_number", "HC-B3MN-3"},
                                {"serial_number", "BUA-777"},
                                {"category", "propeller"},
                                {"tsn", 900},
                                {"csn", 1000}},
                               201);
        post(id_path("/api/components/", prop, "/install"),
             {{"aircraft_id", n1}, {"position", "FWD"}, {"date", "2024-01-05"}});
        models::Inspection annual;
        annual.aircraft_id = n1;
        annual.inspection_type = "Annual Inspection";
        annual.last_completed_date = "2023-07-01";
        annual.due_date = "2024-07-01";
        // From 2023-07-01 to 2024-07-01 is 366 days, because the span holds 29 February 2024.
        annual.interval_days = 366;
        add_record(t, annual);
        // No kind and no recurring flag are sent. The CSV test expects the kind ad, and the status
        // recurring once the AD has been complied with, since it has an interval.
        const json ad = post("/api/compliance",
                             {{"aircraft_id", n1},
                              {"number", "2020-18-07"},
                              {"revision", "39-21212"},
                              {"revision_date", "2020-08-20"},
                              {"subject", "Wing attach fittings"},
                              {"interval_hrs", 100}},
                             201);
        // The next due is 4300 + 100 = 4400 hours. With the airframe at 4321.5 that leaves 78.5
        // hours, which counts as current.
        post(id_path("/api/compliance/", ad, "/comply"), {{"complied_date", "2024-06-01"},
                                                          {"complied_hrs", 4300},
                                                          {"method", "Eddy current per para (g)"}});
        // Stored after the other AD although its number comes first, so the CSV test can tell
        // order by number from order of entry.
        post("/api/compliance",
             {{"aircraft_id", n1},
              {"number", "2015-01-01"},
              {"status", "not_applicable"},
              {"na_reason", "Serial outside effectivity"}},
             201);
    }
};

}  // namespace

// Reads the text back out of the PDF and looks for each expected piece. Several pieces are whole
// rows, so a change in column order or number format fails here as well as a missing value.
TEST(StatusRecord, HoldsEveryElementOfTheOwnersRecord) {
    RecordFixture f;
    // The ampersand in the certificate has to be sent as %26. A bare one would end the value after
    // the A.
    const auto r = f.t.get("/api/aircraft/" + std::to_string(f.n1) +
                               "/status-record?prepared_by=J.%20Smith&certificate=A%26P%20123456",
                           f.s);
    // Stops the test on a failed request, since the checks below would otherwise try to read an
    // error body as a PDF.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.content_type, "application/pdf");
    bool named = false;
    // The && binds tighter than |=, so one header with both the right name and the right value is
    // enough. The file name carries the tail number and the fixed date.
    for (const auto& [k, v] : r.headers)
        named |= k == "Content-Disposition" &&
                 v == "attachment; filename=\"Hangrix_StatusRecord_N208HX_2024-06-15.pdf\"";
    EXPECT_TRUE(named);
    EXPECT_TRUE(testsupport::qpdf_check(r.body));
    testsupport::keep_for_inspection(r.body, "status_record.pdf");
    testsupport::PdfProbe pdf(r.body);
    const std::string text = pdf.all_text();
    // The 350 days in the inspection row are those since it was last done, from 2023-07-01 to
    // 2024-06-15, not its interval of 366. On a failure the whole text is printed, so the row can
    // be compared as it was read.
    for (const char* expected : {"AIRCRAFT STATUS RECORD",
                                 "STATUS AS OF 2024-06-15",
                                 "TOTAL TIME IN SERVICE",
                                 "AIRFRAME 208B-5555 4,321.5 6,543",
                                 "ENGINE PCE-PC0123 3,210.4 4,100",
                                 "PROPELLER FWD BUA-777 900.0 1,000",
                                 "LIFE-LIMITED PARTS",
                                 "Compressor turbine disk",
                                 "12,000 cyc",
                                 "11,990 cyc",
                                 "10 cyc",
                                 "OVERHAUL TIMES",
                                 "Engine PT6A-114A PCE-PC0123 eng1 3,600.0 hrs",
                                 "3,600.0 hrs",
                                 "1,650.0 hrs",
                                 "1,950.0 hrs",
                                 "INSPECTION STATUS",
                                 "Annual Inspection 2023-07-01 \u2014 350 days 2024-07-01",
                                 "2024-07-01",
                                 "AIRWORTHINESS DIRECTIVES",
                                 "2020-18-07",
                                 "39-21212",
                                 "2020-08-20",
                                 "RECURRING",
                                 "Eddy current per para (g)",
                                 "4,400.0 hrs",
                                 "2015-01-01",
                                 "N/A",
                                 "Not applicable: Serial outside effectivity",
                                 "CERTIFICATION",
                                 "Prepared by (name): J. Smith",
                                 "Certificate type and number: A&P 123456"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

// Compares the complete file, so column order, empty cells, decimals and the CRLF line ends are
// all fixed by this test.
TEST(StatusRecord, AdTableAsCsv) {
    RecordFixture f;
    const auto r = f.t.get("/api/aircraft/" + std::to_string(f.n1) + "/status-record/ads.csv", f.s);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.content_type, "text/csv; charset=utf-8");
    // Rows come in order of number. The reason for a not applicable item goes into the method
    // column behind a prefix, and its due cells stay empty. Hours are written with one decimal and
    // no thousands separator, 4400.0 here against 4,400.0 in the PDF.
    EXPECT_EQ(r.body,
              "Kind,Number,Revision,Revision Date,Effective Date,Subject,Status,Method of "
              "Compliance,Complied Date,Complied Hrs,Interval Hrs,Interval Ldg,Interval Mos,Next "
              "Due Date,Next Due Hrs,Next Due Ldg,Due Status\r\n"
              "ad,2015-01-01,,,,,not_applicable,Not applicable: Serial outside "
              "effectivity,,,,,,,,,\r\n"
              "ad,2020-18-07,39-21212,2020-08-20,,Wing attach "
              "fittings,recurring,Eddy current per para (g),2024-06-01,4300.0,100.0,,,,4400.0,,"
              "current\r\n");
    // The set-up stores a single aircraft, and an id without one must give 404 rather than an
    // empty record.
    EXPECT_EQ(f.t.get("/api/aircraft/99/status-record", f.s).status, 404);
}
