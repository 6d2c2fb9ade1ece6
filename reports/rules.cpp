// The reports' own status rule and task-kind rule.
#include "reports/frame.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.hpp"

namespace hangrix::reports {

// Derives from a task record what the reports show about it: a status label, the hours and
// landings left, and a kind. The functions keep no state; the caller hands in the aircraft's clock
// and today's date, so the same inputs give the same answer. The status rule reads its due date
// through parse_date, which takes the first ten characters as YYYY-MM-DD, ignores what follows,
// and gives nothing for text of another shape.
std::optional<std::chrono::year_month_day> parse_date(std::string_view text) {
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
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
    // Numbers that parse can still name no real day: 2023-02-29 stops here.
    if (!date.ok()) {
        return std::nullopt;
    }
    return date;
}

// Each kind of interval the task has switches on its own check, and the worst result wins. A check
// whose due point or clock is absent adds nothing, so a task that cannot be measured ends as
// CURRENT.
StatusLabel _task_status_label(const models::ImportedTask& t, std::optional<double> current_hrs,
                               std::optional<std::int64_t> current_ldg,
                               std::chrono::year_month_day today) {
    bool overdue = false;
    bool due_soon = false;
    // Days from today to the due date; a plain pair keeps GCC's flow analysis quiet.
    bool has_due = false;
    long days = 0;
    // An unreadable due date counts as no due date.
    if (t.due_date_est) {
        if (const auto d = parse_date(*t.due_date_est)) {
            has_due = true;
            days = static_cast<long>(
                (std::chrono::sys_days(*d) - std::chrono::sys_days(today)).count());
        }
    }
    auto calendar = [&] {
        if (!has_due) {
            return;
        }
        // A task due today has 0 days left and is due soon, not overdue. Day 90 is still due soon,
        // day 91 is current.
        if (days < 0) {
            overdue = true;
        } else if (days <= 90) {
            due_soon = true;
        }
    };
    // An interval of 0 counts as not set, here and in the two lines below.
    const bool by_calendar =
        (t.interval_mos && *t.interval_mos != 0) || (t.interval_yrs && *t.interval_yrs != 0);
    const bool by_hours = t.interval_hrs && *t.interval_hrs != 0;
    const bool by_landings = t.interval_ldg && *t.interval_ldg != 0;
    if (by_calendar) {
        calendar();
    }
    // Due at 4,400.0 with the clock at 4,321.7 leaves 78.3 hours, so due soon. Exactly 0 left is
    // also due soon.
    if (by_hours && t.due_hrs && current_hrs) {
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
    // Without an interval of any kind, the due date alone decides.
    if (!by_calendar && !by_hours && !by_landings) {
        calendar();
    }
    if (overdue) {
        return {"OVERDUE", RED};
    }
    if (due_soon) {
        return {"DUE SOON", AMBER};
    }
    return {"CURRENT", GREEN};
}

std::optional<double> live_remaining_hrs(const models::ImportedTask& t,
                                         std::optional<double> current_hrs) {
    if (!t.due_hrs) {
        return t.remaining_hrs;
    }
    if (!current_hrs) {
        return std::nullopt;
    }
    const double left = *t.due_hrs - *current_hrs;
    // Rounded to a millionth of an hour, so that 4,400.0 less 4,321.7 reads 78.3 and not
    // 78.30000000000018 where every digit is printed.
    return std::abs(left) < 1e9 ? std::round(left * 1e6) / 1e6 : left;
}

std::optional<std::int64_t> live_remaining_ldg(const models::ImportedTask& t,
                                               std::optional<std::int64_t> current_ldg) {
    if (!t.due_ldg) {
        return t.remaining_ldg;
    }
    if (!current_ldg) {
        return std::nullopt;
    }
    std::int64_t left = 0;
    // Saturates just as the status rule does, so the printed figure keeps the sign the label was
    // based on.
    if (__builtin_sub_overflow(*t.due_ldg, *current_ldg, &left)) {
        left = *t.due_ldg < *current_ldg ? std::numeric_limits<std::int64_t>::min()
                                         : std::numeric_limits<std::int64_t>::max();
    }
    return left;
}

// A recognised stored type wins. Otherwise the upper-cased ATA section text decides, so letter
// case does not matter, and a missing section ends as "task". The kind "part" comes only from the
// stored type.
std::string _get_task_type(const models::ImportedTask& t) {
    if (t.task_type) {
        const auto& k = *t.task_type;
        if (k == "ad" || k == "sb" || k == "task" || k == "part") {
            return k;
        }
    }
    const std::string ata = base::unicode_upper(t.ata_section.value_or(""));
    if (ata.find("AIRWORTHINESS") != std::string::npos || ata.rfind("AD", 0) == 0) {
        return "ad";
    }
    if (ata.find("SERVICE BULLET") != std::string::npos ||
        ata.find("SERVICE LETTER") != std::string::npos) {
        return "sb";
    }
    return "task";
}

}  // namespace hangrix::reports
