#pragma once
// Small helpers shared by the launcher tests.
#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/log_capture.hpp"

namespace hangrix::launcher::test {

// Sets (or with nullopt unsets) one environment variable and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str()))
            old_ = old;
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

using testsupport::LogCapture;

// The text after a log line's "YYYY-MM-DD HH:MM:SS,mmm " time stamp; nullopt without one.
inline std::optional<std::string> after_time_stamp(const std::string& line) {
    const std::string shape = "dddd-dd-dd dd:dd:dd,ddd ";
    if (line.size() < shape.size())
        return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (shape[i] == 'd' ? !digit : line[i] != shape[i])
            return std::nullopt;
    }
    return line.substr(shape.size());
}

// The whole number that follows `label` in `text`; nullopt when there is none.
inline std::optional<int> number_after(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    if (at == std::string::npos)
        return std::nullopt;
    std::size_t end = at + label.size();
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    if (end == at + label.size())
        return std::nullopt;
    return std::stoi(text.substr(at + label.size(), end - at - label.size()));
}

}  // namespace hangrix::launcher::test
