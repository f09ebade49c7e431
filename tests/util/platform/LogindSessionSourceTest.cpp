#include "util/platform/LogindSessionSource.h"

#include "EventLoopWait.h"
#include "LogindTest.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using kivo::test::FakeLogind;
using platform::LogindSessionSource;

namespace {

using LogindSessionSourceTest = kivo::test::LogindTest;

TEST_F(LogindSessionSourceTest, AbsentWithoutLogindOrWithoutASessionOfThisProcess)
{
    EXPECT_EQ(LogindSessionSource::create(client), nullptr);
    FakeLogind logind(bus, false, false);
    ASSERT_TRUE(logind.isRegistered());
    EXPECT_EQ(LogindSessionSource::create(client), nullptr);
}

// The lock request and the screen locker's hint usually both come; each
// change is told once, and the other's echo is no second lock.
TEST_F(LogindSessionSourceTest, LockAndUnlockAreToldOnceWhicheverWayTheyCome)
{
    FakeLogind logind(bus);
    ASSERT_TRUE(logind.isRegistered());
    const auto source = LogindSessionSource::create(client);
    ASSERT_NE(source, nullptr);
    QSignalSpy locked(source.get(), &LogindSessionSource::locked);
    QSignalSpy unlocked(source.get(), &LogindSessionSource::unlocked);

    logind.sendLock();
    logind.setLockedHint(true);
    ASSERT_TRUE(locked.wait(5000));
    kivo::test::processEventsFor(100);
    EXPECT_EQ(locked.count(), 1);
    EXPECT_TRUE(source->isLocked());

    logind.setLockedHint(false);
    logind.sendUnlock();
    ASSERT_TRUE(unlocked.wait(5000));
    kivo::test::processEventsFor(100);
    EXPECT_EQ(unlocked.count(), 1);
    EXPECT_EQ(locked.count(), 1);
}

TEST_F(LogindSessionSourceTest, ASeatSwitchIsTheSessionLeftAndTakenBack)
{
    FakeLogind logind(bus);
    const auto source = LogindSessionSource::create(client);
    ASSERT_NE(source, nullptr);
    QSignalSpy deactivated(source.get(), &LogindSessionSource::deactivated);
    QSignalSpy activated(source.get(), &LogindSessionSource::activated);
    logind.setActive(false);
    ASSERT_TRUE(deactivated.wait(5000));
    logind.setActive(true);
    ASSERT_TRUE(activated.wait(5000));
    EXPECT_EQ(deactivated.count(), 1);
}

// The delay inhibitor is held until the receivers of the sleep or shut-down
// have run, and taken again on waking or when a shut-down is called off.
TEST_F(LogindSessionSourceTest, SleepAndShutdownWaitForTheReceivers)
{
    FakeLogind logind(bus);
    auto source = LogindSessionSource::create(client);
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->holdsInhibitor());
    EXPECT_EQ(logind.inhibitorsTaken(), 1);
    EXPECT_TRUE(logind.isInhibited());

    bool heldWhileSleeping = false;
    QObject::connect(source.get(), &LogindSessionSource::sleeping,
                     [&] { heldWhileSleeping = logind.isInhibited(); });
    QSignalSpy sleeping(source.get(), &LogindSessionSource::sleeping);
    QSignalSpy resumed(source.get(), &LogindSessionSource::resumed);
    logind.sendPrepareForSleep(true);
    ASSERT_TRUE(sleeping.wait(5000));
    EXPECT_TRUE(heldWhileSleeping);
    // Copies of the descriptor on the bus close a moment later.
    EXPECT_TRUE(kivo::test::processEventsUntil([&] { return !logind.isInhibited(); }, 5000));
    EXPECT_FALSE(source->holdsInhibitor());

    logind.sendPrepareForSleep(false);
    ASSERT_TRUE(resumed.wait(5000));
    EXPECT_TRUE(source->holdsInhibitor());
    EXPECT_EQ(logind.inhibitorsTaken(), 2);
    EXPECT_TRUE(logind.isInhibited());

    QSignalSpy shuttingDown(source.get(), &LogindSessionSource::shuttingDown);
    logind.sendPrepareForShutdown(true);
    ASSERT_TRUE(shuttingDown.wait(5000));
    // Copies of the descriptor on the bus close a moment later.
    EXPECT_TRUE(kivo::test::processEventsUntil([&] { return !logind.isInhibited(); }, 5000));
    logind.sendPrepareForShutdown(false);
    ASSERT_TRUE(kivo::test::processEventsUntil([&] { return source->holdsInhibitor(); }));
    EXPECT_EQ(shuttingDown.count(), 1);

    EXPECT_EQ(logind.inhibitorsTaken(), 3);
    source.reset();
    // Copies of the descriptor on the bus close a moment later.
    EXPECT_TRUE(kivo::test::processEventsUntil([&] { return !logind.isInhibited(); }, 5000));
}

} // namespace
