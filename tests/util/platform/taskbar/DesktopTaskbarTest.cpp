// This desktop's task bar: the overlay drawn into a window's and the tray's
// icon and taken out again, the icon's owner keeping the last word.
#include "util/platform/taskbar/IconOverlayDrawing.h"
#include "util/platform/taskbar/Taskbar.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

namespace {

QIcon plainIcon(const QColor& colour)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

QImage overlayImage()
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x2A, 0xD4, 0xFF));
    return image;
}

QImage at32(const QIcon& icon)
{
    return icon.pixmap(32, 32).toImage();
}

// The overlay takes the bottom-right five eighths of each size; the icon shows
// elsewhere.
TEST(IconOverlayDrawingTest, OverlayCoversTheBottomRightCorner)
{
    const QIcon icon = platform::iconWithOverlay(plainIcon(Qt::red), overlayImage());
    const QImage image = at32(icon);
    ASSERT_EQ(image.size(), QSize(32, 32));
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(13, 13), QColor(0x2A, 0xD4, 0xFF));
    EXPECT_EQ(image.pixelColor(31, 31), QColor(0x2A, 0xD4, 0xFF));
    EXPECT_EQ(image.pixelColor(31, 2), QColor(Qt::red));
}

// Without an icon of its own the overlay stands for it, at the usual sizes.
TEST(IconOverlayDrawingTest, WithoutAnIconTheOverlayFillsIt)
{
    const QIcon icon = platform::iconWithOverlay(QIcon(), overlayImage());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(48, 48)));
    EXPECT_EQ(at32(icon).pixelColor(1, 1), QColor(0x2A, 0xD4, 0xFF));
}

class DesktopTaskbarTest : public ::testing::Test
{
protected:
    std::unique_ptr<platform::Taskbar> taskbar = platform::createDesktopTaskbar();
};

TEST_F(DesktopTaskbarTest, WindowIconCarriesTheOverlayUntilCleared)
{
    QWidget window;
    const QIcon own = plainIcon(Qt::red);
    window.setWindowIcon(own);
    QPointer<platform::IconOverlay> overlay = taskbar->createOverlay(&window);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->parent(), &window);

    overlay->setOverlayIcon(overlayImage());
    EXPECT_EQ(at32(window.windowIcon()).pixelColor(31, 31), QColor(0x2A, 0xD4, 0xFF));
    EXPECT_EQ(at32(window.windowIcon()).pixelColor(2, 2), QColor(Qt::red));
    // A second count replaces the first over the same own icon.
    QImage second = overlayImage();
    second.fill(Qt::green);
    overlay->setOverlayIcon(second);
    EXPECT_EQ(at32(window.windowIcon()).pixelColor(31, 31), QColor(Qt::green));
    EXPECT_EQ(at32(window.windowIcon()).pixelColor(2, 2), QColor(Qt::red));

    overlay->clearOverlayIcon();
    EXPECT_EQ(window.windowIcon().cacheKey(), own.cacheKey());
    overlay->clearOverlayIcon();
    EXPECT_EQ(window.windowIcon().cacheKey(), own.cacheKey());
}

// An icon the window's owner sets while the overlay shows stays: clearing does
// not bring the old one back, and the next overlay is drawn over the new one.
TEST_F(DesktopTaskbarTest, TheOwnersNewIconIsKept)
{
    QWidget window;
    window.setWindowIcon(plainIcon(Qt::red));
    platform::IconOverlay* overlay = taskbar->createOverlay(&window);
    overlay->setOverlayIcon(overlayImage());

    const QIcon avatar = plainIcon(Qt::yellow);
    window.setWindowIcon(avatar);
    overlay->clearOverlayIcon();
    EXPECT_EQ(window.windowIcon().cacheKey(), avatar.cacheKey());

    overlay->setOverlayIcon(overlayImage());
    EXPECT_EQ(at32(window.windowIcon()).pixelColor(2, 2), QColor(Qt::yellow));
    window.setWindowIcon(plainIcon(Qt::blue));
    overlay->setOverlayIcon(overlayImage());
    EXPECT_EQ(at32(window.windowIcon()).pixelColor(2, 2), QColor(Qt::blue));
}

TEST_F(DesktopTaskbarTest, TrayIconCarriesTheOverlayUntilCleared)
{
    QSystemTrayIcon tray;
    const QIcon own = plainIcon(Qt::red);
    tray.setIcon(own);
    QPointer<platform::IconOverlay> overlay = taskbar->createOverlay(&tray);
    ASSERT_TRUE(overlay);
    overlay->setOverlayIcon(overlayImage());
    EXPECT_EQ(at32(tray.icon()).pixelColor(31, 31), QColor(0x2A, 0xD4, 0xFF));
    overlay->clearOverlayIcon();
    EXPECT_EQ(tray.icon().cacheKey(), own.cacheKey());
}

TEST_F(DesktopTaskbarTest, OverlaysGoWithWhatTheyDrawOn)
{
    auto window = std::make_unique<QWidget>();
    QPointer<platform::IconOverlay> overlay = taskbar->createOverlay(window.get());
    overlay->setOverlayIcon(overlayImage());
    window.reset();
    EXPECT_TRUE(overlay.isNull());
    EXPECT_EQ(taskbar->createOverlay(static_cast<QWidget*>(nullptr)), nullptr);
    EXPECT_EQ(taskbar->createOverlay(static_cast<QSystemTrayIcon*>(nullptr)), nullptr);
}

// Offscreen the window system keeps no urgency hint; the request must still
// be safe for a shown window, a child widget (its window is asked) and none.
TEST_F(DesktopTaskbarTest, FlashingAsksTheWindowSystemSafely)
{
    QWidget window;
    auto* child = new QWidget(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    taskbar->flashWindow(&window);
    taskbar->flashWindow(child);
    taskbar->flashWindow(nullptr);
}

} // namespace
