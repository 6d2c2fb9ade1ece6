#include "app/routes/routes.hpp"

namespace hangrix::routes {

void add_part_routes(service::RouteTable&) {}

}  // namespace hangrix::routes
