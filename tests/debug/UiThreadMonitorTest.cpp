/*
 * Drives the monitor's tick handler by hand on a settable clock and checks when it pings, when it
 * dumps the GUI thread's stack and when it logs a restore. The fixture advances the clock, fires a
 * tick and collects the pings in a signal spy. A test either hands those ping times back through
 * pong or stays silent to play a blocked thread. Dump requests end in a list of thread ids, log
 * lines in the shared capture. The last test runs the monitor as a real thread instead.
 */
#include "debug/UiThreadMonitor.h"

#include "EventLoopWait.h"
#include "LogCapture.h"
#include "VerboseLogs.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using kivo::test::LogCapture;

// The watchdog's ticks driven by hand on a clock of the test's own: the GUI
// thread "blocks" by not answering.
class UiThreadMonitorTest : public ::testing::Test
{
protected:
    // The spy needs a living monitor, so monitor must stay declared before pings: it is then built
    // first and destroyed last.
    UiThreadMonitorTest() : pings(&monitor, &UiThreadMonitor::ping)
    {
        monitor.setBlockTimeout(4000);
        // The lambda reads the member at the moment of the call, so changing now is enough to move
        // the monitor's time.
        monitor.setClock([this] { return now; });
        monitor.setDumpStack([this](quint32 id) { dumpedThreads.append(id); });
        LogCapture::instance().clear();
    }

    // Ticks every 500 ms for the given time.
    void tickFor(int ms)
    {
        // The clock moves before the tick, so the handler finds 500 ms gone by since the tick
        // before. For example, 3000 ms makes six ticks.
        for (int t = 0; t < ms; t += UiThreadMonitor::TickIntervalMs) {
            now = now.addMSecs(UiThreadMonitor::TickIntervalMs);
            monitor.onTimerTimedOut();
        }
    }

    // The GUI thread answers every ping sent so far, in order.
    void answer()
    {
        for (const QList<QVariant>& ping : pings)
            monitor.pong(ping.at(0).toDateTime());
        // The running total is kept apart because clearing the spy, which stops a ping from being
        // answered twice, also loses its count.
        answered += pings.size();
        pings.clear();
    }

    int linesWith(const QString& text)
    {
        int count = 0;
        for (const auto& line : LogCapture::instance().lines())
            count += line.text.contains(text) ? 1 : 0;
        return count;
    }

    QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    UiThreadMonitor monitor;
    QSignalSpy pings;
    QList<quint32> dumpedThreads;
    int answered = 0;
};

TEST_F(UiThreadMonitorTest, OnlyBlockTimeoutsAbove700AreTaken)
{
    UiThreadMonitor fresh;
    EXPECT_EQ(fresh.blockTimeout(), UiThreadMonitor::DefaultBlockTimeoutMs);
    // 700 is refused and leaves the earlier value in place; 701 is the smallest value taken.
    fresh.setBlockTimeout(700);
    EXPECT_EQ(fresh.blockTimeout(), UiThreadMonitor::DefaultBlockTimeoutMs);
    fresh.setBlockTimeout(701);
    EXPECT_EQ(fresh.blockTimeout(), 701);
}

TEST_F(UiThreadMonitorTest, AnAnsweringThreadIsPingedAboutOnceASecond)
{
    for (int i = 0; i < 10; ++i) {
        tickFor(500);
        answer();
    }
    EXPECT_TRUE(dumpedThreads.isEmpty());
    // Ten ticks, a ping on every second one.
    EXPECT_EQ(answered, 5);
}

TEST_F(UiThreadMonitorTest, AThreeSecondBlockIsNoBlock)
{
    kivo::test::VerboseLogs verbose;
    // Six ticks without an answer reach 3000 ms, still short of the fixture's 4000.
    tickFor(3000);
    answer();
    EXPECT_TRUE(dumpedThreads.isEmpty());
    EXPECT_EQ(linesWith(QStringLiteral("Restored")), 0);
}

TEST_F(UiThreadMonitorTest, ATenSecondBlockDumpsTheGuiThreadOnceAndIsRestoredOnce)
{
    kivo::test::VerboseLogs verbose;
    // Twenty ticks go by, a dozen of them after the 4000 ms limit, yet only one dump may come of
    // them.
    tickFor(10000);
    ASSERT_EQ(dumpedThreads.size(), 1);
    EXPECT_EQ(dumpedThreads.first(), monitor.guiThreadId());
    answer();
    EXPECT_EQ(linesWith(QStringLiteral("Starting main thread stack dump")), 1);
    EXPECT_EQ(linesWith(QStringLiteral("Main thread stack dump took")), 1);
    EXPECT_EQ(linesWith(QStringLiteral("Restored")), 1);
    // Answered: the next ticks ping again.
    pings.clear();
    tickFor(1000);
    EXPECT_FALSE(pings.isEmpty());
}

TEST_F(UiThreadMonitorTest, ASuspensionIsLoggedAndNotTakenForABlock)
{
    kivo::test::VerboseLogs verbose;
    tickFor(1000);
    answer();
    // The clock jumps a minute between two ticks. A blocked GUI thread leaves the ticks 500 ms
    // apart, so the gap itself marks the suspension.
    now = now.addSecs(60);
    monitor.onTimerTimedOut();
    tickFor(1000);
    EXPECT_TRUE(dumpedThreads.isEmpty());
    bool logged = false;
    for (const auto& line : LogCapture::instance().lines())
        logged = logged || (line.level == QsLogging::WarnLevel &&
                            line.text.contains(QStringLiteral(
                                "Monitor thread wasn't running since 60 secs, assuming device was suspended")));
    EXPECT_TRUE(logged);
    EXPECT_FALSE(pings.isEmpty());
}

// The real thread and the real clock: pings cross to this thread and are answered.
TEST(UiThreadMonitorThreadTest, PingsArriveOnTheGuiThreadWhileItRuns)
{
    UiThreadMonitor monitor;
    // A plain int will do: the queued connection runs the lambda in the receiver's thread, which
    // is also the one that reads the count.
    int answered = 0;
    QObject receiver;
    QObject::connect(
        &monitor, &UiThreadMonitor::ping, &receiver,
        [&](const QDateTime& time) {
            monitor.pong(time);
            ++answered;
        },
        Qt::QueuedConnection);
    monitor.start();
    EXPECT_TRUE(kivo::test::processEventsUntil([&] { return answered >= 2; }, 10000));
    // The thread has to end before the monitor leaves the scope, as Qt aborts when a running
    // QThread is destroyed.
    monitor.quit();
    EXPECT_TRUE(monitor.wait(5000));
}

} // namespace
