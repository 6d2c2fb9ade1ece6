/*
 * Builds the service's route table by handing one table to each group function in turn, which
 * appends its rows; a new group must be called here to be served.
 */
#include "app/routes/routes.hpp"

#include "app/routes/airworthiness.hpp"

namespace hangrix::routes {

service::RouteTable all_routes() {
    service::RouteTable table;
    add_auth_user_routes(table);
    add_aircraft_routes(table);
    add_event_routes(table);
    add_task_routes(table);
    add_import_routes(table);
    add_dashboard_routes(table);
    add_part_routes(table);
    add_package_routes(table);
    add_report_routes(table);
    add_backup_routes(table);
    add_history_routes(table);
    add_compliance_routes(table);
    add_component_routes(table);
    add_status_record_routes(table);
    add_signature_routes(table);
    add_forecast_routes(table);
    return table;
}

}  // namespace hangrix::routes
