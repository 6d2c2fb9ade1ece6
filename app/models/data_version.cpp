/*
 * Keeps the data's version in a single row: created with counter 0, given a new epoch on request,
 * and read back. ensure_data_version has to come first, since start_new_data_epoch updates the row
 * and never inserts it.
 */
#include "app/models/data_version.hpp"

#include <cstdio>
#include <random>

#include "app/models/database.hpp"

namespace hangrix::models {

namespace {

std::string random_epoch() {
    std::random_device rd;
    // One draw fills the upper 32 bits, another the lower; the 16 hex digits and the terminator
    // take 17 characters.
    const std::uint64_t n = (std::uint64_t{rd()} << 32) ^ rd();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(n));
    return text;
}

}  // namespace

void ensure_data_version(Database& db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS data_version (id INTEGER PRIMARY KEY CHECK (id = 1), "
        "counter INTEGER NOT NULL, epoch TEXT NOT NULL)");
    // An existing row keeps its counter and epoch.
    db.exec(
        "INSERT INTO data_version (id, counter, epoch) VALUES (1, 0, ?) ON CONFLICT (id) DO "
        "NOTHING",
        {Value{random_epoch()}});
}

void start_new_data_epoch(Database& db) {
    db.exec("UPDATE data_version SET epoch = ?", {Value{random_epoch()}});
}

DataVersion data_version(Database& db) {
    DataVersion v;
    try {
        for (const auto& row : db.query("SELECT epoch, counter FROM data_version WHERE id = 1")) {
            if (const auto* e = std::get_if<std::string>(&row.at(0)))
                v.epoch = *e;
            if (const auto* n = std::get_if<std::int64_t>(&row.at(1)))
                v.counter = *n;
        }
    } catch (const DatabaseBusy&) {
        // Caught before its base class DatabaseError, or a locked database would pass for one
        // without a version.
        throw;
    } catch (const DatabaseError&) {
        return {};  // no version table
    }
    return v;
}

}  // namespace hangrix::models
