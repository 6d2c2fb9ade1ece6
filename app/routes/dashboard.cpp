#include "app/routes/routes.hpp"

namespace hangrix::routes {

void add_dashboard_routes(service::RouteTable&) {}

}  // namespace hangrix::routes
