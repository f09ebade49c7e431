// The unread badge against a recording task bar: what it draws, when it
// flashes, and how it follows the window it is bound to.
#include "RecordingTaskbar.h"

#include "widget/ApplicationBadge.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

namespace kivo::test {
namespace {

using Event = RecordingTaskbar::Event;

// The badge as it should look, drawn here from its description: a 32 x 32
// transparent square, an antialiased #2AD4FF disc in (2, 2, 28 x 28), the
// number in bold #193D67 centred over the square at 21 pixels, or at 14 when
// it is wider than the square at 21.
QImage referenceBadge(int number)
{
    const QString text = QString::number(number);
    QFont font;
    font.setWeight(75);
    font.setPixelSize(21);
    if (QFontMetrics(font).horizontalAdvance(text) > 32)
        font.setPixelSize(14);

    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setPen(QColor(QStringLiteral("#2AD4FF")));
    painter.setBrush(QColor(QStringLiteral("#2AD4FF")));
    painter.drawEllipse(2, 2, 28, 28);
    painter.setPen(QColor(QStringLiteral("#193D67")));
    painter.setFont(font);
    painter.drawText(QRect(0, 0, 32, 32), Qt::AlignHCenter | Qt::AlignVCenter, text);
    return image;
}

class ApplicationBadgeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        log = std::make_shared<RecordingTaskbar::Log>();
        badge = std::make_unique<ApplicationBadge>(std::make_unique<RecordingTaskbar>(log));
        window.setWindowTitle(QStringLiteral("bound"));
        other.setWindowTitle(QStringLiteral("other"));
    }

    // Shows the bound window and makes it, or the other window, the active one.
    void activate(QWidget* active)
    {
        for (QWidget* w : {&window, &other}) {
            w->resize(200, 100);
            w->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        }
        QApplication::setActiveWindow(active);
        active->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(active));
    }

    QList<QTimer*> redrawTimers() const
    {
        return badge->findChildren<QTimer*>(ApplicationBadge::redrawTimerName());
    }

    // Binds the window and lets its delayed redraw happen now.
    void bindAndRedraw(QWidget* widget)
    {
        badge->setApplicationWidget(widget);
        for (QTimer* timer : redrawTimers())
            timer->setInterval(0);
        ASSERT_TRUE(QTest::qWaitFor([this] { return redrawTimers().isEmpty(); }, 5000));
    }

    std::shared_ptr<RecordingTaskbar::Log> log;
    std::unique_ptr<ApplicationBadge> badge;
    QWidget window;
    QWidget other;
};

// Each count is drawn as the reference, every digit of it; none is shown for 0.
TEST_F(ApplicationBadgeTest, DrawsTheCountAsTheReferenceBadge)
{
    bindAndRedraw(&window);
    for (int number : {1, 9, 10, 100, 0}) {
        SCOPED_TRACE(number);
        badge->setBadgeNumber(number);
        const QImage shown = log->shown(&window);
        if (number == 0) {
            EXPECT_TRUE(shown.isNull());
            continue;
        }
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied), referenceBadge(number));
        EXPECT_EQ(shown.size(), QSize(32, 32));
        EXPECT_EQ(shown.pixelColor(0, 0).alpha(), 0);
        EXPECT_EQ(shown.pixelColor(16, 3), QColor(QStringLiteral("#2AD4FF")));
    }
}

TEST_F(ApplicationBadgeTest, NumbersTooWideAtTheLargeSizeUseTheSmallOne)
{
    EXPECT_EQ(ApplicationBadge::badgeFontPixelSize(7), 21);
    EXPECT_EQ(ApplicationBadge::badgeFontPixelSize(1234), 14);
    EXPECT_EQ(ApplicationBadge::badgeImage(7), referenceBadge(7));
    EXPECT_EQ(ApplicationBadge::badgeImage(1234), referenceBadge(1234));
    EXPECT_NE(ApplicationBadge::badgeImage(1234), ApplicationBadge::badgeImage(123));
}

TEST_F(ApplicationBadgeTest, NegativeCountsClearTheBadgeAndRepeatsDrawNothing)
{
    bindAndRedraw(&window);
    badge->setBadgeNumber(3);
    ASSERT_FALSE(log->shown(&window).isNull());

    badge->setBadgeNumber(-5);
    EXPECT_EQ(badge->badgeNumber(), 0);
    EXPECT_TRUE(log->shown(&window).isNull());

    log->clear();
    badge->setBadgeNumber(0);
    badge->setBadgeNumber(-1);
    EXPECT_TRUE(log->events.empty());

    badge->setBadgeNumber(4);
    badge->setBadgeNumber(4);
    EXPECT_EQ(log->count(Event::Set), 1);
}

// In the background every change of a count above 0 flashes once; the active
// window is never flashed, nor is anything for a count of 0.
TEST_F(ApplicationBadgeTest, FlashesOncePerChangeOnlyWhileTheWindowIsInTheBackground)
{
    bindAndRedraw(&window);
    activate(&other);
    log->clear();
    badge->setBadgeNumber(1);
    badge->setBadgeNumber(2);
    badge->setBadgeNumber(2);
    EXPECT_EQ(log->count(Event::Flashed, &window), 2);
    badge->setBadgeNumber(0);
    EXPECT_EQ(log->count(Event::Flashed), 2);

    activate(&window);
    log->clear();
    badge->setBadgeNumber(5);
    EXPECT_EQ(log->count(Event::Set, &window), 1);
    EXPECT_EQ(log->count(Event::Flashed), 0);

    badge->flashWindow(false);
    EXPECT_EQ(log->count(Event::Flashed), 0);
    badge->flashWindow(true);
    EXPECT_EQ(log->count(Event::Flashed, &window), 1);
}

TEST_F(ApplicationBadgeTest, WithoutAWindowTheNumberIsOnlyKept)
{
    badge->setBadgeNumber(6);
    badge->flashWindow(true);
    EXPECT_EQ(badge->badgeNumber(), 6);
    EXPECT_TRUE(log->events.empty());
}

// A new window is drawn one second after binding, and flashed then when it is
// in the background; binding it again changes nothing.
TEST_F(ApplicationBadgeTest, ANewWindowIsDrawnAfterTheDelay)
{
    activate(&other);
    badge->setBadgeNumber(8);
    badge->setApplicationWidget(&window);
    EXPECT_EQ(badge->applicationWidget(), &window);
    EXPECT_EQ(log->count(Event::Created, &window), 1);
    EXPECT_EQ(log->count(Event::Set), 0);
    const QList<QTimer*> timers = redrawTimers();
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(timers.first()->interval(), 1000);
    EXPECT_TRUE(timers.first()->isSingleShot());
    EXPECT_TRUE(timers.first()->isActive());

    badge->setApplicationWidget(&window);
    EXPECT_EQ(redrawTimers().size(), 1);
    EXPECT_EQ(log->count(Event::Created), 1);

    timers.first()->setInterval(0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return redrawTimers().isEmpty(); }, 5000));
    EXPECT_EQ(log->shown(&window), referenceBadge(8));
    EXPECT_EQ(log->count(Event::Flashed, &window), 1);
}

// Another window takes the badge over: the previous one is cleared and its
// overlay goes; no window leaves none.
TEST_F(ApplicationBadgeTest, RebindingMovesTheBadgeAndNoWindowRemovesIt)
{
    badge->setBadgeNumber(2);
    bindAndRedraw(&window);
    ASSERT_FALSE(log->shown(&window).isNull());

    bindAndRedraw(&other);
    EXPECT_TRUE(log->shown(&window).isNull());
    EXPECT_EQ(log->count(Event::Destroyed, &window), 1);
    EXPECT_FALSE(log->shown(&other).isNull());

    badge->setApplicationWidget(nullptr);
    EXPECT_EQ(badge->applicationWidget(), nullptr);
    EXPECT_TRUE(log->shown(&other).isNull());
    EXPECT_EQ(log->count(Event::Destroyed, &other), 1);
    EXPECT_TRUE(redrawTimers().isEmpty());
    log->clear();
    badge->setBadgeNumber(3);
    EXPECT_TRUE(log->events.empty());
}

// The window's overlay goes with the window; the badge goes on without it.
TEST_F(ApplicationBadgeTest, AWindowDestroyedWhileBoundTakesItsOverlayAlong)
{
    auto transient = std::make_unique<QWidget>();
    bindAndRedraw(transient.get());
    QWidget* gone = transient.get();
    transient.reset();
    EXPECT_EQ(log->count(Event::Destroyed, gone), 1);
    EXPECT_EQ(badge->applicationWidget(), nullptr);
    badge->setBadgeNumber(4);
    badge->flashWindow(true);
    EXPECT_EQ(log->count(Event::Flashed), 0);
}

TEST_F(ApplicationBadgeTest, TheTrayIconShowsTheBadgeAtOnce)
{
    QSystemTrayIcon tray;
    badge->setBadgeNumber(12);
    badge->setTrayIcon(&tray);
    EXPECT_EQ(log->shown(&tray), referenceBadge(12));
    badge->setBadgeNumber(0);
    EXPECT_TRUE(log->shown(&tray).isNull());
    badge->setBadgeNumber(1);
    EXPECT_EQ(log->shown(&tray), referenceBadge(1));
    EXPECT_EQ(log->count(Event::Flashed), 0);

    badge->setTrayIcon(nullptr);
    EXPECT_TRUE(log->shown(&tray).isNull());
    EXPECT_EQ(log->count(Event::Destroyed, &tray), 1);
}

// Leaving, the badge puts the windows' own icons back.
TEST_F(ApplicationBadgeTest, DestroyedBadgeClearsWhatItDrew)
{
    QSystemTrayIcon tray;
    badge->setBadgeNumber(5);
    bindAndRedraw(&window);
    badge->setTrayIcon(&tray);
    badge.reset();
    EXPECT_TRUE(log->shown(&window).isNull());
    EXPECT_TRUE(log->shown(&tray).isNull());
    EXPECT_EQ(log->count(Event::Destroyed), 2);
}

TEST_F(ApplicationBadgeTest, SystemNotificationsAreAlwaysAllowed)
{
    EXPECT_TRUE(badge->notificationsEnabled());
    badge->checkIfNotificationsEnabled();
    EXPECT_TRUE(badge->notificationsEnabled());
}

} // namespace
} // namespace kivo::test
