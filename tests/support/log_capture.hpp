#pragma once
// The lines the default logger writes while a test watches, as "level message".
#include <cstddef>
#include <string>
#include <vector>

namespace hangrix::testsupport {

// One capturing sink joins the default logger the first time and stays: taking a sink out of
// a logger while another thread logs through it is a data race, and tests leave background
// threads (backup cycles) that log after they end. Lines are kept only while a capture lives.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool has(const std::string& line) const;
    int count_containing(const std::string& piece) const;

  private:
    std::size_t first_ = 0;
};

}  // namespace hangrix::testsupport
