#pragma once
// Reading typed values out of request bodies and query strings, with 400 refusals that name the
// key.
#include <cstdint>
#include <optional>
#include <string>

#include "app/models/records.hpp"
#include "app/rules/calendar.hpp"
#include "app/service/http.hpp"

namespace hangrix::routes {

// The text under `key`: 400 "<key> is required" when absent or null, 400 "<key> must be text"
// for any other JSON type.
std::string required_text(const service::json& body, const std::string& key);
// Absent or null: nullopt; text: the text; anything else: 400.
std::optional<std::string> optional_text(const service::json& body, const std::string& key);

// Text value under `key`, trimmed; nullopt when absent, null or empty after trimming.
// 400 "<key> must be text" for other JSON types, 400 "<key> must be at most N characters" when
// longer than the key's limit (models::text_limit).
std::optional<std::string> trimmed_text(const service::json& body, const std::string& key);
// Text value under `key` as given; nullopt when absent, null or empty. 400 for other types and
// for text over the key's limit.
std::optional<std::string> untrimmed_text(const service::json& body, const std::string& key);

// A number (or a whole number) under `key` as a column takes it: nullopt when absent or null,
// 400 naming the key for another JSON type or a whole number out of range.
models::Real optional_number(const service::json& body, const std::string& key);
models::Int optional_whole(const service::json& body, const std::string& key);

// `text` itself; 400 "<key> must be at most N characters" when longer than the key's limit
// (models::text_limit). For the texts read above that a record stores.
std::string within_limit(const std::string& key, std::string text);
std::optional<std::string> within_limit(const std::string& key, std::optional<std::string> text);

// A value as a condition reads it: null, false, 0, "" and empty lists or objects are false.
bool truthy(const service::json& v);

// A whole number (or a finite number) from a query parameter, ASCII blanks around it and a
// leading + allowed: nullopt when absent or empty, 400 "<name> must be a whole number" ("... a
// number") when it is not one.
std::optional<std::int64_t> query_int(const service::Request& req, const std::string& name);
std::optional<double> query_real(const service::Request& req, const std::string& name);

// A date of work done (a sign-off, an event, an inspection's completion) may be at most one day
// after `today` (UTC, a day's grace for time zones ahead of it): a completion dated later would
// move the next due point past work that is coming due. 400 naming `key` otherwise.
void refuse_future_completion(const std::string& key, rules::Date date, rules::Date today);

}  // namespace hangrix::routes
