#include "app/models/report_queries.hpp"

#include "app/models/database.hpp"

namespace hangrix::models {

std::vector<ImportedTask> report_tasks(Database& db, std::int64_t aircraft_id, ReportTasks which) {
    // Plain column comparison: BINARY collation puts NULL first and compares text by bytes.
    const char* tail = which == ReportTasks::All
                           ? "WHERE aircraft_id = ? ORDER BY ata_section, task_no, id"
                           : "WHERE aircraft_id = ? AND COALESCE(is_part, 0) = 0"
                             " ORDER BY ata_section, task_no, id";
    return db.select<ImportedTask>(tail, {Value{aircraft_id}});
}

}  // namespace hangrix::models
