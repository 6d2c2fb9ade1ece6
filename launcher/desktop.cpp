// The service inside the launcher's process, on a background thread.
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <thread>

#include "app/routes/backup.hpp"
#include "app/routes/routes.hpp"
#include "app/service/http_server.hpp"
#include "backup/scheduler.hpp"
#include "launcher/core.hpp"

namespace hangrix::launcher {

void start_service_in_background(const std::filesystem::path& program_dir, int port) {
    // The desktop chooses its own port; a PORT meant for a hosted server must not stop it.
    ::unsetenv("PORT");
    auto config = service::config_from_environment(program_dir);
    config.port = port;
    // Any web page can reach a loopback port through DNS rebinding: serve only requests that
    // name this address and port.
    config.loopback_host_port = port;

    // Both live until the process ends: "Quit Hangrix" ends it without joining the server
    // thread, which must never see them destroyed.
    auto* svc = new service::Service(config, routes::all_routes(), routes::backup_before_upgrade);
    auto* server = new service::HttpServer(*svc);
    if (server->bind(LOOPBACK_HOST, port) < 0) {
        spdlog::warn("Could not listen on {}:{}; another program holds the port", LOOPBACK_HOST,
                     port);
        return;
    }
    std::thread([server, port] {
        if (!server->listen())
            spdlog::error("The web service stopped listening on port {}", port);
    }).detach();

    // The daily backup at the time the user set in the backup settings.
    backup::start_scheduler(config.data_dir);
}

}  // namespace hangrix::launcher
