// `hangrix-server --restore ARCHIVE` for a stopped server.
#include "app/restore_command.hpp"

#include <iostream>

#include "app/routes/backup.hpp"
#include "app/service/config.hpp"
#include "app/service/logging.hpp"

namespace hangrix {

int restore_command(const std::string& archive) {
    try {
        auto config = service::config_from_environment(service::executable_dir());
        service::setup_logging(config.data_dir / "logs" / "hangrix.log");
        return routes::restore_from_command_line(config, archive, std::cout, std::cerr);
    } catch (const std::exception& e) {
        // Any std::exception from reading the configuration, setting up logging or the restore
        // itself ends here as one line on standard error and exit status 1; otherwise the status
        // is what restore_from_command_line returned.
        std::cerr << "hangrix-server: " << e.what() << std::endl;
        return 1;
    }
}

}  // namespace hangrix
