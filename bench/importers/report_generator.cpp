/*
 * Builds synthetic maintenance reports as PDF pages drawn with libharu, as CSV text and as an
 * .xlsx archive put together in memory with libzip. The PDF writers each drive one Pdf object,
 * starting a page, printing lines down it and saving once at the end; the object keeps the font,
 * the current page and the vertical position between calls. The CSV and workbook writers take
 * their cells from the same column list and row function, so equal row counts describe the same
 * items. Cell texts depend only on counters, which keeps the contents the same from run to run.
 */
#include "bench/importers/report_generator.hpp"

#include <hpdf.h>
#include <zip.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace hangrix::bench {
namespace {

// libharu calls this when an operation fails, which is why the drawing code does not test return
// values. The message holds the library's error code and its detail code.
void on_error(HPDF_STATUS error, HPDF_STATUS detail, void*) {
    throw std::runtime_error("libharu error " + std::to_string(error) + "/" +
                             std::to_string(detail));
}

// Owns the libharu document, which in turn owns the font and the pages, so those handles are never
// freed on their own. A page must be started before the first line is printed, since page_ is null
// until then.
class Pdf {
  public:
    Pdf() : doc_(HPDF_New(on_error, nullptr)) {
        // UTF-8 support has to be switched on before it can be chosen as encoder or font encoding.
        // The reports need it for characters outside ASCII, such as the triangle before a section
        // heading.
        HPDF_UseUTFEncodings(doc_);
        HPDF_SetCurrentEncoder(doc_, "UTF-8");
        // HPDF_TRUE embeds the font in the document. The font file must exist at this path on the
        // machine that runs the benchmark.
        const char* name = HPDF_LoadTTFontFromFile(
            doc_, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", HPDF_TRUE);
        font_ = HPDF_GetFont(doc_, name, "UTF-8");
    }
    ~Pdf() { HPDF_Free(doc_); }
    // A copy would free the same document a second time.
    Pdf(const Pdf&) = delete;
    Pdf& operator=(const Pdf&) = delete;

    void new_page() {
        page_ = HPDF_AddPage(doc_);
        HPDF_Page_SetSize(page_, HPDF_PAGE_SIZE_LETTER, HPDF_PAGE_LANDSCAPE);
        // The size must be set first, because the height is read back from it. Landscape Letter is
        // 612 points high, so the first baseline lies at 576, half an inch below the top edge.
        y_ = HPDF_Page_GetHeight(page_) - 36;
    }
    // One printed line: each cell at its column.
    void line(const std::vector<std::pair<float, std::string>>& cells, float size = 8) {
        HPDF_Page_BeginText(page_);
        HPDF_Page_SetFontAndSize(page_, font_, size);
        // Positions are absolute page coordinates in points, so the cells of a line share one
        // baseline and their order does not matter.
        for (const auto& [x, text] : cells) {
            HPDF_Page_TextOut(page_, x, y_, text.c_str());
        }
        HPDF_Page_EndText(page_);
        // A line of size 8 moves the position down by 11 points. Nothing here checks for the
        // bottom of the page, so the callers must keep their line count within it.
        y_ -= size + 3;
    }
    void save(const std::filesystem::path& path) { HPDF_SaveToFile(doc_, path.c_str()); }

  private:
    HPDF_Doc doc_;
    HPDF_Font font_ = nullptr;
    HPDF_Page page_ = nullptr;
    float y_ = 0;
};

std::string num(int v) {
    return std::to_string(v);
}

}  // namespace

// Before the footer a page uses 15 + 11 + 11 + 12 points for its headings and 440 for ten tasks of
// four lines, which puts the footer at 576 - 489 = 87. Further tasks or lines have to fit into
// that rest.
void write_status_report_pdf(const std::filesystem::path& path, int pages) {
    Pdf pdf;
    // Runs on across pages, so task numbers do not repeat: page 1 prints tasks 0 to 9 and page 2
    // starts at 10.
    int task = 0;
    for (int p = 1; p <= pages; ++p) {
        pdf.new_page();
        pdf.line({{36, "N123AB STATUS REPORT"}}, 12);
        pdf.line({{36, "Airframe"},
                  {90, "560XL"},
                  {130, "Citation"},
                  {180, "5123"},
                  {220, "01-Apr-2023"},
                  {280, "1,234.5 Hrs"},
                  {340, "2,345 Ldg"}});
        pdf.line({{36, "Task No"},
                  {100, "Description"},
                  {400, "Category"},
                  {460, "Last Done"},
                  {530, "Interval"},
                  {600, "Next Due"}});
        pdf.line({{36, "\u25BC " + num(5 + p % 70) + " - SECTION " + num(p)}}, 9);
        // The remainders vary the rows within a page: tasks 0, 3, 6 and 9 are marked mandatory, 0,
        // 4 and 8 carry an estimated date, and 0 and 5 are overdue. The number splits at the
        // hundreds, so task 123 prints as 05-11-23.
        for (int t = 0; t < 10; ++t, ++task) {
            pdf.line({{36, "05-" + num(10 + task / 100) + "-" + num(task % 100)},
                      {100, "INSPECTION ITEM " + num(task) + (t % 3 == 0 ? " (-) Mandatory" : "")},
                      {400, "RE"},
                      {430, t % 4 == 0 ? "\u2248 15-Jun-2024" : ""},
                      {500, t % 5 == 0 ? "OVD" : ""}});
            pdf.line({{36, "1"},
                      {60, "A/F"},
                      {100, "01-Apr-2022"},
                      {160, "Mos"},
                      {190, "12"},
                      {220, "01-Apr-2023"}});
            // The hours agree with the airframe line: 1,000.0 + 300 is due at 1,300.0, which
            // leaves 65.5 at 1,234.5 hours.
            pdf.line(
                {{36, "Hrs"}, {100, "1,000.0"}, {160, "300"}, {220, "1,300.0"}, {280, "65.5"}});
            pdf.line({{36, "Ldg"}, {100, "800"}, {160, "200"}, {220, "1,000"}, {280, "55"}});
        }
        pdf.line({{36, num(p) + "/" + num(pages)}});
    }
    pdf.save(path);
}

// The first page is the fullest: six heading lines and nine items of five lines take 51 lines of
// 11 points, so its footer lands at 576 - 561 = 15. One more line would leave just 4 points.
void write_camp_report_pdf(const std::filesystem::path& path, int pages) {
    Pdf pdf;
    int item = 0;
    for (int p = 1; p <= pages; ++p) {
        pdf.new_page();
        // The aircraft summary is printed once, while the header below it repeats on each page.
        if (p == 1) {
            pdf.line({{36, "Status Report"},
                      {120, "CESSNA 560XL"},
                      {220, "S/N 560-5123"},
                      {300, "N123AB"}});
            pdf.line({{36, "1,234.5"}, {90, "A/C HRS as of 01-APR-2023"}});
            pdf.line({{36, "2,345"}, {90, "AFL as of 01-APR-2023"}});
        }
        pdf.line({{36, "Model: 560XL"},
                  {120, "Serial: 560-5123"},
                  {220, "RegNo: N123AB"},
                  {320, "HRS: 1,234.5"},
                  {400, "AFL: 2,345"}});
        pdf.line(
            {{36, "PN & SN"}, {120, "Unit"}, {160, "C/W"}, {220, "Interval"}, {300, "Next Due"}});
        pdf.line({{36, "ATA " + num(21 + p % 50) + " - CHAPTER " + num(p)}});
        for (int i = 0; i < 9; ++i, ++item) {
            // The chapter is computed as in the heading above, so items stay under their own
            // chapter: page 1 gives 22 and its first item is 22-0.
            pdf.line({{36, num(21 + p % 50) + "-" + num(item)},
                      {100, "COMPONENT ITEM " + num(item)},
                      {400, i % 3 == 0 ? "Component" : "Service"},
                      {460, "ATA:" + num(21 + p % 50)}});
            pdf.line({{36, "REMOVE AND REPLACE PER CMM"}});
            // Items 0, 3 and 6 of a page show a part number in the column where the others show
            // MOS, so both line forms occur on each page.
            pdf.line({{36, i % 3 == 0 ? "PN:99123-" + num(item) : "MOS"},
                      {100, "01-Jan-2020"},
                      {160, "72"},
                      {200, "01-Jan-2026"},
                      {260, "OVERHAUL"}});
            // The due figure takes in the adjustment and the extra 30: 1554.5 + 300 - 54.5 + 30 =
            // 1830.
            pdf.line({{36, "HRS"},
                      {100, "1554.5"},
                      {160, "300 (+30)"},
                      {220, "Adj -54.5"},
                      {280, "1830"},
                      {330, "187.4 (+30)"}});
            pdf.line({{36, "AFL"}, {100, "1200"}, {160, "500"}, {220, "1700"}, {280, "155"}});
        }
        pdf.line({{36, "\u00A9 CAMP SYSTEMS INTERNATIONAL, INC."}});
    }
    pdf.save(path);
}

namespace {

// The order is a contract: row_cells returns its values in this order, and the workbook writer
// picks cell types by zero-based index. Adding or moving a column means changing all three.
const std::vector<std::string> COLUMNS = {"Item Code",
                                          "Position",
                                          "Description",
                                          "Type",
                                          "Interval Months",
                                          "Interval Hours",
                                          "Interval Landings",
                                          "Part Number",
                                          "Part Serial",
                                          "Last Completed Date",
                                          "Last Completed Hours",
                                          "Last Completed Landings",
                                          "Due Next Date",
                                          "Due Next Hours",
                                          "Due Next Landings",
                                          "Hours Remaining",
                                          "Landings Remaining",
                                          "Status",
                                          "Status Note"};

// Row 0 becomes 5-10-0, LH, Inspection, with -50.5 hours remaining and status Overdue.
// Descriptions and hour figures contain commas, which makes the CSV writer quote them, and the two
// dates are written in different styles. Part number and serial are filled where i % 4 is 1, the
// same rows whose type is Comp.
std::vector<std::string> row_cells(int i) {
    static const char* TYPES[] = {"Inspection", "Comp", "AD", "SBSL"};
    return {
        std::to_string(5 + i % 70) + "-" + std::to_string(10 + i % 80) + "-" + std::to_string(i),
        i % 5 == 0 ? "LH" : "N/A",
        "MAINTENANCE ITEM " + std::to_string(i) + ", CHECK",
        TYPES[i % 4],
        std::to_string(12 + i % 60),
        std::to_string(100 * (1 + i % 10)),
        i % 2 ? "0" : "500",
        i % 4 == 1 ? "99123-" + std::to_string(i) : "N/A",
        i % 4 == 1 ? "SN" + std::to_string(i) : "N/A",
        "2023-04-01",
        "1,000.5 hrs",
        "800",
        "4/1/2024",
        "1,300.5 hrs",
        "1000",
        std::to_string(i % 300 - 50) + ".5",
        std::to_string(i % 200 - 20) + " ldgs",
        i % 7 == 0 ? "Overdue" : "Current",
        ""};
}

// Escapes what element text needs. Quotes pass through unchanged, so the result does not suit
// attribute values.
std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

}  // namespace

std::string maintenance_items_csv(int rows) {
    std::ostringstream out;
    auto write = [&](const std::vector<std::string>& cells) {
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c)
                out << ',';
            // Without quotes, "1,000.5 hrs" would split into two fields and shift the columns
            // after it.
            bool quote = cells[c].find_first_of(",\"") != std::string::npos;
            out << (quote ? "\"" + cells[c] + "\"" : cells[c]);
        }
        out << "\r\n";
    };
    // The header is written for a row count of zero too.
    write(COLUMNS);
    for (int i = 0; i < rows; ++i)
        write(row_cells(i));
    return out.str();
}

// The sheet has to be generated first, because writing its cells is what fills the shared string
// list. The archive is then built in memory, without a temporary file.
std::string maintenance_items_xlsx(int rows) {
    // Text cells as shared strings, figures as numbers, the two date columns as date serials
    // with a date format.
    std::vector<std::string> shared;
    // Each call adds an entry, even for a text seen before, and returns its zero-based position,
    // which is how the cell refers to it. The table therefore grows with the number of text cells.
    auto share = [&](const std::string& s) {
        shared.push_back(s);
        return std::to_string(shared.size() - 1);
    };
    std::ostringstream sheet;
    sheet
        << R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
    // Column letters have no zero digit, hence the shift by one in each step: 0 gives A, 18 gives
    // S, 25 gives Z and 26 gives AA.
    auto col_name = [](std::size_t c) {
        std::string n;
        for (++c; c; c = (c - 1) / 26)
            n.insert(n.begin(), static_cast<char>('A' + (c - 1) % 26));
        return n;
    };
    auto write_row = [&](int r, const std::vector<std::string>& cells, bool header) {
        sheet << "<row r=\"" << r << "\">";
        for (std::size_t c = 0; c < cells.size(); ++c) {
            std::string ref = col_name(c) + std::to_string(r);
            const std::string& v = cells[c];
            // An empty cell is left out altogether. Cells carry their own reference, so a gap does
            // not move the ones after it.
            if (v.empty())
                continue;
            // Columns 10, 13 and 16 stay text because their values carry units, and 15 stays text
            // although it holds a bare figure. Header cells are text in every column.
            bool number = !header && (c == 4 || c == 5 || c == 6 || c == 11 || c == 14);
            bool date = !header && (c == 9 || c == 12);
            if (date) {
                // The serials stand for the dates row_cells gives as text, 2023-04-01 and
                // 4/1/2024. Style 1 is the second cellXfs entry in styles.xml, the one with a date
                // format; without it the cell would read as a plain number.
                sheet << "<c r=\"" << ref << "\" s=\"1\"><v>" << (c == 9 ? 45017 : 45383)
                      << "</v></c>";
            } else if (number) {
                sheet << "<c r=\"" << ref << "\"><v>" << v << "</v></c>";
            } else {
                sheet << "<c r=\"" << ref << "\" t=\"s\"><v>" << share(v) << "</v></c>";
            }
        }
        sheet << "</row>";
    };
    write_row(1, COLUMNS, true);
    // Sheet rows count from 1 and the header takes the first, so item 0 goes to row 2.
    for (int i = 0; i < rows; ++i)
        write_row(i + 2, row_cells(i), false);
    sheet << "</sheetData></worksheet>";

    std::ostringstream sst;
    sst << R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
    for (const auto& s : shared)
        sst << "<si><t>" << xml_escape(s) << "</t></si>";
    sst << "</sst>";

    // The relationship ids tie the parts together: rId1 in the workbook must match the sheet's
    // entry in its .rels part. libzip reads these strings only at close, so the array must outlive
    // that call.
    const std::string parts[][2] = {
        {"[Content_Types].xml",
         R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
        {"_rels/.rels",
         R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
        {"xl/workbook.xml",
         R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Items" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)"},
        {"xl/styles.xml",
         R"(<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><cellXfs><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs></styleSheet>)"},
        {"xl/sharedStrings.xml", sst.str()},
        {"xl/worksheets/sheet1.xml", sheet.str()},
    };

    zip_error_t error;
    zip_error_init(&error);
    // Starts as an empty buffer that libzip enlarges as it writes the archive into it.
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!z)
        throw std::runtime_error("cannot create the workbook archive");
    // Closing the archive gives up its reference to the buffer. The extra one taken here keeps the
    // finished bytes readable afterwards.
    zip_source_keep(buffer);
    for (const auto& [name, data] : parts) {
        zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
        zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
    }
    if (zip_close(z) != 0)
        throw std::runtime_error("cannot write the workbook archive");
    // The source must be opened before it can be read. Seeking to the end gives the size for the
    // string, and the position then has to return to the start.
    zip_source_open(buffer);
    zip_source_seek(buffer, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(buffer);
    // Gives back the extra reference taken before the close, which releases the buffer.
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

}  // namespace hangrix::bench
