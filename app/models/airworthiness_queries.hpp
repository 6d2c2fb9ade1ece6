#pragma once
// Queries of the compliance records and the components: their tables (made at start), lists per
// aircraft and fleet, the links to tasks, and the install/remove history.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models/airworthiness_records.hpp"

namespace hangrix::models {
class Database;

// Creates the compliance, component and component history tables and their indexes when
// missing. Idempotent; never changes an existing table. Throws DatabaseError.
void ensure_airworthiness_tables(Database& db);

// Makes a compliance record for every AD or SB task (by its stored kind or its section, as the
// task kind rule reads them) that no record links yet. Idempotent. Throws DatabaseError.
void link_existing_compliance_tasks(Database& db);

// "ad" or "sb" when the task is an airworthiness directive or service bulletin / letter, else
// empty: a stored kind "ad" or "sb" says so; otherwise (no kind, or an imported "task") its
// section does, when it names airworthiness directives, starts with the word AD (AD, ADs,
// AD NOTES, not ADDITIONAL or ADF) or names service bulletins or letters. Parts never are.
std::string compliance_kind(const ImportedTask& task);

// A new compliance record taken from an AD/SB task: number, subject, intervals, next due point
// and last compliance as the task holds them. `kind` is "ad" or "sb".
ComplianceRecord compliance_from_task(const ImportedTask& task, const std::string& kind);

// Filters of the compliance lists; empty fields do not filter.
struct ComplianceFilter {
    std::optional<std::int64_t> aircraft_id;
    std::string status;  // open, complied, recurring, not_applicable
    std::string kind;    // ad, sb, other
};
// Ordered by aircraft, kind, then number in the store's text order.
std::vector<ComplianceRecord> compliance_records(Database& db, const ComplianceFilter& filter);
// The records of the aircraft linked to any of its tasks, by task id.
std::vector<ComplianceRecord> compliance_records_of_tasks(Database& db, std::int64_t aircraft_id);
std::optional<ComplianceRecord> compliance_record_of_task(Database& db, std::int64_t task_id);

// Removes the aircraft's compliance records (with the aircraft itself).
void delete_compliance_records_of_aircraft(Database& db, std::int64_t aircraft_id);

// Tail numbers of every aircraft by id.
std::vector<std::pair<std::int64_t, std::string>> tail_numbers(Database& db);

struct ComponentFilter {
    std::optional<std::int64_t> aircraft_id;
    bool in_stock = false;  // only components on no aircraft
    std::string category;
};
// Ordered by aircraft, position, part number, serial number.
std::vector<Component> components(Database& db, const ComponentFilter& filter);
// The component of that part and serial number, if any.
std::optional<Component> component_by_number(Database& db, const std::string& part_number,
                                             const std::string& serial_number);
// The component installed at `position` of the aircraft, among engines and APUs.
std::optional<Component> powerplant_at(Database& db, std::int64_t aircraft_id,
                                       const std::string& position);
// Install/remove history of a component, oldest first.
std::vector<ComponentEvent> component_history(Database& db, std::int64_t component_id);

}  // namespace hangrix::models
