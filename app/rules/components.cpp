/*
 * Keeps a component's running times and rates what is left of its life and overhaul limits. A
 * component stores its totals at a base point together with the clock readings of that moment, and
 * component_times adds what the clocks have run since. rebase moves that point, so the totals must
 * be worked out against the old one first. component_life passes the totals and stored dates
 * through left_of once per kind of limit and keeps the more urgent status.
 */
#include "app/rules/components.hpp"

#include <cmath>
#include <limits>

#include "app/rules/compliance.hpp"

namespace hangrix::rules {

namespace {

bool negative(const models::Real& v) {
    return v && *v < 0;
}
bool negative(const models::Int& v) {
    return v && *v < 0;
}
bool positive(const models::Real& v) {
    return v && *v > 0;
}
bool positive(const models::Int& v) {
    return v && *v > 0;
}

// Changes only A to Z, whatever the locale: E is 69 and e is 101, hence the 32.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

// An unknown total stays unknown, and a missing reading leaves the total as it stands. With base
// 1000, at 5200 and now 5350, the run is 150 and the result 1150.
std::optional<std::int64_t> advanced(const models::Int& base, const models::Int& at,
                                     std::optional<std::int64_t> now) {
    if (!base)
        return std::nullopt;
    if (!at || !now)
        return base;
    std::int64_t run = 0, sum = 0;
    // Overflow in either step falls back to the carried total instead of throwing.
    if (__builtin_sub_overflow(*now, *at, &run) || __builtin_add_overflow(*base, run, &sum))
        return base;
    return sum;
}

std::optional<double> advanced(const models::Real& base, const models::Real& at,
                               std::optional<double> now) {
    if (!base)
        return std::nullopt;
    if (!at || !now)
        return base;
    return round_hundredth(*base + (*now - *at));
}

// Exactly nothing left is still due soon; only a negative margin is overdue.
DueStatus by_margin(double left, double warn) {
    return left < 0 ? DueStatus::Overdue : left <= warn ? DueStatus::DueSoon : DueStatus::Current;
}

void note(LimitLeft& l, DueStatus s) {
    l.status = l.status ? worst(*l.status, s) : s;
}

// A driver counts only with a positive limit and a known value to hold against it; otherwise its
// fields and its share of the status stay absent.
LimitLeft left_of(const models::Real& limit_hrs, const models::Int& limit_cycles,
                  const models::Int& limit_mos, std::optional<double> hrs,
                  std::optional<std::int64_t> cycles, std::optional<Date> since, Date today) {
    LimitLeft l;
    if (positive(limit_hrs) && hrs) {
        // Rounding comes before the rating: -0.004 hours left becomes zero and rates as due soon,
        // not overdue.
        l.hrs = round_hundredth(*limit_hrs - *hrs);
        note(l, by_margin(*l.hrs, WARN_HOURS));
    }
    if (positive(limit_cycles) && cycles) {
        std::int64_t left = 0;
        // On overflow the driver is left out, as if it had no limit.
        if (!__builtin_sub_overflow(*limit_cycles, *cycles, &left)) {
            l.cycles = left;
            note(l, by_margin(static_cast<double>(left), static_cast<double>(WARN_LANDINGS)));
        }
    }
    if (positive(limit_mos) && since) {
        // Calendar limits run from a date, not from the clocks, so they go on counting while a
        // component is not installed.
        l.date = add_months_to_date(*since, *limit_mos);
        l.days = days_between(today, *l.date);
        note(l, by_margin(static_cast<double>(*l.days), static_cast<double>(WARN_DAYS)));
    }
    return l;
}

}  // namespace

double round_hundredth(double value) {
    return std::round(value * 100) / 100;
}

bool is_component_category(std::string_view c) {
    return c == "engine" || c == "propeller" || c == "rotor" || c == "apu" || c == "llp" ||
           c == "rotable" || c == "other";
}

bool is_powerplant(std::string_view category) {
    return category == "engine" || category == "apu";
}

std::optional<std::string> powerplant_position(std::string_view category,
                                               std::string_view position) {
    // ENG2 for an engine gives eng2, but for an apu gives nullopt, as does any position of another
    // category. Surrounding spaces are not trimmed.
    const std::string p = ascii_lower(position);
    if (category == "engine" && (p == "eng1" || p == "eng2" || p == "eng3" || p == "eng4"))
        return p;
    if (category == "apu" && p == "apu")
        return p;
    return std::nullopt;
}

std::optional<std::string> component_error(const models::Component& c) {
    auto blank = [](const models::Text& t) {
        return !t || t->find_first_not_of(" \t\r\n") == std::string::npos;
    };
    if (blank(c.part_number))
        return "part_number is required";
    if (blank(c.serial_number))
        return "serial_number is required";
    if (!c.category || !is_component_category(*c.category))
        return "category must be one of engine, propeller, rotor, apu, llp, rotable, other";
    if (!is_known_time_source(c.time_source))
        return "time_source must be one of airframe, eng1, eng2, eng3, eng4, apu";
    if (negative(c.tsn_base) || negative(c.csn_base) || negative(c.tso_base) ||
        negative(c.cso_base))
        return "times must not be negative";
    // Zero is accepted, and left_of treats it as no limit.
    if (negative(c.life_hrs) || negative(c.life_cycles) || negative(c.life_mos) ||
        negative(c.overhaul_hrs) || negative(c.overhaul_cycles) || negative(c.overhaul_mos))
        return "limits must not be negative";
    return std::nullopt;
}

ComponentTimes component_times(const models::Component& c, std::optional<double> hrs,
                               std::optional<std::int64_t> cycles) {
    const bool installed = c.aircraft_id.has_value();
    // Dropping the clocks makes advanced() return the carried totals, so a removed component gains
    // no time whatever readings the caller passes.
    if (!installed) {
        hrs.reset();
        cycles.reset();
    }
    ComponentTimes t;
    // Time since new and since overhaul share one base reading, which is why rebase has to replace
    // all the totals together.
    t.tsn = advanced(c.tsn_base, c.base_hrs, hrs);
    t.csn = advanced(c.csn_base, c.base_cycles, cycles);
    t.tso = advanced(c.tso_base, c.base_hrs, hrs);
    t.cso = advanced(c.cso_base, c.base_cycles, cycles);
    return t;
}

// Pass times taken from component_times before the change. With 1000 hours carried at reading 5200
// and the clock at 5350, it stores 1150 at 5350, and the total is still 1150 when worked out
// again. Storing the new reading alone would lose the 150 hours.
void rebase(models::Component& c, const ComponentTimes& times, std::optional<double> hrs,
            std::optional<std::int64_t> cycles) {
    c.tsn_base = times.tsn;
    c.csn_base = times.csn;
    c.tso_base = times.tso;
    c.cso_base = times.cso;
    c.base_hrs = hrs;
    c.base_cycles = cycles;
}

ComponentLife component_life(const models::Component& c, const ComponentTimes& times, Date today) {
    // Both dates are read up front, so a malformed one throws even when no calendar limit would
    // use it.
    const auto made = stored_date(c.manufacture_date, "manufacture_date");
    const auto overhauled = stored_date(c.overhaul_date, "overhaul_date");
    ComponentLife life;
    life.life = left_of(c.life_hrs, c.life_cycles, c.life_mos, times.tsn, times.csn, made, today);
    // Never overhauled: the time since new runs towards the first overhaul.
    life.overhaul = left_of(c.overhaul_hrs, c.overhaul_cycles, c.overhaul_mos,
                            times.tso ? times.tso : times.tsn, times.cso ? times.cso : times.csn,
                            overhauled ? overhauled : made, today);
    // A kind of limit without a status is skipped, so one set of limits alone decides the result.
    for (const auto& s : {life.life.status, life.overhaul.status})
        if (s)
            life.status = life.status ? worst(*life.status, *s) : *s;
    return life;
}

}  // namespace hangrix::rules
