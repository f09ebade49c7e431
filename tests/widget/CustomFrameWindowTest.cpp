/*
 * Shows a real CustomFrameWindow and checks where it ends up after drags, maximising, restoring
 * and closing. The fixture gives each test a new window at (100, 100), 400 by 300, so no drag or
 * maximised state carries over. Drags reach it in two ways: as mouse events built by send() from
 * global points, or through the window's own onMouse calls, which take no position, so the real
 * cursor has to be placed before each press and drag.
 */
#include "widget/CustomFrameWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

namespace kivo::test {
namespace {

// The mouse events a drag across the window sends, with the global positions
// that decide it (the window moves under the cursor, so local ones do not).
void send(QWidget* window, QEvent::Type type, const QPoint& global)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    // A move names no button of its own, while the held buttons still include the left one. The
    // local point is worked out at each send, so it follows the window as it moves.
    QMouseEvent event(type, window->mapFromGlobal(global), global,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(window, &event);
}

QRect centredNormal()
{
    // This is the full screen, not the available area used for maximising: 1920 by 1080 at the
    // origin gives (560, 240).
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    return QRect(screen.x() + (screen.width() - 800) / 2, screen.y() + (screen.height() - 600) / 2, 800, 600);
}

class CustomFrameWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.setGeometry(100, 100, 400, 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    CustomFrameWindow window;
};

TEST_F(CustomFrameWindowTest, HasNoSystemTitleBarAndACentredNormalPlace)
{
    EXPECT_TRUE(window.windowFlags() & Qt::Window);
    EXPECT_TRUE(window.windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowTitleHint);
    // The geometry set in SetUp() does not become the normal place.
    EXPECT_EQ(window.normalGeometryOnScreen(), centredNormal());
    EXPECT_FALSE(window.isMaximisedByItself());
}

TEST_F(CustomFrameWindowTest, ADragMovesTheWindowByTheCursorsWay)
{
    const QPoint start = window.pos();
    const QPoint grip = window.mapToGlobal(QPoint(20, 10));
    send(&window, QEvent::MouseButtonPress, grip);
    send(&window, QEvent::MouseMove, grip + QPoint(30, 5));
    // Offsets count from the press, not from the previous move, so the total is (50, -15) and not
    // (80, -10).
    send(&window, QEvent::MouseMove, grip + QPoint(50, -15));
    EXPECT_EQ(window.pos(), start + QPoint(50, -15));

    send(&window, QEvent::MouseButtonRelease, grip + QPoint(50, -15));
    // send() still reports the left button as held here, so the window has to remember that the
    // drag ended.
    send(&window, QEvent::MouseMove, grip + QPoint(200, 200));
    EXPECT_EQ(window.pos(), start + QPoint(50, -15));
}

TEST_F(CustomFrameWindowTest, MaximisedOnlyItsOwnTitleBarStartsADrag)
{
    window.showMaximized();
    EXPECT_TRUE(window.isMaximisedByItself());
    // Only the size comes from the available area; the corner is expected at (0, 0).
    EXPECT_EQ(window.geometry(),
              QRect(QPoint(0, 0), QGuiApplication::primaryScreen()->availableGeometry().size()));

    const QPoint grip = window.mapToGlobal(QPoint(20, 10));
    send(&window, QEvent::MouseButtonPress, grip);
    EXPECT_FALSE(window.isDragging());
    send(&window, QEvent::MouseMove, grip + QPoint(40, 40));
    EXPECT_EQ(window.geometry().topLeft(), QPoint(0, 0));
    send(&window, QEvent::MouseButtonRelease, grip + QPoint(40, 40));

    QCursor::setPos(grip);
    window.onMousePressed();
    EXPECT_TRUE(window.isDragging());
    QCursor::setPos(grip + QPoint(25, 35));
    window.onMouseDragged();
    EXPECT_EQ(window.geometry().topLeft(), QPoint(25, 35));
    window.onMouseReleased();
    EXPECT_FALSE(window.isDragging());
}

TEST_F(CustomFrameWindowTest, ShowNormalReturnsToTheCentredPlaceAfterADrag)
{
    const QPoint grip = window.mapToGlobal(QPoint(5, 5));
    send(&window, QEvent::MouseButtonPress, grip);
    send(&window, QEvent::MouseMove, grip + QPoint(70, 90));
    send(&window, QEvent::MouseButtonRelease, grip + QPoint(70, 90));
    window.setWidth(640);
    EXPECT_EQ(window.size(), QSize(640, 300));

    window.showMaximized();
    window.showNormal();
    EXPECT_FALSE(window.isMaximisedByItself());
    // Neither the dragged position nor the width of 640 survives maximising and restoring.
    EXPECT_EQ(window.geometry(), centredNormal());

    // A press on the body drags again once it is no longer maximised.
    send(&window, QEvent::MouseButtonPress, window.mapToGlobal(QPoint(5, 5)));
    EXPECT_TRUE(window.isDragging());
}

TEST_F(CustomFrameWindowTest, CloseHidesIt)
{
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
}

} // namespace
} // namespace kivo::test
