// Hosted start: the service alone on all interfaces at PORT.
#include <spdlog/spdlog.h>

#include <iostream>

#include "app/routes/routes.hpp"
#include "app/server_options.hpp"
#include "app/service/http_server.hpp"
#include "app/service/logging.hpp"

int main(int argc, char** argv) {
    using namespace hangrix;
    if (auto status = handle_server_options(argc, argv))
        return *status;
    try {
        auto config = service::config_from_environment(service::executable_dir());
        service::setup_logging(config.data_dir / "logs" / "hangrix.log");
        service::Service svc(config, routes::all_routes());
        routes::start_background_work(svc.config());
        service::HttpServer server(svc);
        if (server.bind("0.0.0.0", config.port) < 0) {
            spdlog::error("Cannot listen on port {}", config.port);
            return 1;
        }
        spdlog::info("Hangrix server listening on 0.0.0.0:{} (data in {})", config.port,
                     config.data_dir.string());
        return server.listen() ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "hangrix-server: " << e.what() << std::endl;
        return 1;
    }
}
