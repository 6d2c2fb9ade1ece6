#pragma once
// Queries of the import commit: everything it reads about the target aircraft is read in a fixed
// number of statements, whatever the size of the report. Throw DatabaseError / DatabaseBusy.
#include <cstdint>
#include <string>
#include <vector>

#include "app/models/records.hpp"

namespace hangrix::models {
class Database;

// Every task of the aircraft, all columns, lowest id first.
std::vector<ImportedTask> tasks_for_import(Database& db, std::int64_t aircraft_id);

// The inspection_type of every inspection of the aircraft (absent types left out).
std::vector<std::string> inspection_types_of_aircraft(Database& db, std::int64_t aircraft_id);

// Removes the aircraft's tasks, their sign-offs and every package link in which one of them is
// parent or child. Inspections and maintenance events stay.
void delete_tasks_of_aircraft(Database& db, std::int64_t aircraft_id);

struct TaskPartCounts {
    std::int64_t parts = 0;  // is_part true
    std::int64_t tasks = 0;  // is_part false
};
TaskPartCounts task_part_counts(Database& db, std::int64_t aircraft_id);

}  // namespace hangrix::models
