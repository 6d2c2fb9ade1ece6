#pragma once
// The tray icon and its menu (Qt 6 Widgets), or a small window with the same actions where the
// desktop has no system tray.
#include <QImage>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace hangrix::launcher {

struct DesktopStart;

// What the menu items do; tests put recorders here.
struct TrayActions {
    std::function<void()> open_browser;  // "Open Hangrix", the default item
    std::function<void()> backup_now;    // "Back Up Now"
    std::function<void()> open_data;     // "Open Data Folder"
    std::function<void()> quit;          // "Quit Hangrix", after the icon is hidden
};

enum class Presentation {
    Automatic,  // the tray icon where the desktop has a system tray, else the window
    TrayIcon,
    Window,
};

// Needs a QApplication. Not thread-safe: lives on the main thread.
class Tray {
  public:
    // `status` is the line the window shows above its buttons.
    Tray(const QImage& icon, TrayActions actions,
         Presentation presentation = Presentation::Automatic, const QString& status = {});
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    QMenu& menu();
    QAction* default_action() const;
    QSystemTrayIcon* tray_icon() const;  // null when the window is used
    QWidget* window() const;             // null when the tray icon is used

    void show();
    void hide();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Opens `url` with the command in the BROWSER environment variable when it is set (the first
// entry of a ':'-separated list; "%s" stands for the address, else it is appended; run without
// a shell), else in the desktop's default browser. False when nothing could be started.
bool _open_browser(const QString& url);

// Opens a folder in the desktop's file manager.
bool _open_data(const std::filesystem::path& folder);

// Ends the process at once with status 0: no thread is joined, nothing is cleaned up.
[[noreturn]] void _quit();

// Steps after the readiness wait: the icon, the tray, the browser, the event loop. Never
// returns normally: the loop ends only through "Quit Hangrix".
int run_tray(int& argc, char** argv, const DesktopStart& start);

}  // namespace hangrix::launcher
