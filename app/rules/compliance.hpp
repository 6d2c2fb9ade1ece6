#pragma once
// AD/SB compliance: the record's allowed values, what recording compliance does, the next due
// point of a recurring item and its due status. Pure and thread-safe; "today" is a parameter.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/airworthiness_records.hpp"
#include "app/rules/calendar.hpp"
#include "app/rules/status.hpp"

namespace hangrix::rules {

// "ad", "sb" or "other".
bool is_compliance_kind(std::string_view kind);
// "open", "complied", "recurring" or "not_applicable".
bool is_compliance_status(std::string_view status);

// Why a record may not be stored as it is, or nullopt when it may: a kind or status outside the
// lists, an empty number, "not_applicable" without a reason, "complied" or "recurring" without
// a compliance date, "recurring" without an interval, a negative interval. Never throws.
std::optional<std::string> compliance_record_error(const models::ComplianceRecord& record);

// Work that complied with an item: on `date`, at the hours and landings of the item's own clock
// when given, by `method` when given, through a sign-off or an event when linked.
struct Compliance {
    Date date;
    std::optional<double> hours = std::nullopt;
    std::optional<std::int64_t> landings = std::nullopt;
    std::optional<std::string> method = std::nullopt;
    std::optional<std::int64_t> signoff_id = std::nullopt;
    std::optional<std::int64_t> event_id = std::nullopt;
};

// Why `work` cannot be recorded on the item, or nullopt: a not-applicable item, or a recurring
// interval by hours (landings) without the hours (landings) of the compliance. Never throws.
std::optional<std::string> compliance_error(const models::ComplianceRecord& record,
                                            const Compliance& work);

// Records the compliance: its date, clocks, method and links; the status becomes "recurring"
// when the item repeats (any interval set), else "complied"; the next due point is worked out
// (next_due) for a recurring item and cleared otherwise. Call compliance_error first.
// Throws RuleError when the next due date leaves the years 1 to 9999.
void record_compliance(models::ComplianceRecord& record, const Compliance& work);

// The next due point of a recurring item complied with on `date` at `hours` / `landings`: the
// same day of the month `interval_mos` months on (the month's last day when it is shorter),
// hours + `interval_hrs` (to the tenth) and landings + `interval_ldg`. A driver without its
// interval, or without the clock it counts from, stays absent.
struct DuePoint {
    std::optional<Date> date;
    std::optional<double> hours;
    std::optional<std::int64_t> landings;
};
DuePoint next_due(const models::ComplianceRecord& record, Date date, std::optional<double> hours,
                  std::optional<std::int64_t> landings);

// The due status of an open or recurring item against the current clocks of its time source
// (absent: that driver does not count) on `today`, with the inspections' thresholds (30 days,
// 25 hours, 50 landings; due on the day or at the figure is due soon, past it overdue). Nullopt
// for complied and not-applicable items and for items without a due point.
// Throws RuleError when the stored due date is not a date.
struct ComplianceDue {
    std::optional<DueStatus> status;
    std::optional<std::int64_t> remaining_days;
    std::optional<double> remaining_hrs;
    std::optional<std::int64_t> remaining_ldg;
};
ComplianceDue compliance_due(const models::ComplianceRecord& record,
                             std::optional<double> current_hrs,
                             std::optional<std::int64_t> current_ldg, Date today);

// The date `months` calendar months after `date`, on the same day or the month's last day.
// Throws RuleError when it leaves the years 1 to 9999.
Date add_months_to_date(Date date, std::int64_t months);

}  // namespace hangrix::rules
