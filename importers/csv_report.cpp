/*
 * Turns maintenance exports in CSV form into task records. The bytes are first made valid UTF-8
 * and then split into rows; the first row names the columns, and later rows are read through those
 * names, so column order does not matter. Each further row with an item code or a description
 * becomes one task, its cells turned into numbers, dates, text or null by small helpers. The
 * stream and file overloads gather the bytes and hand them to the text overload. read_csv_rows
 * shares the row reader but returns the bare cells.
 */
#include "importers/csv_report.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <unordered_map>

#include "base/text.hpp"
#include "importers/error.hpp"
#include "importers/regex.hpp"
#include "importers/text.hpp"

namespace hangrix::importers {
namespace {

using nlohmann::json;

// Compared with the whole status after stripping and lower-casing, so entries must be in lower
// case to match.
const std::array<std::string_view, 3> OVERDUE_STATUSES = {"overdue", "100 hr / 12 mo",
                                                          "50 hr / 90 day"};

// Keyed by the first two digits of an item code. The views point at string literals, so they stay
// valid for the whole run. A chapter missing from the table is no error: _build_ata_section() then
// makes a label from the number.
const std::map<std::string_view, std::string_view>& chapter_names() {
    static const std::map<std::string_view, std::string_view> names = {
        {"05", "05 - TIME LIMITS/MAINTENANCE CHECKS"},
        {"12", "12 - SERVICING"},
        {"21", "21 - AIR CONDITIONING"},
        {"22", "22 - AUTOFLIGHT"},
        {"23", "23 - COMMUNICATIONS"},
        {"24", "24 - ELECTRICAL POWER"},
        {"25", "25 - EQUIPMENT/FURNISHINGS"},
        {"26", "26 - FIRE PROTECTION"},
        {"27", "27 - FLIGHT CONTROLS"},
        {"28", "28 - FUEL"},
        {"29", "29 - HYDRAULIC POWER"},
        {"30", "30 - ICE AND RAIN PROTECTION"},
        {"31", "31 - INSTRUMENTS"},
        {"32", "32 - LANDING GEAR"},
        {"33", "33 - LIGHTS"},
        {"34", "34 - NAVIGATION"},
        {"35", "35 - OXYGEN"},
        {"36", "36 - PNEUMATIC"},
        {"49", "49 - AIRBORNE AUXILIARY POWER"},
        {"51", "51 - STRUCTURES"},
        {"52", "52 - DOORS"},
        {"53", "53 - FUSELAGE"},
        {"54", "54 - NACELLES/PYLONS"},
        {"55", "55 - STABILIZERS"},
        {"56", "56 - WINDOWS"},
        {"57", "57 - WINGS"},
        {"71", "71 - POWER PLANT"},
        {"72", "72 - ENGINE"},
        {"73", "73 - ENGINE FUEL AND CONTROL"},
        {"74", "74 - IGNITION"},
        {"75", "75 - BLEED AIR"},
        {"76", "76 - ENGINE CONTROLS"},
        {"77", "77 - ENGINE INDICATING"},
        {"78", "78 - EXHAUST"},
        {"79", "79 - OIL"},
        {"80", "80 - STARTING"},
    };
    return names;
}

const Regex& two_digits() {
    static const Regex r{R"(^(\d{2}))"};
    return r;
}

const Regex& chapter_digits() {
    static const Regex r{R"(^(\d{2,3}))"};
    return r;
}

std::string _clean(std::string_view s) {
    return std::string(text::strip(s));
}

// Commas and units are removed wherever they stand, and the last strip takes the blank left before
// a unit: "1,250 hrs" becomes "1250".
std::string without_units(std::string_view s) {
    std::string out = text::remove_all(s, ",");
    out = text::remove_all(out, "hrs");
    out = text::remove_all(out, "ldgs");
    return std::string(text::strip(out));
}

// A bare "0", "N/A" and "-" read as no value. "0.0" still comes through as zero, which positive()
// turns into null for the fields that pass through it.
std::optional<double> _to_float(std::string_view s) {
    std::string v = without_units(_clean(s));
    if (v.empty() || v == "0" || v == "N/A" || v == "-") {
        return std::nullopt;
    }
    return text::parse_number(v);
}

// Shares the blank rules of _to_float() and cuts off the fraction, so "12.7" gives 12.
std::optional<std::int64_t> _to_int(std::string_view s) {
    auto v = _to_float(s);
    return v ? text::truncate_whole(*v) : std::nullopt;
}

// Missing, zero and negative values all become null, so a stored interval, last-done or due figure
// is above zero.
json positive(std::optional<double> v) {
    return v && *v > 0 ? json(*v) : json(nullptr);
}
json positive(std::optional<std::int64_t> v) {
    return v && *v > 0 ? json(*v) : json(nullptr);
}

json _parse_date(std::string_view raw) {
    std::string s = _clean(raw);
    // Emptiness must be tested first, since front() on an empty string is undefined. A leading
    // asterisk marks the cell as holding no date.
    if (s.empty() || s.front() == '*') {
        return nullptr;
    }
    // The formats are tried in this order and the first that fits wins; text that fits none gives
    // null, which the caller can report.
    for (auto format : {text::DateFormat::YearMonthDay, text::DateFormat::MonthDayYear,
                        text::DateFormat::DayMonthNameYear}) {
        if (auto iso = text::parse_date(s, format)) {
            return *iso;
        }
    }
    return nullptr;
}

// Text without a number, zero and negative values give null; a fraction is cut off, so "12.5"
// gives 12.
json _mos_from_interval_months(std::string_view s) {
    auto v = _to_float(s);
    if (!v || *v <= 0) {
        return nullptr;
    }
    auto whole = text::truncate_whole(*v);
    return whole ? json(*whole) : json(nullptr);
}

// Unlike _to_float(), this keeps zero, so "0 hrs" gives 0 rather than null; negative numbers are
// not filtered out either.
json _parse_remaining(std::string_view s) {
    std::string v = without_units(_clean(s));
    if (v.empty()) {
        return nullptr;
    }
    auto n = text::parse_number(v);
    return n ? json(*n) : json(nullptr);
}

std::string _build_ata_section(std::string_view item_code, std::string_view /*description*/,
                               std::string_view item_type) {
    std::string code = _clean(item_code);
    // The type must already be in lower case. It is decided before the code is looked at, so a
    // directive lands in its own section whatever digits its code starts with.
    if (item_type == "ad") {
        return "AIRWORTHINESS DIRECTIVES";
    }
    if (item_type == "sbsl") {
        // The prefix is removed so that the chapter digits come first: "FAA72-01" gives "72 -
        // SERVICE BULLETINS & LETTERS".
        std::string bare = text::remove_all(code, "FAA");
        if (auto m = two_digits().match(bare)) {
            return std::string(m->group(1)) + " - SERVICE BULLETINS & LETTERS";
        }
        return "SERVICE BULLETINS & LETTERS";
    }
    // Only the first two digits choose the chapter: "321" gives "32 - LANDING GEAR", and "99-1",
    // which has no table entry, gives "99 - ATA 99". A code that starts with fewer than two digits
    // falls to MISCELLANEOUS.
    if (auto m = chapter_digits().match(code)) {
        // The first two digits, which may be wider than one byte each.
        std::string_view digits = m->group(1);
        // The match can be used unchecked, because chapter_digits() has just found at least two
        // leading digits.
        std::string chapter(two_digits().match(digits)->group(1));
        auto named = chapter_names().find(chapter);
        if (named != chapter_names().end()) {
            return std::string(named->second);
        }
        return chapter + " - ATA " + chapter;
    }
    return "MISCELLANEOUS";
}

// Placeholders become an empty string, not null, the same as an empty cell.
std::string part_field(std::string_view s) {
    std::string v = _clean(s);
    return v == "N/A" || v == "NSN" || v == "n/a" ? std::string() : v;
}

}  // namespace

namespace {

// The CSV rows of a sequence of lines, one row at a time: a row owns only its own cells, and
// the same buffers serve every row.
class CsvRowReader {
  public:
    // Feeds one line; true when it completed a row, which `row()` then holds until the next call.
    bool add_line(std::string_view line) {
        // The old row is cleared when the next one begins, not when it ends, so that the caller
        // can still read it after add_line() returns true.
        if (state_ == State::StartRecord) {
            row_.clear();
        }
        for (char c : line) {
            switch (state_) {
                case State::StartRecord:
                case State::StartField:
                    // A quote opens a quoted cell only as the first character; further on, in
                    // InField, it is ordinary text.
                    if (c == '"') {
                        state_ = State::InQuoted;
                    } else if (c == ',') {
                        // A comma with nothing before it still saves a cell, so "a,,b" gives three
                        // cells, the middle one empty.
                        save_field();
                        state_ = State::StartField;
                    } else {
                        field_.push_back(c);
                        state_ = State::InField;
                    }
                    break;
                case State::InField:
                    if (c == ',') {
                        save_field();
                        state_ = State::StartField;
                    } else {
                        field_.push_back(c);
                    }
                    break;
                case State::InQuoted:
                    if (c == '"') {
                        state_ = State::QuoteInQuoted;
                    } else {
                        field_.push_back(c);
                    }
                    break;
                case State::QuoteInQuoted:
                    // A doubled quote stands for one quote inside the cell: "a""b" in quotes reads
                    // as a"b.
                    if (c == '"') {
                        field_.push_back('"');
                        state_ = State::InQuoted;
                    } else if (c == ',') {
                        save_field();
                        state_ = State::StartField;
                    } else {
                        // Text after a closing quote belongs to the same cell.
                        field_.push_back(c);
                        state_ = State::InField;
                    }
                    break;
            }
        }
        // End of a line: a quoted cell goes on with the next line, anything else ends the row.
        if (state_ == State::InQuoted) {
            return false;
        }
        // After a trailing comma the state is StartField, so "a," gives two cells, the second
        // empty. A line with no characters is still at StartRecord and gives no row.
        if (state_ != State::StartRecord) {
            save_field();
        }
        state_ = State::StartRecord;
        return !row_.empty();
    }

    // After the last line: input ending inside a quoted cell keeps what was read.
    bool finish() {
        // add_line() returns to StartRecord after each completed row, so an open quoted cell is
        // the one thing that can be left over.
        if (state_ != State::InQuoted) {
            return false;
        }
        save_field();
        state_ = State::StartRecord;
        return true;
    }

    std::vector<std::string>& row() { return row_; }

  private:
    enum class State { StartRecord, StartField, InField, InQuoted, QuoteInQuoted };

    void save_field() {
        row_.push_back(std::move(field_));
        // A moved-from string has unspecified content, so it is cleared before the next cell is
        // collected.
        field_.clear();
    }

    State state_ = State::StartRecord;
    std::vector<std::string> row_;
    std::string field_;
};

// Calls `on_row` with each row of the CSV text, skipping blank lines and lines that start
// with two empty cells as the exports' tooling does.
template <typename F>
void for_each_csv_row(std::string_view content, F on_row) {
    CsvRowReader reader;
    std::size_t pos = 0;
    for (std::string_view line; text::next_line(content, pos, line);) {
        // The trimmed copy serves the test alone; the reader gets the full line, so blanks inside
        // cells survive until the cells are cleaned.
        std::string_view trimmed = text::strip(line);
        if (trimmed.empty() || trimmed.starts_with(",,")) {
            continue;
        }
        // A callback that returns false ends the reading at once, without the finish() step below.
        if (reader.add_line(line) && !on_row(reader.row())) {
            return;
        }
    }
    if (reader.finish()) {
        on_row(reader.row());
    }
}

}  // namespace

std::vector<std::vector<std::string>> read_csv_rows(const std::vector<std::string_view>& lines) {
    std::vector<std::vector<std::string>> rows;
    CsvRowReader reader;
    for (std::string_view line : lines) {
        if (reader.add_line(line)) {
            // The row is copied because the reader reuses its buffers for the next line.
            rows.push_back(reader.row());
        }
    }
    if (reader.finish()) {
        rows.push_back(reader.row());
    }
    return rows;
}

ParsedReport parse_csv_report(std::string_view bytes, const CsvLimits& limits) {
    // Well-formed text (the usual case) is read where it lies; only damaged text is copied.
    std::string decoded;
    // A view of either the caller's bytes or decoded, which is declared outside the branch so that
    // it outlives the view.
    std::string_view content = bytes;
    if (!base::is_valid_utf8(bytes)) {
        decoded = base::replace_invalid_utf8(bytes);
        content = decoded;
    }
    ParsedReport report;
    bool header_read = false;
    // A column named twice reads from its last occurrence.
    std::unordered_map<std::string, std::size_t> index;
    // The column of each distinct name, used to tell blank rows; of a name that occurs twice, only
    // the last column is listed.
    std::vector<std::size_t> named;
    // Columns looked up once; a named column that is absent reads as empty text.
    const std::size_t ABSENT = static_cast<std::size_t>(-1);
    std::size_t ITEM_CODE = ABSENT, POSITION = ABSENT, DESCRIPTION = ABSENT, TYPE = ABSENT,
                STATUS = ABSENT, STATUS_NOTE = ABSENT, INTERVAL_MONTHS = ABSENT,
                INTERVAL_HOURS = ABSENT, INTERVAL_LANDINGS = ABSENT, PART_NUMBER = ABSENT,
                PART_SERIAL = ABSENT, LAST_DATE = ABSENT, LAST_HOURS = ABSENT,
                LAST_LANDINGS = ABSENT, DUE_DATE = ABSENT, DUE_HOURS = ABSENT,
                DUE_LANDINGS = ABSENT, HOURS_REMAINING = ABSENT, LANDINGS_REMAINING = ABSENT;
    // Names must match exactly, including case and surrounding blanks, since header cells are not
    // stripped.
    auto read_header = [&](const std::vector<std::string>& columns) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            index[columns[c]] = c;
        }
        for (const auto& [name, c] : index) {
            named.push_back(c);
        }
        auto column = [&](const char* name) {
            auto it = index.find(name);
            return it == index.end() ? ABSENT : it->second;
        };
        ITEM_CODE = column("Item Code");
        POSITION = column("Position");
        DESCRIPTION = column("Description");
        TYPE = column("Type");
        STATUS = column("Status");
        STATUS_NOTE = column("Status Note");
        INTERVAL_MONTHS = column("Interval Months");
        INTERVAL_HOURS = column("Interval Hours");
        INTERVAL_LANDINGS = column("Interval Landings");
        PART_NUMBER = column("Part Number");
        PART_SERIAL = column("Part Serial");
        LAST_DATE = column("Last Completed Date");
        LAST_HOURS = column("Last Completed Hours");
        LAST_LANDINGS = column("Last Completed Landings");
        DUE_DATE = column("Due Next Date");
        DUE_HOURS = column("Due Next Hours");
        DUE_LANDINGS = column("Due Next Landings");
        HOURS_REMAINING = column("Hours Remaining");
        LANDINGS_REMAINING = column("Landings Remaining");
    };
    for_each_csv_row(content, [&](const std::vector<std::string>& row) {
        if (!header_read) {
            read_header(row);
            header_read = true;
            return true;
        }
        auto cell = [&](std::size_t c) -> std::string_view {
            // One bounds test covers both cases: a row shorter than the header, and ABSENT, which
            // is the largest size_t and so never below row.size().
            return c < row.size() ? std::string_view(row[c]) : std::string_view();
        };
        // A row counts as blank when its named columns hold only whitespace; cells beyond the
        // header are ignored.
        bool any = false;
        for (std::size_t c : named) {
            if (c < row.size() && !text::strip(row[c]).empty()) {
                any = true;
                break;
            }
        }
        if (!any) {
            return true;
        }
        std::string item_code = _clean(cell(ITEM_CODE));
        std::string position = _clean(cell(POSITION));
        std::string description = _clean(cell(DESCRIPTION));
        std::string item_type = text::to_lower(_clean(cell(TYPE)));
        std::string status = text::to_lower(_clean(cell(STATUS)));
        std::string status_note = _clean(cell(STATUS_NOTE));
        if (item_code.empty() && description.empty()) {
            return true;
        }
        // Checked before a task is added, so exactly max_items tasks pass and the next usable row
        // fails the whole import. Rows skipped above do not count.
        if (report.tasks.size() >= limits.max_items) {
            throw ParseError("The file holds more than " + std::to_string(limits.max_items) +
                             " maintenance items, more than an import can take");
        }
        ParsedTask t = new_parsed_task();
        // Code "32-10" with position "L" gives "32-10/L"; an empty position or "N/A" in any case
        // leaves the bare code. The position field itself keeps the text as given.
        t["task_no"] = !position.empty() && text::to_upper(position) != "N/A"
                           ? item_code + "/" + position
                           : item_code;
        t["description"] = description;
        t["ata_section"] = _build_ata_section(item_code, description, item_type);
        t["interval_mos"] = _mos_from_interval_months(cell(INTERVAL_MONTHS));
        t["interval_hrs"] = positive(_to_float(cell(INTERVAL_HOURS)));
        t["interval_ldg"] = positive(_to_int(cell(INTERVAL_LANDINGS)));
        t["interval_yrs"] = nullptr;
        t["part_number"] = part_field(cell(PART_NUMBER));
        t["part_serial"] = part_field(cell(PART_SERIAL));
        // A date cell that holds text but no real date is read as empty, and reported.
        auto date_cell = [&](std::size_t c, const char* key) {
            json d = _parse_date(cell(c));
            const std::string raw = _clean(cell(c));
            // The index is the place this task will take, which holds because the task is pushed
            // after its dates are read. Cells starting with an asterisk are meant to be empty and
            // are not reported.
            if (d.is_null() && !raw.empty() && raw.front() != '*')
                report.unread_dates.push_back(
                    {{"index", report.tasks.size()}, {"field", key}, {"text", raw}});
            return d;
        };
        t["last_done_date"] = date_cell(LAST_DATE, "last_done_date");
        t["last_done_hrs"] = positive(_to_float(cell(LAST_HOURS)));
        t["last_done_ldg"] = positive(_to_int(cell(LAST_LANDINGS)));
        t["due_date_est"] = date_cell(DUE_DATE, "due_date_est");
        t["due_hrs"] = positive(_to_float(cell(DUE_HOURS)));
        t["due_ldg"] = positive(_to_int(cell(DUE_LANDINGS)));
        // Remaining hours skip positive(), so a zero or negative remainder is stored.
        t["remaining_hrs"] = _parse_remaining(cell(HOURS_REMAINING));
        std::string remaining_ldg = _clean(cell(LANDINGS_REMAINING));
        if (remaining_ldg.empty()) {
            t["remaining_ldg"] = nullptr;
        } else {
            std::string bare = text::remove_all(text::remove_all(remaining_ldg, ","), "ldgs");
            // No positive() here, so a negative landing count is kept.
            auto v = _to_int(text::strip(bare));
            t["remaining_ldg"] = v ? json(*v) : json(nullptr);
        }
        bool overdue = false;
        for (auto s : OVERDUE_STATUSES) {
            overdue = overdue || status == s;
        }
        t["is_overdue"] = overdue;
        t["is_mandatory"] = item_type == "ad";
        t["is_on_condition"] = false;
        t["is_not_applicable"] = status == "not applicable";
        t["status_note"] = status_note;
        t["item_type"] = item_type;
        t["position"] = position;
        report.tasks.push_back(std::move(t));
        return true;
    });
    return report;
}

ParsedReport parse_csv_report(std::istream& in) {
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return parse_csv_report(std::string_view(bytes));
}

ParsedReport parse_csv_report_file(const std::filesystem::path& path) {
    // Binary mode hands over the bytes unchanged, without line-end translation on platforms that
    // do it.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ParseError("Cannot open " + path.filename().string());
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The iterators stop silently on a read error, so without this test a partly read file would
    // pass as a shorter one.
    if (in.bad()) {
        throw ParseError("Cannot read " + path.filename().string());
    }
    return parse_csv_report(std::string_view(bytes));
}

}  // namespace hangrix::importers
