#include "app/routes/routes.hpp"

namespace hangrix::routes {

void add_aircraft_routes(service::RouteTable&) {}

}  // namespace hangrix::routes
