/*
 * Picks the maintenance tasks that are overdue or fall within a date, hours or landings window,
 * sorts them by urgency and lays them out as a landscape PDF. _due_list_document labels each task
 * against the aircraft's current figures, keeps the hits, sorts them, and only then builds the
 * header, so its statistics describe the selection. The sorted list is split by kind into up to
 * three tables. The page frame is set last, and generate_due_list turns the finished document into
 * PDF bytes.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "reports/frame.hpp"

namespace hangrix::reports {

namespace {

// a + b, held at the ends of the range instead of wrapping: a window past the last landing
// reaches every item, one before the first reaches none.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // An addition can overflow only when both operands have the same sign, so the sign of b alone
    // tells which end was passed.
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

// Compares the label's text, so a changed wording elsewhere would silently move items to rank 2.
// Rank 0 also decides which items are selected whatever the window.
int rank(const StatusLabel& s) {
    return s.label == "OVERDUE" ? 0 : s.label == "DUE SOON" ? 1 : 2;
}

// A whole number of hours with thousands separators, an exact half going to the even
// neighbour.
std::string whole_hours(double hours) {
    // The largest double has 309 digits before the point, so 400 characters hold any value. In the
    // default rounding mode 2.5 gives "2" and 1235.5 gives "1,236".
    char buf[400];
    const auto res =
        std::to_chars(buf, buf + sizeof buf, std::nearbyint(hours), std::chars_format::fixed, 0);
    return group_thousands(std::string(buf, res.ptr));
}

// Describes the window in words for the line under the header and for the page title. An hours or
// landings limit is named only when both it and the current reading are present and not zero.
std::string window_text(std::optional<std::chrono::year_month_day> due_before,
                        std::optional<double> hrs, std::optional<std::int64_t> ldg,
                        std::optional<double> current_hrs,
                        std::optional<std::int64_t> current_ldg) {
    std::vector<std::string> pieces;
    if (due_before) {
        pieces.push_back("Due on or before " + _fmt_date(*due_before));
    }
    if (hrs && *hrs != 0 && current_hrs && *current_hrs != 0) {
        pieces.push_back("Within " + whole_hours(*hrs) +
                         " hrs  (current: " + _fmt_hrs(current_hrs) + " hrs)");
    }
    if (ldg && *ldg != 0 && current_ldg && *current_ldg != 0) {
        pieces.push_back("Within " + group_thousands(std::to_string(*ldg)) +
                         " landings  (current: " + _fmt_int(current_ldg) + " ldg)");
    }
    if (pieces.empty()) {
        return "All overdue items";
    }
    // Starting from the first piece keeps the separator strictly between pieces.
    std::string out = pieces[0];
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        out += "  |  " + pieces[i];
    }
    return out;
}

}  // namespace

layout::Document _due_list_document(const ReportAircraft& aircraft,
                                    const std::vector<models::ImportedTask>& tasks,
                                    std::optional<std::chrono::year_month_day> due_before_date,
                                    std::optional<double> due_within_hrs,
                                    std::optional<std::int64_t> due_within_ldg,
                                    const Generation& at, const FooterText& footer_text) {
    const Styles styles = _styles();
    const auto current_hrs = aircraft.total_time;
    const auto current_ldg = aircraft.total_landings;

    // Selection: everything overdue, and whatever a given window reaches.
    std::vector<LabelledTask> selected;
    for (const auto& t : tasks) {
        const auto item = labelled(t, current_hrs, current_ldg, at.today);
        // The tests below are alternatives: one hit is enough, and each runs only while nothing
        // has hit yet.
        bool hit = rank(item.status) == 0;
        if (!hit && due_before_date && t.due_date_est) {
            // A stored text that is no date gives no hit here, but the item can still be reached
            // by hours or landings. An item due on the limit date itself is included.
            const auto due = parse_date(*t.due_date_est);
            hit = due && std::chrono::sys_days(*due) <= std::chrono::sys_days(*due_before_date);
        }
        if (!hit && t.due_hrs && due_within_hrs && current_hrs) {
            // With 1,200 hours flown and a window of 50, an item due at 1,250.0 is still taken and
            // one due at 1,250.1 is not.
            hit = *t.due_hrs <= *current_hrs + *due_within_hrs;
        }
        if (!hit && t.due_ldg && due_within_ldg && current_ldg) {
            hit = *t.due_ldg <= saturating_add(*current_ldg, *due_within_ldg);
        }
        if (hit) {
            selected.push_back(item);
        }
    }

    // Most urgent first: rank, then due date (undated last), then due hours (absent or 0 last).
    struct Key {
        int rank;
        std::chrono::sys_days date;
        double hours;
    };
    // Missing values are replaced by far ones: an undated or unreadable date counts as 2099-01-01,
    // and absent or zero due hours count as 99999.
    const auto key = [](const LabelledTask& lt) {
        const auto& t = *lt.task;
        std::optional<std::chrono::year_month_day> due;
        if (t.due_date_est) {
            due = parse_date(*t.due_date_est);
        }
        const std::chrono::year_month_day never{std::chrono::year{2099}, std::chrono::January,
                                                std::chrono::day{1}};
        return Key{rank(lt.status), std::chrono::sys_days(due.value_or(never)),
                   t.due_hrs && *t.due_hrs != 0 ? *t.due_hrs : 99999.0};
    };
    // Keys are worked out once per item, so the date text is not parsed again in each comparison
    // of the sort.
    std::vector<std::pair<Key, LabelledTask>> keyed;
    keyed.reserve(selected.size());
    for (const auto& s : selected) {
        keyed.emplace_back(key(s), s);
    }
    // A stable sort leaves items with equal keys in the order in which the tasks were given.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const Key& ka = a.first;
        const Key& kb = b.first;
        if (ka.rank != kb.rank) {
            return ka.rank < kb.rank;
        }
        if (ka.date != kb.date) {
            return ka.date < kb.date;
        }
        return ka.hours < kb.hours;
    });
    // keyed was built one to one from selected, so both have the same length and the sorted items
    // can be written back in place.
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        selected[i] = keyed[i].second;
    }

    const std::string window =
        window_text(due_before_date, due_within_hrs, due_within_ldg, current_hrs, current_ldg);

    // Takes the selection rather than the full task list, so the header figures match what was
    // picked.
    const HeaderStats stats = header_stats(selected, aircraft, at.stamp);

    layout::Document doc;
    doc.page = landscape_page();
    doc.add(_header_block(aircraft, stats));
    doc.add(layout::Spacer{0.06 * INCH});
    doc.add(Paragraph{"Window: " + window, style(Font::Helvetica, 7.5, DGRAY)});
    doc.add(as_of_line(aircraft, at.today));
    doc.add(layout::Spacer{0.15 * INCH});

    if (selected.empty()) {
        doc.add(Paragraph{"No maintenance items are due within the specified window.", styles.h2});
    } else {
        // The split walks the sorted list in order, so each section keeps the urgency order. A
        // section without tasks draws nothing, not even its heading.
        const auto [regular, ads, sbs] = split_by_kind(selected);
        _render_section(doc.story, "MAINTENANCE TASKS", NAVY, regular, styles, MGRAY);
        _render_section(doc.story, "AIRWORTHINESS DIRECTIVES", AD_HEADING, ads, styles, MGRAY);
        _render_section(doc.story, "SERVICE BULLETINS & LETTERS", SB_HEADING, sbs, styles, MGRAY);
    }

    // The window text is repeated in the page title, so that continuation pages also show what the
    // list covers.
    frame_pages(doc, "MAINTENANCE DUE LIST  \u00B7  " + window, aircraft, at.stamp, at.footer,
                footer_text);
    return doc;
}

std::string generate_due_list(const ReportAircraft& aircraft,
                              const std::vector<models::ImportedTask>& tasks,
                              std::optional<std::chrono::year_month_day> due_before_date,
                              std::optional<double> due_within_hrs,
                              std::optional<std::int64_t> due_within_ldg, const Generation& at,
                              const FooterText& footer_text) {
    return _due_list_document(aircraft, tasks, due_before_date, due_within_hrs, due_within_ldg, at,
                              footer_text)
        .to_pdf();
}

}  // namespace hangrix::reports
