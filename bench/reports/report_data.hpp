#pragma once
// One aircraft's worth of generated records for the report benchmarks.
#include <chrono>
#include <vector>

#include "reports/reports.hpp"

namespace hangrix::bench {

// The generation stamp every benchmark uses.
reports::Generation report_time();

// A twin with an APU at 4,321.25 hours and 3,456 landings.
reports::ReportAircraft report_aircraft();

// `items` maintenance items over twelve sections (hours, calendar and landings intervals, one
// to three lines of description), then `parts` parts.
std::vector<models::ImportedTask> report_tasks(int items, int parts);

}  // namespace hangrix::bench
