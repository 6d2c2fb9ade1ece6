/*
 * Tests the import of maintenance items from CSV text, read from a file, a stream or a string. A
 * fixture export is first compared with records worked out by hand. After that, rows put under the
 * COLUMNS line single out one rule at a time: numbers, dates, positions, sections and quoting. The
 * last tests cover input that yields no records, odd line ends and bytes, and the limit on the
 * number of items.
 */
#include "importers/csv_report.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "importers/error.hpp"
#include "tests/importers/fixtures.hpp"

namespace hangrix::importers {
namespace {

using nlohmann::json;
using testing::fixture;

// Builds an expected record from the common empty one. The text fields set here are empty strings
// when a cell is blank, not null, so a case that leaves them out still checks for "".
ParsedTask csv(const json& fields) {
    ParsedTask t = testing::record(json::parse(R"j({"is_not_applicable": false,
        "status_note": "", "item_type": "", "position": "", "part_number": "",
        "part_serial": ""})j"));
    t.update(fields);
    return t;
}

TEST(CsvReport, ExportGivesHandCheckedRecords) {
    ParsedReport r = parse_csv_report_file(fixture("maintenance_items.csv"));
    // CSV input gives tasks only, so the header stays an empty object.
    EXPECT_EQ(r.header, json::object());
    ASSERT_EQ(r.tasks.size(), 8u);
    EXPECT_EQ(r.tasks[0], csv(json::parse(R"j({
        "task_no": "05-10-00", "position": "N/A", "description": "PHASE 1 INSPECTION",
        "item_type": "inspection", "ata_section": "05 - TIME LIMITS/MAINTENANCE CHECKS",
        "interval_mos": 12, "interval_hrs": 300.0, "last_done_date": "2023-04-01",
        "last_done_hrs": 1000.5, "last_done_ldg": 800, "due_date_est": "2024-04-01",
        "due_hrs": 1300.5, "due_ldg": 1000, "remaining_hrs": 1234.0, "is_overdue": true,
        "status_note": "Past due"})j")));
    // A real position is appended to the item code: 32-10-01 and LH give 32-10-01/LH. The N/A in
    // the record above stays in its own field and leaves the task number alone. The zero in
    // remaining_hrs is kept as a figure.
    EXPECT_EQ(r.tasks[1], csv(json::parse(R"j({
        "task_no": "32-10-01/LH", "position": "LH", "description": "MLG ACTUATOR",
        "item_type": "comp", "ata_section": "32 - LANDING GEAR", "interval_mos": 72,
        "part_number": "9912345-3", "part_serial": "AB1234", "last_done_date": "2020-01-01",
        "remaining_hrs": 0.0, "remaining_ldg": -12})j")));
    EXPECT_EQ(r.tasks[2], csv(json::parse(R"j({
        "task_no": "FAA2019-12-05", "description": "PITOT HEATER AD", "item_type": "ad",
        "ata_section": "AIRWORTHINESS DIRECTIVES", "is_mandatory": true, "remaining_hrs": -12.5,
        "is_not_applicable": true, "status_note": "Superseded"})j")));
    EXPECT_EQ(r.tasks[3]["ata_section"], "20 - SERVICE BULLETINS & LETTERS");
    EXPECT_EQ(r.tasks[3]["is_overdue"], true);
    // The section for 38 repeats the number where others, such as 32, have a title.
    EXPECT_EQ(r.tasks[4], csv(json::parse(R"j({
        "task_no": "38-10-00", "description": "WATER TANK SANITIZE", "item_type": "inspection",
        "ata_section": "38 - ATA 38", "interval_mos": 6, "due_date_est": "2023-04-01",
        "is_overdue": true})j")));
    EXPECT_EQ(r.tasks[5]["ata_section"], "MISCELLANEOUS");
    EXPECT_EQ(r.tasks[5]["interval_hrs"], nullptr);  // "1,234 HRS": only lower-case units go
    // The row without item code and position began with ",," and is gone; the quoted cell
    // over two lines is joined without its line break.
    EXPECT_EQ(r.tasks[6]["description"], "CABIN PRESSURECONTROLLER TEST");
    EXPECT_EQ(r.tasks[6]["ata_section"], "21 - AIR CONDITIONING");
    EXPECT_EQ(r.tasks[6]["status_note"], "checked, ok");
    // Duplicates stay.
    EXPECT_EQ(r.tasks[7]["task_no"], "05-10-00");

    std::istringstream stream(testing::read_file(fixture("maintenance_items.csv")));
    // The stream overload must give the same tasks as reading by path.
    EXPECT_EQ(parse_csv_report(stream).tasks, r.tasks);
    EXPECT_THROW(parse_csv_report_file(fixture("no-such-file.csv")), ParseError);
}

// Nine columns, so the commas in a row decide which cell is tested. In A,,D,,0,0,0,, the three
// zeros are interval hours, hours remaining and landings remaining.
const std::string COLUMNS =
    "Item Code,Position,Description,Type,Interval Hours,Hours Remaining,Landings Remaining,"
    "Last Completed Date,Status\n";

TEST(CsvReport, CellConversions) {
    struct Case {
        const char* row;
        json expected;
    };
    // A zero survives only as hours remaining; as an interval or as landings remaining it becomes
    // null. A negative interval is dropped too, but negative remaining values stay, so "-1,200
    // ldgs" gives -1200. Slashed dates are read month first, which makes 4/1/2023 the first of
    // April, and a leading asterisk or a time of day makes the date null. Text behind a closing
    // quote is joined on, so "x"y gives xy. Cells missing at the end of a short row read as empty.
    const Case cases[] = {
        {"A,,D,,0,0,0,,",
         {{"interval_hrs", nullptr}, {"remaining_hrs", 0.0}, {"remaining_ldg", nullptr}}},
        {"A,,D,,\"1,234 hrs\",-12.5,\"-1,200 ldgs\",,",
         {{"interval_hrs", 1234.0}, {"remaining_hrs", -12.5}, {"remaining_ldg", -1200}}},
        {"A,,D,,-5,N/A,N/A,,",
         {{"interval_hrs", nullptr}, {"remaining_hrs", nullptr}, {"remaining_ldg", nullptr}}},
        {"A,,D,,,,,4/1/2023,", {{"last_done_date", "2023-04-01"}}},
        {"A,,D,,,,,01-APR-2023,", {{"last_done_date", "2023-04-01"}}},
        {"A,,D,,,,,*01-Apr-2023,", {{"last_done_date", nullptr}}},
        {"A,,D,,,,,2023-04-01 00:00:00,", {{"last_done_date", nullptr}}},
        {"A,n/a,D,,,,,,OVERDUE", {{"task_no", "A"}, {"position", "n/a"}, {"is_overdue", true}}},
        {"A, LH ,D,,,,,,not applicable", {{"task_no", "A/LH"}, {"is_not_applicable", true}}},
        {"  05-10-00 ,,D,Ad,,,,,",
         {{"task_no", "05-10-00"},
          {"ata_section", "AIRWORTHINESS DIRECTIVES"},
          {"item_type", "ad"}}},
        {"SB123,,D,sbsl,,,,,", {{"ata_section", "SERVICE BULLETINS & LETTERS"}}},
        {"123-4,,D,comp,,,,,", {{"ata_section", "12 - SERVICING"}}},
        {"A,,\"say \"\"hi\"\"\",,,,,,", {{"description", "say \"hi\""}}},
        {"A,,\"x\"y,,,,,,", {{"description", "xy"}}},
        {"A,,D", {{"status_note", ""}, {"interval_hrs", nullptr}}},
    };
    for (const Case& c : cases) {
        ParsedReport r = parse_csv_report(COLUMNS + c.row + "\n");
        ASSERT_EQ(r.tasks.size(), 1u) << c.row;
        for (const auto& [key, value] : c.expected.items()) {
            EXPECT_EQ(r.tasks[0][key], value) << c.row << ": " << key;
        }
    }
}

TEST(CsvReport, LinesAndRowsThatGiveNothing) {
    // A title line above the column row becomes the column row: nothing has the named columns.
    EXPECT_TRUE(parse_csv_report("Maintenance items for N123AB\n" + COLUMNS + "A,,D,,,,,,\n")
                    .tasks.empty());
    EXPECT_TRUE(parse_csv_report("").tasks.empty());
    EXPECT_TRUE(parse_csv_report("\n  \n,,a\n").tasks.empty());
    // A position alone does not make a record: the last row has x there but neither item code nor
    // description.
    EXPECT_TRUE(parse_csv_report(COLUMNS + ",,,,,,,,\n , ,\n,x,,,,,,,\n").tasks.empty());

    // Every line boundary splits; undecodable bytes never fail.
    ParsedReport r = parse_csv_report(COLUMNS +
                                      "A,,D1\x0b"
                                      "B,,D2\xe2\x80\xa8"
                                      "C,,\xff\r\n");
    // Vertical tab, U+2028 and CRLF each ended a row. The literals above are broken off after \x0b
    // and \xa8 because B and C are hex digits and would otherwise become part of the escape.
    ASSERT_EQ(r.tasks.size(), 3u);
    EXPECT_EQ(r.tasks[1]["task_no"], "B");
    EXPECT_EQ(r.tasks[2]["description"], "\uFFFD");
    // An unterminated quote keeps what was read.
    EXPECT_EQ(parse_csv_report(COLUMNS + "A,,\"open").tasks.at(0)["description"], "open");
    // A column named twice reads its last occurrence.
    EXPECT_EQ(parse_csv_report("Item Code,Description,Description\nA,first,second\n")
                  .tasks.at(0)["description"],
              "second");
}

TEST(CsvReport, ItemsPastTheLimitAreRefused) {
    // Rows that give no record do not count; a quoted cell may span lines.
    const std::string two = COLUMNS + "A,,\"first\nline\"\n,,,,\nB,,D\n";
    // Exactly two records under a limit of two are accepted.
    ParsedReport r = parse_csv_report(two, CsvLimits{2});
    ASSERT_EQ(r.tasks.size(), 2u);
    EXPECT_EQ(r.tasks[0]["description"], "firstline");
    try {
        // One record more refuses the whole input instead of cutting it off after two.
        parse_csv_report(two + "C,,D\n", CsvLimits{2});
        // Without this line the test would pass silently if nothing were thrown.
        ADD_FAILURE() << "accepted";
    } catch (const ParseError& e) {
        // The number in the message is the limit that was passed in.
        EXPECT_STREQ(e.what(),
                     "The file holds more than 2 maintenance items, more than an import can take");
    }
}

}  // namespace
}  // namespace hangrix::importers
