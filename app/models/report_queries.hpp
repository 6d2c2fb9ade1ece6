#pragma once
// Queries of the report endpoints: an aircraft's tasks in the order the reports list them.
// Each is one statement. Throw DatabaseError / DatabaseBusy.
#include <cstdint>
#include <vector>

#include "app/models/records.hpp"

namespace hangrix::models {
class Database;

enum class ReportTasks {
    All,    // maintenance items and parts
    Items,  // is_part absent or false
};

// The aircraft's tasks ordered by ata_section, then task_no, in the store's text order (absent
// first, then byte order); records equal in both keep the order they were stored in.
std::vector<ImportedTask> report_tasks(Database& db, std::int64_t aircraft_id, ReportTasks which);

}  // namespace hangrix::models
