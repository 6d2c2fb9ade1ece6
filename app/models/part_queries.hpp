#pragma once
// Queries of the parts inventory.
#include <cstdint>
#include <string>
#include <vector>

#include "app/models/records.hpp"

namespace hangrix::models {
class Database;

// The aircraft's parts whose section begins with `section` (the store's LIKE: ASCII letters
// without regard to case, "%" and "_" as wildcards; empty: all), ordered by ata_section then
// task_no in the store's text order.
std::vector<ImportedTask> aircraft_parts(Database& db, std::int64_t aircraft_id,
                                         const std::string& section);

}  // namespace hangrix::models
