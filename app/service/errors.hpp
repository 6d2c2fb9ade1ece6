#pragma once
// The one place where errors become answers: every failure a handler lets go, whichever
// component threw it, is answered here by its kind.
#include <exception>

#include "app/service/http.hpp"

namespace hangrix::service {

// The answer to `error`, thrown while serving `request`. Server faults are logged.
Reply error_reply(const std::exception_ptr& error, const Request& request);

}  // namespace hangrix::service
