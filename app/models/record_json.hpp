#pragma once
// JSON views of records and checked assignment of request values to columns.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/records.hpp"

namespace hangrix::models {

inline nlohmann::json field_json(const Int& v) {
    return v ? nlohmann::json(*v) : nlohmann::json();
}
inline nlohmann::json field_json(const Real& v) {
    return v ? nlohmann::json(*v) : nlohmann::json();
}
inline nlohmann::json field_json(const Text& v) {
    return v ? nlohmann::json(*v) : nlohmann::json();
}
inline nlohmann::json field_json(const Bool& v) {
    return v ? nlohmann::json(*v) : nlohmann::json();
}

// Every column of the record as a JSON object keyed by column name.
template <class R>
nlohmann::json record_to_json(const R& r) {
    nlohmann::json out = nlohmann::json::object();
    visit_columns(
        r, [&](const char* name, ColumnKind, const auto& field) { out[name] = field_json(field); });
    return out;
}

// True for text of the strict date form: four-digit year, month and day of one or two digits,
// and a real calendar date.
bool is_strict_date(const std::string& text);
// The date of text in the strict form; nullopt when not strict.
std::optional<std::chrono::year_month_day> strict_date(std::string_view text);
// The strict form normalised to "YYYY-MM-DD"; nullopt when not strict.
std::optional<std::string> normalise_date(const std::string& text);

// Longest text a request may store, in characters (code points): short identifying fields
// (tail and serial numbers, make, model, task numbers, sections, names) and long free text
// (descriptions, notes). Imported reports stay well within both.
inline constexpr std::size_t SHORT_TEXT_CHARS = 200;
inline constexpr std::size_t LONG_TEXT_CHARS = 10000;
// Inspection and event types: an imported inspection is named "<task number> - " and the first
// 60 characters of its description, and events are matched to inspections by that name.
inline constexpr std::size_t TYPE_TEXT_CHARS = 300;

// The limit of the text stored under a request key (a column name, mostly).
std::size_t text_limit(std::string_view key);
// "<key> must be at most <n> characters" when `text` is longer than the key's limit.
std::optional<std::string> text_length_error(const std::string& key, std::string_view text);

// "<key> is out of range": a number the store or the rules cannot hold.
std::string out_of_range(const std::string& key);

// Writes a request value into a column field, unconverted: numbers as numbers, text as text,
// null clears. Answers an error text naming the key when the value has the wrong JSON type, a
// whole number is beyond 64 bits ("<key> is out of range") or a text is too long.
std::optional<std::string> assign_json(Int& field, const std::string& key, const nlohmann::json& v,
                                       bool not_null = false);
std::optional<std::string> assign_json(Real& field, const std::string& key, const nlohmann::json& v,
                                       bool not_null = false);
std::optional<std::string> assign_json(Text& field, const std::string& key, const nlohmann::json& v,
                                       bool not_null = false);
std::optional<std::string> assign_json(Bool& field, const std::string& key, const nlohmann::json& v,
                                       bool not_null = false);
// A date column: text in the strict date form (stored as "YYYY-MM-DD"), or null.
std::optional<std::string> assign_json_date(Text& field, const std::string& key,
                                            const nlohmann::json& v, bool not_null = false);

// Assigns `v` to the column named `key` of r; for date columns the strict date rule applies.
// Answers an error text, or "no such column" handling: unknown keys answer nullopt and change
// nothing.
template <class R>
std::optional<std::string> assign_column(R& r, const std::string& key, const nlohmann::json& v) {
    std::optional<std::string> err;
    bool done = false;
    visit_columns(r, [&](const char* name, ColumnKind kind, auto& field) {
        if (done || key != name)
            return;
        done = true;
        bool nn = false;
        for (const auto& c : columns_of<R>())
            if (key == c.name)
                nn = c.not_null;
        if constexpr (std::is_same_v<std::decay_t<decltype(field)>, Text>) {
            err = kind == ColumnKind::Date ? assign_json_date(field, key, v, nn)
                                           : assign_json(field, key, v, nn);
        } else {
            err = assign_json(field, key, v, nn);
        }
    });
    return err;
}

}  // namespace hangrix::models
