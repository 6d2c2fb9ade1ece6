// The aircraft summary the reports print, its engines, and the generation time.
#include "reports/frame.hpp"

#include <algorithm>

#include "base/time.hpp"

namespace hangrix::reports {

// Absent texts become empty strings, while absent times, landings and cycles stay absent so that
// the formatters can still tell "unknown" from zero.
ReportAircraft report_aircraft_from(const models::Aircraft& a) {
    auto text = [](const models::Text& t) { return t.value_or(""); };
    ReportAircraft r;
    r.tail_number = text(a.tail_number);
    r.make = text(a.make);
    r.model = text(a.model);
    r.year = a.year;
    r.serial_number = text(a.serial_number);
    r.total_time = a.total_time;
    r.total_landings = a.total_landings;
    // An absent or zero count is read as one engine. A negative count passes through here and is
    // raised to 1 in engines_shown.
    r.engine_count = a.engine_count && *a.engine_count != 0 ? *a.engine_count : 1;
    r.eng1_serial = text(a.eng1_serial);
    r.eng1_total_time = a.eng1_total_time;
    r.eng1_cycles = a.eng1_cycles;
    r.eng2_serial = text(a.eng2_serial);
    r.eng2_total_time = a.eng2_total_time;
    r.eng2_cycles = a.eng2_cycles;
    r.eng3_serial = text(a.eng3_serial);
    r.eng3_total_time = a.eng3_total_time;
    r.eng3_cycles = a.eng3_cycles;
    r.eng4_serial = text(a.eng4_serial);
    r.eng4_total_time = a.eng4_total_time;
    r.eng4_cycles = a.eng4_cycles;
    r.has_apu = a.has_apu.value_or(false);
    r.apu_serial = text(a.apu_serial);
    r.apu_total_time = a.apu_total_time;
    r.apu_cycles = a.apu_cycles;
    return r;
}

// A single clock reading feeds both the stamp and the date, so the two cannot fall on different
// days when a report starts around midnight.
Generation generation_now() {
    const auto now = std::chrono::system_clock::now();
    return Generation{base::format_local(now, "%Y-%m-%d %H:%M"), base::local_time(now).date()};
}

// Engines are numbered from 1. A number outside 1 to 3 yields the fourth engine's figures, so
// callers keep n within engines_shown.
EngineFigures engine(const ReportAircraft& a, int n) {
    switch (n) {
        case 1:
            return {a.eng1_serial, a.eng1_total_time, a.eng1_cycles};
        case 2:
            return {a.eng2_serial, a.eng2_total_time, a.eng2_cycles};
        case 3:
            return {a.eng3_serial, a.eng3_total_time, a.eng3_cycles};
        default:
            return {a.eng4_serial, a.eng4_total_time, a.eng4_cycles};
    }
}

// Holds the count within the four engine slots: 0 or -2 gives 1, and 6 gives 4. The comparison
// runs in 64 bits, before the narrowing to int.
int engines_shown(const ReportAircraft& a) {
    return a.engine_count <= 0 ? 1 : static_cast<int>(std::min<std::int64_t>(a.engine_count, 4));
}

}  // namespace hangrix::reports
