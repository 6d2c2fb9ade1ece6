#include "app/routes/routes.hpp"

namespace hangrix::routes {

void add_report_routes(service::RouteTable&) {}

}  // namespace hangrix::routes
