// Desktop start: the service on a loopback port in this process, the browser, the tray icon.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli_options.hpp"
#include "app/service/config.hpp"
#include "launcher/core.hpp"
#include "launcher/display.hpp"
#include "launcher/tray.hpp"

int main(int argc, char** argv) {
    using namespace hangrix;
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto options = cli::parse_options(args, cli::Program::Launcher);
    if (auto status = cli::answer(options, cli::Program::Launcher, std::cout, std::cerr))
        return *status;
    // Before anything starts: without a display QApplication would abort.
    if (auto message =
            launcher::no_display_message(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                         std::getenv("QT_QPA_PLATFORM"))) {
        std::cerr << *message << std::endl;
        return 1;
    }
    int status = 1;
    try {
        launcher::DesktopSteps steps;
        steps.run_ui = [&](const launcher::DesktopStart& start) {
            return launcher::run_tray(argc, argv, start);
        };
        status = launcher::run_desktop(service::executable_dir(), steps);
    } catch (const std::exception& e) {
        std::cerr << "hangrix: " << e.what() << std::endl;
    }
    // The server thread may still be running: end without destroying what it uses.
    std::fflush(nullptr);
    std::_Exit(status);
}
