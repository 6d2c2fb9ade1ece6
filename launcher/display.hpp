#pragma once
// The desktop launcher needs a graphical session; without one Qt's platform plugin aborts.
#include <optional>
#include <string>

namespace hangrix::launcher {

// The message to end with when there is no display to show the tray on: QT_QPA_PLATFORM, when
// set, names the platform (offscreen runs included); else DISPLAY or WAYLAND_DISPLAY must be set.
// Null arguments stand for unset variables.
std::optional<std::string> no_display_message(const char* display, const char* wayland_display,
                                              const char* qt_qpa_platform);

}  // namespace hangrix::launcher
