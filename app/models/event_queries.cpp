/*
 * Finds the tasks that belong to one aircraft among given ids, and removes an event with its
 * document rows.
 */
#include "app/models/event_queries.hpp"

#include <string>

#include "app/models/database.hpp"

namespace hangrix::models {

std::vector<ImportedTask> tasks_of_aircraft_among(Database& db, std::int64_t aircraft_id,
                                                  const std::vector<std::int64_t>& ids) {
    if (ids.empty())
        return {};
    // The ids travel as one JSON text, so the statement has two parameters whatever their count:
    // {3, 7} becomes [3,7].
    std::string array = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i)
            array += ',';
        array += std::to_string(ids[i]);
    }
    array += "]";
    return db.select<ImportedTask>(
        "WHERE aircraft_id = ? AND id IN (SELECT CAST(value AS INTEGER) FROM json_each(?)) ORDER "
        "BY id",
        {Value{aircraft_id}, Value{array}});
}

void delete_event_records(Database& db, std::int64_t event_id) {
    // Rows that refer to the event go before it.
    db.exec("DELETE FROM document WHERE maintenance_event_id = ?", {Value{event_id}});
    db.exec("DELETE FROM maintenance_event WHERE id = ?", {Value{event_id}});
}

}  // namespace hangrix::models
