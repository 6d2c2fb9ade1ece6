/*
 * Lists an aircraft's parts by passing the general task listing a filter for parts and section, so
 * that listing decides selection and order.
 */
#include "app/models/part_queries.hpp"

#include "app/models/database.hpp"
#include "app/models/task_queries.hpp"

namespace hangrix::models {

void aircraft_parts(Database& db, std::int64_t aircraft_id, const std::string& section,
                    const std::function<void(ImportedTask&)>& each) {
    TaskListFilter filter;
    filter.parts = true;
    filter.section = section;
    list_aircraft_tasks(db, aircraft_id, filter, each);
}

}  // namespace hangrix::models
