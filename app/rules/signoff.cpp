/*
 * Applies completed work to a task or to matching inspections: it records when the work was done,
 * moves the due points on by their intervals and refreshes the stored state. Interval sums start
 * from the sign-off values, while remaining values and overdue or status tests use the aircraft's
 * clocks. A value missing from the sign-off leaves the stored one alone. For inspections,
 * EventTypeMatcher first picks the records by comparing type texts, then the selected ones are
 * changed in place. State is computed last in both paths, because it depends on the new due
 * points.
 */
#include "app/rules/signoff.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/rules/status.hpp"
#include "app/rules/tasks.hpp"
#include "app/rules/text.hpp"

namespace hangrix::rules {
namespace {

bool non_zero(const models::Int& v) {
    return v && *v != 0;
}
bool non_zero(const models::Real& v) {
    return v && *v != 0;
}

std::int64_t checked_add(std::int64_t a, std::int64_t b, const char* column) {
    std::int64_t r = 0;
    // The builtin reports overflow instead of leaving it undefined as a plain signed addition
    // would; the column name goes into the message.
    if (__builtin_add_overflow(a, b, &r))
        throw RuleError(std::string(column) + " out of range");
    return r;
}

std::int64_t checked_sub(std::int64_t a, std::int64_t b, const char* column) {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r))
        throw RuleError(std::string(column) + " out of range");
    return r;
}

// Months of a task's calendar interval: interval_mos, else interval_yrs × 12 truncated.
std::optional<std::int64_t> interval_months(const models::ImportedTask& task) {
    // Months take precedence, so a task with both intervals set ignores the years.
    if (non_zero(task.interval_mos))
        return *task.interval_mos;
    if (non_zero(task.interval_yrs)) {
        // 1.5 years give 18 months, and 0.05 years give 0.6, cut to 0: still an interval, due at
        // the end of the sign-off month. The range test must precede the cast, which is undefined
        // for NaN or values too large.
        const double months = std::trunc(*task.interval_yrs * 12);
        if (!std::isfinite(months) || std::fabs(months) > 1e6)
            throw RuleError("interval_yrs out of range");
        return static_cast<std::int64_t>(months);
    }
    return std::nullopt;
}

}  // namespace

double round_tenth(double value) {
    // to_chars with a precision rounds the exact binary value, as printf does, in any locale.
    char buf[512];
    // Scaling by ten could round twice. 0.35 is stored slightly below 0.35 and gives 0.3 here,
    // whereas 0.35 * 10 comes out as 3.5 and would round up to 0.4. The buffer holds even the
    // largest double written in full.
    const auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    if (written.ec != std::errc{})
        return value;
    double out = value;
    std::from_chars(buf, written.ptr, out);
    return out;
}

void _apply_signoff_to_task(models::ImportedTask& task, const Signoff& signoff,
                            const models::Aircraft* aircraft, Date today) {
    // Compared only when both ids are known, so a record without an id passes.
    if (aircraft && aircraft->id && task.aircraft_id && *aircraft->id != *task.aircraft_id)
        throw std::invalid_argument("sign-off given another aircraft than the task's");

    // Work out what can fail before changing the task.
    std::optional<Date> next_due;
    if (const auto n = interval_months(task)) {
        const auto month = signoff.date.year() / signoff.date.month();
        // The day of the month is dropped and the due date falls on the month's last day: work on
        // 15 January 2024 with a one-month interval is due on 29 February 2024.
        next_due = last_day_of_month(add_months(month, *n));
    }
    std::optional<std::int64_t> next_ldg;
    if (non_zero(task.interval_ldg) && signoff.landings)
        next_ldg = checked_add(*signoff.landings, *task.interval_ldg, "due_ldg");

    task.last_done_date = format_date(signoff.date);
    if (signoff.hours)
        task.last_done_hrs = signoff.hours;
    if (signoff.landings)
        task.last_done_ldg = signoff.landings;
    if (next_due)
        task.due_date_est = format_date(*next_due);
    // Needs both the interval and the sign-off hours; otherwise the old due point stays.
    if (non_zero(task.interval_hrs) && signoff.hours)
        task.due_hrs = round_tenth(*signoff.hours + *task.interval_hrs);
    if (next_ldg)
        task.due_ldg = next_ldg;

    const std::optional<double> hours = get_time_source_hrs(aircraft, task.time_source);
    const std::optional<std::int64_t> landings = get_time_source_cycles(aircraft, task.time_source);
    // Applies to an older due point too, so the remainder follows the clock even if this sign-off
    // did not move it. When the clock is unknown the stored remainder stays.
    if (task.due_hrs && hours)
        task.remaining_hrs = round_tenth(*task.due_hrs - *hours);
    if (task.due_ldg && landings)
        task.remaining_ldg = checked_sub(*task.due_ldg, *landings, "remaining_ldg");
    // Must follow the updates above, so that the test sees the new due values.
    task.is_overdue = is_task_overdue(task, today, hours, landings);
}

EventTypeMatcher::EventTypeMatcher(std::string_view event_type)
    : event_(base::unicode_lower(event_type)) {
    // "100 Hour" leaves the keyword "hour", as "100" has three characters. Length is counted in
    // code points, so an accented letter counts once.
    for (std::string& word : text::split_words(event_))
        if (base::code_point_count(word) > 3 &&
            std::find(keywords_.begin(), keywords_.end(), word) == keywords_.end())
            keywords_.push_back(std::move(word));
}

bool EventTypeMatcher::matches(std::string_view inspection_type) const {
    const std::string t = base::unicode_lower(inspection_type);
    // Containment is tried both ways: the event "annual inspection" matches the type "annual", and
    // "oil change" matches "engine oil change". The keywords help where neither holds, as with
    // "annual check" and "annual airworthiness".
    if (t.find(event_) != std::string::npos || event_.find(t) != std::string::npos)
        return true;
    for (const std::string& word : keywords_)
        if (t.find(word) != std::string::npos)
            return true;
    return false;
}

bool inspection_matches_event(std::string_view inspection_type, std::string_view event_type) {
    return EventTypeMatcher(event_type).matches(inspection_type);
}

std::vector<std::size_t> _apply_signoff_to_inspection(std::vector<models::Inspection>& inspections,
                                                      const models::Aircraft* aircraft,
                                                      std::string_view event_type,
                                                      const Signoff& signoff, Date today) {
    const EventTypeMatcher matcher(event_type);
    // Positions are collected in ascending order before any record changes.
    std::vector<std::size_t> matched;
    for (std::size_t i = 0; i < inspections.size(); ++i)
        if (matcher.matches(inspections[i].inspection_type.value_or("")))
            matched.push_back(i);

    for (std::size_t i : matched) {
        models::Inspection& insp = inspections[i];
        insp.last_completed_date = format_date(signoff.date);
        if (signoff.hours)
            insp.last_completed_hours = signoff.hours;
        if (signoff.landings)
            insp.last_completed_landings = signoff.landings;
        // Counted in exact days from the sign-off, without the move to the month's end that tasks
        // get.
        if (non_zero(insp.interval_days))
            insp.due_date = format_date(add_days(signoff.date, *insp.interval_days));
        if (non_zero(insp.interval_hours) && signoff.hours)
            insp.due_hours = round_tenth(*signoff.hours + *insp.interval_hours);
        // An overflow throws midway, with earlier matches already changed and this one in part.
        if (non_zero(insp.interval_landings) && signoff.landings)
            insp.due_landings =
                checked_add(*signoff.landings, *insp.interval_landings, "due_landings");
        insp.status = std::string(status_word(inspection_status(insp, aircraft, today)));
    }
    return matched;
}

}  // namespace hangrix::rules
