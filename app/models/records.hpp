/*
 * Holds one table row in memory as a struct of optional fields and moves it to and from the list
 * of values that SQLite stores. Each column list expands into a struct's fields and into the
 * visit_columns overloads that walk them. to_values reads a record through that walk and
 * from_values fills one, so position alone ties a value to its field, and a row must arrive with
 * its columns in list order. same_values compares two records through the same value lists.
 */
#pragma once
// The eight record kinds of the store. Each table's columns are listed once, in table order, and
// every struct, row mapping, JSON view and schema check is generated from that one list.
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hangrix::models {

using Int = std::optional<std::int64_t>;
using Real = std::optional<double>;
using Text = std::optional<std::string>;
using Bool = std::optional<bool>;

// Dates and time stamps are held in Text fields, so the C++ type cannot tell them from plain text;
// this kind can. For example sign_off_date and notes are both Text fields, but visit_columns hands
// over Date for the first and Text for the second.
enum class ColumnKind { Integer, Real, Text, Boolean, Date, DateTime };

// A value as SQLite holds it.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

// X(name, C++ type, ColumnKind, declared SQL type, NOT NULL)
#define HANGRIX_USER_COLUMNS(X)                        \
    X(id, Int, Integer, "INTEGER", true)               \
    X(username, Text, Text, "VARCHAR(80)", true)       \
    X(email, Text, Text, "VARCHAR(120)", true)         \
    X(password_hash, Text, Text, "VARCHAR(256)", true) \
    X(role, Text, Text, "VARCHAR(20)", false)          \
    X(created_at, Text, DateTime, "DATETIME", false)

// Adding a column here changes the struct, the visitors and the CREATE TABLE text, but create_all
// skips a table that already exists. An existing database therefore also needs an ALTER TABLE
// step, as _migrate_columns does for time_source. Nothing in this list ties engine_count to how
// many of the four engine groups are filled.
#define HANGRIX_AIRCRAFT_COLUMNS(X)                     \
    X(id, Int, Integer, "INTEGER", true)                \
    X(tail_number, Text, Text, "VARCHAR(20)", true)     \
    X(make, Text, Text, "VARCHAR(100)", false)          \
    X(model, Text, Text, "VARCHAR(100)", false)         \
    X(year, Int, Integer, "INTEGER", false)             \
    X(serial_number, Text, Text, "VARCHAR(100)", false) \
    X(total_time, Real, Real, "FLOAT", false)           \
    X(total_landings, Int, Integer, "INTEGER", false)   \
    X(engine_count, Int, Integer, "INTEGER", false)     \
    X(eng1_serial, Text, Text, "VARCHAR(100)", false)   \
    X(eng1_total_time, Real, Real, "FLOAT", false)      \
    X(eng1_cycles, Int, Integer, "INTEGER", false)      \
    X(eng2_serial, Text, Text, "VARCHAR(100)", false)   \
    X(eng2_total_time, Real, Real, "FLOAT", false)      \
    X(eng2_cycles, Int, Integer, "INTEGER", false)      \
    X(eng3_serial, Text, Text, "VARCHAR(100)", false)   \
    X(eng3_total_time, Real, Real, "FLOAT", false)      \
    X(eng3_cycles, Int, Integer, "INTEGER", false)      \
    X(eng4_serial, Text, Text, "VARCHAR(100)", false)   \
    X(eng4_total_time, Real, Real, "FLOAT", false)      \
    X(eng4_cycles, Int, Integer, "INTEGER", false)      \
    X(has_apu, Bool, Boolean, "BOOLEAN", false)         \
    X(apu_serial, Text, Text, "VARCHAR(100)", false)    \
    X(apu_total_time, Real, Real, "FLOAT", false)       \
    X(apu_cycles, Int, Integer, "INTEGER", false)       \
    X(notes, Text, Text, "TEXT", false)                 \
    X(created_at, Text, DateTime, "DATETIME", false)

// linked_task_ids holds its references as text, so unlike aircraft_id and created_by it has no
// foreign key in the schema, and the database does not check that the tasks it names exist.
#define HANGRIX_MAINTENANCE_EVENT_COLUMNS(X)           \
    X(id, Int, Integer, "INTEGER", true)               \
    X(aircraft_id, Int, Integer, "INTEGER", true)      \
    X(event_type, Text, Text, "VARCHAR(100)", true)    \
    X(description, Text, Text, "TEXT", true)           \
    X(performed_by, Text, Text, "VARCHAR(100)", false) \
    X(airframe_time, Real, Real, "FLOAT", false)       \
    X(date_performed, Text, Date, "DATE", true)        \
    X(parts_used, Text, Text, "TEXT", false)           \
    X(cost, Real, Real, "FLOAT", false)                \
    X(notes, Text, Text, "TEXT", false)                \
    X(created_by, Int, Integer, "INTEGER", false)      \
    X(created_at, Text, DateTime, "DATETIME", false)   \
    X(linked_task_ids, Text, Text, "TEXT", false)

// time_source stands before created_at here, but in a database upgraded by _migrate_columns it was
// added as the last column. Reading such a table in its physical order would swap the two fields,
// so a select has to name its columns in this list's order. Tolerances exist for days and hours,
// not for landings.
#define HANGRIX_INSPECTION_COLUMNS(X)                          \
    X(id, Int, Integer, "INTEGER", true)                       \
    X(aircraft_id, Int, Integer, "INTEGER", true)              \
    X(inspection_type, Text, Text, "VARCHAR(100)", true)       \
    X(description, Text, Text, "TEXT", false)                  \
    X(last_completed_date, Text, Date, "DATE", false)          \
    X(last_completed_hours, Real, Real, "FLOAT", false)        \
    X(due_date, Text, Date, "DATE", false)                     \
    X(due_hours, Real, Real, "FLOAT", false)                   \
    X(interval_days, Int, Integer, "INTEGER", false)           \
    X(interval_hours, Real, Real, "FLOAT", false)              \
    X(interval_landings, Int, Integer, "INTEGER", false)       \
    X(due_landings, Int, Integer, "INTEGER", false)            \
    X(last_completed_landings, Int, Integer, "INTEGER", false) \
    X(status, Text, Text, "VARCHAR(20)", false)                \
    X(tolerance_days, Int, Integer, "INTEGER", false)          \
    X(tolerance_hours, Real, Real, "FLOAT", false)             \
    X(notes, Text, Text, "TEXT", false)                        \
    X(time_source, Text, Text, "VARCHAR(20)", false)           \
    X(created_at, Text, DateTime, "DATETIME", false)

#define HANGRIX_DOCUMENT_COLUMNS(X)                        \
    X(id, Int, Integer, "INTEGER", true)                   \
    X(maintenance_event_id, Int, Integer, "INTEGER", true) \
    X(filename, Text, Text, "VARCHAR(256)", true)          \
    X(original_filename, Text, Text, "VARCHAR(256)", true) \
    X(file_size, Int, Integer, "INTEGER", false)           \
    X(uploaded_at, Text, DateTime, "DATETIME", false)

// _migrate_airworthiness links existing tasks only when imported_task has every column named here,
// so a new column without its own earlier migration makes it skip that step on older databases.
// is_part may be null, and the report query counts null as false through COALESCE. interval_yrs is
// a real and can hold 1.5, while interval_mos takes whole numbers.
#define HANGRIX_IMPORTED_TASK_COLUMNS(X)                    \
    X(id, Int, Integer, "INTEGER", true)                    \
    X(aircraft_id, Int, Integer, "INTEGER", true)           \
    X(task_no, Text, Text, "VARCHAR(50)", true)             \
    X(description, Text, Text, "TEXT", true)                \
    X(ata_section, Text, Text, "VARCHAR(100)", false)       \
    X(last_done_date, Text, Date, "DATE", false)            \
    X(last_done_hrs, Real, Real, "FLOAT", false)            \
    X(last_done_ldg, Int, Integer, "INTEGER", false)        \
    X(interval_hrs, Real, Real, "FLOAT", false)             \
    X(interval_mos, Int, Integer, "INTEGER", false)         \
    X(interval_yrs, Real, Real, "FLOAT", false)             \
    X(due_date_est, Text, Date, "DATE", false)              \
    X(due_hrs, Real, Real, "FLOAT", false)                  \
    X(remaining_hrs, Real, Real, "FLOAT", false)            \
    X(interval_ldg, Int, Integer, "INTEGER", false)         \
    X(due_ldg, Int, Integer, "INTEGER", false)              \
    X(remaining_ldg, Int, Integer, "INTEGER", false)        \
    X(is_overdue, Bool, Boolean, "BOOLEAN", false)          \
    X(is_mandatory, Bool, Boolean, "BOOLEAN", false)        \
    X(is_on_condition, Bool, Boolean, "BOOLEAN", false)     \
    X(is_part, Bool, Boolean, "BOOLEAN", false)             \
    X(task_type, Text, Text, "VARCHAR(20)", false)          \
    X(part_number, Text, Text, "VARCHAR(100)", false)       \
    X(part_serial, Text, Text, "VARCHAR(100)", false)       \
    X(position, Text, Text, "VARCHAR(50)", false)           \
    X(imported_at, Text, DateTime, "DATETIME", false)       \
    X(linked_inspection_id, Int, Integer, "INTEGER", false) \
    X(time_source, Text, Text, "VARCHAR(20)", false)

#define HANGRIX_TASK_SIGNOFF_COLUMNS(X)                 \
    X(id, Int, Integer, "INTEGER", true)                \
    X(task_id, Int, Integer, "INTEGER", true)           \
    X(aircraft_id, Int, Integer, "INTEGER", true)       \
    X(signed_off_by, Text, Text, "VARCHAR(120)", false) \
    X(sign_off_date, Text, Date, "DATE", true)          \
    X(sign_off_hrs, Real, Real, "FLOAT", false)         \
    X(sign_off_ldg, Int, Integer, "INTEGER", false)     \
    X(notes, Text, Text, "TEXT", false)                 \
    X(created_at, Text, DateTime, "DATETIME", false)    \
    X(created_by, Int, Integer, "INTEGER", false)

// The schema makes each ordered (parent_id, child_id) pair unique and declares ON DELETE CASCADE
// for both, so the link (4, 9) can be stored once and is meant to go with task 4 or task 9. SQLite
// acts on foreign keys only while their enforcement is on for the connection.
#define HANGRIX_TASK_RELATIONSHIP_COLUMNS(X)    \
    X(id, Int, Integer, "INTEGER", true)        \
    X(parent_id, Int, Integer, "INTEGER", true) \
    X(child_id, Int, Integer, "INTEGER", true)  \
    X(sort_order, Int, Integer, "INTEGER", false)

// Turns the entry for id into `Int id;` and ignores the last three arguments. As each field type
// is a std::optional, a default-constructed record has every column null until something sets it.
#define HANGRIX_FIELD(name, type, kind, sql, not_null) type name;

struct User {
    // Must match the name paired with this record in table_definitions: create_all tests for that
    // name but runs SQL that carries TABLE. If they differed, the test would never find the table
    // and the next call would try to create it again.
    static constexpr const char* TABLE = "user";
    HANGRIX_USER_COLUMNS(HANGRIX_FIELD)
};
struct Aircraft {
    static constexpr const char* TABLE = "aircraft";
    HANGRIX_AIRCRAFT_COLUMNS(HANGRIX_FIELD)
};
struct MaintenanceEvent {
    static constexpr const char* TABLE = "maintenance_event";
    HANGRIX_MAINTENANCE_EVENT_COLUMNS(HANGRIX_FIELD)
};
struct Inspection {
    static constexpr const char* TABLE = "inspection";
    HANGRIX_INSPECTION_COLUMNS(HANGRIX_FIELD)
};
struct Document {
    static constexpr const char* TABLE = "document";
    HANGRIX_DOCUMENT_COLUMNS(HANGRIX_FIELD)
};
struct ImportedTask {
    static constexpr const char* TABLE = "imported_task";
    HANGRIX_IMPORTED_TASK_COLUMNS(HANGRIX_FIELD)
};
struct TaskSignoff {
    static constexpr const char* TABLE = "task_signoff";
    HANGRIX_TASK_SIGNOFF_COLUMNS(HANGRIX_FIELD)
};
struct TaskRelationship {
    static constexpr const char* TABLE = "task_relationship";
    HANGRIX_TASK_RELATIONSHIP_COLUMNS(HANGRIX_FIELD)
};

#undef HANGRIX_FIELD

// visit_columns(record, f) calls f(name, kind, field) for each column in table order.
#define HANGRIX_VISIT(name, type, kind, sql, not_null) f(#name, ColumnKind::kind, r.name);
// COLUMNS(HANGRIX_VISIT) expands to one call per column on the parameter r, which must keep that
// name because HANGRIX_VISIT uses it. For a User the first call is f("id", ColumnKind::Integer,
// r.id). The fields differ in type, so f has to be generic or overloaded. The non-const overload
// lets from_values write to the fields; the const one serves readers such as to_values.
#define HANGRIX_VISITORS(Record, COLUMNS)        \
    template <class F>                           \
    void visit_columns(Record& r, F&& f) {       \
        COLUMNS(HANGRIX_VISIT)                   \
    }                                            \
    template <class F>                           \
    void visit_columns(const Record& r, F&& f) { \
        COLUMNS(HANGRIX_VISIT)                   \
    }
HANGRIX_VISITORS(User, HANGRIX_USER_COLUMNS)
HANGRIX_VISITORS(Aircraft, HANGRIX_AIRCRAFT_COLUMNS)
HANGRIX_VISITORS(MaintenanceEvent, HANGRIX_MAINTENANCE_EVENT_COLUMNS)
HANGRIX_VISITORS(Inspection, HANGRIX_INSPECTION_COLUMNS)
HANGRIX_VISITORS(Document, HANGRIX_DOCUMENT_COLUMNS)
HANGRIX_VISITORS(ImportedTask, HANGRIX_IMPORTED_TASK_COLUMNS)
HANGRIX_VISITORS(TaskSignoff, HANGRIX_TASK_SIGNOFF_COLUMNS)
HANGRIX_VISITORS(TaskRelationship, HANGRIX_TASK_RELATIONSHIP_COLUMNS)
#undef HANGRIX_VISITORS
#undef HANGRIX_VISIT

struct ColumnInfo {
    const char* name;
    ColumnKind kind;
    // Copied as it stands into CREATE TABLE after the column name, except for id, for which
    // create_sql writes its own fixed definition with the primary key and AUTOINCREMENT.
    const char* sql_type;
    bool not_null;
};

// Columns of a table in table order.
template <class R>
std::vector<ColumnInfo> columns_of();

// Fills the defaults the store supplies on insert: a column absent (null) at insert takes its
// default; `now` is the insert time stamp text.
void apply_defaults(User& r, const std::string& now);
void apply_defaults(Aircraft& r, const std::string& now);
void apply_defaults(MaintenanceEvent& r, const std::string& now);
void apply_defaults(Inspection& r, const std::string& now);
void apply_defaults(Document& r, const std::string& now);
void apply_defaults(ImportedTask& r, const std::string& now);
void apply_defaults(TaskSignoff& r, const std::string& now);
void apply_defaults(TaskRelationship& r, const std::string& now);

// Conversions between a column field and a stored value.
inline Value to_value(const Int& v) {
    // Value{} holds std::monostate, the first alternative, and stands for SQL NULL. A present 0
    // stays an integer 0 and does not become null.
    return v ? Value{*v} : Value{};
}
inline Value to_value(const Real& v) {
    return v ? Value{*v} : Value{};
}
inline Value to_value(const Text& v) {
    // A present but empty string stays a string; only an absent one becomes null.
    return v ? Value{*v} : Value{};
}
inline Value to_value(const Bool& v) {
    // Value has no bool alternative, so true is stored as integer 1 and false as integer 0, while
    // an absent flag stays null and distinct from false.
    return v ? Value{std::int64_t{*v ? 1 : 0}} : Value{};
}
// `value` truncated toward zero when that is a 64-bit whole number; nullopt for NaN, infinities
// and anything beyond the 64-bit range (where a cast would be undefined).
std::optional<std::int64_t> truncated_whole(double value);

void from_value(const Value& v, Int& out);
void from_value(const Value& v, Real& out);
void from_value(const Value& v, Text& out);
void from_value(const Value& v, Bool& out);

template <class R>
std::vector<Value> to_values(const R& r) {
    // Nulls are pushed too, so the result has one entry per column and index i means the i-th
    // column of the list.
    std::vector<Value> out;
    visit_columns(
        r, [&](const char*, ColumnKind, const auto& field) { out.push_back(to_value(field)); });
    return out;
}

// True when `a` and `b` store the same values, a real only when its bits are the same (so that
// -0.0 and 0.0 differ, as their text does).
template <class R>
bool same_values(const R& a, const R& b) {
    const auto x = to_values(a);
    const auto y = to_values(b);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Comparing the alternatives first makes null differ from 0, and it guarantees that
        // std::get<double> below finds a double in y.
        if (x[i].index() != y[i].index())
            return false;
        // Comparing bits also makes a NaN equal to a NaN of the same bits, which == would not.
        if (const auto* d = std::get_if<double>(&x[i])) {
            if (std::bit_cast<std::uint64_t>(*d) !=
                std::bit_cast<std::uint64_t>(std::get<double>(y[i])))
                return false;
        } else if (x[i] != y[i]) {
            return false;
        }
    }
    return true;
}

// Fills the fields by position. For a TaskRelationship and three values, they go to id, parent_id
// and child_id; then i is 3, the bound check fails and sort_order stays null. Values beyond the
// last column are ignored.
template <class R>
R from_values(const std::vector<Value>& values) {
    R r;
    std::size_t i = 0;
    visit_columns(r, [&](const char*, ColumnKind, auto& field) {
        if (i < values.size()) {
            from_value(values[i], field);
        }
        ++i;
    });
    return r;
}

}  // namespace hangrix::models
