/*
 * Builds one spdlog logger with a file sink and a standard output sink and makes it spdlog's
 * default. The logger is installed last, once its sinks, format and level are set, so nothing logs
 * through a half-built one. Level names come from a custom pattern flag, because spdlog's own are
 * lower case.
 */
#include "app/service/logging.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace hangrix::service {

namespace {

// Level names as the log has always written them.
class LevelName : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const char* name = "INFO";
        switch (msg.level) {
            case spdlog::level::trace:
            case spdlog::level::debug:
                name = "DEBUG";
                break;
            case spdlog::level::info:
                name = "INFO";
                break;
            case spdlog::level::warn:
                name = "WARNING";
                break;
            case spdlog::level::err:
                name = "ERROR";
                break;
            case spdlog::level::critical:
                name = "CRITICAL";
                break;
            default:
                break;
        }
        dest.append(name, name + std::char_traits<char>::length(name));
    }
    // spdlog clones the formatter to give each sink its own, and custom flags are cloned with it.
    // This class has no state, so a new object is an equal copy.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelName>();
    }
};

std::once_flag once;

}  // namespace

void setup_logging(const std::filesystem::path& log_file) {
    // If the lambda throws, the flag stays unset and the next call tries again.
    std::call_once(once, [&] {
        std::vector<spdlog::sink_ptr> sinks;
        std::error_code ec;
        // A failure here is ignored; whether the file can be opened decides below.
        std::filesystem::create_directories(log_file.parent_path(), ec);
        try {
            sinks.push_back(
                std::make_shared<spdlog::sinks::basic_file_sink_mt>(log_file.string(), false));
        } catch (const std::exception&) {
            // No log file (read-only folder): standard output still gets every line.
        }
        sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
        auto logger = std::make_shared<spdlog::logger>("hangrix", sinks.begin(), sinks.end());
        auto formatter = std::make_unique<spdlog::pattern_formatter>();
        // The flag must be added before set_pattern, which looks up %* while it parses the
        // pattern.
        formatter->add_flag<LevelName>('*').set_pattern("%Y-%m-%d %H:%M:%S,%e %* %v");
        logger->set_formatter(std::move(formatter));
        logger->set_level(spdlog::level::info);
        // Info is also the lowest level logged, so every line is flushed at once.
        logger->flush_on(spdlog::level::info);
        spdlog::set_default_logger(logger);
    });
}

}  // namespace hangrix::service
