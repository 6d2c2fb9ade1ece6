#pragma once
#include <stdexcept>
#include <string>

namespace hangrix::importers {

// The one failure of this component: a report that could not be read at all. The import
// endpoints answer it with 500 {"error": "Parse error: " + what()}.
class ParseError : public std::runtime_error {
  public:
    explicit ParseError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace hangrix::importers
