/*
 * Checks the lock-out after failed sign-ins: failures are counted up to a limit, the last one sets
 * an end time, and the lock-out holds until the clock reaches it. Each limit comes from the server
 * if it gave one, then from the settings, then from a default of 5 attempts and 300 seconds. The
 * clock is a member of the fixture, so the tests move time by assigning to it and never wait.
 */
#include "session/LoginLockout.h"

#include "TempHome.h"

#include "util/SettingsHelper.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace {

class LoginLockoutTest : public kivo::test::TempHomeTest
{
protected:
    void SetUp() override
    {
        SettingsHelper::setApplicationAndOrganizationNames();
        // The clock reads the member each time it is asked, so a later assignment to now takes
        // effect at once.
        lockout.setClock([this] { return now; });
    }

    // Writes the raw key past LoginLockout, so values its own setters might not produce, such as
    // -5, can be tried. The settings object ends with the call, which hands the value on to the
    // next reader.
    static void store(const char* key, const QVariant& value)
    {
        QSettings settings;
        settings.beginGroup(QStringLiteral("KivoApplication"));
        settings.setValue(QLatin1String(key), value);
    }

    // Fails until a lock-out starts; the number of failures it took.
    int failUntilLockedOut(int atMost = 20)
    {
        for (int n = 1; n <= atMost; ++n)
            if (lockout.countFailure())
                return n;
        // No lock-out within the allowed tries; -1 can never equal an expected count, so the
        // caller's check fails instead of looping on.
        return -1;
    }

    // Declared before lockout, whose clock reads it, so it is made first and destroyed last.
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(10, 0));
    LoginLockout lockout;
};

// What is stored (or not) and what the server says decide the limits.
TEST_F(LoginLockoutTest, TheLimitsFollowTheirReadRules)
{
    struct Case
    {
        const char* name;
        QVariant mla; // invalid: not stored
        QVariant lot;
        int serverAttempts;
        int serverMinutes;
        int attempts;
        qint64 lockOutMs;
    };
    // A stored "lot" is in seconds and the server's time in minutes: 600 gives 600000 ms, and 2
    // gives 120000 ms. Zero or less for "mla" falls back to 5 attempts, but for "lot" it becomes
    // one second, not the default. A month is 2592000000 ms, more than a signed 32-bit number
    // holds, so it shows up any narrowing on the way.
    const Case cases[] = {
        {"nothing stored", QVariant(), QVariant(), 0, 0, 5, 300000},
        {"stored values", 3, 600, 0, 0, 3, 600000},
        {"mla 0 and lot 0", 0, 0, 0, 0, 5, 1000},
        {"negative values", -2, -5, 0, 0, 5, 1000},
        {"the server's values win", 3, 600, 7, 2, 7, 120000},
        {"a month from the server", QVariant(), QVariant(), 0, 30 * 24 * 60, 5, 2592000000LL},
        {"a month stored", QVariant(), 30 * 24 * 3600, 0, 0, 5, 2592000000LL},
    };
    for (const Case& c : cases) {
        // Clears what the row before stored; otherwise "nothing stored" would hold for the first
        // row only.
        QSettings().remove(QStringLiteral("KivoApplication"));
        if (c.mla.isValid())
            store("mla", c.mla);
        if (c.lot.isValid())
            store("lot", c.lot);
        lockout.setServerLimits(c.serverAttempts, c.serverMinutes);
        EXPECT_EQ(lockout.maxLoginAttempts(), c.attempts) << c.name;
        EXPECT_EQ(lockout.lockOutTimeInMilis(), c.lockOutMs) << c.name;
    }

    // The server's "lock_out_time" of 10 minutes is stored as 600 seconds.
    lockout.setServerLimits(0, 0);
    LoginLockout::setLockOutTimeInMilis(10 * 60000);
    EXPECT_EQ(QSettings().value(QStringLiteral("KivoApplication/lot")).toInt(), 600);
    EXPECT_EQ(lockout.lockOutTimeInMilis(), 600000);
}

TEST_F(LoginLockoutTest, FiveFailuresLockForFiveMinutesThenTheLoginGoesAhead)
{
    EXPECT_FALSE(lockout.isLockedOut());
    EXPECT_EQ(failUntilLockedOut(), 5);
    EXPECT_EQ(LoginLockout::failedLoginAttemptCount(), 5);
    EXPECT_EQ(LoginLockout::lockOutUntilDateTime(), now.addSecs(300));
    EXPECT_TRUE(lockout.isLockedOut());
    EXPECT_EQ(lockout.secondsLeft(), 300);

    // One second before the end the lock-out still holds; at exactly 300 seconds it is over.
    now = now.addSecs(299);
    EXPECT_TRUE(lockout.isLockedOut());
    EXPECT_EQ(lockout.secondsLeft(), 1);
    // An end in the past is no lock-out.
    now = now.addSecs(1);
    EXPECT_FALSE(lockout.isLockedOut());
    EXPECT_EQ(lockout.secondsLeft(), 0);

    // Without a reset each further failure moves the end on.
    EXPECT_TRUE(lockout.countFailure());
    // The count still stands at 5 or more, so one more failure locks again at once, counted from
    // the present time and not from the old end.
    EXPECT_EQ(LoginLockout::lockOutUntilDateTime(), now.addSecs(300));

    LoginLockout::resetDeviceLocked();
    EXPECT_EQ(LoginLockout::failedLoginAttemptCount(), 0);
    EXPECT_FALSE(LoginLockout::lockOutUntilDateTime().isValid());
    EXPECT_FALSE(lockout.isLockedOut());
    // The reset also cleared the count: it takes five failures again, not one.
    EXPECT_EQ(failUntilLockedOut(), 5);
}

TEST_F(LoginLockoutTest, TheServersTimeLocksForThatTimeEvenAMonth)
{
    for (const qint64 minutes : {10LL, 30LL * 24 * 60}) {
        SCOPED_TRACE(minutes);
        // Without this the second pass would start with two failures counted and lock at the first
        // one.
        LoginLockout::resetDeviceLocked();
        LoginLockout::setMaxLoginAttempts(2);
        LoginLockout::setLockOutTimeInMilis(minutes * 60000);
        EXPECT_EQ(failUntilLockedOut(), 2);
        EXPECT_EQ(LoginLockout::lockOutUntilDateTime(), now.addSecs(minutes * 60));
        EXPECT_EQ(lockout.secondsLeft(), minutes * 60);
    }
    // A minute before the month is over the lock-out still holds.
    now = now.addSecs(30LL * 24 * 3600 - 60);
    // The loop never moved now, so the end is 2592000 seconds ahead; going on by 2591940 leaves
    // 60.
    EXPECT_TRUE(lockout.isLockedOut());
    EXPECT_EQ(lockout.secondsLeft(), 60);
}

} // namespace
