#pragma once
#include "app/service/route.hpp"

namespace hangrix::routes {

// Every endpoint of the service, in one declarative table.
service::RouteTable all_routes();

// One function per endpoint group.
void add_auth_user_routes(service::RouteTable& table);

}  // namespace hangrix::routes
