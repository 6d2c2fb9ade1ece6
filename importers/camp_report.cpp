/*
 * Turns the text pages of a status report into one header object and a list of task records. Each
 * stripped, non-empty line goes to a Parser, which tries the patterns in a fixed order: header
 * lines, lines to skip, chapter headings, task headers, then description or data lines. A task
 * header opens a record, the lines after it fill it, and the next heading, task header or finish()
 * closes it. Dates and usage figures keep the first value found. Detection is separate and looks
 * at the first two pages.
 */
#include "importers/camp_report.hpp"

#include <array>
#include <functional>

#include "importers/error.hpp"
#include "importers/regex.hpp"
#include "importers/text.hpp"

namespace hangrix::importers {
namespace {

using nlohmann::json;

struct Patterns {
    Regex PAGE_HDR_RE{
        R"(^Model:\s+\S+\s+Serial:\s+(\S+)\s+RegNo:\s+(\S+)\s+HRS:\s+([\d,.]+)\s+AFL:\s+([\d,]+))"};
    Regex ATA_RE{R"(^ATA\s+(\d+)\s*-\s*(.+)$)"};
    // The description is matched lazily up to a type word followed by the chapter at the end of
    // the line: "12-1 OIL FILTER Component ATA:79" gives "12-1", "OIL FILTER", "Component" and
    // "79".
    Regex TASK_HDR_RE{R"(^(\S+)\s+(.+?)\s+(Service|Component|Package|AD)\s+ATA:(\d+)\s*$)"};
    Regex PN_LINE_RE{R"(^PN:(\S+)\s+(.*))"};
    Regex SN_LINE_RE{R"(^SN:(\S+)\s+(.*))"};
    Regex MOS_LINE_RE{R"(^MOS(?:/MSC)?\s+(.*))"};
    Regex HRS_LINE_RE{R"(^HRS\s*(.*))"};
    Regex AFL_LINE_RE{R"(^AFL\s*(.*))"};
    Regex ENC_LINE_RE{R"(^ENC\s*(.*))"};
    Regex DATE_RE{R"(\b(\d{1,2}-[A-Za-z]{3}-\d{4})\b)"};
    // The word boundaries make this take whole runs of up to five digits; a run of six matches
    // nothing rather than its first five.
    Regex INT_RE{R"(\b(\d{1,5})\b)"};

    Regex TITLE{R"(^Status Report\s+.+S/N\s+(\S+)\s+(\S+)$)"};
    Regex HOURS{R"(^([\d,.]+)\s+A/C HRS\s+as\s+of\s*(\S+))", REGEX_CASELESS};
    Regex LANDINGS{R"(^([\d,]+)\s+AFL\s+as\s+of)", REGEX_CASELESS};
    Regex ENGINE{R"(^ENGINE NO\.\s+(\d)\s+SERIAL/PART:\s+(\S+))"};
    Regex REPORT_DATE{R"(\d{2}-\w{3}-\d{4})"};

    Regex DISPOSITION{R"(\b(REPLACE|OVERHAUL|AIRWORTHINESS|LIFE LIMIT|ICA|A/R|O/C|H/T|E/C|N/A)\b)"};
    // Taken out of a figures line before it is split, so that numbers such as "(+10)", adjustments
    // and the values after TSN or TSO do not fill one of the four figure slots.
    std::array<Regex, 4> FIGURE_CLEANUP{
        Regex{R"(\(\+?\d+\))"},
        Regex{R"(Adj\s*-?\d+\.?\d*)"},
        Regex{R"(TSN\s*\S*)"},
        Regex{R"(TSO\s*\S*)"},
    };
    Regex COUNTER_LINE{R"(^\d{4,5}$)"};
    Regex COLUMN_HEADING{R"(PN\s*&\s*SN\s+Unit\s+C/W\s+Interval)"};

    std::array<Regex, 25> SKIP_RES{
        Regex{R"(^Status Report\s*$)"},
        Regex{R"(^Model:\s+\S+\s+Serial:)"},
        Regex{R"(^Next Due\s*$)"},
        Regex{R"(^PN\s*&\s*SN\s+Unit)"},
        Regex{R"(^\?\s*-\s*Insufficient)"},
        Regex{"^\u00A9\\s*CAMP SYSTEMS"},
        Regex{R"(^PROC\.\s*REF:)"},
        Regex{R"(^WC#:)"},
        Regex{R"(^PKG:)"},
        Regex{R"(^Manufacture Date)"},
        Regex{R"(^HydroCheck Date)"},
        Regex{R"(^Expiry Date)"},
        Regex{R"(^FILTER CRITERIA)"},
        Regex{R"(^OWNER:)"},
        Regex{R"(^OPERATOR:)"},
        Regex{R"(^ADDRESS:)"},
        Regex{R"(^OFFICE:)"},
        Regex{R"(^FAX:)"},
        Regex{R"(^ANALYST:)"},
        Regex{R"(^EMAIL:)"},
        Regex{R"(^WWW\.)"},
        Regex{R"(^AIRCRAFT SERIAL)"},
        Regex{R"(^CERTIFICATION DATE)"},
        Regex{R"(^ENGINE NO\.\s+\d)"},
        Regex{R"(^INSTALLED ON:)"},
    };
};

// The static is built on the first call, and C++ makes that initialisation thread safe, so the
// expressions are compiled once and shared by every Parser.
const Patterns& patterns() {
    static const Patterns p;
    return p;
}

// Keeping digits and points alone drops thousands separators, so "1,234.5" reads as 1234.5.
std::optional<double> to_number(std::string_view s) {
    if (s.empty()) {
        return std::nullopt;
    }
    return text::parse_number(text::keep_digits_and_points(s));
}

json _to_float(std::string_view s) {
    auto v = to_number(s);
    return v ? json(*v) : json(nullptr);
}

// Goes through the decimal reading first, so a fraction is cut off; text with no usable number
// becomes null.
json _to_int(std::string_view s) {
    auto v = to_number(s);
    std::optional<std::int64_t> whole = v ? text::truncate_whole(*v) : std::nullopt;
    return whole ? json(*whole) : json(nullptr);
}

// Both empty text and text that is no real date give null, so callers can test the result with
// is_null().
json _norm_date(std::string_view d) {
    if (d.empty()) {
        return nullptr;
    }
    auto iso = text::parse_date(text::strip(d), text::DateFormat::DayMonthNameYear);
    return iso ? json(*iso) : json(nullptr);
}

std::string _item_type_from_camp_type(std::string_view camp_type, std::string_view ata_section) {
    std::string type = text::to_upper(camp_type);
    // Tested before the component case: a Component listed under a heading that contains
    // AIRWORTHINESS becomes "ad", not "part".
    if (type == "AD" || text::to_upper(ata_section).find("AIRWORTHINESS") != std::string::npos) {
        return "ad";
    }
    if (type == "COMPONENT") {
        return "part";
    }
    return "task";
}

struct MonthResult {
    json last_done = nullptr, interval = nullptr, due = nullptr;
    std::optional<std::string> disposition;
};

// Dates are told apart by order: the first is last done, the second is due. "01-Jan-2023 12
// 01-Jan-2024" gives those two dates and an interval of 12. A line with one date sets last_done
// and leaves due null.
MonthResult _parse_mos_line(std::string_view s) {
    const Patterns& p = patterns();
    MonthResult r;
    auto dates = p.DATE_RE.find_all(s);
    if (!dates.empty()) {
        r.last_done = _norm_date(dates[0].group(1));
    }
    if (dates.size() >= 2) {
        r.due = _norm_date(dates[1].group(1));
    }
    // The dates must go before integers are looked for, or the day "01" of the first date would be
    // taken as the interval.
    std::string without_dates = p.DATE_RE.replace_all(s);
    for (const auto& m : p.INT_RE.find_all(without_dates)) {
        auto v = text::parse_whole(m.group(1));
        // INT_RE also admits 0 and five-digit numbers; these are passed over and the search goes
        // on, so "0 24" gives 24.
        if (v && *v >= 1 && *v <= 9999) {
            r.interval = *v;
            break;
        }
    }
    if (auto m = p.DISPOSITION.search(s)) {
        r.disposition = std::string(m->group(1));
    }
    return r;
}

// Last done, interval, due and remaining; `whole` truncates each to a whole number.
std::array<json, 4> parse_figures(std::string_view s, bool whole) {
    const Patterns& p = patterns();
    std::string clean(s);
    for (const Regex& r : p.FIGURE_CLEANUP) {
        clean = r.replace_all(clean);
    }
    std::array<json, 4> out{nullptr, nullptr, nullptr, nullptr};
    // Counts filled slots, not tokens: a token that is no number, or is negative, takes no slot
    // and the next figure moves up. "100 abc 50" gives 100, 50, null, null.
    std::size_t n = 0;
    for (auto token : text::split(clean)) {
        if (n == out.size()) {
            break;
        }
        // Tokens are split at blanks, so a comma here belongs to a number: "1,250" reads as 1250.
        auto v = text::parse_number(text::remove_chars(token, ","));
        if (!v) {
            continue;
        }
        if (whole) {
            auto w = text::truncate_whole(*v);
            if (!w || *w < 0) {
                continue;
            }
            out[n++] = *w;
        } else if (*v >= 0) {
            out[n++] = *v;
        }
    }
    return out;
}

std::array<json, 4> _parse_hrs_line(std::string_view s) {
    return parse_figures(s, false);
}
std::array<json, 4> _parse_afl_line(std::string_view s) {
    return parse_figures(s, true);
}

bool empty_value(const json& v) {
    return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty());
}

// Holds at most one open record, in current_, and save_task() is the one place that moves it to
// tasks_. current_section_ outlives the records and applies to each task until the next chapter
// heading. Lines must arrive in document order, followed by a single finish().
class Parser {
  public:
    void line(std::string_view line, std::size_t page_index) {
        const Patterns& p = patterns();
        // First-page lines are tried before SKIP_RES because that list also matches engine lines,
        // which first_page() reads.
        if (page_index == 0 && first_page(line)) {
            return;
        }
        if (auto m = p.PAGE_HDR_RE.match(line)) {
            auto hours = header_.find("total_hours");
            bool have_hours =
                hours != header_.end() && hours->is_number() && hours->get<double>() != 0.0;
            // The page heading is a fallback while total_hours is missing, null or zero. A serial
            // or tail number already present is kept, but hours and landings are overwritten. Once
            // hours are known the line falls through to SKIP_RES, which drops it.
            if (!have_hours) {
                if (!header_.contains("serial_number")) {
                    header_["serial_number"] = std::string(m->group(1));
                }
                if (!header_.contains("tail_number")) {
                    header_["tail_number"] = std::string(m->group(2));
                }
                header_["total_hours"] = _to_float(m->group(3));
                header_["total_landings"] = _to_int(m->group(4));
                return;
            }
        }
        // Runs before the task and description tests, so that repeated page headings and address
        // lines are not joined to the description of a record that spans two pages.
        for (const Regex& skip : p.SKIP_RES) {
            if (skip.matches(line)) {
                return;
            }
        }
        if (auto m = p.ATA_RE.match(line)) {
            // Closes the open record under its old section; lines between this heading and the
            // next task header are then ignored.
            save_task();
            current_section_ =
                "ATA " + std::string(m->group(1)) + " - " + std::string(text::strip(m->group(2)));
            return;
        }
        if (auto m = p.TASK_HDR_RE.match(line)) {
            // Must come before new_task(), which overwrites current_.
            save_task();
            new_task(m->group(1), m->group(2), m->group(3), m->group(4));
            return;
        }
        bool data_line = p.PN_LINE_RE.matches(line) || p.SN_LINE_RE.matches(line) ||
                         p.MOS_LINE_RE.matches(line) || p.HRS_LINE_RE.matches(line) ||
                         p.AFL_LINE_RE.matches(line) || p.ENC_LINE_RE.matches(line);
        // Other text extends the description until the first data line, and is dropped after it. A
        // line that starts with "(" or is just four or five digits goes on to data(): no pattern
        // there stores it, but it does end the description.
        if (open_ && !data_line && !line.starts_with("(") && !p.COUNTER_LINE.matches(line)) {
            if (!got_data_) {
                auto& description = current_["description"].get_ref<std::string&>();
                description.push_back(' ');
                description.append(line);
            }
            return;
        }
        if (!open_) {
            return;
        }
        got_data_ = true;
        data(line);
    }

    ParsedReport finish() {
        // The last record has no following header to close it, so it is saved here. The results
        // are moved out, which leaves the parser spent.
        save_task();
        return ParsedReport{std::move(header_), std::move(tasks_)};
    }

  private:
    bool first_page(std::string_view line) {
        const Patterns& p = patterns();
        // The title counts only while the header is empty, so it cannot replace values read
        // earlier; the hours, landings and engine lines below overwrite on each match.
        if (header_.empty()) {
            if (auto m = p.TITLE.match(line)) {
                header_["serial_number"] = std::string(m->group(1));
                header_["tail_number"] = std::string(m->group(2));
                return true;
            }
        }
        if (auto m = p.HOURS.match(line)) {
            header_["total_hours"] = _to_float(m->group(1));
            std::string_view date = m->group(2);
            // Text without the dd-mmm-yyyy shape is stored as it stands; text with that shape but
            // no real date becomes null.
            header_["report_date"] =
                p.REPORT_DATE.matches(date) ? _norm_date(date) : json(std::string(date));
            return true;
        }
        if (auto m = p.LANDINGS.match(line)) {
            header_["total_landings"] = _to_int(m->group(1));
            return true;
        }
        if (auto m = p.ENGINE.match(line)) {
            // The serial is the part before the slash: "AB123/45-6" gives "AB123". With no slash,
            // find() returns npos and substr() takes the whole text.
            std::string_view serial = m->group(2);
            header_["eng" + std::string(m->group(1)) + "_serial"] =
                std::string(serial.substr(0, serial.find('/')));
            return true;
        }
        return false;
    }

    void new_task(std::string_view item, std::string_view description, std::string_view type,
                  std::string_view chapter) {
        ParsedTask t = new_parsed_task();
        t["task_no"] = std::string(item);
        t["description"] = std::string(text::strip(description));
        // Before any chapter heading has been seen, the number from the task header is used,
        // giving for example "ATA 32".
        t["ata_section"] =
            current_section_.empty() ? "ATA " + std::string(chapter) : current_section_;
        t["task_type"] = _item_type_from_camp_type(type, current_section_);
        std::string upper = text::to_upper(type);
        t["is_part"] = upper == "COMPONENT";
        t["is_mandatory"] = upper == "AD";
        t["part_number"] = nullptr;
        t["part_serial"] = nullptr;
        t["position"] = nullptr;
        current_ = std::move(t);
        open_ = true;
        got_data_ = false;
    }

    void save_task() {
        // A record whose description is empty is dropped. open_ is tested first because current_
        // holds no description string when no record is open. The reset below runs in either case,
        // so calling this with nothing open changes nothing.
        if (open_ && !current_["description"].get_ref<const std::string&>().empty()) {
            tasks_.push_back(std::move(current_));
        }
        current_ = nullptr;
        open_ = false;
        got_data_ = false;
    }

    // Needs an open record. The first matching prefix decides: PN and MOS lines carry dates and
    // months, SN and HRS lines hours, AFL and ENC lines landings.
    void data(std::string_view line) {
        const Patterns& p = patterns();
        ParsedTask& t = current_;
        if (auto m = p.PN_LINE_RE.match(line)) {
            std::string pn = text::to_upper(m->group(1));
            // These two words are placeholders, not part numbers, so the field is left alone,
            // while the rest of the line is still read for dates and interval.
            if (pn != "PN" && pn != "UNKNOWN") {
                t["part_number"] = std::string(m->group(1));
            }
            apply_months(_parse_mos_line(m->group(2)));
        } else if (auto m = p.SN_LINE_RE.match(line)) {
            if (text::to_upper(m->group(1)) != "UNKNOWN") {
                t["part_serial"] = std::string(m->group(1));
            }
            apply_figures(_parse_hrs_line(m->group(2)),
                          {"last_done_hrs", "interval_hrs", "due_hrs", "remaining_hrs"});
        } else if (auto m = p.MOS_LINE_RE.match(line)) {
            apply_months(_parse_mos_line(m->group(1)));
        } else if (auto m = p.HRS_LINE_RE.match(line)) {
            apply_figures(_parse_hrs_line(m->group(1)),
                          {"last_done_hrs", "interval_hrs", "due_hrs", "remaining_hrs"});
        } else if (auto m = p.AFL_LINE_RE.match(line)) {
            apply_figures(_parse_afl_line(m->group(1)),
                          {"last_done_ldg", "interval_ldg", "due_ldg", "remaining_ldg"});
        } else if (auto m = p.ENC_LINE_RE.match(line)) {
            // ENC figures share the landing fields with AFL, so whichever line comes first fills a
            // field and the other can fill just the gaps.
            apply_figures(_parse_afl_line(m->group(1)),
                          {"last_done_ldg", "interval_ldg", "due_ldg", "remaining_ldg"});
        }
    }

    void apply_months(const MonthResult& r) {
        ParsedTask& t = current_;
        if (!r.last_done.is_null() && empty_value(t["last_done_date"])) {
            t["last_done_date"] = r.last_done;
        }
        const json& mos = t["interval_mos"];
        // An interval of 0 counts as unset here and gives way to a later value, unlike the figures
        // in apply_figures(), where a stored 0 stays.
        if (!r.interval.is_null() && (mos.is_null() || mos.get<std::int64_t>() == 0)) {
            t["interval_mos"] = r.interval;
        }
        if (!r.due.is_null() && empty_value(t["due_date_est"])) {
            t["due_date_est"] = r.due;
        }
        // The flag is only ever raised here; a later line with another disposition does not clear
        // it.
        if (r.disposition == "O/C" || r.disposition == "A/R") {
            t["is_on_condition"] = true;
        }
    }

    // The keys must be in the order parse_figures() fills: last done, interval, due, remaining.
    void apply_figures(const std::array<json, 4>& figures, const std::array<const char*, 4>& keys) {
        ParsedTask& t = current_;
        for (std::size_t k = 0; k < 4; ++k) {
            if (!figures[k].is_null() && t[keys[k]].is_null()) {
                t[keys[k]] = figures[k];
            }
        }
    }

    ReportHeader header_ = json::object();
    std::vector<ParsedTask> tasks_;
    std::string current_section_;
    // The open record, when `open_`; a plain member rather than an optional keeps GCC's
    // uninitialised-use analysis quiet.
    ParsedTask current_;
    bool open_ = false;
    // Set once the open record's first data line has been seen: its description is complete.
    // Kept beside the record so it never reaches the result.
    bool got_data_ = false;
};

// The callback gets views into the page, not copies, so it must copy whatever it keeps.
void for_each_line(std::string_view page, const std::function<void(std::string_view)>& f) {
    while (!page.empty()) {
        std::size_t eol = page.find('\n');
        // On a last line without a newline eol is npos, and substr() then takes the rest of the
        // page.
        std::string_view line = text::strip(page.substr(0, eol));
        page = eol == std::string_view::npos ? std::string_view() : page.substr(eol + 1);
        if (!line.empty()) {
            f(line);
        }
    }
}

}  // namespace

ParsedReport parse_camp_report(const PdfPages& pages) {
    Parser parser;
    for (std::size_t index = 0; index < pages.size(); ++index) {
        // The page index goes along because title, hours, landings and engine lines are read on
        // page 0 alone.
        for_each_line(pages[index], [&](std::string_view line) { parser.line(line, index); });
    }
    return parser.finish();
}

ParsedReport parse_camp_report(const std::filesystem::path& pdf_path,
                               const std::filesystem::path& program_dir) {
    return parse_camp_report(read_pdf_pages(pdf_path, program_dir));
}

bool detect_camp_report(const PdfPages& pages) {
    std::string text;
    if (!pages.empty()) {
        text = pages[0];
    }
    if (pages.size() > 1) {
        text += pages[1];
    }
    // The two names are searched without regard to case; the column heading is searched in the
    // text as extracted.
    std::string upper = text::to_upper(text);
    return upper.find("CAMP SYSTEMS") != std::string::npos ||
           upper.find("CAMPSYSTEMS.COM") != std::string::npos ||
           patterns().COLUMN_HEADING.found(text);
}

bool detect_camp_report(const std::filesystem::path& pdf_path,
                        const std::filesystem::path& program_dir) {
    try {
        // Any exception, including a failure to read the PDF, counts as "not this kind of report".
        return detect_camp_report(read_pdf_pages(pdf_path, program_dir));
    } catch (...) {
        return false;
    }
}

}  // namespace hangrix::importers
