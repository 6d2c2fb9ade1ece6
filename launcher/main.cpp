// Desktop start: the service on a loopback port in this process, the browser, the tray icon.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "app/service/config.hpp"
#include "launcher/core.hpp"
#include "launcher/tray.hpp"

int main(int argc, char** argv) {
    using namespace hangrix;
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
