#pragma once
#include <stdexcept>

namespace hangrix::rules {

// A rule met a value it cannot work with: stored date text that is no date, or date arithmetic
// that would leave the years 1 to 9999 (the stored form has four-digit years), or whole-number
// arithmetic that would overflow. The message names the column; the service answers it as bad
// input (400 with the message).
class RuleError : public std::runtime_error {
  public:
    enum class Kind { BadValue };
    using std::runtime_error::runtime_error;
    Kind kind() const { return Kind::BadValue; }
};

}  // namespace hangrix::rules
