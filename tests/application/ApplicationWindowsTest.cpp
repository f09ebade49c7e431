// The program's windows that outlive a login, alone: the one tray icon with
// its Quit, the window icon, and the main window's deletion.

#include "application/ApplicationWindows.h"

#include "widget/ApplicationBadge.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Drives ApplicationWindows with a real QApplication and an ApplicationBadge, both made anew for
// each test. The tests follow the windows through their states: a tray icon shown, a custom icon
// set and taken back, a main window handed over and deleted, the tray icon removed and shown
// again. Icons are compared by cacheKey(), because QIcon has no equality operator and copies of
// one icon share their key. Members are destroyed in reverse order, so the windows go first, while
// the badge they were given and the application still exist.
class ApplicationWindowsTest : public ::testing::Test
{
protected:
    // QApplication keeps references to argc and argv, so they are members declared before it and
    // outlive it. The name's 17 characters and the closing null fill the 18 bytes.
    int argc = 1;
    char programName[18] = "application_tests";
    char* argv[2] = {programName, nullptr};
    std::unique_ptr<QApplication> application = std::make_unique<QApplication>(argc, argv);
    ApplicationBadge badge;
    std::unique_ptr<ApplicationWindows> windows = std::make_unique<ApplicationWindows>(&badge);
};

TEST_F(ApplicationWindowsTest, TheTrayIconIsMadeOnceAndItsQuitAndActivationsAreTold)
{
    EXPECT_EQ(windows->trayIcon(), nullptr);
    EXPECT_TRUE(windows->appIcon().isNull());
    QSystemTrayIcon* tray = windows->showTrayIcon();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(windows->showTrayIcon(), tray);
    EXPECT_EQ(windows->trayIcon(), tray);
    EXPECT_TRUE(tray->isVisible());
    EXPECT_EQ(tray->toolTip(), QStringLiteral("riruDODEVAR"));
    EXPECT_FALSE(windows->appIcon().isNull());
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), windows->appIcon().cacheKey());

    QSignalSpy quit(windows.get(), &ApplicationWindows::quitRequested);
    ASSERT_NE(tray->contextMenu(), nullptr);
    ASSERT_EQ(tray->contextMenu()->actions().size(), 1);
    EXPECT_EQ(tray->contextMenu()->actions().first()->text(), QStringLiteral("Quit"));
    // trigger() runs the connected slots before it returns, so the spy can be read at once without
    // an event loop.
    tray->contextMenu()->actions().first()->trigger();
    EXPECT_EQ(quit.count(), 1);

    // Every activation but the context menu's brings the program to the front.
    QSignalSpy activation(windows.get(), &ApplicationWindows::activationRequested);
    const struct
    {
        QSystemTrayIcon::ActivationReason reason;
        bool activates;
    } cases[] = {{QSystemTrayIcon::Trigger, true},
                 {QSystemTrayIcon::DoubleClick, true},
                 {QSystemTrayIcon::MiddleClick, true},
                 {QSystemTrayIcon::Context, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.reason));
        activation.clear();
        // Emitting the tray's own signal stands in for a real click, so no desktop has to deliver
        // one. The spy is cleared before each reason, so Trigger gives exactly 1 and Context
        // exactly 0.
        emit tray->activated(c.reason);
        EXPECT_EQ(activation.count(), c.activates ? 1 : 0);
        EXPECT_EQ(ApplicationWindows::activates(c.reason), c.activates);
    }
}

TEST_F(ApplicationWindowsTest, ACustomIconIsOnTheTrayTooAndANullOneRestoresTheProgramsOwn)
{
    QSystemTrayIcon* tray = windows->showTrayIcon();
    QPixmap red(16, 16);
    red.fill(Qt::red);
    windows->setCustomWindowIcon(QIcon(red));
    // The custom icon replaces the application's window icon, while appIcon() still returns the
    // program's own, which the null icon below brings back.
    EXPECT_NE(QApplication::windowIcon().cacheKey(), windows->appIcon().cacheKey());
    EXPECT_EQ(tray->icon().cacheKey(), QApplication::windowIcon().cacheKey());
    windows->setCustomWindowIcon(QIcon());
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), windows->appIcon().cacheKey());
    EXPECT_EQ(tray->icon().cacheKey(), windows->appIcon().cacheKey());
}

TEST_F(ApplicationWindowsTest, TheDeletedMainWindowTellsTheListenerNothingMoreAndTheBadgeLeavesIt)
{
    windows->showTrayIcon();
    QPixmap red(16, 16);
    red.fill(Qt::red);
    windows->setCustomWindowIcon(QIcon(red));
    // The QPointer turns null when the widget dies, which lets the test look at it after the
    // deletion without touching freed memory.
    QPointer<QWidget> window = new QWidget;
    windows->setMainWindow(window);
    EXPECT_EQ(windows->mainWindow(), window.data());
    EXPECT_EQ(badge.applicationWidget(), window.data());
    windows->showMainWindow(false);
    EXPECT_TRUE(window->isVisible());

    // Only the listener's connections are cut: another receiver still hears the window.
    QObject listener;
    QObject other;
    int heardByListener = 0;
    int heardByOther = 0;
    QObject::connect(window, &QObject::destroyed, &listener, [&] { ++heardByListener; });
    QObject::connect(window, &QObject::destroyed, &other, [&] { ++heardByOther; });
    // The window must be gone when this returns, with no event loop in between. The listener's
    // count stays 0 only if its connections are cut before the destructor emits destroyed().
    windows->deleteMainWindow(&listener);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(windows->mainWindow(), nullptr);
    EXPECT_EQ(heardByListener, 0);
    EXPECT_EQ(heardByOther, 1);
    // The session's icon ends with its window.
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), windows->appIcon().cacheKey());
    // Nothing to delete: nothing happens.
    windows->deleteMainWindow(&listener);
}

TEST_F(ApplicationWindowsTest, RemovingTheTrayIconTakesItsMenuAlong)
{
    QSystemTrayIcon* tray = windows->showTrayIcon();
    // QSystemTrayIcon does not own its context menu, so deleting the icon alone would leave the
    // menu behind.
    const QPointer<QMenu> menu = tray->contextMenu();
    ASSERT_FALSE(menu.isNull());
    windows->removeTrayIcon();
    EXPECT_EQ(windows->trayIcon(), nullptr);
    EXPECT_TRUE(menu.isNull());
    // A second removal finds no icon and must do no harm.
    windows->removeTrayIcon();
    // A later session makes a new one.
    EXPECT_NE(windows->showTrayIcon(), nullptr);
}

} // namespace
