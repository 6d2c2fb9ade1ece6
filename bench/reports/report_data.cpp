/*
 * Supplies fixed input for report benchmarks: a generation time, one aircraft, and a list of tasks
 * followed by tracked parts. Values come from constants and index arithmetic, not from a clock or
 * random source, so equal arguments give equal data. The remaining hours and landings of the tasks
 * are worked out from the aircraft's totals, which are repeated there as literals.
 */
#include "bench/reports/report_data.hpp"

#include <string>

namespace hangrix::bench {

using namespace std::chrono_literals;

// The text and the calendar date name the same day and must be changed together.
reports::Generation report_time() {
    return reports::Generation{"2025-06-15 09:30", 2025y / 6 / 15};
}

namespace {
// Items cycle through all twelve entries by a literal 12, parts through the first ten only, so a
// change in length means adjusting those remainders.
const char* const SECTIONS[] = {"05 TIME LIMITS",
                                "21 AIR CONDITIONING",
                                "24 ELECTRICAL",
                                "27 FLIGHT CONTROLS",
                                "28 FUEL",
                                "32 LANDING GEAR",
                                "34 NAVIGATION",
                                "52 DOORS",
                                "71 POWERPLANT",
                                "72 ENGINE",
                                "AIRWORTHINESS DIRECTIVES",
                                "SERVICE BULLETINS"};

const char* const WORDS[] = {"inspect",   "main", "landing", "gear",    "actuator",    "for",
                             "corrosion", "and",  "wear",    "replace", "seals",       "as",
                             "required",  "per",  "AMM",     "chapter", "operational", "check",
                             "of",        "the",  "system"};

std::string description(int i) {
    std::string d;
    // Gives 4 to 25 words: 4 for i = 0 and 25 for i = 3.
    const int words = 4 + (i * 7) % 22;  // one to three lines in the description column
    for (int w = 0; w < words; ++w) {
        // Steps of 3 through 21 words repeat after seven, so longer descriptions reuse the same
        // seven words.
        d += (w ? " " : "") + std::string(WORDS[(i + w * 3) % 21]);
    }
    return d;
}

}  // namespace

reports::ReportAircraft report_aircraft() {
    using reports::ReportAircraft;
    ReportAircraft a;
    a.tail_number = "N525HX";
    a.make = "Cessna";
    a.model = "Citation CJ3";
    a.year = 2008;
    a.serial_number = "525B-0123";
    // report_tasks subtracts this value and the landings below as literals; keep them equal.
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

// Both counts must not be negative, since they are cast to an unsigned size for the reservation.
std::vector<models::ImportedTask> report_tasks(int items, int parts) {
    using models::ImportedTask;
    std::vector<ImportedTask> out;
    out.reserve(std::size_t(items) + std::size_t(parts));
    for (int i = 0; i < items; ++i) {
        ImportedTask t;
        t.task_no = "TASK-" + std::to_string(10000 + i);
        t.description = description(i);
        t.ata_section = SECTIONS[i % 12];
        t.position = i % 5 == 0 ? "LH" : "";
        t.last_done_date = "2024-0" + std::to_string(1 + i % 9) + "-15";
        t.last_done_hrs = 3000.0 + i * 0.7;
        t.last_done_ldg = 2500 + i;
        // Rotates through limits by hours, by months, by landings, and by years together with
        // hours.
        switch (i % 4) {
            case 0:
                t.interval_hrs = 100.0 + (i % 10) * 50;
                t.due_hrs = 4100.0 + (i % 400);
                // Gives overdue and open tasks alike: item 0 is at 4100 - 4321.25 = -221.25, item
                // 396 at 174.75.
                t.remaining_hrs = *t.due_hrs - 4321.25;
                break;
            case 1:
                t.interval_mos = 12;
                // Pads the month to two digits: item 1 gives 2025-02-01 and item 9 gives
                // 2025-10-01.
                t.due_date_est = "2025-" + std::string(i % 12 < 9 ? "0" : "") +
                                 std::to_string(1 + i % 12) + "-01";
                break;
            case 2:
                t.interval_ldg = 500;
                t.due_ldg = 3300 + (i % 300);
                t.remaining_ldg = *t.due_ldg - 3456;
                break;
            default:
                t.interval_yrs = 2;
                t.interval_hrs = 600;
                t.due_date_est = "2026-03-01";
                t.due_hrs = 4800;
                break;
        }
        out.push_back(std::move(t));
    }
    for (int i = 0; i < parts; ++i) {
        ImportedTask p;
        p.task_no = "P-" + std::to_string(500 + i);
        p.description = "Tracked component " + std::to_string(i) + " " + description(i % 5);
        p.ata_section = SECTIONS[i % 10];
        p.is_part = true;
        p.part_number = "PN-" + std::to_string(77000 + i * 13);
        p.part_serial = "SN-" + std::to_string(100000 + i * 7);
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace hangrix::bench
