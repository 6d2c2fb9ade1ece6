/*
 * Decides from three environment values, passed in by the caller, whether a graphical session can
 * be expected, without contacting a display server.
 */
#include "launcher/display.hpp"

namespace hangrix::launcher {

namespace {
// An empty value counts as unset, so DISPLAY="" alone still yields the message.
bool set(const char* v) {
    return v != nullptr && *v != '\0';
}
}  // namespace

std::optional<std::string> no_display_message(const char* display, const char* wayland_display,
                                              const char* qt_qpa_platform) {
    if (set(qt_qpa_platform) || set(display) || set(wayland_display))
        return std::nullopt;
    return "hangrix: no display (neither DISPLAY nor WAYLAND_DISPLAY is set). The desktop "
           "launcher needs a graphical session; on a server run hangrix-server instead (the "
           "hangrix-server package: systemctl enable --now hangrix).";
}

}  // namespace hangrix::launcher
