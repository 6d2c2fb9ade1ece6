#include "app/routes/routes.hpp"

namespace hangrix::routes {

void add_import_routes(service::RouteTable&) {}

}  // namespace hangrix::routes
