// The .xlsx reader: the zip parts and XML of an Office Open XML workbook, its number formats and
// serial dates, and the active sheet's cells.
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>

#include "base/text.hpp"
#include "base/time.hpp"
#include "importers/error.hpp"
#include "importers/spreadsheet.hpp"
#include "importers/spreadsheet_grid.hpp"

namespace hangrix::importers {

namespace {

// ---- Cell text -------------------------------------------------------------------------------

std::optional<double> read_double(std::string_view s) {
    // from_chars accepts neither leading spaces nor a plus sign, so both are stripped here.
    while (!s.empty() && (s.front() == ' ' || s.front() == '+'))
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The number must use up the whole text, so 12abc is refused. from_chars also reads inf and
    // nan, which the finite test turns away.
    if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

std::string two(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// Expects the seconds of a single day, 0 to 86399: 3661 gives 01:01:01.
std::string time_text(long long seconds) {
    return two(static_cast<int>(seconds / 3600)) + ":" + two(static_cast<int>(seconds / 60 % 60)) +
           ":" + two(static_cast<int>(seconds % 60));
}

// A serial day number of the workbook's calendar as date text; none outside years 1 to 9999.
std::optional<std::string> serial_date_text(double serial, bool date1904) {
    using namespace std::chrono;
    // Written as a negated comparison so that NaN is refused as well. In the 1900 calendar 2958465
    // is the 31st of December 9999, the last day let through.
    if (!(serial >= (date1904 ? 0.0 : 1.0)) || serial >= 2958466.0) {
        return std::nullopt;
    }
    // Rounding the whole serial to seconds before splitting it lets a time just short of midnight
    // carry into the next day, so the seconds part never reaches 86400. 45292.5 gives day 45292
    // and 43200 seconds, which is 2024-01-01 12:00:00.
    long long total = std::llround(serial * 86400.0);
    long long days = total / 86400, seconds = total % 86400;
    sys_days day;
    if (date1904) {
        day = sys_days{year{1904} / January / 1} + std::chrono::days{days};
    } else if (days < 60) {
        // Serial 60 is the 29th of February 1900 that never was; earlier serials count from the
        // 31st of December 1899.
        day = sys_days{year{1899} / December / 31} + std::chrono::days{days};
    } else {
        // The base is one day earlier from serial 60 on, to make up for the day that never was: 59
        // and 60 both give the 28th of February 1900, and 61 gives the 1st of March.
        day = sys_days{year{1899} / December / 30} + std::chrono::days{days};
    }
    std::string text = base::format_date(std::chrono::year_month_day{day});
    if (seconds != 0) {
        text += " " + time_text(seconds);
    }
    return text;
}

// ---- Zip parts ---------------------------------------------------------------------------------

struct ZipCloser {
    // zip_discard frees the archive without writing anything back.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Holds the zip archive open and hands out its parts inflated. The limits are copied, but the
// archive reads straight from the caller's bytes, which must outlive this object.
class Workbook {
  public:
    Workbook(std::string_view bytes, const SpreadsheetLimits& limits) : limits_(limits) {
        zip_error_t error;
        zip_error_init(&error);
        // The 0 tells libzip not to free the buffer, which stays the caller's.
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (!source) {
            zip_error_fini(&error);
            throw ParseError("Cannot read the workbook");
        }
        zip_.reset(zip_open_from_source(source, ZIP_RDONLY, &error));
        if (!zip_) {
            // A successful open takes over the source; after a failed one it is still ours to
            // free.
            zip_source_free(source);
            zip_error_fini(&error);
            throw ParseError("The file is not a readable Excel workbook");
        }
        zip_error_fini(&error);
    }

    // The lookup ignores case, as package part names do: xl/Workbook.xml is found under
    // xl/workbook.xml.
    bool has(const std::string& name) const {
        return zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_NOCASE) >= 0;
    }

    // The inflated part, refused past `limit` whatever its entry claims.
    std::string read(const std::string& name) const { return read(name, limits_.max_part_bytes); }
    std::string read(const std::string& name, std::uint64_t limit) const {
        zip_int64_t index = zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_NOCASE);
        if (index < 0) {
            throw ParseError("The workbook has no part " + name);
        }
        zip_stat_t st;
        zip_stat_init(&st);
        // A claimed size past the limit is refused before anything is inflated. The claim may be
        // absent or too low, so the loop below counts the real bytes as well.
        if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
            (st.valid & ZIP_STAT_SIZE) && st.size > limit) {
            throw too_large(limit);
        }
        std::unique_ptr<zip_file_t, ZipFileCloser> file(
            zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(index), 0));
        if (!file) {
            throw ParseError("Cannot read the workbook part " + name);
        }
        std::string data;
        // Reserving only for claims within the limit keeps a false size from causing a huge
        // allocation.
        if ((st.valid & ZIP_STAT_SIZE) && st.size <= limit) {
            data.reserve(static_cast<std::size_t>(st.size));
        }
        char buf[1 << 16];
        while (true) {
            zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
            if (n < 0) {
                throw ParseError("Cannot read the workbook part " + name);
            }
            if (n == 0) {
                break;
            }
            // Tested before appending, so the string never holds more than the limit; a part of
            // exactly that size still passes.
            if (data.size() + static_cast<std::uint64_t>(n) > limit) {
                throw too_large(limit);
            }
            data.append(buf, static_cast<std::size_t>(n));
        }
        return data;
    }

  private:
    // The shift turns bytes into whole MiB for the message: 16777216 is shown as 16.
    static ParseError too_large(std::uint64_t limit) {
        return ParseError("The workbook is too large to import (a part inflates past " +
                          std::to_string(limit >> 20) + " MiB)");
    }

    SpreadsheetLimits limits_;
    std::unique_ptr<zip_t, ZipCloser> zip_;
};

// ---- XML helpers (element names compared without their namespace prefix) ----------------------

std::string_view local_name(const char* name) {
    std::string_view n(name);
    auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Looks at direct children only and gives the first match. With no match it returns a null node,
// which pugixml lets callers search further, so nested calls need no checks between them.
pugi::xml_node child(pugi::xml_node node, std::string_view name) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && local_name(c.name()) == name) {
            return c;
        }
    }
    return {};
}

// Visits matching direct children in document order. The callback cannot end the walk: a return
// inside it just moves on to the next child.
template <typename F>
void each_child(pugi::xml_node node, std::string_view name, F f) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && local_name(c.name()) == name) {
            f(c);
        }
    }
}

// Ignores the prefix, so the relationship id of a sheet is found as id whether the file writes
// r:id or binds the namespace to another prefix.
pugi::xml_attribute attribute(pugi::xml_node node, std::string_view name) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        if (local_name(a.name()) == name) {
            return a;
        }
    }
    return {};
}

// Parses the part in place: `data` must outlive the document.
std::unique_ptr<pugi::xml_document> parse_xml(std::string& data, const std::string& name) {
    auto doc = std::make_unique<pugi::xml_document>();
    // Whitespace that is the sole content of an element is kept by parse_ws_pcdata_single; by
    // default pugixml would drop it, and a string holding one space would come out empty.
    auto result = doc->load_buffer_inplace(data.data(), data.size(),
                                           pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!result) {
        throw ParseError("The workbook part " + name + " is damaged");
    }
    return doc;
}

// Text escapes of the form _x000D_ stand for the character with that code.
std::string unescape_ooxml(std::string s) {
    if (s.find("_x") == std::string::npos) {
        return s;
    }
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        // An escape is seven characters: _x, four hex digits and a closing underscore. Anything
        // shorter or with other digits is copied as it stands.
        if (s.compare(i, 2, "_x") == 0 && i + 7 <= s.size() && s[i + 6] == '_' &&
            std::all_of(s.begin() + i + 2, s.begin() + i + 6,
                        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
            unsigned cp = static_cast<unsigned>(std::stoul(s.substr(i + 2, 4), nullptr, 16));
            base::append_utf8(out, static_cast<char32_t>(cp));
            // Moving past the whole escape keeps its result from being read again: _x005F_x000D_
            // becomes the literal text _x000D_, because 005F is the underscore itself.
            i += 7;
        } else {
            out.push_back(s[i++]);
        }
    }
    return out;
}

// The text of a string item: its own <t>, or its runs' <t> joined; phonetic hints left out.
std::string string_item_text(pugi::xml_node si) {
    std::string text;
    for (pugi::xml_node c = si.first_child(); c; c = c.next_sibling()) {
        std::string_view name = local_name(c.name());
        if (name == "t") {
            text += c.text().get();
        } else if (name == "r") {
            // A rich text item is split into runs with their own formatting; just the text is
            // taken, and a run without any adds nothing.
            if (auto t = child(c, "t")) {
                text += t.text().get();
            }
        }
    }
    return unescape_ooxml(std::move(text));
}

// Paths inside the package: relative targets resolve against the source part's folder.
std::string resolve(const std::string& base_dir, const std::string& target) {
    // Zip entries have no leading slash, so an absolute target loses its own: /xl/styles.xml gives
    // xl/styles.xml. With base xl, worksheets/sheet1.xml gives xl/worksheets/sheet1.xml, and
    // normalising folds any .. steps.
    std::filesystem::path p = !target.empty() && target.front() == '/'
                                  ? std::filesystem::path(target.substr(1))
                                  : std::filesystem::path(base_dir) / target;
    return p.lexically_normal().generic_string();
}

std::string folder_of(const std::string& part) {
    auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash);
}

struct Relationship {
    std::string type, target;
};

// The relationships of a part lie in a _rels folder beside it: xl/workbook.xml has
// xl/_rels/workbook.xml.rels, and the empty part name gives _rels/.rels for the package itself. A
// part without such a file has an empty map, which is no error. Targets are resolved here, so
// callers get full part names.
std::map<std::string, Relationship> relationships(const Workbook& book, const std::string& part) {
    std::string dir = folder_of(part);
    std::string rels = (dir.empty() ? "" : dir + "/") + "_rels/" +
                       part.substr(dir.empty() ? 0 : dir.size() + 1) + ".rels";
    std::map<std::string, Relationship> out;
    if (!book.has(rels)) {
        return out;
    }
    std::string data = book.read(rels);
    auto doc = parse_xml(data, rels);
    each_child(child(*doc, "Relationships"), "Relationship", [&](pugi::xml_node r) {
        out[r.attribute("Id").value()] =
            Relationship{r.attribute("Type").value(), resolve(dir, r.attribute("Target").value())};
    });
    return out;
}

// Compares just the end of the type, since the transitional and strict forms of the format use
// different URI prefixes. If several match, the one with the lowest id in string order is taken.
std::optional<std::string> target_of_type(const std::map<std::string, Relationship>& rels,
                                          std::string_view type_suffix) {
    for (const auto& [id, rel] : rels) {
        if (std::string_view(rel.type).ends_with(type_suffix)) {
            return rel.target;
        }
    }
    return std::nullopt;
}

// ---- Number formats ----------------------------------------------------------------------------

enum class FormatKind { Plain, Date, Time };

// For example, yyyy-mm-dd is a Date, h:mm and [h]:mm are Time, dd/mm/yyyy hh:mm is a Date, and
// [Red]0.00 is Plain because the letters of the colour name are skipped with their brackets.
FormatKind classify_format_code(std::string_view code) {
    // Only the first section (positive numbers) decides; quoted text, [colour] and [$-locale]
    // blocks, escaped and fill characters are not format letters. [h], [m], [s] are elapsed time.
    bool date = false, time = false, month = false;
    bool in_quote = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (in_quote) {
            in_quote = c != '"';
            continue;
        }
        if (c == '"') {
            in_quote = true;
        } else if (c == ';') {
            break;
        } else if (c == '\\' || c == '_' || c == '*') {
            // The character after a backslash, underscore or asterisk is literal, padding or fill,
            // so it is passed over with its marker.
            ++i;
        } else if (c == '[') {
            auto close = code.find(']', i);
            std::string_view inner =
                code.substr(i + 1, close == std::string_view::npos ? 0 : close - i - 1);
            // The empty test is needed because all_of is true for an empty range, which would make
            // [] a time.
            if (!inner.empty() && std::all_of(inner.begin(), inner.end(), [](char k) {
                    return k == 'h' || k == 'H' || k == 'm' || k == 'M' || k == 's' || k == 'S';
                })) {
                time = true;
            }
            if (close == std::string_view::npos)
                break;
            i = close;
        } else {
            char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (l == 'd' || l == 'y')
                date = true;
            if (l == 'h' || l == 's')
                time = true;
            if (l == 'm')
                month = true;
        }
    }
    if (code.starts_with("General") || code.starts_with("general")) {
        return FormatKind::Plain;
    }
    // The letter m means month or minute. Beside an hour or second it is read as minutes, alone as
    // a month, so mmm is a Date and mm:ss is Time. A code with both day and time letters counts as
    // a Date, whose text carries the time of day anyway.
    if (date || (month && !time)) {
        return FormatKind::Date;
    }
    return time ? FormatKind::Time : FormatKind::Plain;
}

// Covers ids that a file may use without defining them. An id not listed is Plain, so its cells
// are written as numbers.
FormatKind classify_builtin(unsigned id) {
    if ((id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 36) || (id >= 50 && id <= 58)) {
        return FormatKind::Date;
    }
    if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47)) {
        return FormatKind::Time;
    }
    return FormatKind::Plain;
}

// Gives one kind per cell format, in file order, because cells name their format by its position
// in this list. Without a styles part the list is empty and callers fall back to Plain.
std::vector<FormatKind> cell_format_kinds(const Workbook& book, const std::string& styles_part) {
    std::vector<FormatKind> kinds;
    if (styles_part.empty() || !book.has(styles_part)) {
        return kinds;
    }
    std::string data = book.read(styles_part);
    auto doc = parse_xml(data, styles_part);
    pugi::xml_node sheet = child(*doc, "styleSheet");
    std::map<unsigned, FormatKind> custom;
    each_child(child(sheet, "numFmts"), "numFmt", [&](pugi::xml_node f) {
        custom[f.attribute("numFmtId").as_uint()] =
            classify_format_code(f.attribute("formatCode").value());
    });
    each_child(child(sheet, "cellXfs"), "xf", [&](pugi::xml_node xf) {
        unsigned id = xf.attribute("numFmtId").as_uint();
        // A format the file defines itself goes before the built-in meaning of the same id.
        auto it = custom.find(id);
        // Plain formats are pushed too, as leaving one out would shift the index of those after
        // it.
        kinds.push_back(it != custom.end() ? it->second : classify_builtin(id));
    });
    return kinds;
}

// ---- Sheet -------------------------------------------------------------------------------------

// Cell elements in the raw sheet, counted before building a tree for it.
std::uint64_t count_cell_elements(std::string_view xml) {
    std::uint64_t n = 0;
    auto name_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_' || c == '.' ||
               c == '-';
    };
    // Closing tags are not counted, as the slash after the bracket leaves the name empty. Taking
    // the full name keeps col and cols apart from c, while a prefixed x:c still counts.
    for (std::size_t i = xml.find('<'); i != std::string_view::npos; i = xml.find('<', i + 1)) {
        std::size_t end = i + 1;
        while (end < xml.size() && name_char(xml[end])) {
            ++end;
        }
        std::string_view name = xml.substr(i + 1, end - i - 1);
        if (name == "c" || name.ends_with(":c")) {
            ++n;
        }
    }
    return n;
}

// "B12" as column 2, row 12 (both from 1).
bool parse_reference(std::string_view ref, std::uint64_t& row, std::uint64_t& col) {
    std::size_t i = 0;
    col = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
        // Letters are digits in base 26 running from 1 to 26: AB is 1 * 26 + 2 = 28. Testing the
        // bound at each letter keeps a long run of them from overflowing.
        col = col * 26 + static_cast<std::uint64_t>(std::toupper(ref[i]) - 'A' + 1);
        if (col > 16384)
            return false;
        ++i;
    }
    // Both letters and digits are required, so B and 12 are refused.
    if (i == 0 || i == ref.size())
        return false;
    row = 0;
    for (; i < ref.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(ref[i])))
            return false;
        row = row * 10 + static_cast<std::uint64_t>(ref[i] - '0');
        if (row > 1048576)
            return false;
    }
    // Rows start at 1, so B0 is refused. After a false result the outputs may hold partial values
    // and must not be used.
    return row > 0;
}

}  // namespace

// Follows relationships from the package to the workbook part, and from there to the sheet, the
// shared strings and the styles. Strings and formats are loaded before the cells, which refer to
// both by index. Each XML buffer is declared before its document, so it is destroyed after it.
std::string xlsx_to_csv(std::string_view bytes, const SpreadsheetLimits& limits) {
    Workbook book(bytes, limits);

    auto package_rels = relationships(book, "");
    std::string workbook_part =
        target_of_type(package_rels, "/officeDocument").value_or("xl/workbook.xml");
    if (!book.has(workbook_part)) {
        throw ParseError("The file is not an Excel workbook (no workbook part)");
    }
    std::string workbook_xml = book.read(workbook_part);
    auto workbook_doc = parse_xml(workbook_xml, workbook_part);
    pugi::xml_node workbook = child(*workbook_doc, "workbook");
    auto rels = relationships(book, workbook_part);

    std::vector<std::string> sheet_parts;
    each_child(child(workbook, "sheets"), "sheet", [&](pugi::xml_node s) {
        auto it = rels.find(attribute(s, "id").value());
        // A sheet whose relationship is missing still takes a place, as activeTab counts positions
        // in this list.
        sheet_parts.push_back(it != rels.end() ? it->second.target : std::string());
    });
    if (sheet_parts.empty()) {
        throw ParseError("The workbook has no sheets");
    }
    // activeTab counts from 0. A workbook without views yields null nodes and so the default, the
    // first sheet.
    std::size_t active =
        child(child(workbook, "bookViews"), "workbookView").attribute("activeTab").as_uint(0);
    if (active >= sheet_parts.size()) {
        active = 0;
    }
    const std::string& sheet_part = sheet_parts[active];
    if (sheet_part.empty() || !book.has(sheet_part)) {
        throw ParseError("The workbook's active sheet is missing");
    }
    bool date1904 = child(workbook, "workbookPr").attribute("date1904").as_bool(false);

    std::vector<std::string> shared;
    // The part is optional, as a workbook may hold no shared text. The list then stays empty, and
    // a cell that refers to it is refused below.
    if (auto part = target_of_type(rels, "/sharedStrings"); part && book.has(*part)) {
        std::string data = book.read(*part, limits.max_shared_strings_bytes);
        auto doc = parse_xml(data, *part);
        each_child(child(*doc, "sst"), "si",
                   [&](pugi::xml_node si) { shared.push_back(string_item_text(si)); });
    }
    std::vector<FormatKind> formats =
        cell_format_kinds(book, target_of_type(rels, "/styles").value_or(""));

    std::string sheet_xml = book.read(sheet_part, limits.max_sheet_bytes);
    // Counted on the raw text because the tree takes far more memory than its source. It must also
    // come before parsing, which rewrites the buffer in place. Empty cell elements count too,
    // since they cost nodes as well.
    if (count_cell_elements(sheet_xml) > limits.max_cells) {
        throw ParseError("The sheet is too large to import (more than " +
                         std::to_string(limits.max_cells) + " cells)");
    }
    auto sheet_doc = parse_xml(sheet_xml, sheet_part);

    std::vector<Cell> cells;
    TextBudget budget{limits.max_csv_bytes};
    std::uint64_t row_no = 0;
    each_child(child(child(*sheet_doc, "worksheet"), "sheetData"), "row", [&](pugi::xml_node row) {
        // The row number is optional; a row without one follows the row before it, so after row 5
        // it is row 6.
        row_no = row.attribute("r") ? row.attribute("r").as_ullong() : row_no + 1;
        if (row_no == 0 || row_no > 1048576) {
            throw ParseError("The sheet has a damaged row number");
        }
        std::uint64_t col_no = 0;
        each_child(row, "c", [&](pugi::xml_node c) {
            // The reference is optional too: a cell without one takes the column after the
            // previous cell, so after C1 it lands in column 4.
            std::uint64_t r = row_no, col = col_no + 1;
            if (auto ref = c.attribute("r")) {
                if (!parse_reference(ref.value(), r, col)) {
                    throw ParseError("The sheet has a damaged cell reference");
                }
            }
            // Set before the early return below, so a cell without a value still moves the
            // position on for the next one.
            col_no = col;
            std::string_view type = c.attribute("t").value();
            pugi::xml_node v = child(c, "v");
            std::string text;
            if (type == "inlineStr") {
                text = string_item_text(child(c, "is"));
            } else if (!v) {
                return;  // no stored value, e.g. a formula never computed
            } else if (type == "s") {
                // The default stands in for an element without text and lies past any list size,
                // so such a cell is refused rather than given the first string.
                unsigned long long index = v.text().as_ullong(~0ULL);
                if (index >= shared.size()) {
                    throw ParseError("The sheet refers to a missing shared string");
                }
                // Copied, not moved, because many cells may share one string.
                text = shared[index];
            } else if (type == "str" || type == "e") {
                text = unescape_ooxml(v.text().get());
            } else if (type == "b") {
                text = std::string_view(v.text().get()) == "1" ? "True" : "False";
            } else if (type == "d") {
                std::string iso = v.text().get();
                // An ISO date is cut by position: 2024-03-05T14:30:00 gives 10 characters of day
                // and, from offset 11, 8 of time. Text shorter than 19 characters has no full
                // time, and midnight is dropped as elsewhere.
                std::string day = iso.substr(0, 10),
                            time = iso.size() >= 19 ? iso.substr(11, 8) : "";
                text = time.empty() || time == "00:00:00" ? day : day + " " + time;
            } else {
                auto number = read_double(v.text().get());
                if (!number) {
                    // Text that is not a number is kept as it stands instead of failing the
                    // import.
                    text = v.text().get();
                } else {
                    unsigned style = c.attribute("s").as_uint(0);
                    // A style index past the list, or a workbook without styles, leaves the value
                    // a plain number.
                    FormatKind kind = style < formats.size() ? formats[style] : FormatKind::Plain;
                    std::optional<std::string> formatted;
                    if (kind == FormatKind::Date) {
                        formatted = serial_date_text(*number, date1904);
                    } else if (kind == FormatKind::Time && *number >= 0 && *number < 1) {
                        // A time format applies just to fractions of one day: 0.75 is 64800
                        // seconds, or 18:00:00. A value just under 1 can round to 86400, which the
                        // remainder wraps to 00:00:00. Longer durations such as 1.5 stay numbers.
                        formatted = time_text(std::llround(*number * 86400.0) % 86400);
                    }
                    text = formatted ? *formatted : number_text(*number);
                }
            }
            if (!text.empty()) {
                // Charged before the cell is stored, so repeated shared strings stop the import
                // before their copies pile up past the CSV limit.
                budget.take(text.size());
                cells.push_back(Cell{r, col, std::move(text)});
            }
        });
    });
    // The element count above does not bound the grid: two cells far apart span a large rectangle,
    // so the limit is applied again here.
    return write_grid(cells, limits.max_cells);
}

}  // namespace hangrix::importers
