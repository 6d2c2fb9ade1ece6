#pragma once
// Queries of the fleet-wide endpoints: dashboard counters, the fleet task list and the search.
// Each reads whole tables once; the endpoints filter in memory.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/records.hpp"

namespace hangrix::models {
class Database;

std::int64_t count_aircraft(Database& db);
std::int64_t count_events(Database& db);

// Every aircraft, by id.
std::map<std::int64_t, Aircraft> aircraft_by_id(Database& db);

// Every inspection of every aircraft, in the order they were stored.
std::vector<Inspection> all_inspections(Database& db);

// The inspections whose type, description or notes match `pattern`: a LIKE pattern (ASCII
// letters in either case, \ its escape character), in the order they were stored.
std::vector<Inspection> inspections_like(Database& db, const std::string& pattern);

// The `limit` most recently created events, newest first.
std::vector<MaintenanceEvent> recent_events(Database& db, int limit);

// Every task that is not a part, of every aircraft, ordered by ata_section then task_no in the
// store's text order. Only the columns of the fleet list and its classification are read.
void fleet_tasks(Database& db, const std::function<void(ImportedTask&)>& each);
// The same rows from the `offset`-th on, at most `limit` of them (all when no limit is given).
void fleet_tasks(Database& db, std::optional<std::int64_t> limit, std::int64_t offset,
                 const std::function<void(ImportedTask&)>& each);
extern const std::vector<std::string_view> FLEET_TASK_COLUMNS;
// The same for one aircraft's tasks, in the same order.
void fleet_tasks_of_aircraft(Database& db, std::int64_t aircraft_id,
                             const std::function<void(ImportedTask&)>& each);

// Every task and part of every aircraft, in the order they were stored, with the columns the
// search shows and its overdue test reads.
void every_task(Database& db, const std::function<void(ImportedTask&)>& each);
extern const std::vector<std::string_view> SEARCH_TASK_COLUMNS;
// The same rows, only those of which one of the columns the search compares (task_no,
// description, ata_section, part_number, part_serial, position) matches `pattern`, a LIKE
// pattern as inspections_like takes.
void tasks_like(Database& db, const std::string& pattern,
                const std::function<void(ImportedTask&)>& each);

}  // namespace hangrix::models
