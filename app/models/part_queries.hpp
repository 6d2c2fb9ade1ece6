#pragma once
// Queries of the parts inventory.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/models/records.hpp"

namespace hangrix::models {
class Database;

// The aircraft's parts whose section begins with `section` (the store's LIKE: ASCII letters
// without regard to case, "%" and "_" as wildcards; empty: all), ordered by ata_section then
// task_no in the store's text order, handed to `each` one at a time (see
// for_each_task).
void aircraft_parts(Database& db, std::int64_t aircraft_id, const std::string& section,
                    const std::function<void(ImportedTask&)>& each);

}  // namespace hangrix::models
