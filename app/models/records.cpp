/*
 * Supplies the column tables of the records, the defaults for absent fields and the conversions
 * from stored values to typed optional fields. The tables are expanded from the column list
 * macros; the query and assignment templates use them to build SELECT lists and to look up the NOT
 * NULL flag. Row reading goes through from_value for numbers and for text bound to other field
 * types. Each conversion overwrites or empties its target, so a reused record carries nothing over
 * from the row before.
 */
#include "app/models/records.hpp"

#include <cmath>

namespace hangrix::models {

// Makes one ColumnInfo entry from one column list entry. The field name itself becomes the column
// name, so renaming a field changes the SQL built from it; `type` is not used here. The trailing
// comma separates the entries.
#define HANGRIX_INFO(name, type, kind, sql, not_null) {#name, ColumnKind::kind, sql, not_null},
// for_each_record pairs these entries by index with the fields visit_columns visits, so both must
// keep the same order, or values land in the wrong fields.
template <>
std::vector<ColumnInfo> columns_of<User>() {
    return {HANGRIX_USER_COLUMNS(HANGRIX_INFO)};
}
template <>
std::vector<ColumnInfo> columns_of<Aircraft>() {
    return {HANGRIX_AIRCRAFT_COLUMNS(HANGRIX_INFO)};
}
template <>
std::vector<ColumnInfo> columns_of<MaintenanceEvent>() {
    return {HANGRIX_MAINTENANCE_EVENT_COLUMNS(HANGRIX_INFO)};
}
template <>
std::vector<ColumnInfo> columns_of<Inspection>() {
    return {HANGRIX_INSPECTION_COLUMNS(HANGRIX_INFO)};
}
template <>
std::vector<ColumnInfo> columns_of<Document>() {
    return {HANGRIX_DOCUMENT_COLUMNS(HANGRIX_INFO)};
}
template <>
std::vector<ColumnInfo> columns_of<ImportedTask>() {
    return {HANGRIX_IMPORTED_TASK_COLUMNS(HANGRIX_INFO)};
}
template <>
std::vector<ColumnInfo> columns_of<TaskSignoff>() {
    return {HANGRIX_TASK_SIGNOFF_COLUMNS(HANGRIX_INFO)};
}
template <>
std::vector<ColumnInfo> columns_of<TaskRelationship>() {
    return {HANGRIX_TASK_RELATIONSHIP_COLUMNS(HANGRIX_INFO)};
}
#undef HANGRIX_INFO

namespace {
// T is deduced from both arguments and must match exactly, which is why callers write
// std::int64_t{0} and std::string("..."): a plain 0 would not compile.
template <class T>
void fill(std::optional<T>& field, T value) {
    if (!field)
        field = std::move(value);
}
}  // namespace

// The defaults touch only absent fields: a zero, false or empty text already set stays. A field
// cleared by null counts as absent and is filled, so calling this again changes nothing.
void apply_defaults(User& r, const std::string& now) {
    fill(r.role, std::string("technician"));
    fill(r.created_at, now);
}
void apply_defaults(Aircraft& r, const std::string& now) {
    fill(r.total_time, 0.0);
    fill(r.total_landings, std::int64_t{0});
    fill(r.engine_count, std::int64_t{1});
    fill(r.has_apu, false);
    fill(r.created_at, now);
}
void apply_defaults(MaintenanceEvent& r, const std::string& now) {
    fill(r.created_at, now);
}
void apply_defaults(Inspection& r, const std::string& now) {
    fill(r.status, std::string("current"));
    fill(r.time_source, std::string("airframe"));
    fill(r.created_at, now);
}
void apply_defaults(Document& r, const std::string& now) {
    fill(r.uploaded_at, now);
}
void apply_defaults(ImportedTask& r, const std::string& now) {
    fill(r.is_overdue, false);
    fill(r.is_mandatory, false);
    fill(r.is_on_condition, false);
    fill(r.is_part, false);
    fill(r.imported_at, now);
    fill(r.time_source, std::string("airframe"));
}
void apply_defaults(TaskSignoff& r, const std::string& now) {
    fill(r.created_at, now);
}
// Takes the time only to share the signature of the other overloads; this record gets no time
// default.
void apply_defaults(TaskRelationship& r, const std::string&) {
    fill(r.sort_order, std::int64_t{0});
}

// Cuts toward zero: 2.9 gives 2 and -2.9 gives -2. The range test must precede the cast, which is
// undefined for a double that does not fit, such as 1e19.
std::optional<std::int64_t> truncated_whole(double value) {
    const double t = std::trunc(value);
    // -2^63 is a double exactly; 2^63 is the first value past the range. NaN fails both tests.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
        return std::nullopt;
    return static_cast<std::int64_t>(t);
}

// SQLite keeps what it was given; old databases may hold a number as text or a real in an
// integer column, so every reading converts what it can and leaves the rest absent.
void from_value(const Value& v, Int& out) {
    if (auto i = std::get_if<std::int64_t>(&v)) {
        out = *i;
    } else if (auto d = std::get_if<double>(&v)) {
        out = truncated_whole(*d);  // a real beyond 64 bits or NaN: absent, as unreadable text
    } else if (auto s = std::get_if<std::string>(&v)) {
        // std::stoll throws on text without a leading number, empty text included, and on numbers
        // past 64 bits; the catch turns both into an absent value.
        try {
            std::size_t pos = 0;
            long long n = std::stoll(*s, &pos);
            // The whole text must be used up: "42" gives 42, while "42.5" stops after two of four
            // characters and is left absent.
            out = pos == s->size() ? Int{n} : Int{};
        } catch (...) {
            out.reset();
        }
    } else {
        out.reset();
    }
}
void from_value(const Value& v, Real& out) {
    if (auto i = std::get_if<std::int64_t>(&v)) {
        // Whole numbers beyond 2^53 may be rounded here.
        out = static_cast<double>(*i);
    } else if (auto d = std::get_if<double>(&v)) {
        out = *d;
    } else if (auto s = std::get_if<std::string>(&v)) {
        try {
            std::size_t pos = 0;
            double n = std::stod(*s, &pos);
            // The same rule as for whole numbers: "12.5" is read, "12.5h" stops one character
            // short and stays absent.
            out = pos == s->size() ? Real{n} : Real{};
        } catch (...) {
            out.reset();
        }
    } else {
        out.reset();
    }
}
// Numbers found in a text column are written out as text, so 1234 reads as "1234" and is not lost.
void from_value(const Value& v, Text& out) {
    if (auto s = std::get_if<std::string>(&v)) {
        out = *s;
    } else if (auto i = std::get_if<std::int64_t>(&v)) {
        out = std::to_string(*i);
    } else if (auto d = std::get_if<double>(&v)) {
        out = std::to_string(*d);
    } else {
        out.reset();
    }
}
void from_value(const Value& v, Bool& out) {
    if (auto i = std::get_if<std::int64_t>(&v)) {
        out = *i != 0;
    } else if (auto d = std::get_if<double>(&v)) {
        out = *d != 0.0;
    } else if (auto s = std::get_if<std::string>(&v)) {
        out = !s->empty() && *s != "0";
    } else {
        out.reset();
    }
}

}  // namespace hangrix::models
