/*
 * Holds the shared groundwork of the reports: aircraft figures, text styles, number and date
 * formats, status rules, and the drawing of page frame, header block and task tables. Stored
 * values pass through the formatters, which turn missing ones into a dash and cut long texts
 * before they reach a table cell. _task_status_label decides a task's urgency, and _render_section
 * later picks colours by that label's exact text. _get_task_type decides the kind, which
 * split_by_kind uses to sort tasks into sections. The functions keep no state between calls, so
 * what a report shows depends on its arguments, apart from the clock read in generation_now.
 */
#include "reports/frame.hpp"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

namespace hangrix::reports {

using layout::Align;
using layout::Block;
using layout::Cell;
using layout::CellRange;
using layout::Font;
using layout::INCH;
using layout::LineKind;
using layout::Paragraph;
using layout::ParagraphStyle;
using layout::Table;
using layout::VAlign;

// ---- Aircraft and generation time -------------------------------------------------------------

ReportAircraft report_aircraft_from(const models::Aircraft& a) {
    // Texts lose the difference between absent and empty here. Later code tests them with empty()
    // alone, while numbers stay optional.
    auto text = [](const models::Text& t) { return t.value_or(""); };
    ReportAircraft r;
    r.tail_number = text(a.tail_number);
    r.make = text(a.make);
    r.model = text(a.model);
    r.year = a.year;
    r.serial_number = text(a.serial_number);
    r.total_time = a.total_time;
    r.total_landings = a.total_landings;
    // Zero is treated like an absent count, because an aircraft record without engine data should
    // still show engine 1.
    r.engine_count = a.engine_count && *a.engine_count != 0 ? *a.engine_count : 1;
    r.eng1_serial = text(a.eng1_serial);
    r.eng1_total_time = a.eng1_total_time;
    r.eng1_cycles = a.eng1_cycles;
    r.eng2_serial = text(a.eng2_serial);
    r.eng2_total_time = a.eng2_total_time;
    r.eng2_cycles = a.eng2_cycles;
    r.eng3_serial = text(a.eng3_serial);
    r.eng3_total_time = a.eng3_total_time;
    r.eng3_cycles = a.eng3_cycles;
    r.eng4_serial = text(a.eng4_serial);
    r.eng4_total_time = a.eng4_total_time;
    r.eng4_cycles = a.eng4_cycles;
    r.has_apu = a.has_apu.value_or(false);
    r.apu_serial = text(a.apu_serial);
    r.apu_total_time = a.apu_total_time;
    r.apu_cycles = a.apu_cycles;
    return r;
}

// Stamp and date come from the same reading and the same local time, so the day used for status
// tests is the day printed on the report.
Generation generation_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &local);
    // std::tm counts years from 1900 and months from 0, so a tm_year of 125 and tm_mon of 0 mean
    // January 2025.
    return Generation{stamp, std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                                         std::chrono::month(local.tm_mon + 1),
                                                         std::chrono::day(local.tm_mday)}};
}

// The header block calls this with n from 1 to engines_shown, at most 4, so there the default case
// is engine 4.
EngineFigures engine(const ReportAircraft& a, int n) {
    switch (n) {
        case 1:
            return {a.eng1_serial, a.eng1_total_time, a.eng1_cycles};
        case 2:
            return {a.eng2_serial, a.eng2_total_time, a.eng2_cycles};
        case 3:
            return {a.eng3_serial, a.eng3_total_time, a.eng3_cycles};
        default:
            return {a.eng4_serial, a.eng4_total_time, a.eng4_cycles};
    }
}

// The lower bound lets loops over the engines run at least once; the upper one matches the four
// sets of engine fields.
int engines_shown(const ReportAircraft& a) {
    return a.engine_count <= 0 ? 1 : static_cast<int>(std::min<std::int64_t>(a.engine_count, 4));
}

// ---- Styles -----------------------------------------------------------------------------------

ParagraphStyle style(Font font, double size, Color color, double leading, Align align) {
    // Spacing and keep_with_next are not parameters; a caller that needs them sets them on the
    // returned copy.
    ParagraphStyle s;
    s.font = font;
    s.size = size;
    s.color = color;
    s.leading = leading;
    s.align = align;
    return s;
}

// Returns a fresh set on each call, so a report may change its own copy without affecting another.
Styles _styles() {
    Styles s;
    s.h2 = style(Font::HelveticaBold, 10, NAVY, 12);
    s.h2.space_before = 10;
    s.h2.space_after = 4;
    // Keeps a heading on the same page as the block that follows it.
    s.h2.keep_with_next = true;
    s.cell = style(Font::Helvetica, 7.5, BLACK, 10);
    s.cellb = style(Font::HelveticaBold, 7.5, BLACK, 10);
    // ovd and warn differ from cellb in colour alone. _render_section uses them for the
    // description of overdue and soon due tasks.
    s.ovd = style(Font::HelveticaBold, 7.5, RED, 10);
    s.warn = style(Font::HelveticaBold, 7.5, AMBER, 10);
    s.center = style(Font::Helvetica, 7.5, BLACK, 10, Align::Centre);
    return s;
}

// ---- Formats ----------------------------------------------------------------------------------

std::string group_thousands(std::string digits) {
    // The sign is left out of the count, so that "-123" does not turn into "-,123".
    const std::size_t start = (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) ? 1 : 0;
    std::size_t end = digits.find('.');
    if (end == std::string::npos) {
        end = digits.size();
    }
    // Works from the right, so an inserted comma never shifts the places still to be handled.
    // "1234567" becomes "1234,567" and then "1,234,567"; digits after a decimal point are not
    // grouped.
    for (std::size_t i = end; i > start + 3; i -= 3) {
        digits.insert(i - 3, 1, ',');
    }
    return digits;
}

std::string _fmt_date(const std::optional<std::string>& value) {
    // A stored text that is no date is printed as it stands, within a short field's length.
    return value && !value->empty() ? cut_chars(*value, SHORT_FIELD_CHARS) : EM_DASH;
}

std::string _fmt_date(std::chrono::year_month_day d) {
    // Zero padding gives texts such as "2025-03-07", the ten-character form that parse_date reads
    // back for four-digit years. Sixteen bytes also hold a five-digit year with a sign.
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()),
                  unsigned(d.day()));
    return out;
}

std::string _fmt_hrs(std::optional<double> value) {
    if (!value) {
        return EM_DASH;
    }
    // Sized for the longest fixed form of a double, 309 digits before the point, so the conversion
    // cannot run out of space.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, *value, std::chars_format::fixed, 1);
    return group_thousands(std::string(buf, res.ptr));
}

std::string _fmt_int(std::optional<std::int64_t> value) {
    return value ? group_thousands(std::to_string(*value)) : EM_DASH;
}

std::string _fmt_int(std::optional<double> value) {
    if (!value) {
        return EM_DASH;
    }
    // Rounds toward zero, so a stored 99.9 is shown as 99 and never as a count not yet reached.
    const double t = std::trunc(*value);
    // These values have no valid 64-bit integer form, so the digits are written straight from the
    // double. NaN and infinity come out as words.
    if (!std::isfinite(t) || std::abs(t) >= 9.2e18) {
        char buf[400];
        const auto res = std::to_chars(buf, buf + sizeof buf, t, std::chars_format::fixed, 0);
        return group_thousands(std::string(buf, res.ptr));
    }
    return group_thousands(std::to_string(static_cast<std::int64_t>(t)));
}

std::string shortest_decimal(double value) {
    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double, so
    // 0.1 stays "0.1".
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string s(buf, res.ptr);
    if (s.find_first_of(".eEn") == std::string::npos) {  // n: inf and nan stay as they are
        s += ".0";
    }
    return s;
}

// Counts code points, not bytes: with a count of 1, "é" stored in two bytes is returned whole. A
// count beyond the end returns the entire text.
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            ++i;
        }
    }
    return std::string(text.substr(0, i));
}

std::string cut_chars(std::string_view text, std::size_t count) {
    // Comparing byte lengths is enough to detect a cut, because head is always a prefix of text.
    std::string head = first_chars(text, count);
    if (head.size() < text.size()) {
        head += ELLIPSIS;
    }
    return head;
}

namespace {

// The longest start of `text` that, followed by "…", is at most `width` points wide.
std::string cut_to_width(std::string_view text, Font font, double size, double width) {
    // The ellipsis is paid for up front, so the result stays within the width once it is appended.
    // An empty text also comes back as an ellipsis.
    const double room = width - layout::text_width(ELLIPSIS, font, size);
    double used = 0;
    std::size_t end = 0;
    while (end < text.size()) {
        std::size_t next = end + 1;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so next lands on the start of the
        // following one.
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
            ++next;
        }
        used += layout::text_width(text.substr(end, next - end), font, size);
        // Stops before end is moved, so the character that went over the limit is left out.
        if (used > room) {
            break;
        }
        end = next;
    }
    std::string out(text.substr(0, end));
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out + ELLIPSIS;
}

}  // namespace

std::string fit_width(std::string_view text, Font font, double size, double width) {
    // No line holds more characters than this; measuring stops there.
    constexpr std::size_t MOST = 2000;
    // The cheap length test guards the measuring. A text over the limit goes straight to the cut,
    // which stops at the first character that does not fit.
    if (text.size() <= MOST && layout::text_width(text, font, size) <= width) {
        return std::string(text);
    }
    return cut_to_width(text, font, size, width);
}

std::string fit_lines(std::string_view text, Font font, double size, double width, int lines) {
    // Enough characters for the lines asked for; whatever lies beyond is cut in any case.
    const std::size_t most = 1000 * static_cast<std::size_t>(std::max(lines, 1));
    // Two lines allow 2,000 characters. Limiting the text first keeps the wrapping cheap for very
    // long input.
    const std::string head = first_chars(text, most);
    const bool cut = head.size() < text.size();
    auto wrapped = layout::wrap_text(head, font, size, width);
    // If the head was shortened, the text counts as too long even when the wrapped head happens to
    // fit.
    if (!cut && wrapped.size() <= static_cast<std::size_t>(lines)) {
        return std::string(text);
    }
    // Afterwards at most the lines asked for remain, and never more than there were.
    wrapped.resize(std::min(wrapped.size(), static_cast<std::size_t>(std::max(lines, 1))));
    std::string out;
    // Joins the lines before the last with spaces into one string, so the paragraph that prints it
    // breaks the lines again.
    for (std::size_t i = 0; i + 1 < wrapped.size(); ++i) {
        out += wrapped[i] + " ";
    }
    return out + cut_to_width(wrapped.empty() ? "" : wrapped.back(), font, size, width);
}

// The intervals appear in a fixed order, hours, months, years, landings, whichever of them are
// set. A year value keeps its decimal, as in "2.0 yrs".
std::string _interval_str(const models::ImportedTask& t) {
    std::string out;
    auto piece = [&](const std::string& p) {
        if (!out.empty()) {
            out += " / ";
        }
        out += p;
    };
    if (t.interval_hrs && *t.interval_hrs != 0) {
        piece(_fmt_hrs(t.interval_hrs) + " hrs");
    }
    if (t.interval_mos && *t.interval_mos != 0) {
        piece(std::to_string(*t.interval_mos) + " mo");
    }
    if (t.interval_yrs && *t.interval_yrs != 0) {
        piece(shortest_decimal(*t.interval_yrs) + " yrs");
    }
    if (t.interval_ldg && *t.interval_ldg != 0) {
        piece(_fmt_int(t.interval_ldg) + " ldg");
    }
    return out.empty() ? EM_DASH : out;
}

// ---- Rules ------------------------------------------------------------------------------------

std::optional<std::chrono::year_month_day> parse_date(std::string_view text) {
    // The length test comes first, because the next two read positions 4 and 7. Text after the
    // tenth character is ignored, so "2025-03-07T10:00" is read as a date.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    // Succeeds only if the digits fill the whole field, so "2025-3 -07" is refused instead of
    // being read as March.
    auto number = [&](std::size_t at, std::size_t len, int& out) {
        const auto res = std::from_chars(text.data() + at, text.data() + at + len, out);
        return res.ec == std::errc() && res.ptr == text.data() + at + len;
    };
    int y = 0;
    int m = 0;
    int d = 0;
    if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d)) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month(unsigned(m)),
                                           std::chrono::day(unsigned(d))};
    // Refuses dates the calendar lacks, such as 2025-02-30, which pass the digit tests. Callers
    // can therefore convert the result to sys_days.
    if (!date.ok()) {
        return std::nullopt;
    }
    return date;
}

// Checks each kind of limit on its own and lets the worst result win. Soon means within 90 days,
// 100 hours or 50 landings; exactly on the limit is still due soon, and overdue starts one step
// past it.
StatusLabel _task_status_label(const models::ImportedTask& t, std::optional<double> current_hrs,
                               std::optional<std::int64_t> current_ldg,
                               std::chrono::year_month_day today) {
    bool overdue = false;
    bool due_soon = false;
    // Days from today to the due date; a plain pair keeps GCC's flow analysis quiet.
    bool has_due = false;
    long days = 0;
    if (t.due_date_est) {
        // An unreadable date leaves has_due false and so counts the same as no date.
        if (const auto d = parse_date(*t.due_date_est)) {
            has_due = true;
            days = static_cast<long>(
                (std::chrono::sys_days(*d) - std::chrono::sys_days(today)).count());
        }
    }
    // An item due today has 0 days left and is due soon; it turns overdue tomorrow. Without a date
    // neither flag changes.
    auto calendar = [&] {
        if (!has_due) {
            return;
        }
        if (days < 0) {
            overdue = true;
        } else if (days <= 90) {
            due_soon = true;
        }
    };
    // A due value counts only if the task has an interval of the same kind, so due hours on a task
    // without an hours interval are ignored below.
    const bool by_calendar =
        (t.interval_mos && *t.interval_mos != 0) || (t.interval_yrs && *t.interval_yrs != 0);
    const bool by_hours = t.interval_hrs && *t.interval_hrs != 0;
    const bool by_landings = t.interval_ldg && *t.interval_ldg != 0;
    if (by_calendar) {
        calendar();
    }
    if (by_hours && t.due_hrs && current_hrs) {
        // Due at 1,250 with 1,200 flown leaves 50, which is due soon. With 1,251 flown the rest is
        // -1 and the task is overdue.
        const double remaining = *t.due_hrs - *current_hrs;
        if (remaining < 0) {
            overdue = true;
        } else if (remaining <= 100) {
            due_soon = true;
        }
    }
    if (by_landings && t.due_ldg && current_ldg) {
        // Saturated instead of wrapped: the sign and the threshold test stay right.
        std::int64_t remaining = 0;
        // On overflow the true difference lies beyond the range, so comparing the two operands
        // tells which end to use.
        if (__builtin_sub_overflow(*t.due_ldg, *current_ldg, &remaining)) {
            remaining = *t.due_ldg < *current_ldg ? std::numeric_limits<std::int64_t>::min()
                                                  : std::numeric_limits<std::int64_t>::max();
        }
        if (remaining < 0) {
            overdue = true;
        } else if (remaining <= 50) {
            due_soon = true;
        }
    }
    // A task with no interval at all, such as a one-time item, is judged by its due date alone.
    if (!by_calendar && !by_hours && !by_landings) {
        calendar();
    }
    // Different kinds can set both flags, for example overdue by date and due soon by hours, so
    // overdue is tested first.
    if (overdue) {
        return {"OVERDUE", RED};
    }
    if (due_soon) {
        return {"DUE SOON", AMBER};
    }
    return {"CURRENT", GREEN};
}

namespace {

// Raises the text one code point at a time, so letters outside ASCII are handled as well.
// _get_task_type needs this to find its keywords in any letter case.
std::string upper(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        // Moving on by one byte also guarantees that the loop ends on broken input.
        if (n <= 0) {  // a broken byte stays as it is
            out.push_back(static_cast<char>(*p));
            ++p;
            --left;
            continue;
        }
        // Four bytes are the longest UTF-8 form of a code point.
        utf8proc_uint8_t buf[4];
        const auto len = utf8proc_encode_char(utf8proc_toupper(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), std::size_t(len));
        // Advances by the bytes read, not the bytes written, since an upper-case letter can have a
        // different length.
        p += n;
        left -= n;
    }
    return out;
}

// A text of nothing but white space gives an empty string, which lets the header block skip the
// line of a blank serial number.
std::string trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string_view::npos) {
        return {};
    }
    const auto e = s.find_last_not_of(" \t\r\n\v\f");
    return std::string(s.substr(b, e - b + 1));
}

// The separator depends on what has been written so far, so leading, trailing and neighbouring
// empty parts leave no stray separators.
std::string join_present(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (const auto& p : parts) {
        if (p.empty()) {
            continue;
        }
        if (!out.empty()) {
            out += sep;
        }
        out += p;
    }
    return out;
}

}  // namespace

// A stored type wins if it is one of the four known words. Otherwise the kind is read from the
// section heading, and a task without a telling heading is a plain "task".
std::string _get_task_type(const models::ImportedTask& t) {
    if (t.task_type) {
        const auto& k = *t.task_type;
        if (k == "ad" || k == "sb" || k == "task" || k == "part") {
            return k;
        }
    }
    const std::string ata = upper(t.ata_section.value_or(""));
    // rfind with position 0 looks at the start of the text alone, so the "AD" inside "LOAD" does
    // not count. This test precedes the service bulletin one, so a heading that names both is an
    // "ad".
    if (ata.find("AIRWORTHINESS") != std::string::npos || ata.rfind("AD", 0) == 0) {
        return "ad";
    }
    if (ata.find("SERVICE BULLET") != std::string::npos ||
        ata.find("SERVICE LETTER") != std::string::npos) {
        return "sb";
    }
    return "task";
}

// ---- Page frame and header block --------------------------------------------------------------

layout::PageGeometry landscape_page() {
    // An 11 inch page with 0.4 inch at both sides leaves the 10.2 inches that the tables fill. The
    // 0.9 and 0.55 inch margins leave room for the banner and footer strip drawn by
    // _header_footer, 0.78 and 0.41 inches deep.
    return layout::PageGeometry{11 * INCH,  8.5 * INCH,  0.4 * INCH, 0.4 * INCH,
                                0.9 * INCH, 0.55 * INCH, 6};
}

void _header_footer(layout::Canvas& c, const layout::PageInfo& doc, const std::string& title,
                    const ReportAircraft& aircraft, const std::string& generated) {
    const double w = doc.width;
    const double h = doc.height;
    // Heights are measured from the bottom edge of the page, so the banner hangs from h and the
    // footer strip stands on 0.
    c.fill_rect(0, h - 0.75 * INCH, w, 0.75 * INCH, NAVY);
    c.fill_rect(0, h - 0.78 * INCH, w, 0.03 * INCH, ACCENT);
    c.draw_string(0.4 * INCH, h - 0.48 * INCH, "HANGRIX", Font::HelveticaBold, 14, WHITE);
    // The title may use the page width less 0.4 inch on either side; a longer one ends in an
    // ellipsis.
    c.draw_string(0.4 * INCH, h - 0.64 * INCH, fit_width(title, Font::Helvetica, 9, w - 0.8 * INCH),
                  Font::Helvetica, 9, LIGHT_BLUE);
    // The aircraft's texts at the right end of the banner, each within a third of the page.
    const double room = w / 3;
    c.draw_right_string(w - 0.4 * INCH, h - 0.44 * INCH,
                        fit_width(aircraft.tail_number, Font::HelveticaBold, 12, room),
                        Font::HelveticaBold, 12, WHITE);
    // An absent year becomes an empty part, which join_present drops along with its space.
    const std::string year = aircraft.year ? std::to_string(*aircraft.year) : "";
    c.draw_right_string(w - 0.4 * INCH, h - 0.60 * INCH,
                        fit_width(join_present({year, aircraft.make, aircraft.model}, " "),
                                  Font::Helvetica, 8, room),
                        Font::Helvetica, 8, LIGHT_BLUE);
    c.fill_rect(0, 0, w, 0.4 * INCH, LGRAY);
    c.fill_rect(0, 0.40 * INCH, w, 0.01 * INCH, MGRAY);
    c.draw_string(0.4 * INCH, 0.14 * INCH,
                  "Generated: " + generated + "  |  Hangrix Maintenance Tracking", Font::Helvetica,
                  7, DGRAY);
    c.draw_right_string(w - 0.4 * INCH, 0.14 * INCH, "Page " + std::to_string(doc.number),
                        Font::Helvetica, 7, DGRAY);
}

// Builds a table of two rows, captions above values. The first column identifies the aircraft,
// then come columns for engine and APU times where figures exist, then seven fixed statistics.
Table _header_block(const ReportAircraft& a, const HeaderStats& stats) {
    const int engines = engines_shown(a);

    // Identity: tail number above a stack of identity lines.
    std::vector<std::string> lines;
    const std::string year = a.year ? std::to_string(*a.year) : "";
    // Empty if make, model and year are all missing; the loop that fills the stack skips such a
    // line.
    lines.push_back(join_present({a.make, a.model, year}, "  "));
    if (auto sn = trimmed(a.serial_number); !sn.empty()) {
        lines.push_back("S/N  " + sn);
    }
    for (int n = 1; n <= engines; ++n) {
        if (auto sn = trimmed(engine(a, n).serial); !sn.empty()) {
            // The number is shown only if there are several engines, so a single one reads "ENG".
            const std::string label = engines > 1 ? "ENG " + std::to_string(n) : "ENG";
            lines.push_back(label + "  " + sn);
        }
    }
    if (a.has_apu) {
        if (auto sn = trimmed(a.apu_serial); !sn.empty()) {
            lines.push_back("APU  " + sn);
        }
    }
    const auto id_style = style(Font::HelveticaBold, 8, WHITE);
    Cell identity;
    {
        // The lines go into a small table nested in one cell, a row per line, so each can be cut
        // to two printed lines on its own.
        Table stack;
        stack.col_widths = {2.0 * INCH};
        stack.align = Align::Left;
        stack.padding = layout::Padding{0, 0, 1, 0};
        for (const auto& l : lines) {
            if (!l.empty()) {
                stack.add_row({Cell(
                    Paragraph{fit_lines(l, Font::HelveticaBold, 8, 2.0 * INCH, 2), id_style})});
            }
        }
        // With no lines to show, identity stays an empty cell and no table without rows is nested.
        if (!stack.rows.empty()) {
            identity = Cell(std::move(stack));
        }
    }

    // Component times.
    struct TimeColumn {
        std::string label, value;
    };
    std::vector<TimeColumn> times;
    auto time_value = [](const std::optional<double>& hrs, const std::optional<std::int64_t>& cyc) {
        return _fmt_hrs(hrs) + " hrs / " + _fmt_int(cyc) + " cyc";
    };
    for (int n = 1; n <= engines; ++n) {
        const auto e = engine(a, n);
        // An engine gets a column if either figure is known, and the missing one is shown as a
        // dash. Its own number is kept, so the columns can begin with "ENG 2".
        if (e.total_time || e.cycles) {
            times.push_back({engines > 1 ? "ENG " + std::to_string(n) : "ENGINE",
                             time_value(e.total_time, e.cycles)});
        }
    }
    if (a.has_apu && (a.apu_total_time || a.apu_cycles)) {
        times.push_back({"APU", time_value(a.apu_total_time, a.apu_cycles)});
    }

    const auto label_style = style(Font::HelveticaBold, 6, WHITE, 12, Align::Centre);
    const auto time_style = style(Font::HelveticaBold, 7.5, NAVY, 11, Align::Centre);
    const auto stat = [](Color c) { return style(Font::HelveticaBold, 9, c, 12, Align::Centre); };

    Table t;
    // The statistics share what the other columns leave. With two time columns that is (10.2 - 2.1
    // - 2.2) / 7, about 0.84 inch each. The 7 must equal the number of entries in stat_cells.
    const double stat_w = (10.2 * INCH - 2.1 * INCH - 1.1 * INCH * double(times.size())) / 7;
    t.col_widths.push_back(2.1 * INCH);
    std::vector<Cell> top{
        Cell(Paragraph{fit_lines(a.tail_number, Font::HelveticaBold, 14, 2.1 * INCH - 12, 2),
                       style(Font::HelveticaBold, 14, WHITE)})};
    std::vector<Cell> bottom{std::move(identity)};
    // Widths, captions and values grow together here and in the loop below, so the three lists
    // stay equally long.
    for (const auto& tc : times) {
        t.col_widths.push_back(1.1 * INCH);
        top.emplace_back(Paragraph{tc.label, label_style});
        bottom.emplace_back(Paragraph{tc.value, time_style});
    }
    // The date column keeps the first ten characters of the stamp, so "2025-03-07 14:05" shows as
    // "2025-03-07".
    const std::pair<const char*, std::pair<std::string, ParagraphStyle>> stat_cells[] = {
        {"AIRFRAME HRS", {_fmt_hrs(stats.current_hrs), stat(NAVY)}},
        {"TOTAL LDG", {_fmt_int(stats.current_ldg), stat(NAVY)}},
        {"TOTAL TASKS", {std::to_string(stats.total), stat(NAVY)}},
        {"OVERDUE", {std::to_string(stats.overdue), stat(RED)}},
        {"DUE SOON", {std::to_string(stats.due_soon), stat(AMBER)}},
        {"CURRENT", {std::to_string(stats.current), stat(GREEN)}},
        {"DATE",
         {first_chars(stats.generated, 10), style(Font::Helvetica, 7, NAVY, 12, Align::Centre)}},
    };
    for (const auto& [label, value] : stat_cells) {
        t.col_widths.push_back(stat_w);
        top.emplace_back(Paragraph{label, label_style});
        bottom.emplace_back(Paragraph{value.first, value.second});
    }
    t.add_row(std::move(top)).add_row(std::move(bottom));

    // The order matters: the lower row is made grey first, then its first cell navy again, because
    // the identity text there is white.
    t.background(CellRange::row(0), NAVY)
        .background(CellRange::row(1), LGRAY)
        .background(CellRange::cell(0, 1), NAVY)
        .line(LineKind::Grid, CellRange::all(), 0.5, MGRAY)
        .line(LineKind::Box, CellRange::all(), 1.5, NAVY)
        .line(LineKind::After, CellRange::col(0), 1.5, NAVY);
    // Time columns take the places 1 to times.size(), so this heavier line separates the last of
    // them from the statistics.
    if (!times.empty()) {
        t.line(LineKind::After, CellRange::col(int(times.size())), 1.5, NAVY);
    }
    t.pad_top(CellRange::all(), 4).pad_bottom(CellRange::all(), 4).pad_left(CellRange::all(), 6);
    t.valign = VAlign::Middle;
    return t;
}

// ---- Task sections of the landscape reports ---------------------------------------------------

TasksByKind split_by_kind(const std::vector<LabelledTask>& tasks) {
    // Order within each list follows the input, so a sorted input gives sorted sections. A task of
    // kind "part" goes into none of the three.
    TasksByKind out;
    for (const auto& t : tasks) {
        const std::string kind = _get_task_type(*t.task);
        if (kind == "task")
            out.regular.push_back(t);
        else if (kind == "ad")
            out.ads.push_back(t);
        else if (kind == "sb")
            out.sbs.push_back(t);
    }
    return out;
}

// Appends a heading, a table and a gap to the story. An empty list adds nothing, so callers may
// pass each kind without checking it first.
void _render_section(std::vector<Block>& story, const std::string& name, Color heading_color,
                     const std::vector<LabelledTask>& tasks, const Styles& styles,
                     Color grid_color) {
    if (tasks.empty()) {
        return;
    }
    // Has the same measures as styles.h2 but takes the caller's colour, which tells the sections
    // apart.
    auto heading = style(Font::HelveticaBold, 10, heading_color, 12);
    heading.space_before = 10;
    heading.space_after = 4;
    heading.keep_with_next = true;
    story.emplace_back(Paragraph{cut_chars(name, SHORT_FIELD_CHARS), heading});

    // The captions, the widths and the cells added per task must keep the same order and number,
    // twelve each.
    static constexpr const char* HEADERS[] = {"POSITION", "DESCRIPTION", "LAST DATE", "LAST HRS",
                                              "LAST LDG", "INTERVAL",    "DUE DATE",  "DUE HRS",
                                              "DUE LDG",  "REM HRS",     "REM LDG",   "STATUS"};
    static constexpr double WIDTHS[] = {0.55, 2.70, 0.75, 0.70, 0.55, 0.95,
                                        0.75, 0.70, 0.60, 0.70, 0.60, 0.65};
    Table t;
    // The widths add up to 10.2 inches, in line with the header block.
    for (double w : WIDTHS) {
        t.col_widths.push_back(w * INCH);
    }
    const auto head_style = style(Font::HelveticaBold, 6.5, WHITE, 12, Align::Centre);
    std::vector<Cell> header;
    for (const char* h : HEADERS) {
        header.emplace_back(Paragraph{h, head_style});
    }
    t.rows.reserve(tasks.size() + 1);
    t.add_row(std::move(header));
    // Row tints are collected while rows are added and applied after the striping, which would
    // otherwise cover them.
    std::vector<std::pair<int, Color>> tints;
    for (const auto& [task, status] : tasks) {
        const auto& tk = *task;
        // The description takes its colour from the label, so urgent rows stand out in the text as
        // well as in the status column.
        const ParagraphStyle& desc = status.label == "OVERDUE"    ? styles.ovd
                                     : status.label == "DUE SOON" ? styles.warn
                                                                  : styles.cell;
        std::vector<Cell> row;
        row.reserve(12);
        row.emplace_back(
            Paragraph{cut_chars(tk.position.value_or(""), SHORT_FIELD_CHARS), styles.center});
        row.emplace_back(Paragraph{cut_chars(tk.description.value_or(""), LONG_FIELD_CHARS), desc});
        row.emplace_back(Paragraph{_fmt_date(tk.last_done_date), styles.center});
        row.emplace_back(Paragraph{_fmt_hrs(tk.last_done_hrs), styles.center});
        row.emplace_back(Paragraph{_fmt_int(tk.last_done_ldg), styles.center});
        row.emplace_back(Paragraph{_interval_str(tk), styles.center});
        row.emplace_back(Paragraph{_fmt_date(tk.due_date_est), styles.center});
        row.emplace_back(Paragraph{_fmt_hrs(tk.due_hrs), styles.center});
        row.emplace_back(Paragraph{_fmt_int(tk.due_ldg), styles.center});
        // Remaining hours and landings are printed as stored in the task; they are not worked out
        // again from the current readings as the status is.
        row.emplace_back(Paragraph{_fmt_hrs(tk.remaining_hrs), styles.center});
        row.emplace_back(Paragraph{_fmt_int(tk.remaining_ldg), styles.center});
        row.emplace_back(Paragraph{
            status.label, style(Font::HelveticaBold, 6.5, status.color, 12, Align::Centre)});
        // Taken before the row is added, so the size equals the index the row is about to get. The
        // heading is row 0, so the first task is row 1.
        const int r = static_cast<int>(t.rows.size());
        if (status.label == "OVERDUE") {
            tints.emplace_back(r, OVERDUE_TINT);
        } else if (status.label == "DUE SOON") {
            tints.emplace_back(r, DUE_SOON_TINT);
        }
        t.add_row(std::move(row));
    }
    // Repeats the caption row on continuation pages, where the columns would be hard to tell apart
    // without it.
    t.repeat_rows = 1;
    t.padding = layout::Padding{3, 3, 3, 3};
    t.valign = VAlign::Middle;
    t.background(CellRange::row(0), NAVY);
    t.row_backgrounds(CellRange::rows(1, -1), {WHITE, LGRAY});
    // Painted over the white and grey stripes, so an overdue or soon due row shows its tint
    // whatever its position.
    for (const auto& [r, tint] : tints) {
        t.background(CellRange::row(r), tint);
    }
    t.line(LineKind::Grid, CellRange::all(), 0.25, grid_color);
    t.line(LineKind::Below, CellRange::all(), 0.25, MGRAY);
    // The table is moved into the story, so its settings have to be complete before this line.
    story.emplace_back(std::move(t));
    story.emplace_back(layout::Spacer{0.12 * INCH});
}

}  // namespace hangrix::reports
