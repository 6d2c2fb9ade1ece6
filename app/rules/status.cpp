/*
 * Turns an aircraft's clocks and an inspection's stored limits into one of three due statuses. A
 * free-text time source is lower-cased and mapped to a clock, and inspection_status compares that
 * clock's readings, and today's date, with the due values. Each driver that applies can only raise
 * the result, since worst() keeps the more urgent of two statuses. A missing value switches its
 * driver off, but a malformed due date throws.
 */
#include "app/rules/status.hpp"

#include <limits>

namespace hangrix::rules {
namespace {

std::string ascii_lower(std::string_view s) {
    // The known names are ASCII, and no other letter lower-cases to one of theirs.
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

// a - b without overflow: saturates, which keeps the sign and every threshold test right.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    // Overflow with a negative b means the true result lies above the range, and with a positive b
    // below it, so b's sign picks the limit. For example, 0 minus the smallest int64 gives the
    // largest.
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return r;
}

// Null and zero both count as not set, so a zero interval or limit never makes a driver apply.
bool non_zero(const models::Int& v) {
    return v && *v != 0;
}
bool non_zero(const models::Real& v) {
    return v && *v != 0;
}

}  // namespace

std::string normalise_time_source(const models::Text& time_source) {
    if (!time_source || time_source->empty())
        return "airframe";
    return ascii_lower(*time_source);
}

// Unknown names fall through to Airframe, so "eng5" reads the airframe's clocks instead of
// failing.
TimeSource time_source_of(const models::Text& time_source) {
    const std::string name = normalise_time_source(time_source);
    if (name == "eng1")
        return TimeSource::Eng1;
    if (name == "eng2")
        return TimeSource::Eng2;
    if (name == "eng3")
        return TimeSource::Eng3;
    if (name == "eng4")
        return TimeSource::Eng4;
    if (name == "apu")
        return TimeSource::Apu;
    return TimeSource::Airframe;
}

bool is_known_time_source(const models::Text& time_source) {
    const std::string name = normalise_time_source(time_source);
    // time_source_of gives Airframe both for "airframe" and for names it does not know, so that
    // one name is checked by itself.
    return name == "airframe" || time_source_of(time_source) != TimeSource::Airframe;
}

std::string time_source_for_view(const models::Text& time_source) {
    if (!time_source || time_source->empty())
        return "airframe";
    return *time_source;
}

std::optional<double> get_time_source_hrs(const models::Aircraft* aircraft,
                                          const models::Text& time_source) {
    if (!aircraft)
        return std::nullopt;
    switch (time_source_of(time_source)) {
        case TimeSource::Eng1:
            return aircraft->eng1_total_time;
        case TimeSource::Eng2:
            return aircraft->eng2_total_time;
        case TimeSource::Eng3:
            return aircraft->eng3_total_time;
        case TimeSource::Eng4:
            return aircraft->eng4_total_time;
        case TimeSource::Apu:
            return aircraft->apu_total_time;
        case TimeSource::Airframe:
            break;
    }
    return aircraft->total_time;
}

std::optional<std::int64_t> get_time_source_cycles(const models::Aircraft* aircraft,
                                                   const models::Text& time_source) {
    if (!aircraft)
        return std::nullopt;
    switch (time_source_of(time_source)) {
        case TimeSource::Eng1:
            return aircraft->eng1_cycles;
        case TimeSource::Eng2:
            return aircraft->eng2_cycles;
        case TimeSource::Eng3:
            return aircraft->eng3_cycles;
        case TimeSource::Eng4:
            return aircraft->eng4_cycles;
        case TimeSource::Apu:
            return aircraft->apu_cycles;
        case TimeSource::Airframe:
            break;
    }
    // The airframe counts landings where the engines and the APU count cycles.
    return aircraft->total_landings;
}

std::string_view status_word(DueStatus status) {
    switch (status) {
        case DueStatus::Overdue:
            return "overdue";
        case DueStatus::DueSoon:
            return "due_soon";
        case DueStatus::Current:
            break;
    }
    return "current";
}

DueStatus inspection_status(const models::Inspection& insp, const models::Aircraft* aircraft,
                            Date today) {
    const std::optional<double> hours = get_time_source_hrs(aircraft, insp.time_source);
    const std::optional<std::int64_t> landings = get_time_source_cycles(aircraft, insp.time_source);
    // Read before any interval is looked at, so a malformed due date throws even for an inspection
    // driven by hours alone.
    const std::optional<Date> due_date = stored_date(insp.due_date, "due_date");

    const bool calendar = non_zero(insp.interval_days);
    const bool by_hours = non_zero(insp.interval_hours);
    const bool by_landings = non_zero(insp.interval_landings);

    DueStatus status = DueStatus::Current;
    if (due_date && calendar) {
        const std::int64_t d = days_between(today, *due_date);
        const std::int64_t t = insp.tolerance_days.value_or(0);
        // With a tolerance of 5 days, 5 days late (d = -5) is still DueSoon and 6 days late is
        // Overdue. The saturating negation keeps an extreme tolerance from overflowing.
        if (d < saturating_sub(0, t))
            status = worst(status, DueStatus::Overdue);
        else if (d <= WARN_DAYS)  // past due within the tolerance, or due within the warning
            status = worst(status, DueStatus::DueSoon);
    }
    // A due value of 0 hours counts as unset. Due at 100 with 102 on the clock gives h = -2:
    // DueSoon with a tolerance of 5, Overdue with none.
    if (non_zero(insp.due_hours) && by_hours && hours) {
        const double h = *insp.due_hours - *hours;
        const double t = insp.tolerance_hours.value_or(0);
        if (h < -t)
            status = worst(status, DueStatus::Overdue);
        else if (h <= WARN_HOURS)
            status = worst(status, DueStatus::DueSoon);
    }
    if (non_zero(insp.due_landings) && by_landings && landings) {
        // Landings have no tolerance: due at 500, a count of 500 is DueSoon and 501 is Overdue.
        const std::int64_t l = saturating_sub(*insp.due_landings, *landings);
        if (l < 0)
            status = worst(status, DueStatus::Overdue);
        else if (l <= WARN_LANDINGS)
            status = worst(status, DueStatus::DueSoon);
    }
    // A one-time item: a due date and no recurring driver.
    if (status == DueStatus::Current && due_date && !calendar && !by_hours && !by_landings) {
        // No tolerance applies here, so one day late is already Overdue.
        const std::int64_t d = days_between(today, *due_date);
        if (d < 0)
            status = DueStatus::Overdue;
        else if (d <= WARN_DAYS)
            status = DueStatus::DueSoon;
    }
    return status;
}

}  // namespace hangrix::rules
