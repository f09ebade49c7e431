// The idle lock's own state alone: the timer the server's inactivity lock
// sets, and the windows the lock hides and shows again.

#include "application/IdleLock.h"

#include "startup/IdleTimer.h"

#include <QApplication>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

class IdleLockStateTest : public ::testing::Test
{
protected:
    int argc = 1;
    char programName[18] = "application_tests";
    char* argv[2] = {programName, nullptr};
    IdleLockStateTest()
    {
        // The program's own input only: no desktop session's source here.
        lock.setIdleSourceFactory([] { return std::unique_ptr<platform::IdleSource>(); });
        lock.setMinuteMs(1000);
    }

    std::unique_ptr<QApplication> application = std::make_unique<QApplication>(argc, argv);
    IdleLock lock;
};

TEST_F(IdleLockStateTest, TheTimerFollowsTheServersInactivityLock)
{
    QWidget window;
    lock.followSettings(true, 0, &window);
    EXPECT_EQ(lock.timer(), nullptr);
    lock.followSettings(false, 5, &window);
    EXPECT_EQ(lock.timer(), nullptr);

    lock.followSettings(true, 5, &window);
    IdleTimer* timer = lock.timer();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->parent(), &window);
    EXPECT_EQ(timer->objectName(), QStringLiteral("idleTimer"));
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 5000);
    EXPECT_TRUE(timer->isActive());

    // A new time: the same timer, started afresh; while locked it stays off.
    lock.lock(nullptr);
    EXPECT_FALSE(timer->isActive());
    lock.followSettings(true, 3, &window);
    EXPECT_EQ(lock.timer(), timer);
    EXPECT_EQ(timer->interval(), 3000);
    EXPECT_FALSE(timer->isActive());
    lock.unlock();
    EXPECT_TRUE(timer->isActive());

    lock.followSettings(false, 3, &window);
    EXPECT_EQ(lock.timer(), nullptr);
}

TEST_F(IdleLockStateTest, TheTimerGoesWithItsWindowAndItsEndIsTheIdleSignal)
{
    lock.setMinuteMs(20);
    QSignalSpy idle(&lock, &IdleLock::idle);
    auto window = std::make_unique<QWidget>();
    lock.followSettings(true, 1, window.get());
    ASSERT_TRUE(idle.wait(5000));
    EXPECT_EQ(idle.count(), 1);
    window.reset();
    EXPECT_EQ(lock.timer(), nullptr);
}

TEST_F(IdleLockStateTest, TheLockHidesTheShownWindowsButTheKeptOneAndTheUnlockShowsThemAgain)
{
    QWidget shown;
    QWidget kept;
    QWidget hidden;
    auto gone = std::make_unique<QWidget>();
    shown.show();
    kept.show();
    gone->show();

    EXPECT_EQ(lock.lock(&kept), 2);
    EXPECT_TRUE(lock.isLocked());
    EXPECT_FALSE(shown.isVisible());
    EXPECT_FALSE(gone->isVisible());
    EXPECT_TRUE(kept.isVisible());

    // A window deleted meanwhile is no trouble to the unlock.
    gone.reset();
    lock.unlock();
    EXPECT_FALSE(lock.isLocked());
    EXPECT_TRUE(shown.isVisible());
    EXPECT_FALSE(hidden.isVisible());

    // Locked with every window in the tray already: still locked.
    shown.hide();
    kept.hide();
    EXPECT_EQ(lock.lock(nullptr), 0);
    EXPECT_TRUE(lock.isLocked());

    // The session's end forgets the lock and what it hid.
    shown.show();
    lock.lock(nullptr);
    lock.forget();
    EXPECT_FALSE(lock.isLocked());
    lock.unlock();
    EXPECT_FALSE(shown.isVisible());
}

} // namespace
