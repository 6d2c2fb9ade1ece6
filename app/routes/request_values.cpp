/*
 * Converts loosely typed request input into optional C++ values and throws HttpError 400 with the
 * key's name when a value does not fit. Body readers look the key up and treat JSON null like a
 * missing key, then check type and, for some, length. Query readers share one template that parses
 * the trimmed text and insists that all of it is consumed. Nothing here touches the database, so
 * handlers can call these before any other work.
 */
#include "app/routes/request_values.hpp"

#include <charconv>
#include <cmath>
#include <system_error>
#include <type_traits>

#include "app/models/record_json.hpp"
#include "base/text.hpp"

namespace hangrix::routes {

using service::HttpError;
using service::json;

// Empty text passes, since just absence and null count as missing; a caller that needs content
// must test for it, as create_signature does with the password.
std::string required_text(const service::json& body, const std::string& key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        throw HttpError(400, key + " is required");
    if (!it->is_string())
        throw HttpError(400, key + " must be text");
    return it->get<std::string>();
}

std::optional<std::string> optional_text(const service::json& body, const std::string& key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw HttpError(400, key + " must be text");
    return it->get<std::string>();
}

std::string within_limit(const std::string& key, std::string text) {
    if (auto err = models::text_length_error(key, text))
        throw HttpError(400, *err);
    return text;
}

// Nullopt has no length and passes through. Unwrapping the string selects the overload above.
std::optional<std::string> within_limit(const std::string& key, std::optional<std::string> text) {
    if (text)
        return within_limit(key, std::move(*text));
    return text;
}

bool truthy(const json& v) {
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0;
    if (v.is_string())
        return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object())
        return !v.empty();
    return false;
}

namespace {
// A query parameter read with from_chars; blanks around it and a leading + allowed.
template <class Number>
std::optional<Number> query_number(const service::Request& req, const std::string& name,
                                   const char* refusal) {
    auto v = req.query_value(name);
    if (!v)
        return std::nullopt;
    const std::string t(base::trim_ascii(*v));
    if (t.empty())
        return std::nullopt;
    // from_chars takes no leading "+", so " +12 " is trimmed and read from the "1", giving 12.
    const char* first = t.data() + (t.front() == '+' ? 1 : 0);
    Number n{};
    auto [end, ec] = std::from_chars(first, t.data() + t.size(), n);
    // Without the end test "12x" would read as 12, and "1.5" as the whole number 1.
    bool ok = ec == std::errc{} && end == t.data() + t.size();
    // from_chars also reads "inf" and "nan" for floating types; they are refused here.
    if constexpr (std::is_floating_point_v<Number>)
        ok = ok && std::isfinite(n);
    if (!ok)
        throw HttpError(400, name + refusal);
    return n;
}
}  // namespace

std::optional<std::int64_t> query_int(const service::Request& req, const std::string& name) {
    return query_number<std::int64_t>(req, name, " must be a whole number");
}

std::optional<double> query_real(const service::Request& req, const std::string& name) {
    return query_number<double>(req, name, " must be a number");
}

namespace {
// Trimming comes before the empty and length tests, so blanks around the text do not count towards
// the limit when `trim` is set.
std::optional<std::string> text_value(const json& body, const std::string& key, bool trim) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw HttpError(400, key + " must be text");
    const auto& given = it->get_ref<const std::string&>();
    std::string t(trim ? base::trim_ascii(given) : std::string_view(given));
    if (t.empty())
        return std::nullopt;
    if (auto err = models::text_length_error(key, t))
        throw HttpError(400, *err);
    return t;
}
}  // namespace

std::optional<std::string> trimmed_text(const json& body, const std::string& key) {
    return text_value(body, key, true);
}

std::optional<std::string> untrimmed_text(const json& body, const std::string& key) {
    return text_value(body, key, false);
}

namespace {
// An absent key leaves `out` as default-constructed, which is null; models::assign_json decides
// about a present value and returns the refusal text.
template <class Field>
Field optional_value(const json& body, const std::string& key) {
    Field out;
    if (auto it = body.find(key); it != body.end())
        if (auto err = models::assign_json(out, key, *it))
            throw HttpError(400, *err);
    return out;
}
}  // namespace

models::Real optional_number(const json& body, const std::string& key) {
    return optional_value<models::Real>(body, key);
}

models::Int optional_whole(const json& body, const std::string& key) {
    return optional_value<models::Int>(body, key);
}

// With today at 10 March, the 11th gives 1 and passes, while the 12th gives 2 and is refused. Past
// dates give negative numbers and pass.
void refuse_future_completion(const std::string& key, rules::Date date, rules::Date today) {
    if (rules::days_between(today, date) > 1)
        throw HttpError(400, key + " cannot be more than one day after today (" +
                                 rules::format_date(today) + " UTC)");
}

}  // namespace hangrix::routes
