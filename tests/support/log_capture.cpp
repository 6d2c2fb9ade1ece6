/*
 * Lets tests read what the default spdlog logger writes, through a single sink shared by all
 * captures. A capture remembers how many lines were stored when it began and later reads from that
 * index on. Stored lines are cleared when a capture begins with no other alive, not when the last
 * one ends.
 */
#include "tests/support/log_capture.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace hangrix::testsupport {

namespace {

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // The index of the capture's first line.
    std::size_t start() {
        std::lock_guard<std::mutex> lock(mutex_);
        // A capture that begins inside another must not clear the list, since the outer one still
        // reads from its own index.
        if (active_++ == 0)
            lines_.clear();
        return lines_.size();
    }
    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (active_ > 0)
            --active_;
    }
    std::vector<std::string> lines_from(std::size_t first) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A start beyond the end is pulled back to the end, giving an empty result instead of an
        // invalid range.
        return {lines_.begin() + static_cast<std::ptrdiff_t>(std::min(first, lines_.size())),
                lines_.end()};
    }

  protected:
    // Called with mutex_ held.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (active_ == 0)
            return;
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        std::string line(buf.data(), buf.size());
        // The formatter adds a line ending, which has to go for has() to match a whole line.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        lines_.push_back(std::move(line));
    }
    void flush_() override {}

  private:
    std::vector<std::string> lines_;
    int active_ = 0;
};

const std::shared_ptr<CaptureSink>& sink() {
    static const auto s = [] {
        auto made = std::make_shared<CaptureSink>();
        made->set_pattern("%l %v");
        return made;
    }();
    return s;
}

}  // namespace

LogCapture::LogCapture() {
    // Joins once; again only when a test has put in a new default logger since (the service's
    // logging set-up does).
    auto& sinks = spdlog::default_logger()->sinks();
    // Compares shared pointers, so it looks for this very sink, and a second capture does not add
    // it twice.
    if (std::find(sinks.begin(), sinks.end(), sink()) == sinks.end())
        sinks.push_back(sink());
    first_ = sink()->start();
}

LogCapture::~LogCapture() {
    sink()->stop();
}

std::vector<std::string> LogCapture::lines() const {
    return sink()->lines_from(first_);
}

bool LogCapture::has(const std::string& line) const {
    const auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}

int LogCapture::count_containing(const std::string& piece) const {
    int n = 0;
    for (const auto& l : lines())
        if (l.find(piece) != std::string::npos)
            ++n;
    return n;
}

}  // namespace hangrix::testsupport
