#include "app/models/part_queries.hpp"

#include "app/models/database.hpp"
#include "app/models/task_queries.hpp"

namespace hangrix::models {

std::vector<ImportedTask> aircraft_parts(Database& db, std::int64_t aircraft_id,
                                         const std::string& section) {
    TaskListFilter filter;
    filter.parts = true;
    filter.section = section;
    return list_aircraft_tasks(db, aircraft_id, filter);
}

}  // namespace hangrix::models
