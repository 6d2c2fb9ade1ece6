#pragma once
// A realistic fleet for benchmarks and demonstrations: aircraft with their clocks, inspections,
// tasks (with parts, packages and sign-off history), and maintenance events with documents.
// The same options give the same fleet: every value comes from a seeded generator.
#include <cstdint>
#include <filesystem>
#include <iosfwd>

namespace hangrix::datagen {

struct FleetSize {
    int aircraft = 20;
    int inspections = 300;             // per aircraft
    int tasks = 2000;                  // per aircraft, parts included
    int events = 1000;                 // per aircraft
    double documents_per_event = 1.0;  // on average; each gets a small file in uploads/
    bool write_files = true;           // false: document records only
    std::uint64_t seed = 1;
};

struct FleetSummary {
    std::int64_t aircraft = 0, inspections = 0, tasks = 0, parts = 0, relationships = 0,
                 signoffs = 0, events = 0, documents = 0;
};

// Fills aircraft_maintenance.db in `data_dir` (created with its tables when missing) and writes
// the documents' files into data_dir/uploads. "Today" places the due points: some items are
// overdue, some due soon, most current. Refuses (std::runtime_error) a database that holds
// aircraft already, so it never mixes into real records. Progress lines go to `progress` when
// given. Throws models::DatabaseError, std::filesystem::filesystem_error.
FleetSummary generate_fleet(const std::filesystem::path& data_dir, const FleetSize& size,
                            std::ostream* progress = nullptr);

}  // namespace hangrix::datagen
