/*
 * Turns request values in JSON into optional record fields, refusing what a column cannot hold.
 * Each assign_json overload works in the same order: null goes to take_null, then the accepted
 * JSON types are tried, and a value that fits none ends in an error text naming the key. An empty
 * result means success; on an error the field keeps its old value. The date functions share one
 * parser, so checking, parsing and normalising agree on what is valid.
 */
#include "app/models/record_json.hpp"

#include "base/text.hpp"
#include "base/time.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace hangrix::models {

std::optional<std::chrono::year_month_day> strict_date(std::string_view t) {
    return base::parse_strict_date(t);
}

std::optional<std::string> normalise_date(const std::string& t) {
    const auto ymd = base::parse_strict_date(t);
    if (!ymd)
        return std::nullopt;
    return base::format_date(*ymd);
}

bool is_strict_date(const std::string& text) {
    return base::parse_strict_date(text).has_value();
}

std::size_t text_limit(std::string_view key) {
    // Keys are compared exactly, so a name missing from this list and the test below gets the
    // short limit; a new long text column has to be added here.
    for (std::string_view k : {"description", "notes", "parts_used", "subject", "applicability",
                               "method", "na_reason", "reason"})
        if (key == k)
            return LONG_TEXT_CHARS;
    if (key == "inspection_type" || key == "event_type")
        return TYPE_TEXT_CHARS;
    return SHORT_TEXT_CHARS;
}

// With a limit of 200, a text of 150 two-byte characters is 300 bytes long: the byte test fails,
// the count gives 150, and the text passes.
std::optional<std::string> text_length_error(const std::string& key, std::string_view text) {
    const std::size_t limit = text_limit(key);
    // Never more characters than bytes: short texts need no counting.
    if (text.size() <= limit || base::lead_byte_count(text) <= limit)
        return std::nullopt;
    return key + " must be at most " + std::to_string(limit) + " characters";
}

std::string out_of_range(const std::string& key) {
    return key + " is out of range";
}

namespace {
std::optional<std::string> null_check(const std::string& key, bool not_null) {
    if (not_null)
        return key + " is required";
    return std::nullopt;
}

// A null value clears the field, unless the column is NOT NULL (then the refusal).
template <class Field>
std::optional<std::string> take_null(Field& field, const std::string& key, bool not_null) {
    // The refusal comes before the reset, so a NOT NULL column keeps its value.
    if (auto e = null_check(key, not_null))
        return e;
    field.reset();
    return std::nullopt;
}
}  // namespace

std::optional<std::string> assign_json(Int& field, const std::string& key, const nlohmann::json& v,
                                       bool not_null) {
    if (v.is_null())
        return take_null(field, key, not_null);
    // Has to stand before the signed branch, because is_number_integer is also true for unsigned
    // values. 9223372036854775807 goes on, 9223372036854775808 is refused.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t{INT64_MAX})
        return out_of_range(key);  // read as int64 it would wrap to a negative number
    if (v.is_number_integer()) {
        field = v.get<std::int64_t>();
        return std::nullopt;
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // 9e15 lies just under 2^53, so the cast is exact: 3.0 stores 3, 2.5 falls through to the
        // whole number error and 1e16 is out of range. The JSON parser reads integers too long for
        // 64 bits as doubles, so they end here too.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e15) {
            field = static_cast<std::int64_t>(d);
            return std::nullopt;
        }
        if (d == std::trunc(d))  // whole, but past the exactly held range (JSON has no inf)
            return out_of_range(key);
    }
    return key + " must be a whole number";
}

std::optional<std::string> assign_json(Real& field, const std::string& key, const nlohmann::json& v,
                                       bool not_null) {
    if (v.is_null())
        return take_null(field, key, not_null);
    // Whole numbers are taken as well: 5 is stored as 5.0.
    if (v.is_number()) {
        field = v.get<double>();
        return std::nullopt;
    }
    return key + " must be a number";
}

std::optional<std::string> assign_json(Text& field, const std::string& key, const nlohmann::json& v,
                                       bool not_null) {
    if (v.is_null())
        return take_null(field, key, not_null);
    if (v.is_string()) {
        const auto& text = v.get_ref<const std::string&>();
        if (auto e = text_length_error(key, text))
            return e;
        // An empty string is stored as empty text; only null clears the field.
        field = text;
        return std::nullopt;
    }
    return key + " must be text";
}

std::optional<std::string> assign_json(Bool& field, const std::string& key, const nlohmann::json& v,
                                       bool not_null) {
    if (v.is_null())
        return take_null(field, key, not_null);
    if (v.is_boolean()) {
        field = v.get<bool>();
        return std::nullopt;
    }
    // The integers 0 and 1 stand for false and true; 2 is refused, and so is 1.0, which is a float
    // here.
    if (v.is_number_integer() && (v.get<std::int64_t>() == 0 || v.get<std::int64_t>() == 1)) {
        field = v.get<std::int64_t>() == 1;
        return std::nullopt;
    }
    return key + " must be true or false";
}

std::optional<std::string> assign_json_date(Text& field, const std::string& key,
                                            const nlohmann::json& v, bool not_null) {
    if (v.is_null())
        return take_null(field, key, not_null);
    if (v.is_string()) {
        // "2024-3-5" is stored as "2024-03-05", so stored dates share one width and sort as text
        // in calendar order.
        if (auto d = normalise_date(v.get<std::string>())) {
            field = *d;
            return std::nullopt;
        }
    }
    return key + " must be a date in the form YYYY-MM-DD";
}

}  // namespace hangrix::models
