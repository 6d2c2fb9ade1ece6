#include "app/models/record_json.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace hangrix::models {

std::optional<std::string> normalise_date(const std::string& t) {
    // YYYY-M(M)-D(D), nothing before or after
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (t.size() < 8 || t.size() > 10) return std::nullopt;
    for (int i = 0; i < 4; ++i)
        if (!digit(t[static_cast<std::size_t>(i)])) return std::nullopt;
    if (t[4] != '-') return std::nullopt;
    std::size_t p = 5;
    auto number = [&](int& out) {
        std::size_t start = p;
        while (p < t.size() && digit(t[p]) && p - start < 2) ++p;
        if (p == start) return false;
        out = std::stoi(t.substr(start, p - start));
        return true;
    };
    int y = std::stoi(t.substr(0, 4)), m = 0, d = 0;
    if (!number(m) || p >= t.size() || t[p] != '-') return std::nullopt;
    ++p;
    if (!number(d) || p != t.size()) return std::nullopt;
    std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                    std::chrono::day{static_cast<unsigned>(d)}};
    if (!ymd.ok() || y < 1) return std::nullopt;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return std::string(buf);
}

bool is_strict_date(const std::string& text) { return normalise_date(text).has_value(); }

namespace {
std::optional<std::string> null_check(const std::string& key, bool not_null) {
    if (not_null) return key + " is required";
    return std::nullopt;
}
}  // namespace

std::optional<std::string> assign_json(Int& field, const std::string& key, const nlohmann::json& v,
                                       bool not_null) {
    if (v.is_null()) {
        if (auto e = null_check(key, not_null)) return e;
        field.reset();
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        field = v.get<std::int64_t>();
        return std::nullopt;
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e15) {
            field = static_cast<std::int64_t>(d);
            return std::nullopt;
        }
    }
    return key + " must be a whole number";
}

std::optional<std::string> assign_json(Real& field, const std::string& key, const nlohmann::json& v,
                                       bool not_null) {
    if (v.is_null()) {
        if (auto e = null_check(key, not_null)) return e;
        field.reset();
        return std::nullopt;
    }
    if (v.is_number()) {
        field = v.get<double>();
        return std::nullopt;
    }
    return key + " must be a number";
}

std::optional<std::string> assign_json(Text& field, const std::string& key, const nlohmann::json& v,
                                       bool not_null) {
    if (v.is_null()) {
        if (auto e = null_check(key, not_null)) return e;
        field.reset();
        return std::nullopt;
    }
    if (v.is_string()) {
        field = v.get<std::string>();
        return std::nullopt;
    }
    return key + " must be text";
}

std::optional<std::string> assign_json(Bool& field, const std::string& key, const nlohmann::json& v,
                                       bool not_null) {
    if (v.is_null()) {
        if (auto e = null_check(key, not_null)) return e;
        field.reset();
        return std::nullopt;
    }
    if (v.is_boolean()) {
        field = v.get<bool>();
        return std::nullopt;
    }
    if (v.is_number_integer() && (v.get<std::int64_t>() == 0 || v.get<std::int64_t>() == 1)) {
        field = v.get<std::int64_t>() == 1;
        return std::nullopt;
    }
    return key + " must be true or false";
}

std::optional<std::string> assign_json_date(Text& field, const std::string& key,
                                            const nlohmann::json& v, bool not_null) {
    if (v.is_null()) {
        if (auto e = null_check(key, not_null)) return e;
        field.reset();
        return std::nullopt;
    }
    if (v.is_string()) {
        if (auto d = normalise_date(v.get<std::string>())) {
            field = *d;
            return std::nullopt;
        }
    }
    return key + " must be a date in the form YYYY-MM-DD";
}

}  // namespace hangrix::models
