/*
 * Runs the Qt side of the launcher: one menu of commands, reached from a tray icon or, where there
 * is no tray, through buttons in a small window. Tray builds the menu first and both presentations
 * trigger the same QAction objects, so a command behaves alike in either. The actions call the
 * TrayActions callbacks, which run_tray fills in before it opens the browser, shows the tray and
 * enters the event loop.
 */
#include "launcher/tray.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>

#include "launcher/core.hpp"
#include "launcher/icon.hpp"

namespace hangrix::launcher {

namespace {

// Closing the window only minimises it: without a tray it is the one way back to Hangrix,
// and quitting stays an explicit choice.
class StatusWindow : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void closeEvent(QCloseEvent* event) override {
        // Refusing the event keeps the window alive, so it can be restored from its minimised
        // state.
        event->ignore();
        showMinimized();
    }
};

}  // namespace

// Members are destroyed in reverse order: the window and the icon go before the menu, which
// neither of them owns. The QAction pointers belong to the menu.
struct Tray::Impl {
    TrayActions actions;
    QMenu menu;
    QAction* open = nullptr;
    QAction* backup = nullptr;
    QAction* data = nullptr;
    QAction* quit = nullptr;
    std::unique_ptr<QSystemTrayIcon> icon;
    std::unique_ptr<StatusWindow> window;
};

Tray::Tray(const QImage& image, TrayActions actions, Presentation presentation,
           const QString& status)
    : impl_(std::make_unique<Impl>()) {
    impl_->actions = std::move(actions);
    // The handlers keep this reference, so it must name the copy in Impl; the constructor's
    // parameter is gone by the time a command runs.
    auto& a = impl_->actions;
    auto& m = impl_->menu;
    impl_->open = m.addAction(QStringLiteral("Open Hangrix"), [&a] {
        if (a.open_browser)
            a.open_browser();
    });
    impl_->backup = m.addAction(QStringLiteral("Back Up Now"), [&a] {
        if (a.backup_now)
            a.backup_now();
    });
    impl_->data = m.addAction(QStringLiteral("Open Data Folder"), [&a] {
        if (a.open_data)
            a.open_data();
    });
    m.addSeparator();
    impl_->quit = m.addAction(QStringLiteral("Quit Hangrix"), [this] {
        // The quit callback from run_tray ends the process without running destructors, so the
        // icon is taken down first.
        hide();
        if (impl_->actions.quit)
            impl_->actions.quit();
    });
    m.setDefaultAction(impl_->open);

    const QIcon qicon(QPixmap::fromImage(image));
    // Decided once, here: a tray that appears later does not replace the window.
    if (presentation == Presentation::Automatic)
        presentation = QSystemTrayIcon::isSystemTrayAvailable() ? Presentation::TrayIcon
                                                                : Presentation::Window;

    if (presentation == Presentation::TrayIcon) {
        impl_->icon = std::make_unique<QSystemTrayIcon>(qicon);
        impl_->icon->setToolTip(QString::fromUtf8(APP_NAME));
        impl_->icon->setContextMenu(&m);
        QObject::connect(impl_->icon.get(), &QSystemTrayIcon::activated,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             // Trigger is a plain click. Other reasons are ignored here; Qt itself
                             // opens the context menu.
                             if (reason == QSystemTrayIcon::Trigger)
                                 impl_->open->trigger();
                         });
        // Exactly one of icon and window is created, so tray_icon() or window() answers null and
        // show() and hide() check both.
        return;
    }

    impl_->window = std::make_unique<StatusWindow>();
    auto* w = impl_->window.get();
    w->setWindowTitle(QString::fromUtf8(APP_NAME));
    w->setWindowIcon(qicon);
    // The layout, labels, lines and buttons are children of the window and are deleted with it.
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(12, 12, 12, 12);
    if (!status.isEmpty())
        layout->addWidget(new QLabel(status, w));
    // Walking the menu keeps its order and wording, so a command added above gets its button
    // without further work.
    for (QAction* action : m.actions()) {
        if (action->isSeparator()) {
            auto* line = new QFrame(w);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            layout->addWidget(line);
            continue;
        }
        auto* button = new QPushButton(action->text(), w);
        button->setMinimumHeight(32);
        if (action == impl_->open)
            button->setDefault(true);
        QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
        layout->addWidget(button);
    }
}

// Defined here because unique_ptr needs the complete Impl to delete it.
Tray::~Tray() = default;

QMenu& Tray::menu() {
    return impl_->menu;
}
QAction* Tray::default_action() const {
    return impl_->menu.defaultAction();
}
QSystemTrayIcon* Tray::tray_icon() const {
    return impl_->icon.get();
}
QWidget* Tray::window() const {
    return impl_->window.get();
}

void Tray::show() {
    if (impl_->icon)
        impl_->icon->show();
    if (impl_->window)
        impl_->window->show();
}

void Tray::hide() {
    if (impl_->icon)
        impl_->icon->hide();
    if (impl_->window)
        impl_->window->hide();
}

bool _open_browser(const QString& url) {
    // BROWSER may list several commands separated by colons; only the first is tried. If it is
    // blank, the desktop's default handler opens the URL.
    const QString browser = qEnvironmentVariable("BROWSER").section(QLatin1Char(':'), 0, 0);
    if (browser.trimmed().isEmpty())
        return QDesktopServices::openUrl(QUrl(url));
    QStringList args = QProcess::splitCommand(browser);
    if (args.isEmpty())
        return false;
    const QString program = args.takeFirst();
    bool substituted = false;
    // "viewer --new %s" becomes viewer with --new and the URL; "viewer --new" gets the URL
    // appended, with the same result.
    for (auto& arg : args)
        if (arg.contains(QLatin1String("%s"))) {
            arg.replace(QLatin1String("%s"), url);
            substituted = true;
        }
    if (!substituted)
        args << url;
    // No shell is involved, so an "&" in the URL stays plain text. True means that the program
    // started, not that the page loaded.
    return QProcess::startDetached(program, args);
}

bool _open_data(const std::filesystem::path& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

void _quit() {
    // _Exit skips destructors, exit handlers and the flushing of stdio, so the log and the C
    // streams are flushed by hand.
    if (auto logger = spdlog::default_logger())
        logger->flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

int run_tray(int& argc, char** argv, const DesktopStart& start) {
    // Must exist before any QPixmap or widget; `tray`, declared later, is destroyed before it. Qt
    // keeps the reference to argc, hence the int& parameter.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(APP_NAME));
    // The menu and the window come and go; only "Quit Hangrix" ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString url = QString::fromStdString(start.url);
    TrayActions actions;
    actions.open_browser = [url] {
        if (!_open_browser(url))
            spdlog::warn("Could not open the browser at {}", url.toStdString());
    };
    actions.backup_now = [dir = start.data_dir] { _backup_now(dir); };
    actions.open_data = [dir = start.data_dir] {
        if (!_open_data(dir))
            spdlog::warn("Could not open the data folder {}", dir.string());
    };
    actions.quit = [] { _quit(); };

    Tray tray(_make_icon(find_icon_file(start.program_dir)), std::move(actions),
              Presentation::Automatic, QStringLiteral("Hangrix is running at %1").arg(url));

    // A failure is only logged, since the menu can open the address again.
    if (!_open_browser(url))
        spdlog::warn("Could not open the browser at {}", start.url);
    spdlog::info("Opened browser at {}", start.url);
    spdlog::info("Hangrix running. Use the system tray icon to open or quit.");
    tray.show();
    // "Quit Hangrix" ends the process inside exec(), so this returns only when something else
    // stops the event loop.
    return app.exec();
}

}  // namespace hangrix::launcher
