/*
 * Supplies the fixed clock, the twin-engine aircraft and the bare task that the report tests start
 * from. Each function returns a fresh value, so a test can alter its copy without touching
 * another's.
 */
#pragma once
// Small aircraft and task records for the writer tests.
#include <chrono>
#include <string>

#include "app/models/records.hpp"
#include "reports/reports.hpp"

namespace hangrix::reports::testing {

using namespace std::chrono_literals;

inline Generation fixed_time() {
    // The text and the date name the same day and must be changed together.
    return Generation{"2025-06-15 09:30", 2025y / 6 / 15};
}

inline ReportAircraft twin_with_apu() {
    ReportAircraft a;
    a.tail_number = "N525HX";
    a.make = "Cessna";
    a.model = "Citation CJ3";
    a.year = 2008;
    // The padding is deliberate: the header test expects the serial without it.
    a.serial_number = " 525B-0123 ";
    a.total_time = 4321.25;
    a.total_landings = 3456;
    a.engine_count = 2;
    a.eng1_serial = "PCE-DD0101";
    a.eng1_total_time = 4100.5;
    a.eng1_cycles = 3300;
    a.eng2_serial = "PCE-DD0102";
    a.eng2_total_time = 4099.0;
    a.eng2_cycles = 3298;
    a.has_apu = true;
    a.apu_serial = "APU-77";
    a.apu_total_time = 812.4;
    a.apu_cycles = 1900;
    return a;
}

inline models::ImportedTask task(std::string no, std::string description, std::string ata = "") {
    models::ImportedTask t;
    t.task_no = std::move(no);
    t.description = std::move(description);
    // An empty argument leaves the section unset rather than set to an empty string.
    if (!ata.empty()) {
        t.ata_section = std::move(ata);
    }
    return t;
}

}  // namespace hangrix::reports::testing
