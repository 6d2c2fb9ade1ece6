#pragma once
// The importers' common result: a report header and the list of parsed task records, both
// plain JSON objects with fixed keys, sent to the browser by the preview and back by the commit.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace hangrix::importers {

// Keys (present only where the report gave them): serial_number, tail_number, report_date,
// total_hours, total_landings, engN_serial.
using ReportHeader = nlohmann::json;

// Keys set on every record: task_no, description, ata_section, last_done_date, last_done_hrs,
// last_done_ldg, interval_hrs, interval_mos, interval_yrs, interval_ldg, due_date_est,
// due_hrs, due_ldg, remaining_hrs, remaining_ldg, is_overdue, is_mandatory, is_on_condition;
// each importer adds its own few.
using ParsedTask = nlohmann::json;

struct ParsedReport {
    ReportHeader header = nlohmann::json::object();
    std::vector<ParsedTask> tasks;
    // Cells read as empty because they held no real date ("31-Jun-2023"), for the preview to
    // flag: {"index": record position, "field": record key, "text": the cell as written}.
    nlohmann::json unread_dates = nlohmann::json::array();

    // The task list as a JSON array, as the preview answers it.
    nlohmann::json tasks_json() const { return nlohmann::json(tasks); }
};

// A record with every common key present: texts empty, figures and dates null, flags false.
ParsedTask new_parsed_task();

}  // namespace hangrix::importers
