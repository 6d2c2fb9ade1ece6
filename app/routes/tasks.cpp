#include "app/routes/routes.hpp"

namespace hangrix::routes {

void add_task_routes(service::RouteTable&) {}

}  // namespace hangrix::routes
