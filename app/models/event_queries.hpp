#pragma once
// Queries of the event, inspection and document endpoints. Throw DatabaseError / DatabaseBusy.
#include <cstdint>
#include <vector>

#include "app/models/records.hpp"

namespace hangrix::models {
class Database;

// The tasks among `ids` that exist and belong to the aircraft, lowest id first.
std::vector<ImportedTask> tasks_of_aircraft_among(Database& db, std::int64_t aircraft_id,
                                                  const std::vector<std::int64_t>& ids);

// Deletes the event and its document records; the uploaded files stay.
void delete_event_records(Database& db, std::int64_t event_id);

}  // namespace hangrix::models
