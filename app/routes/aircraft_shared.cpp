/*
 * Turns stored dates into JSON and copies clock readings from a request body onto an aircraft. The
 * copying is driven by a table whose rows tie a request key to a column through a member pointer;
 * write_clock_keys walks the rows and passes each value to models::assign_json. The aircraft is
 * changed in memory only, so the caller has to store it, and a refused value throws with earlier
 * rows already applied.
 */
#include "app/routes/aircraft_shared.hpp"
#include "base/text.hpp"

#include "app/rules/calendar.hpp"

namespace hangrix::routes {

using service::json;

json date_json(const models::Text& stored, std::string_view column) {
    auto d = rules::stored_date(stored, column);
    return d ? json(rules::format_date(*d)) : json();
}

namespace {

// Each row sets exactly one of `hours` and `count`: write_clock_keys tests `hours` and otherwise
// uses `count` without a test, so a row with neither would dereference a null member pointer.
struct ClockKey {
    const char* request_key;
    models::Real models::Aircraft::*hours;
    models::Int models::Aircraft::*count;
    bool airframe;
};

const ClockKey CLOCK_KEYS[] = {
    {"airframe_time", &models::Aircraft::total_time, nullptr, true},
    {"landing_count", nullptr, &models::Aircraft::total_landings, true},
    {"eng1_hrs", &models::Aircraft::eng1_total_time, nullptr, false},
    {"eng1_cycles", nullptr, &models::Aircraft::eng1_cycles, false},
    {"eng2_hrs", &models::Aircraft::eng2_total_time, nullptr, false},
    {"eng2_cycles", nullptr, &models::Aircraft::eng2_cycles, false},
    {"eng3_hrs", &models::Aircraft::eng3_total_time, nullptr, false},
    {"eng3_cycles", nullptr, &models::Aircraft::eng3_cycles, false},
    {"eng4_hrs", &models::Aircraft::eng4_total_time, nullptr, false},
    {"eng4_cycles", nullptr, &models::Aircraft::eng4_cycles, false},
    {"apu_hrs", &models::Aircraft::apu_total_time, nullptr, false},
    {"apu_cycles", nullptr, &models::Aircraft::apu_cycles, false},
};

}  // namespace

void write_clock_keys(models::Aircraft& aircraft, const json& body, ClockKeys which) {
    for (const auto& k : CLOCK_KEYS) {
        if (k.airframe && which == ClockKeys::EnginesAndApu)
            continue;
        auto it = body.find(k.request_key);
        if (it == body.end() || it->is_null())
            continue;
        std::optional<std::string> err =
            k.hours ? models::assign_json(aircraft.*k.hours, k.request_key, *it)
                    : models::assign_json(aircraft.*k.count, k.request_key, *it);
        if (err)
            throw service::HttpError(400, *err);
    }
}

std::string trimmed(std::string_view text) {
    return std::string(base::trim_ascii(text));
}

}  // namespace hangrix::routes
