/*
 * Tests the parser of this maintenance report on two levels. A fixture PDF goes through the helper
 * program in program_dir() and is compared with whole records worked out by hand. Short texts
 * passed as PdfPages then reach the same parsing rules without any PDF: how figures on data lines
 * fill a task, which lines may fill the header, and which wording makes detect_camp_report accept
 * a report.
 */
#include "importers/camp_report.hpp"

#include <gtest/gtest.h>

#include "importers/error.hpp"
#include "tests/importers/fixtures.hpp"

namespace hangrix::importers {
namespace {

using nlohmann::json;
using testing::fixture;

// Builds an expected record in layers: the common empty record, then the keys below at their
// defaults, then `fields`, where the later value wins. A case lists only what differs, and
// comparing the whole record also catches a value that turns up where none belongs.
ParsedTask camp(const json& fields) {
    ParsedTask t = testing::record(json::parse(R"j({"task_type": "task", "is_part": false,
        "part_number": null, "part_serial": null, "position": null})j"));
    t.update(fields);
    return t;
}

TEST(CampReport, FixtureGivesHandCheckedRecords) {
    ParsedReport r = parse_camp_report(fixture("camp_report.pdf"), testing::program_dir());

    EXPECT_EQ(r.header, json::parse(R"j({"serial_number": "560-5123", "tail_number": "N123AB",
        "total_hours": 1234.5, "report_date": "2023-04-01", "total_landings": 2345,
        "eng1_serial": "PCE-DB1234", "eng2_serial": "PCE-DB1235"})j"));
    // ASSERT, because the lines below index up to tasks[3] and must not run on a shorter list.
    ASSERT_EQ(r.tasks.size(), 4u);
    // Before the first chapter heading the section comes from the task line.
    EXPECT_EQ(r.tasks[0], camp(json::parse(R"j({
        "task_no": "05-10-00", "description": "PHASE 1 INSPECTION", "ata_section": "ATA 05",
        "last_done_date": "2022-04-01", "due_date_est": "2023-04-01", "interval_mos": 12,
        "last_done_hrs": 1000.0, "interval_hrs": 300.0, "due_hrs": 1300.0,
        "remaining_hrs": 65.5})j")));
    // The description gathers the plain lines before the first data line only; adjustments
    // and bracketed tolerances are not figures.
    EXPECT_EQ(r.tasks[1], camp(json::parse(R"j({
        "task_no": "32-10-01", "description": "MAIN LANDING GEAR ACTUATOR OVERHAUL PER CMM 32-10-01",
        "ata_section": "ATA 32 - LANDING GEAR", "task_type": "part", "is_part": true,
        "part_number": "9912345-3", "part_serial": "AB1234",
        "last_done_date": "2020-01-01", "due_date_est": "2026-01-01", "interval_mos": 72,
        "last_done_hrs": 1554.5, "interval_hrs": 300.0, "due_hrs": 1830.0, "remaining_hrs": 187.4,
        "last_done_ldg": 1200, "interval_ldg": 500, "due_ldg": 1700, "remaining_ldg": 155})j")));
    // A zero last-done figure stays; the serial UNKNOWN is no serial.
    EXPECT_EQ(r.tasks[2], camp(json::parse(R"j({
        "task_no": "34-AD-01", "description": "2019-12-05 PITOT HEATER",
        "ata_section": "ATA 34 - AIRWORTHINESS DIRECTIVES", "task_type": "ad",
        "is_mandatory": true, "interval_mos": 72, "is_on_condition": true,
        "last_done_hrs": 0.0, "interval_hrs": 600.0})j")));
    // On the second page the page header and engine lines stay out of the description, and a
    // five-digit line ends it.
    EXPECT_EQ(r.tasks[3], camp(json::parse(R"j({
        "task_no": "34-AD-02", "description": "WING SPAR CARRY-THROUGH INSPECTION",
        "ata_section": "ATA 34 - AIRWORTHINESS DIRECTIVES", "task_type": "ad",
        "last_done_ldg": 300})j")));

    EXPECT_TRUE(detect_camp_report(fixture("camp_report.pdf"), testing::program_dir()));
    EXPECT_FALSE(detect_camp_report(fixture("status_report.pdf"), testing::program_dir()));
    // A file that is no PDF must be answered with false; an exception would fail the check.
    EXPECT_FALSE(detect_camp_report(fixture("maintenance_items.csv"), testing::program_dir()));
    EXPECT_THROW(parse_camp_report(fixture("truncated.pdf"), testing::program_dir()), ParseError);
}

// Each string is one page with its lines separated by newlines. It goes straight to the overload
// for pages, so no helper program runs.
ParsedReport parse_lines(std::initializer_list<std::string> pages) {
    return parse_camp_report(PdfPages(pages));
}

TEST(CampReport, DataLineRules) {
    struct Case {
        const char* name;
        std::string lines;
        // Only the keys listed here are compared, and a nullptr entry demands that the value is
        // null.
        json expected;
    };
    // Figures fill the slots last done, interval, due and remaining by their position, and a later
    // line fills only slots that are still empty. After AFL 10.9 -3 20 the slots hold 10 and 20,
    // because -3 is dropped before positions are counted. ENC 99 1 2 3 then adds its third and
    // fourth figures, 2 and 3. In HRS TSN 4000 10 TSO 20 30 each token takes the number after it
    // away, which leaves 10 and 30. An impossible date such as 31-Jun keeps its place, so the
    // second date still becomes the due date.
    const Case cases[] = {
        {"hours rest with adjustments",
         "HRS 1554.5 300 (+30) Adj -54.5 1830 187.4 (+30)",
         {{"last_done_hrs", 1554.5},
          {"interval_hrs", 300.0},
          {"due_hrs", 1830.0},
          {"remaining_hrs", 187.4}}},
        {"TSN and TSO tokens are not figures",
         "HRS TSN 4000 10 TSO 20 30",
         {{"last_done_hrs", 10.0}, {"interval_hrs", 30.0}}},
        {"zero kept against later lines",
         "HRS 0\nHRS 7 8\nSN:X 9 10 11",
         {{"last_done_hrs", 0.0}, {"interval_hrs", 8.0}, {"due_hrs", 11.0}, {"part_serial", "X"}}},
        {"month interval skips 0 and numbers past 9999",
         "MOS 0 12345 72 2152",
         {{"interval_mos", 72}, {"last_done_date", nullptr}}},
        {"unreadable date is null",
         "MOS 31-Jun-2023 12 01-Jul-2023",
         {{"last_done_date", nullptr}, {"due_date_est", "2023-07-01"}, {"interval_mos", 12}}},
        {"MOS/MSC with A/R", "MOS/MSC 6 A/R", {{"interval_mos", 6}, {"is_on_condition", true}}},
        {"PN UNKNOWN",
         "PN:UNKNOWN 1-Feb-2020 24",
         {{"part_number", nullptr}, {"last_done_date", "2020-02-01"}, {"interval_mos", 24}}},
        {"landings truncated, negatives dropped",
         "AFL 10.9 -3 20\nENC 99 1 2 3",
         {{"last_done_ldg", 10}, {"interval_ldg", 20}, {"due_ldg", 2}, {"remaining_ldg", 3}}},
        {"bare HRS is a data line", "HRS\nLATE TEXT", {{"description", "ITEM"}}},
        {"PN: without rest is description text",
         "PN:123\nMOS\nHRS 5",
         {{"description", "ITEM PN:123 MOS"}, {"part_number", nullptr}, {"last_done_hrs", 5.0}}},
        {"bracket line ends the description", "(SEE NOTE)\nAFTER", {{"description", "ITEM"}}},
    };
    for (const Case& c : cases) {
        // The fixed first line opens the task and starts its description with ITEM. Each case adds
        // only the lines under it, so one task is expected every time.
        ParsedReport r = parse_lines({"X1 ITEM Service ATA:21\n" + c.lines});
        ASSERT_EQ(r.tasks.size(), 1u) << c.name;
        for (const auto& [key, value] : c.expected.items()) {
            // nlohmann::json compares integers and floating-point numbers by value, so 1830 and
            // 1830.0 count as equal here.
            EXPECT_EQ(r.tasks[0][key], value) << c.name << ": " << key;
        }
        // The key itself must be gone from the finished record; contains would find it even with a
        // null or false value.
        EXPECT_FALSE(r.tasks[0].contains("_got_data")) << c.name;
    }
}

TEST(CampReport, HeaderFromLaterPagesAndKinds) {
    // No text on the first page: only a page header line can fill the header.
    ParsedReport r = parse_lines({"",
                                  "Status Report X S/N 1 N1\n"
                                  "12 A/C HRS as of 01-Jan-2023\n"
                                  "Model: M Serial: S1 RegNo: N9 HRS: 1,500.5 AFL: 2,000\n"
                                  "Model: M Serial: S2 RegNo: N8 HRS: 9 AFL: 9\n"
                                  "ENGINE NO. 1 SERIAL/PART: E1\n"
                                  "ATA 05 - CHECKS  \n"
                                  "C1 WHEEL Component ATA:32\n"
                                  "A1 SPAR Service ATA:57\n"});
    // Of the second page only the first Model line counts. It gives S1, N9, 1500.5 and 2000 with
    // the commas dropped, while the hours line, the engine line and the second Model line add
    // nothing.
    EXPECT_EQ(r.header, json::parse(R"j({"serial_number": "S1", "tail_number": "N9",
                                        "total_hours": 1500.5, "total_landings": 2000})j"));
    ASSERT_EQ(r.tasks.size(), 2u);
    // The chapter heading wins over the ATA:32 on the task line, and its trailing blanks are cut.
    EXPECT_EQ(r.tasks[0]["ata_section"], "ATA 05 - CHECKS");
    // The word before ATA: decides the type: Component makes a part, Service a plain task.
    EXPECT_EQ(r.tasks[0]["task_type"], "part");
    EXPECT_EQ(r.tasks[0]["is_part"], true);
    EXPECT_EQ(r.tasks[1]["task_type"], "task");

    // On the first page a later hours line replaces the earlier one; dates as printed when
    // they are not day-month-year.
    ParsedReport first =
        parse_lines({"1 A/C HRS as of 01-Jan-2023\n2 a/c hrs AS OF 2023-01-05\n"
                     "Model: M Serial: S RegNo: R HRS: 5 AFL: 6"});
    // The match ignores letter case, so the second hours line gives 2.0. The Model line below it
    // leaves no trace: neither its serial nor its 5 hours appear.
    EXPECT_EQ(first.header, json::parse(R"j({"total_hours": 2.0, "report_date": "2023-01-05"})j"));
    EXPECT_TRUE(parse_lines({}).tasks.empty());
    // Without pages the header is an empty object, not null.
    EXPECT_EQ(parse_lines({}).header, json::object());
}

TEST(CampReport, Detection) {
    EXPECT_TRUE(detect_camp_report(PdfPages{"x", "\u00A9 Camp Systems Intl"}));
    EXPECT_TRUE(detect_camp_report(PdfPages{"www.campsystems.com"}));
    EXPECT_TRUE(detect_camp_report(PdfPages{"PN & SN Unit C/W Interval Next Due"}));
    // Here the name stands only on the third page and is not found; in the first case it is on the
    // second.
    EXPECT_FALSE(detect_camp_report(PdfPages{"a", "b", "CAMP SYSTEMS"}));
    EXPECT_FALSE(detect_camp_report(PdfPages{}));
}

}  // namespace
}  // namespace hangrix::importers
