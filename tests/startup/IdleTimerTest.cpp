#include "startup/IdleTimer.h"

#include "util/platform/IdleSource.h"

#include "EventLoopWait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using kivo::test::processEventsFor;

// A session that reports activity when the test says so.
class FakeIdleSource : public platform::IdleSource
{
public:
    QString name() const override { return QStringLiteral("fake"); }
    void reportActivity() { emit userActive(); }
};

// Delivers an input event of the type to an ordinary object of the program,
// as the application delivers a click or a key to a widget. The filter looks
// at the type alone.
void deliver(QEvent::Type type)
{
    static QObject target;
    QEvent event(type);
    QCoreApplication::sendEvent(&target, &event);
}

// The timer as the application sets it up.
std::unique_ptr<IdleTimer> startedTimer(int intervalMs,
                                        std::unique_ptr<platform::IdleSource> source = nullptr)
{
    auto timer = std::make_unique<IdleTimer>(std::move(source));
    timer->setSingleShot(true);
    timer->setInterval(intervalMs);
    timer->start();
    return timer;
}

// Input every 25 ms holds off a 200 ms timer for three of its intervals;
// once it stops, one timeout. The input's timer is always due before the idle
// timer, so a loaded machine that runs both late still runs them in that order.
// The times are short because the test sets them; only their ratios matter.
TEST(IdleTimerTest, PressesKeepItFromFiringUntilTheyStop)
{
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::MouseButtonPress}) {
        const auto idle = startedTimer(200);
        QSignalSpy timeouts(idle.get(), &QTimer::timeout);
        QTimer input;
        input.setInterval(25);
        QObject::connect(&input, &QTimer::timeout, [type] { deliver(type); });
        input.start();
        processEventsFor(600);
        EXPECT_EQ(timeouts.count(), 0) << type;

        input.stop();
        ASSERT_TRUE(timeouts.wait(5000)) << type;
        processEventsFor(250);
        EXPECT_EQ(timeouts.count(), 1) << type;
    }
}

// Moving the mouse, turning the wheel, releasing keys and buttons, and
// double clicks leave the user idle.
TEST(IdleTimerTest, OtherInputDoesNotCount)
{
    const auto idle = startedTimer(300);
    QSignalSpy timeouts(idle.get(), &QTimer::timeout);
    QTimer input;
    input.setInterval(20);
    QObject::connect(&input, &QTimer::timeout, [] {
        for (const QEvent::Type type :
             {QEvent::MouseMove, QEvent::Wheel, QEvent::KeyRelease, QEvent::MouseButtonRelease,
              QEvent::MouseButtonDblClick, QEvent::FocusIn})
            deliver(type);
    });
    input.start();
    EXPECT_TRUE(timeouts.wait(5000));
}

// On the unlock form the timer is stopped: typing the password must not start it.
TEST(IdleTimerTest, InputWhileStoppedLeavesItStopped)
{
    auto source = std::make_unique<FakeIdleSource>();
    FakeIdleSource* session = source.get();
    const auto idle = startedTimer(100, std::move(source));
    idle->stop();
    deliver(QEvent::KeyPress);
    deliver(QEvent::MouseButtonPress);
    session->reportActivity();
    EXPECT_FALSE(idle->isActive());
}

// Activity elsewhere in the desktop session counts as input to the program does.
TEST(IdleTimerTest, TheSessionsActivityRestartsIt)
{
    auto source = std::make_unique<FakeIdleSource>();
    FakeIdleSource* session = source.get();
    const auto idle = startedTimer(200, std::move(source));
    EXPECT_EQ(idle->idleSource(), session);
    QSignalSpy timeouts(idle.get(), &QTimer::timeout);
    QTimer activity;
    activity.setInterval(25);
    QObject::connect(&activity, &QTimer::timeout, session, &FakeIdleSource::reportActivity);
    activity.start();
    processEventsFor(600);
    EXPECT_EQ(timeouts.count(), 0);

    activity.stop();
    EXPECT_TRUE(timeouts.wait(5000));
}

TEST(IdleTimerTest, ItNeverTakesAnEvent)
{
    const auto idle = startedTimer(60000);
    QEvent press(QEvent::KeyPress);
    EXPECT_FALSE(idle->eventFilter(nullptr, &press));
    EXPECT_TRUE(idle->isActive());
}

} // namespace
