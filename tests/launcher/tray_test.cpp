// The tray menu, the window that stands in for it, the icon and the browser opener, under
// Qt's offscreen platform.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QImageReader>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "launcher/icon.hpp"
#include "launcher/tray.hpp"
#include "tests/launcher/test_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace hangrix::launcher {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using testsupport::TempDir;

// The callbacks capture this Recorder's address, so it must stay in place and outlive the Tray
// that holds them. The tests declare it before the Tray, which makes it the later of the two to be
// destroyed.
struct Recorder {
    std::vector<std::string> calls;
    // Runs inside the quit callback, after "quit" is recorded, so a test can inspect the tray at
    // that very moment. It is read when quit fires, so it may be set after actions() was handed
    // over. The check for empty is needed because calling an empty std::function throws.
    std::function<void()> on_quit;
    TrayActions actions() {
        return {[this] { calls.push_back("open_browser"); },
                [this] { calls.push_back("backup_now"); }, [this] { calls.push_back("open_data"); },
                [this] {
                    calls.push_back("quit");
                    if (on_quit)
                        on_quit();
                }};
    }
};

// Separators come back as "-", so their place in the menu is compared along with the texts.
std::vector<std::string> labels(const QMenu& menu) {
    std::vector<std::string> out;
    for (const QAction* a : menu.actions())
        out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return out;
}

// The window keeps ownership of the buttons; the pointers are good only while it lives.
std::vector<QPushButton*> buttons(QWidget* window) {
    // In layout order, which is the order they were made in.
    const auto list = window->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly);
    return {list.begin(), list.end()};
}

// Both presentations are held to this one list, with "-" standing for the separator as in
// labels().
const std::vector<std::string> MENU = {"Open Hangrix", "Back Up Now", "Open Data Folder", "-",
                                       "Quit Hangrix"};

TEST(Tray, MenuHasItsItemsInOrderWithOpenAsTheDefault) {
    Recorder r;
    Tray tray(draw_icon(), r.actions(), Presentation::TrayIcon);
    EXPECT_EQ(labels(tray.menu()), MENU);
    // ASSERT rather than EXPECT, because the next check dereferences the pointer; the same goes
    // for tray_icon() below.
    ASSERT_NE(tray.default_action(), nullptr);
    EXPECT_EQ(tray.default_action()->text(), "Open Hangrix");
    ASSERT_NE(tray.tray_icon(), nullptr);
    EXPECT_EQ(tray.window(), nullptr);
    EXPECT_EQ(tray.tray_icon()->toolTip(), "Hangrix");
    EXPECT_EQ(tray.tray_icon()->contextMenu(), &tray.menu());
    EXPECT_FALSE(tray.tray_icon()->icon().isNull());
}

TEST(Tray, EachItemCallsItsActionAndQuitHidesTheIconFirst) {
    Recorder r;
    Tray tray(draw_icon(), r.actions(), Presentation::TrayIcon);
    tray.show();
    // Starts as true so that the last check fails if the quit callback never runs, as well as when
    // the icon is still showing.
    bool visible_at_quit = true;
    r.on_quit = [&] { visible_at_quit = tray.tray_icon()->isVisible(); };
    // Triggering in menu order makes the recorded calls prove both the wiring and the order. Quit
    // only records here, so the test process keeps running.
    for (QAction* a : tray.menu().actions())
        if (!a->isSeparator())
            a->trigger();
    EXPECT_EQ(r.calls,
              (std::vector<std::string>{"open_browser", "backup_now", "open_data", "quit"}));
    EXPECT_FALSE(visible_at_quit);
}

TEST(Tray, ActivatingTheIconRunsTheDefaultItemOnly) {
    const std::pair<QSystemTrayIcon::ActivationReason, std::vector<std::string>> cases[] = {
        {QSystemTrayIcon::Trigger, {"open_browser"}},
        {QSystemTrayIcon::Context, {}},  // the platform shows the menu
        {QSystemTrayIcon::MiddleClick, {}},
    };
    for (const auto& [reason, expected] : cases) {
        Recorder r;
        Tray tray(draw_icon(), r.actions(), Presentation::TrayIcon);
        // Emitting Qt's own signal takes the place of a real click, which nobody makes on the
        // offscreen platform.
        emit tray.tray_icon()->activated(reason);
        EXPECT_EQ(r.calls, expected) << reason;
    }
}

TEST(Tray, WindowOffersTheSameActionsInTheSameOrder) {
    Recorder r;
    Tray tray(draw_icon(), r.actions(), Presentation::Window,
              "Hangrix is running at http://127.0.0.1:5000");
    // The checks below go through this pointer, so the test stops here if the window was not made.
    ASSERT_NE(tray.window(), nullptr);
    EXPECT_EQ(tray.tray_icon(), nullptr);
    EXPECT_EQ(tray.window()->windowTitle(), "Hangrix");
    EXPECT_EQ(labels(tray.menu()), MENU);

    const auto bs = buttons(tray.window());
    std::vector<std::string> texts;
    for (auto* b : bs)
        texts.push_back(b->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"Open Hangrix", "Back Up Now", "Open Data Folder",
                                               "Quit Hangrix"}));
    // bs[0] is read next, so the count has to be right before going on. It is four and not five
    // because the menu's separator has no button.
    ASSERT_EQ(bs.size(), 4u);
    EXPECT_TRUE(bs[0]->isDefault());

    tray.show();
    // Closing the window keeps Hangrix running: it is the only way back without a tray.
    QCloseEvent close;
    // sendEvent delivers the event before it returns, so its state can be read on the next line. A
    // QCloseEvent starts out accepted; finding it not accepted shows that the window refused to
    // close.
    QApplication::sendEvent(tray.window(), &close);
    EXPECT_FALSE(close.isAccepted());
    // Closing must not be taken for quitting, nor set off another action.
    EXPECT_TRUE(r.calls.empty());

    bool visible_at_quit = true;
    // Set only after the close event, and read while quit is being handled: the window must
    // already be hidden by then.
    r.on_quit = [&] { visible_at_quit = tray.window()->isVisible(); };
    for (auto* b : bs)
        b->click();
    EXPECT_EQ(r.calls,
              (std::vector<std::string>{"open_browser", "backup_now", "open_data", "quit"}));
    EXPECT_FALSE(visible_at_quit);
}

// No Presentation is passed here, so the Tray has to choose for itself. With a system tray present
// the choice would be different, hence the skip.
TEST(Tray, DesktopWithoutASystemTrayGetsTheWindow) {
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "this desktop has a system tray";
    Recorder r;
    Tray tray(draw_icon(), r.actions());
    EXPECT_EQ(tray.tray_icon(), nullptr);
    ASSERT_NE(tray.window(), nullptr);
}

// Channels may differ by rounding of the scaled drawing; a wrong picture differs by far more.
int max_difference(const QImage& a, const QImage& b) {
    // Both images are brought to four bytes per pixel in the same channel order, which is what
    // lets the loop below walk width * 4 bytes of each row.
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888);
    // 255 is the largest difference two 8-bit channels can have, so a size mismatch fails any
    // tolerance used here. A file that could not be loaded is a null image of size 0 x 0 and ends
    // here too when compared with a drawing.
    if (x.size() != y.size())
        return 255;
    int worst = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int i = 0; i < x.width() * 4; ++i)
            worst = std::max(worst,
                             std::abs(int(x.constScanLine(row)[i]) - int(y.constScanLine(row)[i])));
    return worst;
}

TEST(Icon, DrawnPictureHasTheDiscRingAndAircraft) {
    const QImage img = draw_icon();
    ASSERT_EQ(img.size(), QSize(64, 64));
    EXPECT_EQ(img.format(), QImage::Format_RGBA8888);
    // The corner is about 45 pixels from the centre of the 64-pixel square, and a disc inside that
    // square reaches 32 at most.
    EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0);  // outside the disc
    EXPECT_EQ(img.pixelColor(63, 63).alpha(), 0);
    EXPECT_EQ(img.pixelColor(32, 3), QColor("#2563EB"));   // the ring at the top
    EXPECT_EQ(img.pixelColor(60, 32), QColor("#2563EB"));  // and at the right
    EXPECT_EQ(img.pixelColor(20, 50), QColor("#0F172A"));  // the disc below the left wing
    EXPECT_EQ(img.pixelColor(32, 30), QColor(Qt::white));  // the fuselage
    EXPECT_EQ(img.pixelColor(12, 36), QColor(Qt::white));  // the left wing
    EXPECT_EQ(img.pixelColor(52, 36), QColor(Qt::white));  // the right wing
    EXPECT_EQ(img.pixelColor(32, 10), QColor(Qt::white));  // the nose
}

TEST(Icon, FileIsUsedWhenItLoadsElseThePictureIsDrawn) {
    TempDir t;
    std::ofstream(t / "garbage.ico") << "not an image at all";
    QImage red(32, 32, QImage::Format_RGB32);
    red.fill(Qt::red);
    // The format is named because Qt would otherwise pick it from the suffix. The result is PNG
    // data in a file called .ico, so loading it has to go by content.
    ASSERT_TRUE(red.save(QString::fromStdString((t / "red.ico").string()), "PNG"));

    EXPECT_EQ(_make_icon(t / "missing.ico"), draw_icon());
    EXPECT_EQ(_make_icon(t / "garbage.ico"), draw_icon());

    const QImage loaded = _make_icon(t / "red.ico");
    // The source is 32 x 32 in another pixel format, so both the scaling and the conversion are
    // checked.
    EXPECT_EQ(loaded.size(), QSize(64, 64));
    EXPECT_EQ(loaded.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(loaded.pixelColor(40, 40), QColor(Qt::red));
}

TEST(Icon, IcoBytesReadBackExactly) {
    TempDir t;
    std::vector<QImage> images;
    for (int size : ICO_SIZES)
        images.push_back(draw_icon(size));
    QFile f(QString::fromStdString((t / "x.ico").string()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ico_bytes(images));
    // Closing writes out what is buffered before the reader opens the same file.
    f.close();

    QImageReader reader(f.fileName());
    ASSERT_EQ(reader.imageCount(), 4);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage frame = reader.read();
        // Images in different pixel formats do not compare equal, so the frame is converted before
        // the exact comparison.
        EXPECT_EQ(frame.convertToFormat(QImage::Format_RGBA8888),
                  images[static_cast<std::size_t>(i)])
            << i;
    }
    // The tray takes the largest size.
    EXPECT_EQ(_make_icon(t / "x.ico"), draw_icon());
}

TEST(Icon, ShippedFilesAreTheDrawing) {
    const fs::path ico = testsupport::source_dir() / "hangrix.ico";
    QImageReader reader(QString::fromStdString(ico.string()));
    ASSERT_EQ(reader.imageCount(), 4) << ico;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage frame = reader.read();
        const int size = ICO_SIZES[static_cast<std::size_t>(i)];
        EXPECT_EQ(frame.size(), QSize(size, size));
        // A channel may be off by 8 out of 255, unlike the exact comparison in
        // IcoBytesReadBackExactly.
        EXPECT_LE(max_difference(frame, draw_icon(size)), 8) << size;
    }
    const QImage png(QString::fromStdString(
        (testsupport::source_dir() / "launcher" / "desktop" / "hangrix.png").string()));
    EXPECT_LE(max_difference(png, draw_icon()), 8);
}

TEST(OpenBrowser, RunsTheBrowserCommandWithTheAddress) {
    TempDir t;
    const fs::path script = t / "browser.sh";
    const fs::path out = t / "args.txt";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" > " << out.string() << ".tmp && mv "
                          << out.string() << ".tmp " << out.string() << "\n";
    // The script needs its execute bit to be started as a command.
    fs::permissions(script, fs::perms::owner_all);

    // In the second case %s is where the address goes, and the colon separates alternative
    // browsers, of which the first is run.
    const std::pair<std::string, std::string> cases[] = {
        {script.string(), "http://127.0.0.1:5001|"},
        {script.string() + " --new-window %s:other-browser", "--new-window|http://127.0.0.1:5001|"},
    };
    for (const auto& [browser, expected] : cases) {
        // Without this the second case would read the first one's output.
        fs::remove(out);
        ScopedEnv env("BROWSER", browser);
        ASSERT_TRUE(_open_browser("http://127.0.0.1:5001")) << browser;
        std::string got;
        // The script runs in its own process, so the result is polled for, up to 100 times 50 ms,
        // or five seconds. A file that is not there yet leaves got empty and the loop goes on.
        for (int i = 0; i < 100 && got.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::ifstream in(out);
            std::getline(in, got);
        }
        EXPECT_EQ(got, expected) << browser;
    }
}

}  // namespace
}  // namespace hangrix::launcher

// The environment has to be set before QApplication is constructed, since that is when Qt loads
// its platform plugin.
int main(int argc, char** argv) {
    // No display and no session bus: the same result on every machine.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Widgets need an existing QApplication, so it is made before the tests run and lives until
    // they are done. Its event loop is never started; the tests rely on direct calls and
    // sendEvent.
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
