#include "app/routes/routes.hpp"

namespace hangrix::routes {

void add_event_routes(service::RouteTable&) {}

}  // namespace hangrix::routes
