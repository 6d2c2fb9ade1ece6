/*
 * Builds the blank task record with the common keys set up front, so a value that a report lacks
 * reads as an empty text, null or false instead of a missing key.
 */
#include "importers/parsed_task.hpp"

namespace hangrix::importers {

ParsedTask new_parsed_task() {
    ParsedTask t = nlohmann::json::object();
    for (const char* key : {"task_no", "description", "ata_section"}) {
        t[key] = "";
    }
    // null keeps a figure that was not given apart from a real 0.
    for (const char* key : {"last_done_date", "last_done_hrs", "last_done_ldg", "interval_hrs",
                            "interval_mos", "interval_yrs", "interval_ldg", "due_date_est",
                            "due_hrs", "due_ldg", "remaining_hrs", "remaining_ldg"}) {
        t[key] = nullptr;
    }
    for (const char* key : {"is_overdue", "is_mandatory", "is_on_condition"}) {
        t[key] = false;
    }
    return t;
}

}  // namespace hangrix::importers
