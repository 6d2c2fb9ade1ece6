#include "app/routes/routes.hpp"

namespace hangrix::routes {

void add_package_routes(service::RouteTable&) {}

}  // namespace hangrix::routes
