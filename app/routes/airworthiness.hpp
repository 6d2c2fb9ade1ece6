#pragma once
// AD/SB compliance records, components by serial number and the aircraft status record: their
// endpoint groups and the hooks through which sign-offs and imports reach them.
#include <cstdint>
#include <optional>
#include <vector>

#include "app/models/airworthiness_records.hpp"
#include "app/models/records.hpp"
#include "app/rules/calendar.hpp"
#include "app/service/route.hpp"

namespace hangrix::routes {

void add_compliance_routes(service::RouteTable& table);     // compliance.cpp
void add_component_routes(service::RouteTable& table);      // components.cpp
void add_status_record_routes(service::RouteTable& table);  // status_record.cpp

// A sign-off of `task` (through the task sign-off or an event that names the task) complies
// with the compliance record linked to it: its date, the clocks of the record's own time source
// on `aircraft` (already moved to the sign-off's figures), and the sign-off and event as links.
// Records marked not applicable are left alone.
void comply_linked_record(models::Database& db, const models::ImportedTask& task,
                          const models::Aircraft* aircraft, rules::Date date,
                          std::optional<double> hours, std::optional<std::int64_t> landings,
                          std::optional<std::int64_t> signoff_id,
                          std::optional<std::int64_t> event_id);

// Imported tasks whose kind is AD or SB link to the aircraft's compliance record of the same
// kind and number, which is made from the task when there is none.
void link_imported_compliance(models::Database& db, std::int64_t aircraft_id,
                              const std::vector<models::ImportedTask>& tasks);

// Before an aircraft is deleted: its installed components go to stock with their times (a
// removal in their history), and its compliance records go with it.
void release_aircraft_records(models::Database& db, const models::Aircraft& aircraft,
                              rules::Date today, std::optional<std::int64_t> user_id);

// A compliance record as the answers show it, with its due status against `aircraft`.
service::json compliance_json(const models::ComplianceRecord& record,
                              const models::Aircraft* aircraft, rules::Date today);

// A component as the answers show it: its record, its times now, its life and overhaul limits
// left and its due status; `aircraft` is the one it is installed on (nullptr in stock).
service::json component_json(const models::Component& component, const models::Aircraft* aircraft,
                             rules::Date today);

}  // namespace hangrix::routes
