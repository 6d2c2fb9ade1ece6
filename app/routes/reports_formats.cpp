/*
 * Turns stored values into the text that the downloads send, and query strings into numbers.
 * content_disposition walks a name one code point at a time and builds a plain ASCII form and a
 * percent-encoded form side by side. status_report_csv passes stored values through small
 * formatters and hands whole rows to add_row, where csv_field does the quoting, so formula
 * protection is applied before quoting. The two window functions work the other way: they read a
 * number from the query text and throw a 400 unless the whole text is used up. The functions share
 * no state.
 */
#include "app/routes/reports_formats.hpp"
#include "base/text.hpp"

#include <charconv>
#include <cmath>
#include <ctime>
#include <system_error>

#include "app/rules/calendar.hpp"
#include "app/rules/tasks.hpp"
#include "app/service/http.hpp"
#include "reports/reports.hpp"

namespace hangrix::routes::report_formats {

namespace {

// The next code point of UTF-8 text at `i` and its length in bytes; an invalid sequence gives
// U+FFFD for one byte.
std::pair<char32_t, std::size_t> next_code_point(std::string_view s, std::size_t i) {
    // The unsigned cast matters: where plain char is signed, a byte such as 0xC3 would compare
    // below 0x80 and pass for ASCII.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80)
        return {c, 1};
    std::size_t len = 0;
    char32_t cp = 0;
    // The smallest value that needs this many bytes. A form longer than necessary, such as C0 AF
    // for "/" (0x2F), falls below it and is refused at the end.
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        // Reached by a continuation byte without a lead (0x80 to 0xBF) and by 0xF8 and above.
        return {U'\uFFFD', 1};
    }
    // Tested before the loop, so a sequence cut off by the end of the text is not read past it.
    // The length of 1 lets the caller resume at the very next byte.
    if (i + len > s.size())
        return {U'\uFFFD', 1};
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return {U'\uFFFD', 1};
        // Each continuation byte adds its low six bits: C3 A9 starts as 0x03 and becomes 0xC0 |
        // 0x29 = 0xE9.
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Besides overlong forms this refuses values past U+10FFFF and the surrogates, which are not
    // characters of their own.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {U'\uFFFD', 1};
    return {cp, len};
}

// Reverses next_code_point and checks nothing itself, so `cp` must be a valid code point: 0xE9
// gives 0xC0 | 0x03 = C3, then 0x80 | 0x29 = A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Characters that may stand in an RFC 5987 value without encoding.
bool attr_char(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    // "%" is absent because it starts an escape, and "'" because it separates the charset from the
    // value.
    for (char k : std::string_view("!#$&+-.^_`|~"))
        if (c == k)
            return true;
    return false;
}

constexpr const char* CRLF = "\r\n";

// An empty field still gets its comma, which keeps later columns under their headings.
void add_row(std::string& out, const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out += ',';
        out += csv_field(fields[i]);
    }
    out += CRLF;
}

// A text field that a spreadsheet would run as a formula (=, +, @, a tab, a carriage return,
// or - before anything but a digit) is written with a leading "'".
std::string sheet_text(std::string s) {
    if (s.empty())
        return s;
    // "=A1" and "-A1" get the quote, while "-5" and a lone "-" stay as they are, so negative
    // numbers survive.
    const char c = s[0];
    const bool formula = c == '=' || c == '+' || c == '@' || c == '\t' || c == '\r' ||
                         (c == '-' && s.size() > 1 && !(s[1] >= '0' && s[1] <= '9'));
    return formula ? "'" + s : s;
}

std::string text(const models::Text& v) {
    return sheet_text(v.value_or(""));
}

// Null gives an empty cell and zero gives "0.0", so an unknown figure stays distinct from a real
// zero.
std::string decimal(const models::Real& v) {
    return v ? csv_decimal(*v) : std::string();
}

std::string whole(const models::Int& v) {
    return v ? std::to_string(*v) : std::string();
}

// Dates print as YYYY-MM-DD; a stored text that is no date is shown as it stands.
std::string date(const models::Text& v) {
    if (!v || v->empty())
        return {};
    if (auto d = rules::parse_date(*v))
        return rules::format_date(*d);
    // This is stored text again, so it needs the formula guard that a formatted date does not.
    return sheet_text(*v);
}

std::string yes_no(bool b) {
    return b ? "YES" : "NO";
}

std::string trim(std::string_view s) {
    return std::string(base::trim_ascii(s));
}

std::string utc_minute(std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    // gmtime_r fills the local struct instead of the static one gmtime shares, so parallel
    // requests cannot overwrite each other's time.
    gmtime_r(&t, &utc);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &utc);
    return std::string(buf) + " UTC";
}

}  // namespace

// For "é.pdf" the result is `attachment; filename="_.pdf"; filename*=UTF-8''%C3%A9.pdf`.
std::string content_disposition(std::string_view name) {
    std::string fallback;
    std::string encoded;
    bool plain = true;
    for (std::size_t i = 0; i < name.size();) {
        const auto [cp, len] = next_code_point(name, i);
        i += len;
        const bool unsafe = cp < 0x20 || cp >= 0x7F || cp == U'"' || cp == U'\\';
        plain = plain && !unsafe;
        // The cast loses nothing, since a code point that gets here lies between 0x20 and 0x7E.
        fallback += unsafe ? '_' : static_cast<char>(cp);
        // Encoded from the code point and not from the input bytes, so an invalid byte goes out as
        // %EF%BF%BD.
        std::string bytes;
        append_utf8(bytes, cp);
        for (char c : bytes) {
            if (attr_char(c)) {
                encoded += c;
            } else {
                static constexpr char HEX[] = "0123456789ABCDEF";
                const auto u = static_cast<unsigned char>(c);
                encoded += '%';
                // High half first, then the low half: a space (0x20) becomes %20.
                encoded += HEX[u >> 4];
                encoded += HEX[u & 0x0F];
            }
        }
    }
    if (plain)
        return "attachment; filename=\"" + std::string(name) + "\"";
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

// Works on its own copy: "05-20/1 A" gives "05-20-1_A". Other characters are left for
// content_disposition to deal with.
std::string task_no_for_file_name(std::string task_no) {
    for (char& c : task_no) {
        if (c == '/')
            c = '-';
        else if (c == ' ')
            c = '_';
    }
    return task_no;
}

std::string csv_field(std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(s);
    std::string out = "\"";
    for (char c : s) {
        // A quote inside a quoted field is doubled: `5" bolt, steel` is written as `"5"" bolt,
        // steel"`.
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string csv_decimal(double value) {
    // Fixed notation: the shortest round-trip form without an exponent (1e6 hours → 1000000.0).
    char buf[400];
    // The error code is not looked at because the buffer suffices for every double: the largest
    // has 309 digits, and the tiniest need fewer than 340 characters.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string s(buf, res.ptr);
    // to_chars writes 125 without a point. Infinity and NaN are left alone, as a ".0" would make
    // no sense after them.
    if (std::isfinite(value) && s.find('.') == std::string::npos)
        s += ".0";
    return s;
}

std::string status_report_csv(const models::Aircraft& a,
                              const std::vector<models::ImportedTask>& tasks,
                              std::chrono::system_clock::time_point now,
                              std::chrono::year_month_day today) {
    std::string out;
    // Null and 0 both leave the header cell blank; the overdue and remaining figures below still
    // receive the fields as stored.
    const bool hours_set = a.total_time && *a.total_time != 0;
    const bool landings_set = a.total_landings && *a.total_landings != 0;
    add_row(out, {"Hangrix Status Report"});
    add_row(out, {"Tail Number", text(a.tail_number)});
    add_row(out,
            {"Make / Model", sheet_text(trim(a.make.value_or("") + " " + a.model.value_or("")))});
    add_row(out, {"Serial Number", text(a.serial_number)});
    add_row(out, {"Airframe Hours", hours_set ? csv_decimal(*a.total_time) : ""});
    add_row(out, {"Total Landings", landings_set ? std::to_string(*a.total_landings) : ""});
    add_row(out, {"Generated", utc_minute(now)});
    // A bare line end makes the empty row that separates the header block from the table.
    out += CRLF;
    add_row(out,
            {"TASK NO", "DESCRIPTION", "ATA SECTION", "TYPE", "POSITION", "LAST DATE", "LAST HRS",
             "LAST LDG", "INTERVAL HRS", "INTERVAL MOS", "INTERVAL LDG", "DUE DATE", "DUE HRS",
             "DUE LDG", "REM HRS", "REM LDG", "OVERDUE", "ON CONDITION", "MANDATORY"});

    // Every task is measured against the airframe, whatever its time source.
    const auto overdue = [&](const models::ImportedTask& t) {
        return yes_no(rules::is_task_overdue(t, today, a.total_time, a.total_landings));
    };
    // What is left to the due points, from the aircraft's clocks as they stand now.
    const auto remaining_hrs = [&](const models::ImportedTask& t) {
        return decimal(reports::live_remaining_hrs(t, a.total_time));
    };
    const auto remaining_ldg = [&](const models::ImportedTask& t) {
        return whole(reports::live_remaining_ldg(t, a.total_landings));
    };
    bool any_part = false;
    for (const auto& t : tasks) {
        // Parts are only noted here and written by a second pass, so both tables keep the order of
        // `tasks`. A null is_part counts as an ordinary item.
        if (t.is_part.value_or(false)) {
            any_part = true;
            continue;
        }
        // The 19 values must stay in the order of the headings above; nothing checks that the two
        // lists match.
        add_row(out, {text(t.task_no), text(t.description), text(t.ata_section),
                      sheet_text(rules::get_task_type(t)), text(t.position), date(t.last_done_date),
                      decimal(t.last_done_hrs), whole(t.last_done_ldg), decimal(t.interval_hrs),
                      whole(t.interval_mos), whole(t.interval_ldg), date(t.due_date_est),
                      decimal(t.due_hrs), whole(t.due_ldg), remaining_hrs(t), remaining_ldg(t),
                      overdue(t), yes_no(t.is_on_condition.value_or(false)),
                      yes_no(t.is_mandatory.value_or(false))});
    }
    if (!any_part)
        return out;

    out += CRLF;
    add_row(out, {"PARTS INVENTORY"});
    add_row(out,
            {"ITEM CODE", "DESCRIPTION", "ATA SECTION", "POSITION", "PART NUMBER", "SERIAL NUMBER",
             "INSTALLED DATE", "INSTALLED HRS", "INSTALLED LDG", "INTERVAL HRS", "INTERVAL MOS",
             "INTERVAL LDG", "DUE DATE", "DUE HRS", "DUE LDG", "REM HRS", "REM LDG", "OVERDUE"});
    for (const auto& t : tasks) {
        if (!t.is_part.value_or(false))
            continue;
        // 18 columns here: part and serial number come in, type, on-condition and mandatory drop
        // out. The INSTALLED columns are filled from the last_done fields.
        add_row(out, {text(t.task_no), text(t.description), text(t.ata_section), text(t.position),
                      text(t.part_number), text(t.part_serial), date(t.last_done_date),
                      decimal(t.last_done_hrs), whole(t.last_done_ldg), decimal(t.interval_hrs),
                      whole(t.interval_mos), whole(t.interval_ldg), date(t.due_date_est),
                      decimal(t.due_hrs), whole(t.due_ldg), remaining_hrs(t), remaining_ldg(t),
                      overdue(t)});
    }
    return out;
}

std::optional<double> hours_window(const std::optional<std::string>& value) {
    if (!value || value->empty())
        return std::nullopt;
    // A value of blanks alone passes the empty test above, trims to nothing and is then refused
    // instead of meaning "no window".
    const std::string t = trim(*value);
    // Digits, point, sign and exponent only: no "inf", "nan" or hexadecimal forms.
    const bool shape = !t.empty() && t.find_first_not_of("0123456789.+-eE") == std::string::npos;
    // from_chars accepts no leading "+", so it is skipped: "+12.5" reads as 12.5. "+-5" keeps its
    // "+" and therefore fails.
    const char* first = t.data() + (t.size() > 1 && t[0] == '+' && t[1] != '-' ? 1 : 0);
    double hours = 0;
    const auto [end, ec] = std::from_chars(first, t.data() + t.size(), hours);
    // The end test catches what the shape test lets through: "12-3" stops after 12. "1e999" fails
    // through `ec`, being out of range.
    if (!shape || ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(hours))
        throw service::HttpError(400, "hrs must be a decimal number");
    return hours;
}

// Follows hours_window without its shape test, since from_chars for an integer takes just a minus
// and digits. "3.5" stops at the point and is refused, as is a number beyond 64 bits.
std::optional<std::int64_t> landings_window(const std::optional<std::string>& value) {
    if (!value || value->empty())
        return std::nullopt;
    const std::string t = trim(*value);
    const char* first = t.data() + (t.size() > 1 && t[0] == '+' && t[1] != '-' ? 1 : 0);
    std::int64_t landings = 0;
    const auto [end, ec] = std::from_chars(first, t.data() + t.size(), landings);
    if (t.empty() || ec != std::errc{} || end != t.data() + t.size())
        throw service::HttpError(400, "ldg must be a whole number");
    return landings;
}

}  // namespace hangrix::routes::report_formats
