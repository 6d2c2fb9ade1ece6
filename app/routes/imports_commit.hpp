#pragma once
// The import commit: the previewed records written as tasks and inspections of one aircraft.
#include "app/service/http.hpp"
#include "app/service/route.hpp"

namespace hangrix::routes {

// POST /api/import/commit (Tx::Write; commits in two stages, see imports_commit.cpp).
service::Reply import_commit(service::Context& ctx, const service::Request& req);

}  // namespace hangrix::routes
