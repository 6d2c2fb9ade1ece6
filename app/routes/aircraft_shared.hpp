#pragma once
// Helpers shared by the aircraft and the event / inspection / document endpoints.
#include <string>
#include <string_view>

#include "app/models/record_json.hpp"
#include "app/models/records.hpp"
#include "app/service/http.hpp"
#include "app/service/route.hpp"

namespace hangrix::routes {

// A stored DATE column as answers show it: "YYYY-MM-DD", or null when not set.
service::json date_json(const models::Text& stored, std::string_view column);

// Writes `value` into the column `key` of `record` unconverted; 400 naming the key when the JSON
// type is wrong.
template <class R>
void assign_or_400(R& record, const std::string& key, const service::json& value) {
    if (auto err = models::assign_column(record, key, value))
        throw service::HttpError(400, *err);
}

// Which clock keys of a request to read: all of them (events), or only the engine and APU ones
// (the inspection sign-off writes its own airframe hours and landings).
enum class ClockKeys { All, EnginesAndApu };

// Writes the clock keys present and not null in `body` to the aircraft's columns; 400 naming the
// request key when a value is not a number (or not a whole number for landings and cycles).
void write_clock_keys(models::Aircraft& aircraft, const service::json& body, ClockKeys which);

// `text` without white space at either end.
std::string trimmed(std::string_view text);

}  // namespace hangrix::routes
