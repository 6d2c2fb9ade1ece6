/*
 * Turns request and column text into the forms the task endpoints compare, store and show. For a
 * search, lower prepares the typed text once, like_pattern_holding makes a coarse store filter
 * from it, and contains_lower gives the final verdict on a field. The pattern may let through too
 * much but must not miss a match, so a change to the case rules has to be made in all three.
 */
#include "app/routes/tasks_common.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "app/models/record_json.hpp"
#include "app/rules/calendar.hpp"
#include "app/rules/text.hpp"
#include "base/text.hpp"
#include "base/time.hpp"

namespace hangrix::routes::tasks_common {

using service::HttpError;
using service::json;

std::optional<std::chrono::year_month_day> canonical_date(std::string_view t) {
    // The length test comes first, since the fixed positions read here and in the loop need ten
    // characters.
    if (t.size() != 10 || t[4] != '-' || t[7] != '-')
        return std::nullopt;
    int v[8];
    int k = 0;
    for (std::size_t i = 0; i < 10; ++i) {
        if (i == 4 || i == 7)
            continue;
        if (t[i] < '0' || t[i] > '9')
            return std::nullopt;
        // Gathers the digits without the dashes: "2024-03-15" gives 2,0,2,4,0,3,1,5.
        v[k++] = t[i] - '0';
    }
    const int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
    const unsigned m = static_cast<unsigned>(v[4] * 10 + v[5]);
    const unsigned d = static_cast<unsigned>(v[6] * 10 + v[7]);
    const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{m},
                                           std::chrono::day{d}};
    // ok() turns down days such as 2023-02-29. Year 0 passes ok(), so it needs its own test.
    if (y < 1 || !date.ok())
        return std::nullopt;
    return date;
}

const json& object_or_empty(const service::Request& req) {
    static const json EMPTY = json::object();
    // A body of white space only also counts as empty; parsing it would fail.
    if (trim(req.body).empty())
        return EMPTY;
    return req.json_object();
}

std::string trim(std::string_view s) {
    return std::string(base::trim_ascii(s));
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // Starts over from s, dropping the partly folded copy, so that one mapping covers the
        // whole text.
        if (static_cast<unsigned char>(c) >= 0x80)
            return base::unicode_lower(s);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    return out;
}

bool contains_lower(std::string_view field, std::string_view q) {
    if (q.empty())
        return true;
    // Lower-casing outside ASCII can change the number of bytes, so the in-place comparison below
    // would not line up.
    for (char c : field)
        if (static_cast<unsigned char>(c) >= 0x80)
            return lower(field).find(q) != std::string::npos;
    // ASCII: compare in place, without a lower-cased copy.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (q.size() > field.size())
        return false;
    for (std::size_t i = 0; i + q.size() <= field.size(); ++i) {
        std::size_t k = 0;
        while (k < q.size() && fold(field[i + k]) == q[k])
            ++k;
        if (k == q.size())
            return true;
    }
    return false;
}

std::optional<std::string> like_pattern_holding(std::string_view q) {
    std::string out = "%";
    for (char c : q) {
        // Bytes from 0x80 up are caught whether char is signed (negative) or unsigned (above
        // 0x7e).
        if (c < 0x20 || c > 0x7e)
            return std::nullopt;
        // Two letters outside ASCII lower-case into ASCII: U+0130 into i, U+212A (the Kelvin
        // sign) into k. Where the text has i or k, any one character may stand.
        if (c == 'i' || c == 'k') {
            out += '_';
            continue;
        }
        // Escaped to stand for themselves: "kit_1" becomes "%__t\_1%".
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "%";
}

std::optional<std::string> lenient_date(const json& body, const std::string& key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        return std::nullopt;
    return models::normalise_date(it->get<std::string>());
}

json stamp_json(const models::Text& stamp) {
    if (!stamp)
        return json();
    std::string s = *stamp;
    // ".000000" is cut off, while ".120000" stays whole.
    if (s.size() > 19 && s[19] == '.' && s.find_first_not_of('0', 20) == std::string::npos)
        s.resize(19);
    return s;
}

std::string utc_stamp(std::chrono::system_clock::time_point t) {
    return base::utc_stamp(t);
}

}  // namespace hangrix::routes::tasks_common
