// Hosted start: the service alone on all interfaces at PORT.
#include <signal.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <thread>

#include "app/routes/backup.hpp"
#include "app/routes/routes.hpp"
#include "app/server_options.hpp"
#include "app/service/http_server.hpp"
#include "app/service/logging.hpp"
#include "backup/scheduler.hpp"

namespace {

// Requests in flight get this long to finish when the server is told to stop.
constexpr std::chrono::seconds STOP_GRACE{10};

}  // namespace

int main(int argc, char** argv) {
    using namespace hangrix;
    if (auto status = handle_server_options(argc, argv))
        return *status;
    try {
        // SIGTERM and SIGINT are taken by one thread below, never by a request's thread.
        sigset_t stop_signals;
        sigemptyset(&stop_signals);
        sigaddset(&stop_signals, SIGTERM);
        sigaddset(&stop_signals, SIGINT);
        pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

        auto config = service::config_from_environment(service::executable_dir());
        service::setup_logging(config.data_dir / "logs" / "hangrix.log");
        routes::register_store(config);
        service::Service svc(config, routes::all_routes(), routes::backup_before_upgrade);
        service::HttpServer server(svc);
        if (server.bind("0.0.0.0", config.port) < 0) {
            if (errno == EADDRINUSE)
                spdlog::error("Port {} is in use", config.port);
            else
                spdlog::error("Cannot listen on port {}: {}", config.port, std::strerror(errno));
            return 1;
        }
        // Only once the port is ours: nothing runs in the background of a start that fails.
        routes::start_background_work(svc.config());
        spdlog::info("Hangrix server listening on 0.0.0.0:{} (data in {})", config.port,
                     config.data_dir.string());

        std::atomic<bool> failed{false};
        std::thread stopper([&] {
            int sig = 0;
            sigwait(&stop_signals, &sig);
            if (failed)
                return;  // woken by the failed start below
            spdlog::info("Stopping ({})", sig == SIGINT ? "SIGINT" : "SIGTERM");
            if (!server.stop(STOP_GRACE))
                spdlog::warn("Requests still running after {} s were cut off", STOP_GRACE.count());
        });
        const bool served = server.listen();
        if (!served) {
            spdlog::error("The web service could not start on port {}", config.port);
            failed = true;
            pthread_kill(stopper.native_handle(), SIGTERM);
        }
        stopper.join();
        // The daily backup ends between cycles; a cycle under way completes first.
        backup::stop_schedulers();
        spdlog::info("Hangrix stopped");
        spdlog::shutdown();
        return served ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "hangrix-server: " << e.what() << std::endl;
        return 1;
    }
}
