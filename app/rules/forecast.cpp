/*
 * Turns clock readings into a daily rate, and due points into projected dates with a sentence that
 * explains them. measured_rate fits a Rate to the readings, with_plan may lay a planned figure
 * over it, and a ClockState carries the rate into the projections. The three project functions
 * share one path: calendar_part and meter_part turn the limits of a record into Part values, then
 * combine picks the earliest date and joins the phrases. Within a record or limit the parts go in
 * as calendar, hours, landings, and that order settles ties. Explain::No skips the texts but goes
 * through the same date arithmetic.
 */
#include "app/rules/forecast.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cmath>

// GCC 12 at -O2 reports string concatenations with literals as overlapping copies (its bug
// 105329): a false alarm.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace hangrix::rules {

namespace {

// Beyond this a projection is no date anyone plans by (and stays inside the calendar's range).
constexpr std::int64_t MAX_PROJECTION_DAYS = 36500;

// Null and zero both mean that no such interval or due point is set, so callers can dereference
// the value once this holds.
bool non_zero(const models::Int& v) {
    return v && *v != 0;
}
bool non_zero(const models::Real& v) {
    return v && *v != 0;
}

double round_to(double v, double scale) {
    return std::nearbyint(v * scale) / scale;
}

// Inserts commas from the right, so the positions still to come do not shift. "-1234567.8" has its
// point at 8: commas go in at 5 and 2, giving "-1,234,567.8".
std::string with_thousands(std::string digits) {
    std::string::size_type end = digits.find('.');
    if (end == std::string::npos)
        end = digits.size();
    const std::string::size_type start = !digits.empty() && digits[0] == '-' ? 1 : 0;
    // The index is signed because a short number makes it negative, and it stops above start so
    // that "-123" does not become "-,123".
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(end) - 3;
         i > static_cast<std::ptrdiff_t>(start); i -= 3)
        digits.insert(static_cast<std::size_t>(i), ",");
    return digits;
}

// An interval as written on a card: "600 h", "12.5 h".
std::string format_interval_hours(double hours) {
    const double r = round_to(hours, 10);
    // After rounding, a whole number drops its decimal: 600.04 gives "600", while 12.46 gives
    // "12.5". The caller adds the unit.
    if (r == std::trunc(r))
        return with_thousands(fmt::format("{:.0f}", r));
    return with_thousands(fmt::format("{:.1f}", r));
}

std::string format_rate(double per_day) {
    return fmt::format("{:.2f}", per_day);
}

// The leading space lets callers append the result directly; the airframe has no name and adds
// nothing.
std::string on_clock(const ClockState& clock) {
    return clock.name.empty() ? std::string() : " on " + clock.name;
}

// One driver of an item: its date (where it gives one) and the phrases that explain it.
struct Part {
    Driver driver;
    std::optional<Date> date;
    std::string lead;     // the explanation when this driver sets the date
    std::string later;    // a clause when another driver sets it
    std::string no_date;  // why it gives no date
    std::string tolerance;
    std::optional<Date> tolerance_until;
    std::optional<double> tolerance_until_hours;
};

// The input of meter_part, for both hours and landings. Landings are widened to double so that one
// calculation serves both.
struct Meter {
    Driver driver;
    double due;
    std::optional<double> last;
    std::optional<double> interval;
    std::optional<double> tolerance;  // hours only
    std::string label = {};           // what the point is, where no interval says it
};

// The hours or landings driver of an item against its clock; the texts only when `explain`.
Part meter_part(const Meter& m, const ClockState& clock, Date today, bool explain) {
    const bool hours = m.driver == Driver::Hours;
    Part p{m.driver, std::nullopt, {}, {}, {}, {}, std::nullopt, std::nullopt};
    // Hours are rounded to a tenth so that binary noise in the subtraction cannot leave a tiny
    // remainder at a point just reached. The 0.0 for an unknown clock is a filler: the code below
    // tests clock.current before it uses remaining.
    const double remaining =
        clock.current ? (hours ? round_to(m.due - *clock.current, 10) : m.due - *clock.current)
                      : 0.0;
    const double rate = clock.rate.per_day;
    // A planned or measured rate may be zero. date_after divides by the rate, so a positive to_go
    // may reach it only when this is true.
    const bool moving = clock.rate.basis != RateBasis::None && rate > 0;
    // If the clock still shows the newest reading, the projection counts from the day of that
    // reading. With 50 h to go at 2 h a day and a reading 10 days old, the date is 25 days after
    // the reading, 15 days from today. Otherwise the current value is taken as today's.
    const bool from_reading = clock.current && clock.rate.last && *clock.rate.last <= today &&
                              clock.rate.last_value && *clock.rate.last_value == *clock.current;
    const Date base = from_reading ? *clock.rate.last : today;
    auto date_after = [&](double to_go) -> std::optional<Date> {
        if (to_go <= 0)
            return today;
        // Whole days are rounded down, so 5 h at 2 h a day gives day 2, the day during which the
        // point is reached. The limit is tested while the value is still a double, before the cast
        // and the date arithmetic.
        const double days = std::floor(to_go / rate);
        if (days > static_cast<double>(MAX_PROJECTION_DAYS))
            return std::nullopt;
        const Date d = add_days(base, static_cast<std::int64_t>(days));
        // An old reading can put the result in the past although the clock has not reached the
        // point; today is then the earliest date it can be.
        return d < today ? today : d;
    };
    const bool tolerance = hours && m.tolerance && *m.tolerance > 0;
    if (clock.current) {
        // A point already reached needs no rate, so it gets a date even when utilisation is
        // unknown.
        if (remaining <= 0)
            p.date = today;
        else if (moving)
            p.date = date_after(remaining);
        if (tolerance) {
            // The tolerance counts from the due point, not from the clock: due at 600 h with 10 h
            // allowed ends at 610 h. With the clock at 605 h and 2 h a day, 5 h remain and the
            // tolerance ends in 2 days.
            p.tolerance_until_hours = round_to(m.due + *m.tolerance, 10);
            if (moving)
                p.tolerance_until = date_after(*p.tolerance_until_hours - *clock.current);
        }
    }
    // The dates and tolerance limits are complete here; what follows builds text from them.
    if (!explain)
        return p;

    // A clock without a name counts landings, a named one counts cycles. The second form joins the
    // number as an adjective, as in "12,500-landing point".
    const std::string unit = hours ? " h" : clock.name.empty() ? " landings" : " cycles";
    const std::string unit_one = hours ? " h" : clock.name.empty() ? "-landing" : "-cycle";
    auto amount = [&](double v) { return hours ? format_hours(v) : format_count(v); };
    const std::string point = amount(m.due) + unit_one + " point" + on_clock(clock);
    std::string head = "Due at " + amount(m.due) + unit + on_clock(clock);
    const std::string interval =
        m.interval ? (hours ? format_interval_hours(*m.interval) : format_count(*m.interval)) + unit
                   : std::string();
    // The most specific wording wins: "Due at 4,400.0 h (last done at 3,800.0 h + 600 h)", then
    // the interval alone, then the label, which project_component fills because its limits carry
    // no interval.
    if (m.last && m.interval)
        head += " (last done at " + amount(*m.last) + unit + " + " + interval + ")";
    else if (m.interval)
        head += " (every " + interval + ")";
    else if (!m.label.empty())
        head += ", its " + m.label;
    const std::string clock_words =
        clock.name.empty() ? (hours ? "hours" : "landings")
                           : std::string(hours ? "hours" : "cycles") + " of " + clock.name;
    // Without a current value nothing can be projected. The lead is still set, since combine opens
    // with it when no part of the item has a date.
    if (!clock.current) {
        p.lead = head;
        p.no_date = "its " + point + " gives no date: the " + clock_words + " are not recorded";
        return p;
    }
    if (remaining <= 0) {
        p.lead = head + (remaining == 0 ? "; the clock stands at it now"
                                        : "; the clock stands at " + amount(*clock.current) + unit +
                                              ", " + amount(-remaining) + unit + " past it");
        // This clause is complete as it stands. It does not end in "comes ", which tells combine
        // to add nothing to it.
        p.later = "its " + point + " is reached already";
    } else {
        // Names the day the count starts from, so the reader can redo the sum when the base is an
        // older reading.
        const std::string to_go = amount(remaining) + unit + " to go from " +
                                  amount(*clock.current) + unit +
                                  (base == today ? " today" : " on " + format_date(base));
        const std::string per_day = format_rate(rate) + unit + "/day" + on_clock(clock);
        if (!moving) {
            p.lead = head + "; " + to_go;
            // Basis None means there were too few readings to fit a rate; any other basis here
            // means a rate of zero.
            p.no_date = "its " + point + " gives no date: " +
                        (clock.rate.basis == RateBasis::None
                             ? std::string("no utilisation yet (fewer than two readings a week "
                                           "apart in the last 90 days)")
                             : "no " + clock_words + " were logged over the last 90 days");
            return p;
        }
        // With a moving clock and hours or landings still to go, date_after gives no date for one
        // reason: the span exceeds MAX_PROJECTION_DAYS. At 0.01 a day, 400 h to go would take
        // 40,000 days.
        if (!p.date) {
            p.lead = head + "; " + to_go;
            p.no_date = "its " + point + " lies more than 100 years ahead at " + per_day;
            return p;
        }
        const std::string how = clock.rate.basis == RateBasis::Planned
                                    ? "At the planned " + per_day
                                    : "At " + per_day + " over the last 90 days";
        p.lead = head + "; " + to_go + ". " + how + " that is about " + format_date(*p.date);
        // Left open on purpose: combine finishes it with "later" or "the same day", once it knows
        // the driving date.
        p.later = "its " + point + ", about " + format_date(*p.date) + ", comes ";
    }
    // The early returns above leave this text out, so it appears for a point that is reached or
    // has a projected date. clock.current is known here, hence tolerance_until_hours is set.
    if (tolerance) {
        p.tolerance = "Its tolerance allows " + format_interval_hours(*m.tolerance) + " h more (" +
                      format_hours(*p.tolerance_until_hours) + " h)";
        if (p.tolerance_until)
            p.tolerance += ", about " + format_date(*p.tolerance_until);
        p.tolerance += ".";
    }
    return p;
}

Part calendar_part(Date due, const std::string& limit, const std::optional<Date>& last,
                   std::optional<std::int64_t> tolerance_days, Date today, bool explain) {
    // The due date is kept even when it is past, whereas meter_part moves a reached point to
    // today. An overdue calendar limit therefore comes before an overdue meter in combine.
    Part p{Driver::Calendar, due, {}, {}, {}, {}, std::nullopt, std::nullopt};
    if (tolerance_days && *tolerance_days > 0)
        p.tolerance_until = add_days(due, *tolerance_days);
    if (!explain)
        return p;
    // Negative once the date has passed: due on the 10th with today the 12th gives -2 and "2 days
    // ago". A future date gets no such phrase.
    const std::int64_t d = days_between(today, due);
    p.lead = "Due on " + format_date(due);
    if (!limit.empty())
        p.lead += ", its " + limit;
    if (last)
        p.lead += " (last done on " + format_date(*last) + ")";
    if (d == 0)
        p.lead += ", today";
    else if (d < 0)
        p.lead += ", " + std::to_string(-d) + (d == -1 ? " day ago" : " days ago");
    // Open-ended like the meter clause, so combine must complete it.
    p.later = "its " + (limit.empty() ? std::string("due date") : limit) + ", " + format_date(due) +
              ", comes ";
    if (p.tolerance_until) {
        p.tolerance = "Its tolerance allows " + std::to_string(*tolerance_days) +
                      (*tolerance_days == 1 ? " day" : " days") + " more, to " +
                      format_date(*p.tolerance_until) + ".";
    }
    return p;
}

// Changes ASCII letters alone, which is enough for the reasons built here: they start with "its".
std::string capitalised(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z')
        s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// At most one part per driver and limit, kept in place: long lists project every item.
class Parts {
  public:
    // The order of the calls matters: combine reads the parts in it for ties and for the sequence
    // of clauses.
    void push_back(Part p) { parts_[n_++] = std::move(p); }
    const Part* begin() const { return parts_.data(); }
    const Part* end() const { return parts_.data() + n_; }

  private:
    std::array<Part, 6> parts_;  // a component's two limits give up to six
    std::size_t n_ = 0;
};

Projection combine(const Parts& parts, Date today, bool explain) {
    Projection out;
    // Points into parts, which outlives the loop. The strict comparison below keeps the first part
    // on a tie, and the address later tells the driver from the others.
    const Part* best = nullptr;
    for (const auto& p : parts) {
        if (p.driver == Driver::Calendar)
            out.calendar_date = p.date;
        else if (p.driver == Driver::Hours)
            out.hours_date = p.date;
        else
            out.landings_date = p.date;
        // The earliest date drives; on a tie the first listed (calendar, hours, landings).
        if (p.date && (!best || *p.date < *best->date))
            best = &p;
    }
    std::string text;
    // With no date and no text wanted, the defaults of Projection already say that nothing is
    // projected.
    if (!best && !explain)
        return out;
    if (best) {
        out.projected_date = best->date;
        out.driver = best->driver;
        out.days_remaining = days_between(today, *best->date);
        out.tolerance_until = best->tolerance_until;
        out.tolerance_until_hours = best->tolerance_until_hours;
        if (!explain)
            return out;
        text = best->lead;
        for (const auto& p : parts)
            if (&p != best && p.date) {
                text += "; " + p.later;
                // No other date can be earlier than the best one, so an unequal date is later.
                // Clauses about a reached point lack this ending and stay as they are.
                if (p.later.ends_with("comes "))
                    text += *p.date == *best->date ? "the same day" : "later";
            }
        text += ".";
    }
    std::string reasons;
    for (const auto& p : parts) {
        if (!p.date && !p.no_date.empty()) {
            // With no driving date, the text opens with the lead of the first part that gives a
            // reason; reasons is empty only until that part is added.
            if (!best && reasons.empty())
                text = p.lead + ".";
            reasons += (reasons.empty() ? "" : "; ") + p.no_date;
        }
    }
    // Reasons follow the main sentence as one of their own, joined by semicolons, so the reader
    // also learns which limits could not be dated.
    if (!reasons.empty())
        text += (text.empty() ? "" : " ") + capitalised(reasons) + ".";
    // Only the driving part's tolerance is told, matching the tolerance fields copied from it
    // above.
    if (best && !best->tolerance.empty())
        text += " " + best->tolerance;
    out.explanation = std::move(text);
    return out;
}

std::string months_limit(double months) {
    return with_thousands(fmt::format("{:.0f}", months)) + "-month limit";
}

}  // namespace

std::string format_hours(double hours) {
    // Adding 0.0 turns negative zero into plain zero: -0.04 rounds to -0.0 and would otherwise
    // print as "-0.0".
    return with_thousands(fmt::format("{:.1f}", round_to(hours, 10) + 0.0));
}

std::string format_count(double count) {
    return with_thousands(fmt::format("{:.0f}", count));
}

std::string_view driver_word(Driver driver) {
    switch (driver) {
        case Driver::Hours:
            return "hours";
        case Driver::Landings:
            return "landings";
        case Driver::Calendar:
            break;
    }
    return "calendar";
}

Rate measured_rate(const std::vector<ClockPoint>& points, Date today) {
    // The window includes today, hence the minus one: with 90 days it starts 89 days back.
    // Readings dated after today are left out as well.
    const Date from = add_days(today, -(UTILISATION_WINDOW_DAYS - 1));
    std::vector<ClockPoint> window;
    for (const auto& p : points)
        if (p.date >= from && p.date <= today)
            window.push_back(p);
    // Holds the current count, whose values do not fall. Of 100, 10, 103 the 10 is skipped, since
    // 103 climbs back. Of 100, 5, 8 the 100 is dropped and the series is 5, 8.
    std::vector<ClockPoint> series;
    for (std::size_t i = 0; i < window.size(); ++i) {
        const ClockPoint& p = window[i];
        if (!series.empty() && p.value < series.back().value) {
            // A reading that later ones climb back above was a stray entry: it alone is left
            // out. Otherwise the count started again (a meter change).
            const double before = series.back().value;
            // For the last reading the range is empty, so a drop there counts as a new start and
            // leaves a series of one.
            const bool stray =
                std::any_of(window.begin() + static_cast<std::ptrdiff_t>(i) + 1, window.end(),
                            [&](const ClockPoint& q) { return q.value >= before; });
            if (stray)
                continue;
            series.clear();
        }
        series.push_back(p);
    }
    Rate r;
    if (series.empty())
        return r;
    // Filled in even when no rate follows: meter_part needs the last date and value to choose its
    // starting day under a planned rate.
    r.first = series.front().date;
    r.last = series.back().date;
    r.last_value = series.back().value;
    r.readings = static_cast<std::int64_t>(series.size());
    // A span of exactly UTILISATION_MIN_SPAN_DAYS is enough.
    if (series.size() < 2 || days_between(*r.first, *r.last) < UTILISATION_MIN_SPAN_DAYS)
        return r;
    // Least squares rather than first and last: every reading counts, so one late or early
    // entry moves the rate a little instead of deciding it.
    double mean_x = 0, mean_y = 0;
    for (const auto& p : series) {
        mean_x += static_cast<double>(days_between(*r.first, p.date));
        mean_y += p.value;
    }
    const double n = static_cast<double>(series.size());
    mean_x /= n;
    mean_y /= n;
    // The slope is sxy / sxx. Readings 100, 120 and 140 on days 0, 10 and 20 have means 10 and
    // 120, so sxy is 400, sxx is 200 and the rate is 2 a day.
    double sxy = 0, sxx = 0;
    for (const auto& p : series) {
        const double dx = static_cast<double>(days_between(*r.first, p.date)) - mean_x;
        sxy += dx * (p.value - mean_y);
        sxx += dx * dx;
    }
    r.basis = RateBasis::Measured;
    // Flat readings give a measured rate of zero, which differs from having no rate. A slope that
    // rounds to 0.00 also counts as not moving.
    r.per_day = sxx > 0 ? std::max(0.0, round_to(sxy / sxx, 100)) : 0.0;
    return r;
}

Rate with_plan(const Rate& measured, std::optional<double> planned_per_day) {
    // A missing, infinite, NaN or negative plan leaves the measured rate in force. Zero is
    // accepted as a plan and stops the projection of points still ahead.
    if (!planned_per_day || !std::isfinite(*planned_per_day) || *planned_per_day < 0)
        return measured;
    // Copying first keeps the reading dates and last value, so a planned rate also projects from
    // the newest reading.
    Rate r = measured;
    r.basis = RateBasis::Planned;
    r.per_day = round_to(*planned_per_day, 100);
    return r;
}

Projection project_task(const models::ImportedTask& t, const ClockState& hours,
                        const ClockState& cycles, Date today, Explain explain) {
    const bool texts = explain == Explain::Yes;
    Parts parts;
    // Months win over years in the wording when both are set; the due date is the stored one
    // either way.
    const bool monthly = non_zero(t.interval_mos);
    if (monthly || non_zero(t.interval_yrs)) {
        if (const auto due = stored_date(t.due_date_est, "due_date_est")) {
            std::string limit;
            if (texts)
                limit = monthly ? months_limit(static_cast<double>(*t.interval_mos))
                                : fmt::format("{}", *t.interval_yrs) + "-year limit";
            // The last-done date serves the text alone, so it is not read when no explanation is
            // wanted.
            parts.push_back(calendar_part(
                *due, limit, texts ? stored_date(t.last_done_date, "last_done_date") : std::nullopt,
                std::nullopt, today, texts));
        }
    }
    // A due value of 0 counts here as long as it is set, while project_inspection also requires
    // its due value to be non-zero.
    if (non_zero(t.interval_hrs) && t.due_hrs)
        parts.push_back(
            meter_part({Driver::Hours, *t.due_hrs, t.last_done_hrs, t.interval_hrs, std::nullopt},
                       hours, today, texts));
    if (non_zero(t.interval_ldg) && t.due_ldg) {
        // Widens to double and keeps null as null, so that a missing last-done value is not shown
        // as 0.
        auto whole = [](const models::Int& v) {
            return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
        };
        parts.push_back(meter_part({Driver::Landings, static_cast<double>(*t.due_ldg),
                                    whole(t.last_done_ldg), whole(t.interval_ldg), std::nullopt},
                                   cycles, today, texts));
    }
    return combine(parts, today, explain == Explain::Yes);
}

Projection project_inspection(const models::Inspection& in, const ClockState& hours,
                              const ClockState& cycles, Date today, Explain explain) {
    const bool texts = explain == Explain::Yes;
    Parts parts;
    // Both dates are read before any driver is chosen, so bad date text throws even if the item
    // turns out to run on hours alone.
    const auto due = stored_date(in.due_date, "due_date");
    const bool calendar = non_zero(in.interval_days);
    const bool by_hours = non_zero(in.interval_hours);
    const bool by_landings = non_zero(in.interval_landings);
    const auto last = stored_date(in.last_completed_date, "last_completed_date");
    // The date counts with a day interval, or when there is no interval at all. With an hours or
    // landings interval but no day interval it is ignored, and the one-time case carries no
    // tolerance.
    if (due && calendar)
        parts.push_back(calendar_part(
            *due, texts ? with_thousands(std::to_string(*in.interval_days)) + "-day limit" : "",
            last, in.tolerance_days, today, texts));
    else if (due && !by_hours && !by_landings)
        parts.push_back(calendar_part(*due, "", last, std::nullopt, today, texts));
    if (non_zero(in.due_hours) && by_hours)
        parts.push_back(meter_part({Driver::Hours, *in.due_hours, in.last_completed_hours,
                                    in.interval_hours, in.tolerance_hours},
                                   hours, today, texts));
    if (non_zero(in.due_landings) && by_landings) {
        auto whole = [](const models::Int& v) {
            return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
        };
        parts.push_back(meter_part(
            {Driver::Landings, static_cast<double>(*in.due_landings),
             whole(in.last_completed_landings), whole(in.interval_landings), std::nullopt},
            cycles, today, texts));
    }
    return combine(parts, today, explain == Explain::Yes);
}

Projection project_component(const std::vector<ComponentLimit>& limits, const ClockState& hours,
                             const ClockState& cycles, Date today, Explain explain) {
    const bool texts = explain == Explain::Yes;
    Parts parts;
    for (const auto& l : limits) {
        if (l.date)
            parts.push_back(
                calendar_part(*l.date, l.name, std::nullopt, std::nullopt, today, texts));
        // The remaining hours become a due point on the clock: 5,000 h now and 300 h left is due
        // at 5,300 h, and a negative remainder is a point already passed. Without a current value
        // there is no point to state, so no part is added.
        if (l.hours_left && hours.current)
            parts.push_back(meter_part({Driver::Hours, *hours.current + *l.hours_left, std::nullopt,
                                        std::nullopt, std::nullopt, l.name},
                                       hours, today, texts));
        if (l.cycles_left && cycles.current)
            parts.push_back(
                meter_part({Driver::Landings, *cycles.current + static_cast<double>(*l.cycles_left),
                            std::nullopt, std::nullopt, std::nullopt, l.name},
                           cycles, today, texts));
    }
    return combine(parts, today, texts);
}

}  // namespace hangrix::rules
