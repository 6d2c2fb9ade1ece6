#pragma once
// The aircraft status record (landscape, the status report's look): identity and every clock
// as of a date, total times in service, life-limited parts, overhaul times, inspection status,
// every AD/SB with its compliance, and the prepared-by and certificate lines. The endpoint
// gathers the figures; the writer only lays them out.
//
// Thread-safety and errors as the other writers (reports.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reports/reports.hpp"

namespace hangrix::reports {

// Due status words as the rules give them: "overdue", "due_soon", "current", or empty when the
// item has no due point.
struct StatusRecordClock {
    std::string item;  // "AIRFRAME", "ENG 1", "APU", "PROPELLER …", "ROTOR …"
    std::string serial;
    std::optional<double> hours;
    std::optional<std::int64_t> cycles;  // landings for the airframe
};

struct StatusRecordLimit {
    std::string description, part_number, serial_number, position;
    std::optional<double> limit_hrs;
    std::optional<std::int64_t> limit_cycles;
    std::optional<std::int64_t> limit_mos;
    std::optional<double> hours;         // accumulated: since new (life) or overhaul
    std::optional<std::int64_t> cycles;  // the same in cycles
    std::optional<double> remaining_hrs;
    std::optional<std::int64_t> remaining_cycles;
    std::string limit_date;  // "YYYY-MM-DD" or empty
    std::optional<std::int64_t> remaining_days;
    std::string status;
};

struct StatusRecordInspection {
    std::string name;
    std::string last_done;  // date text or empty
    std::optional<double> last_hours;
    std::optional<std::int64_t> since_days;  // time since the last inspection
    std::optional<double> since_hours;
    std::string due_date;
    std::optional<double> due_hours;
    std::optional<std::int64_t> due_landings;
    std::string status;
};

struct StatusRecordAd {
    std::string kind;  // "ad", "sb", "other"
    std::string number, revision, revision_date, effective_date, subject;
    std::string compliance_status;  // open, complied, recurring, not_applicable
    std::string method;             // method of compliance, or the reason it does not apply
    std::string complied_date;
    std::optional<double> complied_hrs;
    std::optional<double> interval_hrs;
    std::optional<std::int64_t> interval_ldg;
    std::optional<std::int64_t> interval_mos;
    std::string due_date;
    std::optional<double> due_hrs;
    std::optional<std::int64_t> due_ldg;
    std::string status;
};

struct StatusRecord {
    std::string as_of;  // "YYYY-MM-DD"
    std::vector<StatusRecordClock> clocks;
    std::vector<StatusRecordLimit> life_limited;
    std::vector<StatusRecordLimit> overhaul;
    std::vector<StatusRecordInspection> inspections;
    std::vector<StatusRecordAd> directives;  // ADs first, then SBs and others, as given
    std::string prepared_by;  // printed on the certification lines; empty leaves them blank
    std::string certificate;
};

std::string generate_status_record(const ReportAircraft& aircraft, const StatusRecord& record,
                                   const Generation& at = generation_now());

}  // namespace hangrix::reports
