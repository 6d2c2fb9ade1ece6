/*
 * Tests how the lines of a status report become one header object and a list of task records. The
 * fixture PDF goes the whole way, through the helper program and then the parser, while the other
 * tests mostly hand page text to the parser to pin down single rules. Lines are read in order with
 * state carried along: a heading sets the section for the tasks after it, and detail lines add to
 * the task opened last. The tail number is read by a separate function.
 */
#include "importers/status_report.hpp"

#include <gtest/gtest.h>

#include "importers/error.hpp"
#include "importers/pdf_words.hpp"
#include "tests/importers/fixtures.hpp"

namespace hangrix::importers {
namespace {

using nlohmann::json;
using testing::fixture;
using testing::record;

TEST(StatusReport, FixtureGivesHandCheckedRecords) {
    ParsedReport r = parse_status_report(fixture("status_report.pdf"), testing::program_dir());

    // Comes from the line "Airframe 560XL Citation 5123 01-Apr-2023 1,234.5 Hrs 2,345 Ldg": the
    // commas go, the date turns into ISO form, and landings are a whole number.
    EXPECT_EQ(r.header, json::parse(R"j({"serial_number": "5123", "report_date": "2023-04-01",
                                        "total_hours": 1234.5, "total_landings": 2345})j"));
    ASSERT_EQ(r.tasks.size(), 5u);
    // Before the first section heading: no section, no figures.
    EXPECT_EQ(r.tasks[0],
              record({{"task_no", "00-00-01"}, {"description", "GENERAL VISUAL CHECK"}}));
    // The task line gives the due date 15-Jun-2023, which wins over the 01-Apr-2023 that ends the
    // "1 A/F" line below it. That second line supplies the last-done date and the 12 months, and
    // OVD on the task line sets is_overdue.
    EXPECT_EQ(r.tasks[1], record(json::parse(R"j({
        "task_no": "05-10-00", "description": "PHASE 1 INSPECTION",
        "ata_section": "05 - TIME LIMITS/MAINTENANCE CHECKS",
        "last_done_date": "2022-04-01", "due_date_est": "2023-06-15", "interval_mos": 12,
        "last_done_hrs": 1000.0, "interval_hrs": 300.0, "due_hrs": 1300.0, "remaining_hrs": 65.5,
        "last_done_ldg": 800, "interval_ldg": 200, "due_ldg": 1000, "remaining_ldg": 55,
        "is_overdue": true, "is_mandatory": true})j")));
    // The negative hours figure is dropped and the next one moves up.
    EXPECT_EQ(r.tasks[2], record(json::parse(R"j({
        "task_no": "05-20-00", "description": "LUBRICATE FLAP TRACKS (O/C)",
        "ata_section": "05 - TIME LIMITS/MAINTENANCE CHECKS",
        "last_done_date": "2023-01-15", "due_date_est": "2025-01-15", "interval_yrs": 2.0,
        "last_done_hrs": 100.0, "interval_hrs": 300.0, "is_on_condition": true})j")));
    // "REPLACE" ends the description; the impossible 31 June stays as printed; the landings
    // line on the next page still belongs to this task.
    EXPECT_EQ(r.tasks[3], record(json::parse(R"j({
        "task_no": "32-10-00", "description": "MAIN GEAR INSPECT",
        "ata_section": "32 - LANDING GEAR",
        "last_done_date": "2023-01-01", "due_date_est": "31-Jun-2023", "interval_mos": 6,
        "last_done_hrs": 1200.0, "interval_hrs": 600.0, "due_hrs": 1800.0, "remaining_hrs": 565.5,
        "last_done_ldg": 900, "interval_ldg": 400, "due_ldg": 1300})j")));
    // A second Hrs line keeps the first last-done figure and replaces the rest.
    EXPECT_EQ(r.tasks[4], record(json::parse(R"j({
        "task_no": "32-11-00", "description": "WHEEL BEARING SERVICE",
        "ata_section": "32 - LANDING GEAR", "last_done_date": "2023-02-10",
        "last_done_hrs": 50.0, "interval_hrs": 100.0, "due_hrs": 150.0, "remaining_hrs": 90.0})j")));

    EXPECT_EQ(extract_tail_number(fixture("status_report.pdf"), testing::program_dir()), "N123AB");
}

TEST(StatusReport, UnreadableFileFailsTailNumberDoesNot) {
    EXPECT_THROW(parse_status_report(fixture("maintenance_items.csv"), testing::program_dir()),
                 ParseError);
    // The same file makes the parser throw, but here it gives no value, so a caller cannot tell an
    // unreadable file from a report without a tail number.
    EXPECT_EQ(extract_tail_number(fixture("maintenance_items.csv"), testing::program_dir()),
              std::nullopt);
}

// Each string is one whole page, not one line. The overload for PdfPages starts no helper, so
// these tests depend on the parsing rules alone.
ParsedReport parse_lines(std::initializer_list<std::string> pages) {
    return parse_status_report(PdfPages(pages));
}

TEST(StatusReport, ForeignRegistrationTitleIsNotATask) {
    // A title has the shape of a task line: a first token, some text, then a word that starts with
    // RE ("REPORT", "RE-ISSUED"). It has to be recognised as a title first, or it would become a
    // task of its own.
    for (const char* title : {"C-FXYZ STATUS REPORT", "G-ABCD STATUS REPORT",
                              "N123AB STATUS REPORT", "VH-EXA STATUS REPORT RE-ISSUED"}) {
        ParsedReport r = parse_lines({std::string(title) + "\n05-10-00 PHASE 1 RE\n"});
        ASSERT_EQ(r.tasks.size(), 1u) << title;
        EXPECT_EQ(r.tasks[0]["task_no"], "05-10-00");
    }
    // The tail number itself is read only for "N" and a digit.
    EXPECT_EQ(extract_tail_number(PdfPages{"C-FXYZ STATUS REPORT\n"}), std::nullopt);
    // The title may stand below other lines, but it has to start its line and be on the first
    // page, as the next two checks show.
    EXPECT_EQ(extract_tail_number(PdfPages{"Owner: X\nN12AB STATUS REPORT\n"}), "N12AB");
    EXPECT_EQ(extract_tail_number(PdfPages{" N12AB STATUS REPORT\n"}), std::nullopt);
    EXPECT_EQ(extract_tail_number(PdfPages{"", "N12AB STATUS REPORT"}), std::nullopt);
}

TEST(StatusReport, LineRules) {
    // The text is one page that must give exactly one task. Fields not listed in expected are not
    // checked.
    struct Case {
        const char* name;
        std::string text;
        json expected;  // fields of the only record
    };
    // Figures fill last done, interval, due and remaining in that order, after negative and
    // bracketed ones are dropped. "Hrs 100 -5 300" thus gives 100 and an interval of 300, and "Ldg
    // 1,200 (300) 1500 Ldg" gives 1200 and 1500 with nothing due. A last-done figure of 0 counts
    // as not set, so a later Hrs line may replace it, and a fifth figure is ignored. The number
    // for Mos or Yrs may come after other words: "Yrs a 3 Mos 6" gives 3 years, and the 6 is not
    // used.
    const Case cases[] = {
        {"category tokens after Mos",
         "T1 X RE\n1 A/F 01-Apr-2023 Mos 6 01-Oct-2023",
         {{"last_done_date", "2023-04-01"}, {"interval_mos", 6}, {"due_date_est", "2023-10-01"}}},
        {"number before Mos is not read",
         "T1 X RE\n1 A/F 01-Apr-2023 6 Mos x y z w 7",
         {{"last_done_date", "2023-04-01"}, {"interval_mos", nullptr}}},
        {"first Mos or Yrs token only",
         "T1 X RE\n1 ENG2 Yrs a 3 Mos 6",
         {{"interval_yrs", 3.0}, {"interval_mos", nullptr}}},
        {"task line date wins over category",
         "T1 X RE \u2248 01-Jan-2024\n1 A/F 01-Apr-2023 x 01-Oct-2023",
         {{"last_done_date", "2023-04-01"}, {"due_date_est", "2024-01-01"}}},
        // A category without its number keeps the date's first digit to the date.
        {"category without number",
         "T1 X RE\n1 apu 01-Apr-2023 x 01-Oct-2023",
         {{"last_done_date", "2023-04-01"}, {"due_date_est", "2023-10-01"}}},
        {"category with number",
         "T1 X RE\n2 Eng 2 01-Apr-2023 x 01-Oct-2023",
         {{"last_done_date", "2023-04-01"}}},
        {"hours 100 -5 300",
         "T1 X RE\nHrs 100 -5 300",
         {{"last_done_hrs", 100.0}, {"interval_hrs", 300.0}}},
        {"zero last done is replaced",
         "T1 X RE\nHrs 0 10\nHrs 5 20 30 40 50",
         {{"last_done_hrs", 5.0},
          {"interval_hrs", 20.0},
          {"due_hrs", 30.0},
          {"remaining_hrs", 40.0}}},
        {"landings with commas and trailing Ldg",
         "T1 X RE\nLdg 1,200 (300) 1500 Ldg",
         {{"last_done_ldg", 1200}, {"interval_ldg", 1500}, {"due_ldg", nullptr}}},
        {"mandatory, en dash optional and OVD cleaned",
         "T1 CHECK (-) Mandatory OVD RE OVD",
         {{"description", "CHECK"}, {"is_mandatory", true}, {"is_overdue", true}}},
        {"optional marker with en dash",
         "T1 \u2013 CHECK (\u2013) Optional \u2013 RE",
         {{"description", "CHECK"}, {"is_mandatory", false}}},
        {"A/R marker", "T1 CHECK (A/R) RE", {{"is_on_condition", true}}},
        {"word starting with RE ends the description",
         "T1 INSPECT AND REPLACE SEAL RE",
         {{"description", "INSPECT AND"}}},
        {"descriptions never continue",
         "T1 CHECK RE\nMORE TEXT\nHrs 5",
         {{"description", "CHECK"}, {"last_done_hrs", 5.0}}},
    };
    for (const Case& c : cases) {
        ParsedReport r = parse_lines({c.text});
        // Stops the whole test at the first wrong count, because tasks[0] may not exist then.
        ASSERT_EQ(r.tasks.size(), 1u) << c.name;
        for (const auto& [key, value] : c.expected.items()) {
            EXPECT_EQ(r.tasks[0][key], value) << c.name << ": " << key;
        }
    }
}

TEST(StatusReport, HeaderSectionsAndSkippedLines) {
    // The pages contain a second Airframe line, which must not replace the first, and "1,5", which
    // reads as 15 because commas are simply removed. The heading "6 - MORE" closes T1, so the "Hrs
    // 5" below it belongs to no task.
    ParsedReport r =
        parse_lines({"Airframe A B 77 02-Jan-2023 1,000 Hrs 1,5 Ldg\n"
                     "Airframe A B 88 03-Jan-2023 2,000 Hrs 2,000 Ldg\n"
                     "\u25BC 5 - CHECKS\n"
                     "  Note: T9 not a task RE\n"
                     "T1 X RE\n"
                     "\u25BC 6 - MORE\n"
                     "Hrs 5\n",
                     "", "Generated: 2023 RE\n1/2\n3/4 X RE\n"});
    EXPECT_EQ(r.header, json::parse(R"j({"serial_number": "77", "report_date": "2023-01-02",
                                        "total_hours": 1000.0, "total_landings": 15})j"));
    // The Note line, the Generated line and the page counter "1/2" open no task, although the
    // first two end in RE.
    ASSERT_EQ(r.tasks.size(), 2u);
    EXPECT_EQ(r.tasks[0],
              record({{"task_no", "T1"}, {"description", "X"}, {"ata_section", "5 - CHECKS"}}));
    // A line such as "3/4 X RE" is not a page counter, so it opens a task.
    EXPECT_EQ(r.tasks[1]["task_no"], "3/4");
    // The section carries over the empty page to the tasks that follow.
    EXPECT_EQ(r.tasks[1]["ata_section"], "6 - MORE");

    // Text without a task: the header is still read.
    ParsedReport header_only = parse_lines({"Airframe A B 1 01-Jan-2023 5 Hrs 6 Ldg"});
    EXPECT_TRUE(header_only.tasks.empty());
    EXPECT_EQ(header_only.header["total_landings"], 6);
    // Blank pages give an empty object, neither null nor an error.
    EXPECT_EQ(parse_lines({"", ""}).header, json::object());
}

}  // namespace
}  // namespace hangrix::importers
