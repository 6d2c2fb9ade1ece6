/*
 * Tests the conversion of .xlsx and .xls workbooks to CSV, and of the CSV to task records. Fixture
 * files saved by LibreOffice cover the usual path. For the rest, book_parts builds a map from part
 * name to XML, which a test may alter before make_xlsx zips it into a workbook. The bytes then go
 * straight to xlsx_to_csv, or through spreadsheet_to_csv, which also takes the program directory
 * and optional limits. Refusals are checked by their message where the wording is fixed.
 */
#include "importers/spreadsheet.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <map>

#include "importers/csv_report.hpp"
#include "importers/error.hpp"
#include "tests/importers/fixtures.hpp"

namespace hangrix::importers {
namespace {

using nlohmann::json;
using testing::fixture;
using testing::read_file;

// Both fixture workbooks hold this table of 12 columns. It fixes the output format: CRLF line
// ends, quotes doubled inside quoted fields, and a blank row kept as eleven commas. A date at
// midnight is written without a time, while 13:45:00 is kept.
const std::string FIXTURE_CSV =
    "Item Code,Position,Description,Type,Interval Months,Interval Hours,Last Completed Date,"
    "Last Completed Hours,Due Next Date,Due Next Hours,Hours Remaining,Status\r\n"
    "05-10-00,N/A,\"PHASE 1, \"\"ANNUAL\"\" INSPECTION\",Inspection,12,300,2023-04-01,1000.5,"
    "2024-04-01,1300.5,12.5,Current\r\n"
    "2100,LH,CABIN PRESSURE CONTROLLER,Comp,72,,2023-04-01 13:45:00,,,,0,OVERDUE\r\n"
    ",,,,,,,,,,,\r\n"
    "FAA2019-12-05,,PITOT HEATER,SBSL,,,,,,,-12.5,Not Applicable\r\n";

TEST(Spreadsheet, LibreOfficeWorkbooksBecomeCsv) {
    EXPECT_EQ(spreadsheet_to_csv(read_file(fixture("items.xlsx")), testing::program_dir()),
              FIXTURE_CSV);
    // The .xls reader gives no results for formula cells: "Due Next Hours" comes out empty.
    std::string without_formula = FIXTURE_CSV;
    // Removes the six characters of the only "1300.5" and leaves the commas around it, so the
    // columns after it do not shift.
    without_formula.replace(without_formula.find("1300.5"), 6, "");
    EXPECT_EQ(spreadsheet_to_csv(read_file(fixture("items.xls")), testing::program_dir()),
              without_formula);
}

TEST(Spreadsheet, DatesSurviveIntoTheImport) {
    ParsedReport r = parse_csv_report(
        spreadsheet_to_csv(read_file(fixture("items.xlsx")), testing::program_dir()));
    // The CSV has four rows below the header; the blank one gives no task.
    ASSERT_EQ(r.tasks.size(), 3u);
    EXPECT_EQ(r.tasks[0]["last_done_date"], "2023-04-01");
    EXPECT_EQ(r.tasks[0]["due_date_est"], "2024-04-01");
    EXPECT_EQ(r.tasks[0]["due_hrs"], 1300.5);  // the formula's stored result
    // The position is added to the item code, and the section in the next check follows from the
    // code's first two digits.
    EXPECT_EQ(r.tasks[1]["task_no"], "2100/LH");
    EXPECT_EQ(r.tasks[1]["ata_section"], "21 - AIR CONDITIONING");
    EXPECT_EQ(r.tasks[1]["last_done_date"], nullptr);  // a time of day is not a date
    EXPECT_EQ(r.tasks[2]["is_not_applicable"], true);
}

// A workbook put together part by part, for what LibreOffice never writes.
std::string make_xlsx(const std::map<std::string, std::string>& parts) {
    testsupport::TempDir dir;
    std::string path = (dir / "book.xlsx").string();
    int error = 0;
    // ZIP_TRUNCATE starts from an empty archive, so the workbook holds just the given parts.
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // EXPECT and not ASSERT, because the ASSERT macros can only be used in functions that return
    // void.
    EXPECT_NE(z, nullptr);
    for (const auto& [name, data] : parts) {
        // With 0 as the last argument libzip neither copies nor frees the buffer. The strings in
        // parts must therefore stay alive and unchanged until zip_close, which is when they are
        // read.
        zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
        zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
    }
    // zip_close writes the file, so it has to come before read_file.
    EXPECT_EQ(zip_close(z), 0);
    return read_file(path);
}

const char* RELS = R"(<?xml version="1.0"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>
</Relationships>)";

// The targets are spelled in three ways: relative to xl/, absolute with a leading slash, and with
// dot segments. The reader has to resolve each to the part name used in book_parts, so
// "./worksheets/../worksheets/sheet2.xml" means xl/worksheets/sheet2.xml.
const char* WORKBOOK_RELS = R"(<?xml version="1.0"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>
<Relationship Id="r2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="/xl/sharedStrings.xml"/>
<Relationship Id="r3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>
<Relationship Id="r4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="./worksheets/../worksheets/sheet2.xml"/>
</Relationships>)";

// The elements carry an x: prefix, so a reader that compares raw tag names would find nothing. The
// first tab is T, which leads through r4 to sheet2.xml, and the second is S, which leads through
// r1 to sheet1.xml. Tab order thus differs from both the sheet ids and the file names, and
// active_tab counts from 0 in tab order.
std::string workbook(bool date1904, int active_tab) {
    return std::string(R"(<?xml version="1.0"?>
<x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"
  xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)") +
           (date1904 ? R"(<x:workbookPr date1904="1"/>)" : "") +
           R"(<x:bookViews><x:workbookView activeTab=")" + std::to_string(active_tab) +
           R"("/></x:bookViews><x:sheets><x:sheet name="T" sheetId="2" r:id="r4"/>)"
           R"(<x:sheet name="S" sheetId="1" r:id="r1"/></x:sheets></x:workbook>)";
}

// Cells refer to these entries by position, from 0. Entry 1 joins its two runs to "rich text" and
// leaves out the phonetic hint in rPh; entry 2 is a single space that must survive; entry 3 holds
// escapes that stand for a carriage return and a line feed.
const char* SHARED = R"(<?xml version="1.0"?>
<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<si><t>plain</t></si>
<si><r><t>rich </t></r><r><rPr><b/></rPr><t>text</t></r><rPh><t>hint</t></rPh></si>
<si><t xml:space="preserve"> </t></si>
<si><t>line_x000D__x000A_break</t></si>
</sst>)";

// A cell's s attribute is a position in cellXfs, not a format id: s="1" leads to format 14, s="2"
// to 164 and s="4" to 20. Format 165 has the letters "day" only inside quotes, so it must not be
// taken for a date format.
const char* STYLES = R"(<?xml version="1.0"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<numFmts><numFmt numFmtId="164" formatCode="dd/mm/yyyy\ hh:mm"/><numFmt numFmtId="165" formatCode="&quot;day&quot;\ 0.0"/></numFmts>
<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="20"/></cellXfs>
</styleSheet>)";

// The parts of a workbook whose sheet is the second of two, active unless `active_tab` says
// otherwise.
std::map<std::string, std::string> book_parts(const std::string& sheet_data, bool date1904 = false,
                                              int active_tab = 1) {
    // sheet_data is pasted in unchecked, which lets a test pass broken XML. The second sheet
    // declares no namespace and still has to be readable.
    return {
        {"_rels/.rels", RELS},
        {"xl/_rels/workbook.xml.rels", WORKBOOK_RELS},
        {"xl/workbook.xml", workbook(date1904, active_tab)},
        {"xl/worksheets/sheet2.xml",
         R"(<worksheet><sheetData><row><c t="inlineStr"><is><t>other sheet</t></is></c></row></sheetData></worksheet>)"},
        {"xl/sharedStrings.xml", SHARED},
        {"xl/styles.xml", STYLES},
        {"xl/worksheets/sheet1.xml",
         R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
             sheet_data + "</sheetData></worksheet>"}};
}

std::string book_with_sheet(const std::string& sheet_data, bool date1904 = false,
                            int active_tab = 1) {
    return make_xlsx(book_parts(sheet_data, date1904, active_tab));
}

TEST(Spreadsheet, CellKinds) {
    // The first row is numbered 2, so an empty row has to appear above it. The next row and its
    // cells carry no references and take the places that follow: row 3, columns A to E.
    std::string csv = xlsx_to_csv(book_with_sheet(
        R"(<row r="2"><c r="A2" t="s"><v>0</v></c><c r="B2" t="s"><v>1</v></c>)"
        R"(<c r="C2" t="s"><v>2</v></c><c r="D2" t="s"><v>3</v></c></row>)"
        R"(<row><c t="inlineStr"><is><t>inline</t></is></c><c t="b"><v>1</v></c>)"
        R"(<c t="e"><v>#N/A</v></c><c><f>A1*2</f></c><c t="str"><f>A1</f><v>formula text</v></c></row>)"
        R"(<row r="4"><c r="A4" s="1"><v>45017</v></c><c r="B4" s="2"><v>45017.5</v></c>)"
        R"(<c r="C4" s="3"><v>45017</v></c><c r="D4" s="4"><v>0.75</v></c><c r="E4"><v>1.0E-3</v></c></row>)"
        R"(<row r="5"><c r="A5" s="1"><v>59</v></c><c r="B5" s="1"><v>61</v></c><c r="C5" t="d"><v>2023-04-01T00:00:00</v></c></row>)"));
    // Each row is filled up to the widest one, five columns. A formula without a stored result
    // comes out empty. 45017 is 2023-04-01 under a date style but stays a number under style 3; .5
    // adds 12 hours, and 0.75 under a time style is 18:00:00. Serials 59 and 61 are 28 February
    // and 1 March 1900, because Excel counts a 29 February 1900 that never existed as 60.
    EXPECT_EQ(csv,
              ",,,,\r\n"
              "plain,rich text, ,\"line\r\nbreak\",\r\n"
              "inline,True,#N/A,,formula text\r\n"
              "2023-04-01,2023-04-01 12:00:00,45017,18:00:00,0.001\r\n"
              "1900-02-28,1900-03-01,2023-04-01,,\r\n");

    // With the 1904 date system serial 0 is the first day, 1904-01-01.
    EXPECT_EQ(
        xlsx_to_csv(book_with_sheet(R"(<row r="1"><c r="A1" s="1"><v>0</v></c></row>)", true)),
        "1904-01-01\r\n");
    EXPECT_EQ(xlsx_to_csv(book_with_sheet("")), "");
}

TEST(Spreadsheet, ActiveSheetIsRead) {
    const std::string cell = R"(<row><c t="inlineStr"><is><t>active</t></is></c></row>)";
    EXPECT_EQ(xlsx_to_csv(book_with_sheet(cell, false, 1)), "active\r\n");
    EXPECT_EQ(xlsx_to_csv(book_with_sheet(cell, false, 0)), "other sheet\r\n");
    // There is no tab 7, so the first sheet is read instead of failing.
    EXPECT_EQ(xlsx_to_csv(book_with_sheet(cell, false, 7)), "other sheet\r\n");
}

TEST(Spreadsheet, DamagedAndOversizedWorkbooksAreRefused) {
    // Gives the ParseError's message, or "accepted" when the conversion succeeds, so that one
    // comparison covers both outcomes. Another exception type is not caught and fails the test.
    auto refused = [](const std::string& bytes, const SpreadsheetLimits& limits = {}) {
        try {
            spreadsheet_to_csv(bytes, testing::program_dir(), limits);
        } catch (const ParseError& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    std::string xlsx = read_file(fixture("items.xlsx"));
    EXPECT_EQ(refused(read_file(fixture("maintenance_items.csv"))),
              "The file is not an Excel workbook");
    // A zip file's directory stands at its end, so the first half has lost it.
    EXPECT_NE(refused(xlsx.substr(0, xlsx.size() / 2)), "accepted");
    std::string xls = read_file(fixture("items.xls"));
    EXPECT_NE(refused(xls.substr(0, 600)), "accepted");
    // Damage that makes the .xls reader free memory twice: the helper fails, the caller lives.
    std::string damaged = refused(read_file(fixture("damaged.xls")));
    EXPECT_NE(damaged, "accepted");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer catches the crash itself and exits instead.
    EXPECT_EQ(damaged,
              "The file could not be read as a spreadsheet; it may be damaged. Open it in Excel "
              "and save it again (or export it as CSV), then import that file.");
#endif
    // Index 99 points past the four shared strings.
    EXPECT_NE(refused(book_with_sheet(R"(<row r="1"><c r="A1" t="s"><v>99</v></c></row>)")),
              "accepted");
    // The cell is never closed before its row ends, so the XML is not well formed.
    EXPECT_NE(refused(book_with_sheet(R"(<row r="1"><c r="A1"><v>1</v></row>)")), "accepted");
    // The package names xl/workbook.xml as its workbook but does not contain it.
    EXPECT_EQ(refused(make_xlsx({{"_rels/.rels", RELS}})),
              "The file is not an Excel workbook (no workbook part)");

    // Parts that inflate past their limits, whatever the archive claims about them; and cell
    // text that would make a larger CSV than an import takes.
    {
        // 2 MiB of spaces, twice the 1 MiB limits set below, yet they compress to very little, so
        // the size of the archive gives no warning.
        const std::string padding(2 << 20, ' ');
        auto padded = [&](const std::string& part) {
            auto parts = book_parts(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)");
            // The first '>' ends the XML declaration, and white space is allowed between it and
            // the root element. The part stays valid, and its size is the only thing that can get
            // it refused.
            parts[part].insert(parts[part].find('>') + 1, padding);
            return make_xlsx(parts);
        };
        std::string many_long_cells;
        for (int c = 1; c <= 100; ++c) {
            many_long_cells += "<c r=\"A" + std::to_string(c) + R"(" t="s"><v>0</v></c>)";
        }
        // One string of 1000 characters, stored once but used by 100 cells, amounts to 100,000
        // characters of CSV against the limit of 50,000. Limits on the parts alone would not
        // notice this.
        auto shared_long = book_parts("<row r=\"1\">" + many_long_cells + "</row>");
        shared_long["xl/sharedStrings.xml"] =
            "<sst><si><t>" + std::string(1000, 'x') + "</t></si></sst>";
        SpreadsheetLimits sheet, shared, other, csv;
        // Each object lowers a single limit and leaves the others at their defaults, so a refusal
        // shows which limit governs the part.
        sheet.max_sheet_bytes = shared.max_shared_strings_bytes = other.max_part_bytes = 1 << 20;
        csv.max_csv_bytes = 50'000;
        const std::string past_1_mib =
            "The workbook is too large to import (a part inflates past 1 MiB)";
        EXPECT_EQ(refused(padded("xl/worksheets/sheet1.xml"), sheet), past_1_mib);
        EXPECT_EQ(refused(padded("xl/sharedStrings.xml"), shared), past_1_mib);
        EXPECT_EQ(refused(padded("xl/styles.xml"), other), past_1_mib);
        EXPECT_EQ(refused(padded("xl/workbook.xml"), other), past_1_mib);
        EXPECT_EQ(refused(padded("xl/_rels/workbook.xml.rels"), other), past_1_mib);
        // The same padded styles pass when just the sheet limit is low: the padding does no harm
        // by itself, and the limits are separate.
        EXPECT_EQ(refused(padded("xl/styles.xml"), sheet), "accepted");
        EXPECT_EQ(refused(make_xlsx(shared_long), csv),
                  "The workbook holds more text than an import can take");
        EXPECT_EQ(refused(make_xlsx(shared_long)), "accepted");
    }

    // A sheet past the cell limit, whether its cells are many or one far away.
    SpreadsheetLimits few_cells;
    // The header row alone has 12 cells, so both formats go past this limit.
    few_cells.max_cells = 10;
    EXPECT_EQ(refused(xlsx, few_cells), "The sheet is too large to import (more than 10 cells)");
    EXPECT_EQ(refused(xls, few_cells), "The sheet is too large to import (more than 10 cells)");
    // XFD1048576 is the last cell of the largest sheet, 16,384 columns by 1,048,576 rows. A single
    // cell there would need some 17 billion fields in the CSV, so the extent has to count, not the
    // cells present.
    EXPECT_EQ(refused(book_with_sheet(R"(<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>)")),
              "The sheet is too large to import (more than 1000000 cells)");
}

TEST(Spreadsheet, CsvWriterQuotesWhatNeedsIt) {
    // A row with one empty field is written as "" in quotes, which keeps it apart from a row
    // without fields, an empty line. In a longer row the commas already show an empty field, so it
    // stays bare.
    EXPECT_EQ(write_csv({{"a", "b,c", "say \"x\"", "line\nbreak", ""}, {""}, {}}),
              "a,\"b,c\",\"say \"\"x\"\"\",\"line\nbreak\",\r\n\"\"\r\n\r\n");
}

}  // namespace
}  // namespace hangrix::importers
