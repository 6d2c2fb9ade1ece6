#include "app/routes/routes.hpp"

namespace hangrix::routes {

service::RouteTable all_routes() {
    service::RouteTable table;
    add_auth_user_routes(table);
    return table;
}

}  // namespace hangrix::routes
