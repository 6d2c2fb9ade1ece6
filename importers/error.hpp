#pragma once
#include <stdexcept>
#include <string>

namespace hangrix::importers {

// The one failure of this component: a report that could not be read at all. The service
// answers it with 500 {"error": "Parse error: " + what()}.
class ParseError : public std::runtime_error {
  public:
    enum class Kind { Unreadable };
    explicit ParseError(const std::string& message) : std::runtime_error(message) {}
    Kind kind() const { return Kind::Unreadable; }
};

}  // namespace hangrix::importers
