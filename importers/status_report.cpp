/*
 * Turns the text of a status report into a header and a list of task records. Lines pass through
 * one Parser in reading order, and the first kind that fits decides: airframe header (until one is
 * found), page furniture, section heading, task line, then detail line. A task line opens a
 * record, detail lines fill it, and the next task line, heading or end of input closes it. That
 * state lasts across page breaks, so lines must arrive in order. The tail number is looked up
 * separately, in the first page's title.
 */
#include "importers/status_report.hpp"

#include <array>

#include "importers/error.hpp"
#include "importers/regex.hpp"
#include "importers/text.hpp"

namespace hangrix::importers {
namespace {

using nlohmann::json;

struct Patterns {
    Regex AIRFRAME_HEADER_RE{
        R"(^Airframe\s+\S+\s+\S+\s+(\d+)\s+(\d{2}-\w{3}-\d{4})\s+([\d,\.]+)\s+Hrs\s+([\d,]+)\s+Ldg)"};
    Regex SECTION_RE{"^\u25BC\\s*(\\d+)\\s*-\\s*(.+)$"};
    // The description is matched lazily, so it ends at the first possible RE: "12-01 Oil change RE
    // (-) Mandatory" gives "12-01", "Oil change" and "(-) Mandatory".
    Regex TASK_START_RE{R"(^(\S+)\s+(.+?)\s+RE\s*(.*?)$)"};
    // The unit number after Eng or APU is one digit standing alone, so that a category printed
    // without one does not take the first digit of the date that follows.
    Regex CAT_LINE_RE{
        R"(^(\d+)\s+(A/F|Eng(?:\s*\d(?!\d))?|APU(?:\s*\d(?!\d))?|ENG(?:\s*\d(?!\d))?)\s*(.*))",
        REGEX_CASELESS};
    Regex HRS_LINE_RE{R"(^Hrs\s*(.*))"};
    Regex LDG_LINE_RE{R"(^Ldg\s*([\d,]+)?)"};
    Regex DATE_RE{R"(\b(\d{2}-\w{3}-\d{4})\b)"};
    Regex DUE_EST_RE{"[\u2248\u2260]\\s*(\\d{2}-\\w{3}-\\d{4})"};
    Regex OVD_RE{R"(\bOVD\b)"};
    Regex MANDATORY_RE{R"(\(-\)\s*Mandatory)"};
    Regex ON_CONDITION_RE{R"(\(O/C\)|\(A/R\))"};
    Regex TITLE_RE{R"(^(N\d+\w*)\s+STATUS REPORT)", REGEX_MULTILINE};

    // Cleaning a description.
    Regex RE_TAIL{R"(\s+RE\s.*$)"};
    Regex OPTION_MARK{"\\s*\\([-\u2013]\\)\\s*(Mandatory|Optional)?"};
    Regex OVD_MARK{R"(\s*OVD\b)"};
    // Figures.
    Regex FIGURE{R"(^-?[\d\.]+$)"};
    Regex TRAILING_LDG{R"(\s+Ldg\s*$)"};
    Regex DIGITS{R"(^\d+$)"};

    // The title line is skipped whatever the registration looks like (C-FXYZ, G-ABCD, N123AB),
    // so a foreign report's own title never becomes a task.
    std::array<Regex, 28> SKIP_PATTERNS{
        Regex{R"(^[A-Z0-9]+(?:-[A-Z0-9]+)* STATUS REPORT)"},
        Regex{R"(^Owner\s*:)"},
        Regex{R"(^Operator\s*:)"},
        Regex{R"(^Owner/Operator)"},
        Regex{R"(^Airframe\s+\S+\s+\S+\s+\d+\s+\d{2}-\w{3}-\d{4})"},
        Regex{R"(^Eng \d)"},
        Regex{R"(^APU \d)"},
        Regex{R"(^Program Type)"},
        Regex{R"(^Man Hrs)"},
        Regex{R"(^Analyst)"},
        Regex{R"(^Task No\s+Description)"},
        Regex{R"(^SEQ\s+PN)"},
        Regex{R"(^\[.*\].*Manual entry)"},
        Regex{R"(^\d+/\d+\s*$)"},
        Regex{R"(^Generated:)"},
        Regex{R"(^Scheduled Inspections)"},
        Regex{R"(^ATA Ref:)"},
        Regex{R"(^AMM:)"},
        Regex{R"(^Note:)"},
        Regex{R"(^\(SOURCE:)"},
        Regex{R"(^\(AVG MAN HRS)"},
        Regex{R"(^\(ISSUING AUTHORITY)"},
        Regex{R"(^Eff:)"},
        Regex{R"(^Phase Inspection)"},
        Regex{R"(^Overhaul,)"},
        Regex{R"(^Replacement Schedule)"},
        Regex{R"(^Interval may)"},
        Regex{R"(^\w+ Business)"},
    };
};

// The expressions are built on the first call and shared from then on, so parsing a line does not
// compile them again. Initialising a function-local static is thread-safe.
const Patterns& patterns() {
    static const Patterns p;
    return p;
}

// Brackets are dropped along with thousands commas and do not mean a negative: "(1,234.5)" gives
// 1234.5. Empty or unreadable text gives null, not zero.
json _to_float(std::string_view s) {
    if (s.empty()) {
        return nullptr;
    }
    auto v = text::parse_number(text::remove_chars(s, ",()"));
    return v ? json(*v) : json(nullptr);
}

// A string that is not a real date in day, month name, year form is returned unchanged, so the
// printed text survives: "31-Feb-2024" stays as it is. Null and empty strings both become null.
json _normalize_date(const json& d) {
    if (!d.is_string() || d.get_ref<const std::string&>().empty()) {
        return nullptr;
    }
    const auto& s = d.get_ref<const std::string&>();
    auto iso = text::parse_date(s, text::DateFormat::DayMonthNameYear);
    return iso ? json(*iso) : d;
}

// Trims blanks, hyphens and en dashes from both ends.
std::string_view trim_dashes(std::string_view s) {
    static constexpr std::string_view EN_DASH = "\u2013";
    while (true) {
        if (!s.empty() && (s.front() == ' ' || s.front() == '-')) {
            s.remove_prefix(1);
        } else if (s.starts_with(EN_DASH)) {
            // The en dash takes several bytes in UTF-8, so it is compared and removed as a whole;
            // taking single bytes could leave a broken character.
            s.remove_prefix(EN_DASH.size());
        } else {
            break;
        }
    }
    while (true) {
        if (!s.empty() && (s.back() == ' ' || s.back() == '-')) {
            s.remove_suffix(1);
        } else if (s.ends_with(EN_DASH)) {
            s.remove_suffix(EN_DASH.size());
        } else {
            break;
        }
    }
    return s;
}

// Trimming comes last because removing the marks can expose a dash. "Oil change (-) Mandatory OVD
// -" becomes "Oil change OVD -", then "Oil change -", then "Oil change".
std::string _clean_description(std::string_view raw) {
    const Patterns& p = patterns();
    std::string s(raw);
    if (auto m = p.RE_TAIL.search(s)) {
        s.resize(m->start());
    }
    s = p.OPTION_MARK.replace_all(s);
    s = p.OVD_MARK.replace_all(s);
    return std::string(trim_dashes(s));
}

bool empty_value(const json& v) {
    return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty());
}

// Zero counts as unset here, so a first figure printed as 0 can still be replaced by a later line.
bool null_or_zero(const json& v) {
    return v.is_null() || (v.is_number() && v.get<double>() == 0.0);
}

// Give it stripped, non-empty lines in reading order through line(), then call finish() once. At
// most one task is open at a time.
class Parser {
  public:
    void line(std::string_view line) {
        const Patterns& p = patterns();
        // The first airframe line fills the header, which is then no longer empty. Repeats on
        // later pages fall through to the skip patterns.
        if (header_.empty()) {
            if (auto m = p.AIRFRAME_HEADER_RE.match(line)) {
                header_["serial_number"] = std::string(m->group(1));
                header_["report_date"] = _normalize_date(std::string(m->group(2)));
                header_["total_hours"] = _to_float(m->group(3));
                auto landings = text::parse_whole(text::remove_chars(m->group(4), ","));
                header_["total_landings"] = landings ? json(*landings) : json(nullptr);
                return;
            }
        }
        // Furniture is dropped before the task test, so a note containing " RE " does not open a
        // task. The open task stays open, so its Hrs line may come after a page's footer and
        // header.
        for (const Regex& skip : p.SKIP_PATTERNS) {
            if (skip.found(line)) {
                return;
            }
        }
        if (auto m = p.SECTION_RE.match(line)) {
            // Closing the task here keeps detail lines below the new heading from being added to
            // the last task of the old section.
            save_task();
            current_section_ = std::string(m->group(1)) + " - " + std::string(m->group(2));
            return;
        }
        if (auto m = p.TASK_START_RE.match(line)) {
            save_task();
            open_task(*m);
            return;
        }
        // Detail lines belong to the task above them; before the first task, or straight after a
        // heading, there is none to fill.
        if (!open_) {
            return;
        }
        if (auto m = p.CAT_LINE_RE.match(line)) {
            category(m->group(3));
        } else if (p.HRS_LINE_RE.matches(line)) {
            // The pattern is anchored at the start, so the line begins with the three letters
            // "Hrs" and substr(3) stays in range. The same holds for "Ldg" below.
            hours(text::strip(line.substr(3)));
        } else if (p.LDG_LINE_RE.matches(line)) {
            landings(text::strip(line.substr(3)));
        }
    }

    // The last task has no following line to close it, so it is saved here. The results are moved
    // out, which leaves the parser spent.
    ParsedReport finish() {
        save_task();
        return ParsedReport{std::move(header_), std::move(tasks_)};
    }

  private:
    void open_task(const RegexMatch& m) {
        const Patterns& p = patterns();
        // The marks may stand on either side of RE, so both parts are searched together. With "Oil
        // change OVD RE (-) Mandatory", the overdue mark comes from the first part and the
        // mandatory one from the second.
        std::string full = std::string(m.group(2)) + " " + std::string(m.group(3));
        ParsedTask t = new_parsed_task();
        t["task_no"] = std::string(m.group(1));
        t["description"] = _clean_description(m.group(2));
        t["ata_section"] = current_section_;
        if (auto due = p.DUE_EST_RE.search(full)) {
            // Kept as printed until save_task() converts it. Once set, it takes precedence over a
            // second date on the category line.
            t["due_date_est"] = std::string(due->group(1));
        }
        t["is_overdue"] = p.OVD_RE.found(full);
        t["is_mandatory"] = p.MANDATORY_RE.found(full);
        t["is_on_condition"] = p.ON_CONDITION_RE.found(full);
        current_ = std::move(t);
        open_ = true;
    }

    // Does nothing when no task is open, so callers need not check first. Dates are converted here
    // because the due date can come from the task line or from a category line.
    void save_task() {
        if (!open_) {
            return;
        }
        ParsedTask& t = current_;
        t["last_done_date"] = _normalize_date(t["last_done_date"]);
        t["due_date_est"] = _normalize_date(t["due_date_est"]);
        tasks_.push_back(std::move(t));
        current_ = nullptr;
        open_ = false;
    }

    void category(std::string_view rest) {
        const Patterns& p = patterns();
        ParsedTask& t = current_;
        auto dates = p.DATE_RE.find_all(rest);
        // Dates are told apart by position: the first is the last done date, the second the
        // estimated due date. A value already set is kept, so the first category line that has one
        // wins.
        if (!dates.empty() && empty_value(t["last_done_date"])) {
            t["last_done_date"] = std::string(dates[0].group(1));
        }
        if (dates.size() >= 2 && empty_value(t["due_date_est"])) {
            t["due_date_est"] = std::string(dates[1].group(1));
        }
        auto tokens = text::split(rest);
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (tokens[i] != "Mos" && tokens[i] != "Yrs") {
                continue;
            }
            // The figure is looked for in the four words after the unit, passing over words that
            // are not numbers. "Mos 12 05-Jan-2024" gives 12 months.
            for (std::size_t j = i + 1; j <= i + 4 && j < tokens.size(); ++j) {
                json v = _to_float(tokens[j]);
                if (v.is_null()) {
                    continue;
                }
                if (tokens[i] == "Mos") {
                    // Months are cut to a whole number, so 1.5 becomes 1, while years keep their
                    // fraction.
                    auto whole = text::truncate_whole(v.get<double>());
                    t["interval_mos"] = whole ? json(*whole) : json(nullptr);
                } else {
                    t["interval_yrs"] = v;
                }
                break;
            }
            // The search ends at the first unit, whether or not a figure followed it.
            break;
        }
    }

    void hours(std::string_view rest) {
        const Patterns& p = patterns();
        std::vector<json> nums;
        for (auto token : text::split(rest)) {
            std::string clean = text::remove_chars(token, ",()");
            // Stricter than parse_number(), which would also take "1e5" or "1_000". Text such as
            // "1.2.3" passes here but then reads as null and is dropped.
            if (!p.FIGURE.matches(clean)) {
                continue;
            }
            json v = _to_float(clean);
            if (!v.is_null() && v.get<double>() >= 0) {
                nums.push_back(v);
            }
        }
        // Figures are assigned by position, and skipped words leave no gap.
        assign(nums, {"last_done_hrs", "interval_hrs", "due_hrs", "remaining_hrs"});
    }

    void landings(std::string_view rest) {
        const Patterns& p = patterns();
        std::string trimmed(rest);
        if (auto m = p.TRAILING_LDG.search(trimmed)) {
            trimmed.resize(m->start());
        }
        std::vector<json> nums;
        for (auto token : text::split(trimmed)) {
            std::string clean(text::strip(text::remove_chars(token, ",")));
            // Landings are whole counts, so a token with a sign or a decimal point is passed over,
            // as is one too large for 64 bits.
            if (!p.DIGITS.matches(clean)) {
                continue;
            }
            if (auto v = text::parse_whole(clean)) {
                nums.push_back(*v);
            }
        }
        assign(nums, {"last_done_ldg", "interval_ldg", "due_ldg", "remaining_ldg"});
    }

    // The first figure is kept once it is non-zero, while the other three follow the latest line
    // that has them. After "100 50 150 20" and then "120 50 170 40", the record holds 100, 50, 170
    // and 40. A shorter line leaves the remaining fields alone.
    void assign(const std::vector<json>& nums, const std::array<const char*, 4>& keys) {
        ParsedTask& t = current_;
        if (!nums.empty() && null_or_zero(t[keys[0]])) {
            t[keys[0]] = nums[0];
        }
        for (std::size_t k = 1; k < 4 && k < nums.size(); ++k) {
            t[keys[k]] = nums[k];
        }
    }

    // Starts as an object, so a report without an airframe line still returns an empty object.
    ReportHeader header_ = json::object();
    std::vector<ParsedTask> tasks_;
    // Empty until the first heading, then copied into each task as it opens.
    std::string current_section_;
    // The open record, when `open_`; a plain member rather than an optional keeps GCC's
    // uninitialised-use analysis quiet.
    ParsedTask current_;
    bool open_ = false;
};

}  // namespace

ParsedReport parse_status_report(const PdfPages& pages) {
    Parser parser;
    for (const std::string& page : pages) {
        std::string_view rest = page;
        while (!rest.empty()) {
            std::size_t eol = rest.find('\n');
            std::string_view line = text::strip(rest.substr(0, eol));
            // The last line may lack a newline. Without this check, npos + 1 would wrap to 0 and
            // the loop would read the same text for ever.
            rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
            if (!line.empty()) {
                parser.line(line);
            }
        }
    }
    return parser.finish();
}

ParsedReport parse_status_report(const std::filesystem::path& pdf_path,
                                 const std::filesystem::path& program_dir) {
    return parse_status_report(read_pdf_pages(pdf_path, program_dir));
}

std::optional<std::string> extract_tail_number(const PdfPages& pages) {
    if (pages.empty()) {
        return std::nullopt;
    }
    // The title may begin on a line other than the page's first, since the pattern is multiline. A
    // registration not starting with N and a digit, such as C-FXYZ, gives none.
    if (auto m = patterns().TITLE_RE.search(pages.front())) {
        return std::string(m->group(1));
    }
    return std::nullopt;
}

std::optional<std::string> extract_tail_number(const std::filesystem::path& pdf_path,
                                               const std::filesystem::path& program_dir) {
    try {
        return extract_tail_number(read_pdf_pages(pdf_path, program_dir));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace hangrix::importers
