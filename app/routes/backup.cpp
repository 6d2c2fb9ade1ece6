#include "app/routes/routes.hpp"

namespace hangrix::routes {

void add_backup_routes(service::RouteTable&) {}

}  // namespace hangrix::routes
