/*
 * Defines three record types for database rows, with their column descriptions and default values,
 * from one macro list of columns per table. Expanding a list with different X macros yields the
 * struct's fields, the two visit_columns overloads and the ColumnInfo list of columns_of, so field
 * name, column name and order cannot drift apart. Code that handles rows generically can walk a
 * record through visit_columns and read its layout from columns_of. The apply_defaults overloads
 * fill some of the fields left unset and are meant to run before a new record is stored. Nothing
 * here touches a database: a line added to a list changes the C++ side, while an existing table
 * needs its own upgrade.
 */
#pragma once
// The airworthiness records kept beside the eight original tables: AD/SB compliance records,
// components by serial number and their install/remove history. Their tables are made by the
// start-up upgrades (ensure_airworthiness_tables), so older databases gain them too.
#include <vector>

#include "app/models/records.hpp"

namespace hangrix::models {

// X(name, C++ type, ColumnKind, declared SQL type, NOT NULL)
#define HANGRIX_COMPLIANCE_RECORD_COLUMNS(X)         \
    X(id, Int, Integer, "INTEGER", true)             \
    X(aircraft_id, Int, Integer, "INTEGER", true)    \
    X(task_id, Int, Integer, "INTEGER", false)       \
    X(kind, Text, Text, "VARCHAR(10)", true)         \
    X(number, Text, Text, "VARCHAR(100)", true)      \
    X(revision, Text, Text, "VARCHAR(50)", false)    \
    X(revision_date, Text, Date, "DATE", false)      \
    X(effective_date, Text, Date, "DATE", false)     \
    X(subject, Text, Text, "TEXT", false)            \
    X(applicability, Text, Text, "TEXT", false)      \
    X(status, Text, Text, "VARCHAR(20)", true)       \
    X(method, Text, Text, "TEXT", false)             \
    X(na_reason, Text, Text, "TEXT", false)          \
    X(complied_date, Text, Date, "DATE", false)      \
    X(complied_hrs, Real, Real, "FLOAT", false)      \
    X(complied_ldg, Int, Integer, "INTEGER", false)  \
    X(signoff_id, Int, Integer, "INTEGER", false)    \
    X(event_id, Int, Integer, "INTEGER", false)      \
    X(recurring, Bool, Boolean, "BOOLEAN", false)    \
    X(interval_hrs, Real, Real, "FLOAT", false)      \
    X(interval_ldg, Int, Integer, "INTEGER", false)  \
    X(interval_mos, Int, Integer, "INTEGER", false)  \
    X(due_date, Text, Date, "DATE", false)           \
    X(due_hrs, Real, Real, "FLOAT", false)           \
    X(due_ldg, Int, Integer, "INTEGER", false)       \
    X(time_source, Text, Text, "VARCHAR(20)", false) \
    X(notes, Text, Text, "TEXT", false)              \
    X(created_at, Text, DateTime, "DATETIME", false) \
    X(updated_at, Text, DateTime, "DATETIME", false)

// Times since new / overhaul are kept at a base point: while installed, the aircraft's clock of
// the component's time source at that point (base_hrs, base_cycles) tells how far it has run.
#define HANGRIX_COMPONENT_COLUMNS(X)                   \
    X(id, Int, Integer, "INTEGER", true)               \
    X(part_number, Text, Text, "VARCHAR(100)", true)   \
    X(serial_number, Text, Text, "VARCHAR(100)", true) \
    X(description, Text, Text, "TEXT", false)          \
    X(category, Text, Text, "VARCHAR(20)", true)       \
    X(position, Text, Text, "VARCHAR(50)", false)      \
    X(time_source, Text, Text, "VARCHAR(20)", false)   \
    X(aircraft_id, Int, Integer, "INTEGER", false)     \
    X(installed_date, Text, Date, "DATE", false)       \
    X(tsn_base, Real, Real, "FLOAT", false)            \
    X(csn_base, Int, Integer, "INTEGER", false)        \
    X(tso_base, Real, Real, "FLOAT", false)            \
    X(cso_base, Int, Integer, "INTEGER", false)        \
    X(base_hrs, Real, Real, "FLOAT", false)            \
    X(base_cycles, Int, Integer, "INTEGER", false)     \
    X(manufacture_date, Text, Date, "DATE", false)     \
    X(overhaul_date, Text, Date, "DATE", false)        \
    X(life_hrs, Real, Real, "FLOAT", false)            \
    X(life_cycles, Int, Integer, "INTEGER", false)     \
    X(life_mos, Int, Integer, "INTEGER", false)        \
    X(overhaul_hrs, Real, Real, "FLOAT", false)        \
    X(overhaul_cycles, Int, Integer, "INTEGER", false) \
    X(overhaul_mos, Int, Integer, "INTEGER", false)    \
    X(notes, Text, Text, "TEXT", false)                \
    X(created_at, Text, DateTime, "DATETIME", false)   \
    X(updated_at, Text, DateTime, "DATETIME", false)

// One row per action on a component. The hour and cycle figures are columns of the event itself,
// so a row keeps its own values when the component's row changes later. Here aircraft_id is NOT
// NULL, while in the component list it may be empty.
#define HANGRIX_COMPONENT_EVENT_COLUMNS(X)           \
    X(id, Int, Integer, "INTEGER", true)             \
    X(component_id, Int, Integer, "INTEGER", true)   \
    X(aircraft_id, Int, Integer, "INTEGER", true)    \
    X(action, Text, Text, "VARCHAR(10)", true)       \
    X(position, Text, Text, "VARCHAR(50)", false)    \
    X(event_date, Text, Date, "DATE", true)          \
    X(airframe_hrs, Real, Real, "FLOAT", false)      \
    X(airframe_ldg, Int, Integer, "INTEGER", false)  \
    X(source_hrs, Real, Real, "FLOAT", false)        \
    X(source_cycles, Int, Integer, "INTEGER", false) \
    X(tsn, Real, Real, "FLOAT", false)               \
    X(csn, Int, Integer, "INTEGER", false)           \
    X(tso, Real, Real, "FLOAT", false)               \
    X(cso, Int, Integer, "INTEGER", false)           \
    X(reason, Text, Text, "TEXT", false)             \
    X(created_by, Int, Integer, "INTEGER", false)    \
    X(created_at, Text, DateTime, "DATETIME", false)

// Uses the type and name of a column line and drops the rest. NOT NULL is therefore not enforced
// by the struct: a required field can still be unset in memory, and it shows up only in the
// ColumnInfo.
#define HANGRIX_FIELD(name, type, kind, sql, not_null) type name;
// Dates and timestamps are Text fields here; their ColumnKind (Date, DateTime) is what tells them
// from ordinary text when the columns are visited.
struct ComplianceRecord {
    static constexpr const char* TABLE = "compliance_record";
    HANGRIX_COMPLIANCE_RECORD_COLUMNS(HANGRIX_FIELD)
};
// The columns aircraft_id, installed_date and the base values are nullable, so a component can be
// stored without belonging to an aircraft.
struct Component {
    static constexpr const char* TABLE = "component";
    HANGRIX_COMPONENT_COLUMNS(HANGRIX_FIELD)
};
// Has created_at but no updated_at, unlike the other two records: the layout has no place for the
// time of a later edit.
struct ComponentEvent {
    static constexpr const char* TABLE = "component_event";
    HANGRIX_COMPONENT_EVENT_COLUMNS(HANGRIX_FIELD)
};
#undef HANGRIX_FIELD

// Turns one column line into one call of the visitor. For the line of due_hrs it becomes
// f("due_hrs", ColumnKind::Real, r.due_hrs);. It relies on the parameters being called r and f in
// the functions below.
#define HANGRIX_VISIT(name, type, kind, sql, not_null) f(#name, ColumnKind::kind, r.name);
// Makes two overloads: the first hands the visitor mutable fields, so a row can be read into the
// record, the second const ones, for binding or comparing. Calls follow the order of the column
// list, so a visitor may count them to find a column's position.
#define HANGRIX_VISITORS(Record, COLUMNS)        \
    template <class F>                           \
    void visit_columns(Record& r, F&& f) {       \
        COLUMNS(HANGRIX_VISIT)                   \
    }                                            \
    template <class F>                           \
    void visit_columns(const Record& r, F&& f) { \
        COLUMNS(HANGRIX_VISIT)                   \
    }
// HANGRIX_VISIT is expanded here, not where HANGRIX_VISITORS is defined, so both macros must stay
// defined until the last of these three lines.
HANGRIX_VISITORS(ComplianceRecord, HANGRIX_COMPLIANCE_RECORD_COLUMNS)
HANGRIX_VISITORS(Component, HANGRIX_COMPONENT_COLUMNS)
HANGRIX_VISITORS(ComponentEvent, HANGRIX_COMPONENT_EVENT_COLUMNS)
#undef HANGRIX_VISITORS
#undef HANGRIX_VISIT

#define HANGRIX_INFO(name, type, kind, sql, not_null) {#name, ColumnKind::kind, sql, not_null},
template <>
inline std::vector<ColumnInfo> columns_of<ComplianceRecord>() {
    // The trailing comma each line leaves is allowed in a braced list. The entries come in the
    // same order as the calls of visit_columns.
    return {HANGRIX_COMPLIANCE_RECORD_COLUMNS(HANGRIX_INFO)};
}
template <>
inline std::vector<ColumnInfo> columns_of<Component>() {
    return {HANGRIX_COMPONENT_COLUMNS(HANGRIX_INFO)};
}
template <>
inline std::vector<ColumnInfo> columns_of<ComponentEvent>() {
    return {HANGRIX_COMPONENT_EVENT_COLUMNS(HANGRIX_INFO)};
}
#undef HANGRIX_INFO

// Fills unset fields and leaves set ones alone. Of the NOT NULL columns it supplies status;
// aircraft_id, kind and number stay as they are, so the caller has to provide them.
inline void apply_defaults(ComplianceRecord& r, const std::string& now) {
    if (!r.status)
        r.status = "open";
    // Makes an unset flag an explicit false, although the column itself would accept NULL.
    if (!r.recurring)
        r.recurring = false;
    if (!r.time_source)
        r.time_source = "airframe";
    if (!r.created_at)
        r.created_at = now;
    // A record that already carries updated_at keeps it, so calling this on an edited record does
    // not refresh the stamp.
    if (!r.updated_at)
        r.updated_at = now;
}
// Category is the one NOT NULL text column with a fallback; part_number and serial_number must
// come from the caller. The remaining optional columns, such as position and the life limits, stay
// unset and so remain distinguishable from zero.
inline void apply_defaults(Component& r, const std::string& now) {
    if (!r.category)
        r.category = "other";
    if (!r.time_source)
        r.time_source = "airframe";
    if (!r.created_at)
        r.created_at = now;
    if (!r.updated_at)
        r.updated_at = now;
}
// Component, aircraft, action and event date are NOT NULL without a default here: an event lacking
// one of them is left incomplete rather than given a guessed value.
inline void apply_defaults(ComponentEvent& r, const std::string& now) {
    if (!r.created_at)
        r.created_at = now;
}

}  // namespace hangrix::models
