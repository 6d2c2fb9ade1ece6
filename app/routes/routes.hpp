#pragma once
#include "app/service/route.hpp"

namespace hangrix::routes {

// Every endpoint of the service, in one declarative table.
service::RouteTable all_routes();

// One function per endpoint group, each in the file of its name.
void add_auth_user_routes(service::RouteTable& table);  // auth_users.cpp
void add_aircraft_routes(service::RouteTable& table);   // aircraft.cpp
void add_event_routes(service::RouteTable& table);   // events.cpp: events, inspections, documents
void add_task_routes(service::RouteTable& table);    // tasks.cpp
void add_import_routes(service::RouteTable& table);  // imports.cpp
void add_dashboard_routes(
    service::RouteTable& table);                   // dashboard.cpp: dashboard, fleet tasks, search
void add_part_routes(service::RouteTable& table);  // parts.cpp: parts and compliance items
void add_package_routes(service::RouteTable& table);    // packages.cpp
void add_report_routes(service::RouteTable& table);     // reports.cpp
void add_backup_routes(service::RouteTable& table);     // backup.cpp
void add_history_routes(service::RouteTable& table);    // history.cpp: change history, verification
void add_signature_routes(service::RouteTable& table);  // signatures.cpp: signatures, export

// forecast.cpp: forecast, utilisation, visits; forecast_feed.cpp: the calendar feed.
void add_forecast_routes(service::RouteTable& table);
void add_forecast_feed_routes(service::RouteTable& table);

// Work the service does besides answering requests (the daily backup loop); backup.cpp.
void start_background_work(const service::Config& config);

}  // namespace hangrix::routes
