/*
 * Validates compliance records, works out when a repeating item falls due again and rates how near
 * that point is. compliance_record_error judges the record's own fields and compliance_error the
 * work about to be recorded; both return a message and change nothing. record_compliance then
 * overwrites the record with the work and the point from next_due. compliance_due later compares
 * that stored point with the clocks and date the caller passes in.
 */
#include "app/rules/compliance.hpp"

#include "app/rules/signoff.hpp"

namespace hangrix::rules {

namespace {

bool positive(const models::Real& v) {
    return v && *v > 0;
}
bool positive(const models::Int& v) {
    return v && *v > 0;
}
bool negative(const models::Real& v) {
    return v && *v < 0;
}
bool negative(const models::Int& v) {
    return v && *v < 0;
}
// Null and zero intervals both count as no interval. The record's recurring flag is not consulted.
bool repeats(const models::ComplianceRecord& r) {
    return positive(r.interval_hrs) || positive(r.interval_ldg) || positive(r.interval_mos);
}
bool blank(const models::Text& t) {
    if (!t)
        return true;
    for (char c : *t)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

}  // namespace

bool is_compliance_kind(std::string_view kind) {
    return kind == "ad" || kind == "sb" || kind == "other";
}

bool is_compliance_status(std::string_view status) {
    return status == "open" || status == "complied" || status == "recurring" ||
           status == "not_applicable";
}

// The first failed check decides the message. The order matters: kind and status are tested for
// null before later lines dereference status.
std::optional<std::string> compliance_record_error(const models::ComplianceRecord& r) {
    if (!r.kind || !is_compliance_kind(*r.kind))
        return "kind must be one of ad, sb, other";
    if (blank(r.number))
        return "number is required";
    if (!r.status || !is_compliance_status(*r.status))
        return "status must be one of open, complied, recurring, not_applicable";
    if (!is_known_time_source(r.time_source))
        return "time_source must be one of airframe, eng1, eng2, eng3, eng4, apu";
    // Zero passes here, and repeats() then treats it as no interval.
    if (negative(r.interval_hrs) || negative(r.interval_ldg) || negative(r.interval_mos))
        return "intervals must not be negative";
    if (*r.status == "not_applicable" && blank(r.na_reason))
        return "a reason is required to mark an item not applicable";
    if ((*r.status == "complied" || *r.status == "recurring") && !r.complied_date)
        return "complied_date is required for a complied item";
    // Without a positive interval next_due would yield no due point, and the item would recur
    // without ever falling due.
    if (*r.status == "recurring" && !repeats(r))
        return "a recurring item needs an interval in hours, landings or months";
    return std::nullopt;
}

std::optional<std::string> compliance_error(const models::ComplianceRecord& r,
                                            const Compliance& work) {
    if (r.status == "not_applicable")
        return "the item is marked not applicable";
    // next_due leaves out a driver whose clock is absent, so the missing hours have to be caught
    // here. An interval in months needs no such test, since the work always has a date.
    if (positive(r.interval_hrs) && !work.hours)
        return "hours are required: the item repeats by hours";
    if (positive(r.interval_ldg) && !work.landings)
        return "landings are required: the item repeats by landings";
    return std::nullopt;
}

Date add_months_to_date(Date date, std::int64_t months) {
    const auto ym = add_months(date.year() / date.month(), months);
    const Date last = last_day_of_month(ym);
    // The day is only ever reduced: 2024-01-31 plus one month gives 2024-02-29, while 2024-02-29
    // plus one month gives 2024-03-29, not the 31st.
    return date.day() > last.day() ? last : Date{ym.year(), ym.month(), date.day()};
}

DuePoint next_due(const models::ComplianceRecord& r, Date date, std::optional<double> hours,
                  std::optional<std::int64_t> landings) {
    DuePoint due;
    if (positive(r.interval_mos))
        due.date = add_months_to_date(date, *r.interval_mos);
    if (positive(r.interval_hrs) && hours)
        due.hours = round_tenth(*hours + *r.interval_hrs);
    if (positive(r.interval_ldg) && landings) {
        std::int64_t sum = 0;
        // Signed overflow is undefined in C++, so the sum is checked as it is made.
        if (__builtin_add_overflow(*landings, *r.interval_ldg, &sum))
            throw RuleError("due_ldg is out of range");
        due.landings = sum;
    }
    return due;
}

void record_compliance(models::ComplianceRecord& r, const Compliance& work) {
    // Worked out before any field is written, so a RuleError leaves the record as it was.
    const DuePoint due = next_due(r, work.date, work.hours, work.landings);
    r.complied_date = format_date(work.date);
    // An absent clock clears the earlier reading, whereas an absent method below keeps the earlier
    // one.
    r.complied_hrs = work.hours;
    r.complied_ldg = work.landings;
    if (work.method)
        r.method = work.method;
    r.signoff_id = work.signoff_id;
    r.event_id = work.event_id;
    // The reason belongs to the not_applicable status, which both branches below replace.
    r.na_reason.reset();
    if (repeats(r)) {
        r.recurring = true;
        r.status = "recurring";
        // Each driver is assigned even when absent, so no due point from an earlier compliance
        // remains.
        r.due_date = due.date ? models::Text{format_date(*due.date)} : models::Text{};
        r.due_hrs = due.hours;
        r.due_ldg = due.landings;
    } else {
        r.status = "complied";
        r.due_date.reset();
        r.due_hrs.reset();
        r.due_ldg.reset();
    }
}

ComplianceDue compliance_due(const models::ComplianceRecord& r, std::optional<double> current_hrs,
                             std::optional<std::int64_t> current_ldg, Date today) {
    ComplianceDue out;
    // A null status also ends here, with an empty result and before a malformed due date could
    // throw.
    if (r.status != "open" && r.status != "recurring")
        return out;
    const auto due_date = stored_date(r.due_date, "due_date");
    // Keeps the most urgent status so far; the first driver has nothing to be compared with.
    auto note = [&](DueStatus s) { out.status = out.status ? worst(*out.status, s) : s; };
    if (due_date) {
        const std::int64_t d = days_between(today, *due_date);
        out.remaining_days = d;
        // With the 30 day threshold, 31 days left is current, 30 and 0 are due soon, and -1 is
        // overdue.
        note(d < 0 ? DueStatus::Overdue : d <= WARN_DAYS ? DueStatus::DueSoon : DueStatus::Current);
    }
    if (r.due_hrs && current_hrs) {
        // Rounded before the comparison, so that a tiny floating-point remainder below zero does
        // not make an item overdue.
        const double h = round_tenth(*r.due_hrs - *current_hrs);
        out.remaining_hrs = h;
        note(h < 0             ? DueStatus::Overdue
             : h <= WARN_HOURS ? DueStatus::DueSoon
                               : DueStatus::Current);
    }
    // Without a current reading the driver gives neither a remainder nor a status.
    if (r.due_ldg && current_ldg) {
        std::int64_t l = 0;
        if (__builtin_sub_overflow(*r.due_ldg, *current_ldg, &l))
            throw RuleError("due_ldg is out of range");
        out.remaining_ldg = l;
        note(l < 0                ? DueStatus::Overdue
             : l <= WARN_LANDINGS ? DueStatus::DueSoon
                                  : DueStatus::Current);
    }
    return out;
}

}  // namespace hangrix::rules
