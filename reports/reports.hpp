#pragma once
// The PDF writers: pure functions from an aircraft summary and task records to the bytes of a
// finished PDF file. They never touch the store; the report endpoints gather the records.
//
// Thread-safety: every call builds its own document; calls may run on several threads at once.
// Errors: a failure of the PDF library throws layout::RenderError.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/models/records.hpp"

namespace hangrix::reports {

// The aircraft as the reports see it, keyed by the aircraft's column names. Absent numbers
// stay absent; absent texts are empty.
struct ReportAircraft {
    std::string tail_number;
    std::string make;
    std::string model;
    std::optional<std::int64_t> year;
    std::string serial_number;
    std::optional<double> total_time;
    std::optional<std::int64_t> total_landings;
    std::int64_t engine_count = 1;
    std::string eng1_serial;
    std::optional<double> eng1_total_time;
    std::optional<std::int64_t> eng1_cycles;
    std::string eng2_serial;
    std::optional<double> eng2_total_time;
    std::optional<std::int64_t> eng2_cycles;
    std::string eng3_serial;
    std::optional<double> eng3_total_time;
    std::optional<std::int64_t> eng3_cycles;
    std::string eng4_serial;
    std::optional<double> eng4_total_time;
    std::optional<std::int64_t> eng4_cycles;
    bool has_apu = false;
    std::string apu_serial;
    std::optional<double> apu_total_time;
    std::optional<std::int64_t> apu_cycles;
};

// The summary built from a stored aircraft: texts empty when absent, an engine count of 1 when
// absent or 0, no APU when the flag is absent.
ReportAircraft report_aircraft_from(const models::Aircraft& aircraft);

// When a document is generated: the local stamp "YYYY-MM-DD HH:MM" printed on every page, and
// the local date against which the reports' status rule measures due dates.
struct Generation {
    std::string stamp;
    std::chrono::year_month_day today;
    // Small print at the foot of every page (the change history's chain head); none when empty.
    std::string footer = {};
    // Electronic signature lines of signed items, by task id: printed with the task (on a
    // workcard in place of the blank ink sign-off).
    std::map<std::int64_t, std::vector<std::string>> signatures = {};
};

// The local date and time now.
Generation generation_now();

// A further line for the footer of a page (a signature or a record of the chain, say), given
// the 1-based page number and the page count; empty for none. Drawn centred above the
// generation line of the landscape reports and in the bottom margin of a workcard package.
struct PageNumber {
    int number;
    int total;
};
using FooterText = std::function<std::string(PageNumber)>;

// Hours and landings left to a task's due point, worked out from the due point and the
// aircraft's current clock when both are known; the stored remaining value only where the task
// has no due point (absent when there is a due point but no clock to measure it against).
std::optional<double> live_remaining_hrs(const models::ImportedTask& task,
                                         std::optional<double> current_hrs);
std::optional<std::int64_t> live_remaining_ldg(const models::ImportedTask& task,
                                               std::optional<std::int64_t> current_ldg);

// The full status of one aircraft (landscape): header band, ATA sections, airworthiness
// directives, service bulletins, then the parts inventory. `tasks` are all task records of the
// aircraft, parts included, in the order they are to appear within a section.
std::string generate_status_report(const ReportAircraft& aircraft,
                                   const std::vector<models::ImportedTask>& tasks,
                                   const Generation& at = generation_now(),
                                   const FooterText& footer_text = {});

// The maintenance items that are overdue or fall due within the window, most urgent first.
// Each window is optional; with none, only overdue items are listed.
std::string generate_due_list(const ReportAircraft& aircraft,
                              const std::vector<models::ImportedTask>& tasks,
                              std::optional<std::chrono::year_month_day> due_before_date,
                              std::optional<double> due_within_hrs,
                              std::optional<std::int64_t> due_within_ldg,
                              const Generation& at = generation_now(),
                              const FooterText& footer_text = {});

// A cover sheet and one workcard per task (portrait): the parent first, then the children in
// package order. `children` is empty for a single card.
std::string generate_workcard_package(const ReportAircraft& aircraft,
                                      const models::ImportedTask& parent_task,
                                      const std::vector<models::ImportedTask>& children,
                                      const Generation& at = generation_now(),
                                      const FooterText& footer_text = {});

}  // namespace hangrix::reports
