// The lock-out after failed logins on its own, against the test service: a
// login asked for meanwhile is refused with the countdown's text, the server
// hears of the lock once, and its status without a lock ends the lock-out.

#include "session/SessionLockout.h"

#include "HeadlessSessionFixture.h"

#include "duvoz/duvoz/web/KxGetDeviceStatusWebService.h"

namespace {

using kivo::test::processEventsUntil;

// Runs a SessionLockout on the web client of a headless session, with a clock the test holds, and
// records each loginLockedOut signal in texts and ends.
class SessionLockoutTest : public HeadlessSessionTest
{
protected:
    void SetUp() override
    {
        HeadlessSessionTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the lines below would run on a half-built fixture.
        if (HasFatalFailure())
            return;
        session = std::make_unique<HeadlessSession>(options());
        // The per-session objects are made only when the caller passes true; otherwise it gets
        // whatever web client the session has at that moment.
        lockout = std::make_unique<SessionLockout>(
            [this](bool make) {
                if (make)
                    session->initializePerSessionObjects();
                return session->webClient();
            },
            [] { return QStringLiteral("alice@example.test"); });
        // The clock reads the member at each call. The test never moves it, so the 300 seconds
        // cannot run out and only the server's status can end the lock-out.
        lockout->lockout().setClock([this] { return now; });
        QObject::connect(lockout.get(), &SessionLockout::loginLockedOut,
                         [this](const QString& text, const QDateTime& until) {
                             texts << text;
                             ends << until;
                         });
    }

    void TearDown() override
    {
        // Goes before the base tears down, since its callback reaches into the session.
        lockout.reset();
        HeadlessSessionTest::TearDown();
    }

    QStringList lockStates()
    {
        // One entry per request, in the order listed, so a repeated report shows up as a second
        // "locked".
        QStringList states;
        for (const auto& request : service.requests(QStringLiteral("set_device_status")))
            states << request.data.value(QStringLiteral("lock_state")).toString();
        return states;
    }

    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(10, 0));
    std::unique_ptr<SessionLockout> lockout;
    QStringList texts;
    QList<QDateTime> ends;
};

TEST_F(SessionLockoutTest, LoginsDuringALockOutAreRefusedTheServerToldOnceAndItsUnlockEndsIt)
{
    LoginLockout::setFailedLoginAttemptCount(5);
    LoginLockout::setLockOutUntilDateTime(now.addSecs(300));
    ASSERT_TRUE(lockout->lockout().isLockedOut());

    lockout->refuseLogin();
    lockout->refuseLogin();
    const QString text = QStringLiteral("You have entered invalid credentials 5 times.");
    EXPECT_EQ(texts, (QStringList{text, text}));
    EXPECT_EQ(ends.value(0), now.addSecs(300));
    EXPECT_TRUE(lockout->isDeviceLocked());
    ASSERT_TRUE(processEventsUntil([&] { return lockStates() == QStringList{"locked"}; }, 10000))
        << lockStates().join(',').toStdString();

    // Hands in the status as a reply would bring it, without a request; the effect is awaited
    // through the event loop.
    kx::web::GetDeviceStatusWebService::processResponse(
        R"({"Message":{"Data":{"lock_state":"unlocked","wipe_state":"none"}}})");
    ASSERT_TRUE(processEventsUntil([&] { return !lockout->isDeviceLocked(); }, 5000));
    EXPECT_EQ(LoginLockout::failedLoginAttemptCount(), 0);
    EXPECT_FALSE(LoginLockout::lockOutUntilDateTime().isValid());
    EXPECT_EQ(lockStates(), QStringList{"locked"}) << "the server lifted it: nothing more to tell";
}

} // namespace
