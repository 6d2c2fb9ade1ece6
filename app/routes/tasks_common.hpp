#pragma once
// Helpers shared by the task, package, part and dashboard endpoint groups.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/records.hpp"
#include "app/routes/aircraft_shared.hpp"
#include "app/routes/request_values.hpp"
#include "app/service/route.hpp"

namespace hangrix::routes::tasks_common {

// A stored DATE column as answers show it (one helper for every endpoint group).
using routes::date_json;

// The date of text already in the form "YYYY-MM-DD" and a real calendar date; nullopt for
// anything else (which the rules' own reading then judges).
std::optional<std::chrono::year_month_day> canonical_date(std::string_view text);

// The body as a JSON object; an empty body counts as {}. The reference is to the request's parsed
// body (or to one shared empty object): a body is never copied.
const service::json& object_or_empty(const service::Request& req);

// ASCII white space removed from both ends.
std::string trim(std::string_view s);

// Lower case as the search compares: Unicode case mapping, with a fast path for ASCII.
std::string lower(std::string_view s);

// True when `lower_q` (already lower-cased) occurs in the lower-cased `field`.
bool contains_lower(std::string_view field, std::string_view lower_q);

// A LIKE pattern (ASCII letters in either case, \ the escape character) that matches every
// field in which contains_lower finds `lower_q`, and seldom others: the store filters with it,
// contains_lower decides. None when `lower_q` is not printable ASCII: such a search reads all.
std::optional<std::string> like_pattern_holding(std::string_view lower_q);

// A date given as "YYYY-M(M)-D(D)" text, normalised; nullopt for anything else (no error).
std::optional<std::string> lenient_date(const service::json& body, const std::string& key);

// The stored time stamp "YYYY-MM-DD HH:MM:SS.ffffff" as answers show it: the microseconds only
// when they are not zero.
service::json stamp_json(const models::Text& stamp);

// The store's time stamp text of a moment, in UTC.
std::string utc_stamp(std::chrono::system_clock::time_point t);

// Request readers, shared with the other endpoint groups.
using routes::query_int;
using routes::query_real;
using routes::trimmed_text;
using routes::untrimmed_text;

}  // namespace hangrix::routes::tasks_common
