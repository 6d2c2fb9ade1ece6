#pragma once
// A record's columns and extra keys written straight as JSON text, keys in ascending order: the
// long compliance and component lists without building an nlohmann object per row. The text is
// what record_to_json plus the extra keys would dump.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/models/records.hpp"
#include "app/routes/tasks_json.hpp"

namespace hangrix::routes {

// Extra keys with their values as finished JSON text.
using ExtraKeys = std::vector<std::pair<std::string_view, std::string>>;

inline std::string json_text(const models::Int& v) {
    JsonText t;
    t.value(v);
    return t.take();
}
inline std::string json_text(const models::Real& v) {
    JsonText t;
    t.value(v);
    return t.take();
}
inline std::string json_text(const models::Text& v) {
    JsonText t;
    t.value(v);
    return t.take();
}

template <class R>
void write_record_row(JsonText& out, const R& r, ExtraKeys extras) {
    struct Field {
        std::string_view name;
        std::string text;
    };
    std::vector<Field> fields;
    fields.reserve(40);
    visit_columns(r, [&](const char* name, models::ColumnKind, const auto& field) {
        JsonText t;
        t.value(field);
        fields.push_back({name, t.take()});
    });
    for (auto& [k, v] : extras)
        fields.push_back({k, std::move(v)});
    std::sort(fields.begin(), fields.end(),
              [](const Field& a, const Field& b) { return a.name < b.name; });
    out.begin_object();
    for (const auto& f : fields) {
        out.key(f.name);
        out.raw(f.text);
    }
    out.end_object();
}

}  // namespace hangrix::routes
