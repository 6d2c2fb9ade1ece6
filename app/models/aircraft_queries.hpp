#pragma once
// Queries of the aircraft endpoints: the fleet list, an aircraft's detail and the deletion of an
// aircraft with everything that refers to it. Each read is one statement, so an endpoint's number
// of queries does not grow with the size of the fleet. Throw DatabaseError / DatabaseBusy.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/models/records.hpp"

namespace hangrix::models {
class Database;

using CountById = std::unordered_map<std::int64_t, std::int64_t>;

// Every aircraft, ordered by tail number.
std::vector<Aircraft> list_aircraft(Database& db);
std::optional<Aircraft> find_aircraft_by_tail(Database& db, const std::string& tail_number);

// The inspections of every aircraft, grouped by aircraft, handed to `each`
// one at a time in one reused record with only the columns the due status reads filled in
// (aircraft_id, due points, intervals, tolerances and time source): the fleet-wide counters
// hold one inspection at a time, not the fleet's.
void each_inspection_driver(Database& db, const std::function<void(const Inspection&)>& each);
// The same, calling `needed` with each inspection's aircraft id first: its drivers are read and
// handed to `each` only when `needed` says so (an aircraft already found overdue needs no more).
void each_inspection_driver(Database& db,
                            const std::function<bool(std::optional<std::int64_t>)>& needed,
                            const std::function<void(const Inspection&)>& each);
// MaintenanceEvent records per aircraft id, for every aircraft.
CountById event_counts_by_aircraft(Database& db);
// ImportedTask records with is_part true per aircraft id, for every aircraft.
CountById part_counts_by_aircraft(Database& db);

// An aircraft's inspections in the order they were stored.
std::vector<Inspection> inspections_of_aircraft(Database& db, std::int64_t aircraft_id);

struct TaskNumber {
    std::int64_t id;
    std::string task_no;
};
// Id and task number of every task of an aircraft, lowest id first.
std::vector<TaskNumber> task_numbers_of_aircraft(Database& db, std::int64_t aircraft_id);
// TaskRelationship records per parent id, for the parents that are tasks of the aircraft.
CountById child_counts_of_aircraft_tasks(Database& db, std::int64_t aircraft_id);

// An aircraft's events, newest date_performed first; events of one date as stored.
std::vector<MaintenanceEvent> events_of_aircraft(Database& db, std::int64_t aircraft_id);
// The documents of all of an aircraft's events, in the order they were stored.
std::vector<Document> documents_of_aircraft_events(Database& db, std::int64_t aircraft_id);

struct TaskSummary {
    std::int64_t id;
    Text task_no;
    Text description;
};
// The tasks among `ids` that exist, of any aircraft, by id.
std::unordered_map<std::int64_t, TaskSummary> task_summaries(Database& db,
                                                             const std::vector<std::int64_t>& ids);

// Writes only the stored status snapshot of one inspection.
void store_inspection_status(Database& db, std::int64_t inspection_id, const std::string& status);

// Deletes the aircraft, its events and their document records (the files stay), its inspections,
// its tasks, the sign-offs of the aircraft and of its tasks, and the package links whose parent or
// child is one of its tasks.
void delete_aircraft_records(Database& db, std::int64_t aircraft_id);

}  // namespace hangrix::models
