// The device's presence reports for a signed-in session against the test
// service and Kamailio: the desktop session's events as the Windows
// session-change codes, the online report retried, late answers dropped.

#include "session/DevicePresence.h"

#include "HeadlessSessionFixture.h"

#include "EventLoopWait.h"
#include "TestService.h"

#include "sip/KivoSip.h"

#include <QSignalSpy>

namespace {

using kivo::test::processEventsFor;
using kivo::test::processEventsUntil;

// Feeds session events by hand to a DevicePresence built over a HeadlessSession, and judges it
// from two sides: its own flags and counters, and the set_device_status requests that reached the
// service. Tests in which events should count call signIn() first, then raise events and let the
// event loop turn, because reports, answers and timers come in through it. The registered flag
// follows SIP registration in both directions, and offlineReports() gives the reports in order for
// comparison.
class DevicePresenceTest : public HeadlessSessionTest
{
protected:
    void SetUp() override
    {
        HeadlessSessionTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check options() would go on with a Kamailio that may not have started.
        if (HasFatalFailure())
            return;
        session = std::make_unique<HeadlessSession>(options());
        presence = std::make_unique<DevicePresence>(session.get());
        presence->setIntervals(ConnectDelayMs, RetryMs);
    }

    void TearDown() override
    {
        // presence holds the raw pointer of session, which the base TearDown destroys, so it has
        // to go first.
        presence.reset();
        HeadlessSessionTest::TearDown();
    }

    void signIn()
    {
        // The value is assigned as it comes, so the flag also falls back to false when SIP
        // unregisters; the lock test waits for that.
        QObject::connect(session.get(), &HeadlessSession::registrationChanged,
                         [this](bool value, int) { registered = value; });
        session->start();
        ASSERT_TRUE(processEventsUntil([&] { return registered; }, 30000));
    }

    // The "offline" member of every set_device_status so far ("-" for none).
    QStringList offlineReports()
    {
        // The lambda returns the list by value, so the loop below walks a copy and not the
        // service's live state. u1 is Alice, the user who signs in.
        const QList<QVariantMap> reports = service.withState(
            [](kivo::test::ServiceState& state) { return state.userById(QStringLiteral("u1"))->deviceStatusReports; });
        QStringList offline;
        // Each report gives one entry, so size() is also the number of reports: a lock and then an
        // unlock read as "true", "false".
        for (const QVariantMap& report : reports)
            offline << (report.contains(QStringLiteral("offline"))
                            ? (report.value(QStringLiteral("offline")).toBool() ? QStringLiteral("true")
                                                                                 : QStringLiteral("false"))
                            : QStringLiteral("-"));
        return offline;
    }

    // Short intervals keep the tests quick. Checks that nothing more happens wait for a multiple
    // of them: ConnectDelayMs * 2 is 600 ms, time enough for a delayed start to show.
    static constexpr int ConnectDelayMs = 300;
    static constexpr int RetryMs = 300;
    std::unique_ptr<DevicePresence> presence;
    bool registered = false;
};

TEST_F(DevicePresenceTest, NotSignedInEveryEventIsIgnored)
{
    for (int code : {7, 8, 1, 2})
        presence->onWindowsSessionMessageReceived(code);
    presence->onWindowsSessionEnding();
    presence->onWindowsSessionStarting();
    processEventsFor(ConnectDelayMs * 2);
    // An ignored code is not even recorded: the last message stays 0 although four codes came in.
    EXPECT_EQ(presence->lastWindowsSessionMessage(), 0);
    EXPECT_EQ(presence->sessionEndCount(), 0);
    EXPECT_EQ(service.requestCount(QStringLiteral("set_device_status")), 0);
}

// Lock (7) reports offline and unregisters SIP at once; a connect (1) and an
// unlock (8) inside the connect delay are one session start; a logon (5) is
// no change at all.
TEST_F(DevicePresenceTest, TheCodeTableAndTheConnectDelay)
{
    signIn();
    presence->onWindowsSessionMessageReceived(DevicePresence::SessionLock);
    // The end is counted and offline is pending within the call itself, before the event loop has
    // turned; the report reaches the service later.
    EXPECT_EQ(presence->sessionEndCount(), 1);
    EXPECT_TRUE(presence->isDeviceOfflinePending());
    ASSERT_TRUE(processEventsUntil([&] { return offlineReports() == QStringList{"true"}; }, 10000))
        << offlineReports().join(',').toStdString();
    EXPECT_TRUE(processEventsUntil([&] { return !registered; }, 10000));

    QSignalSpy answered(presence.get(), &DevicePresence::onlineReportAnswered);
    presence->onWindowsSessionMessageReceived(DevicePresence::ConsoleConnect);
    EXPECT_EQ(presence->lastWindowsSessionMessage(), DevicePresence::ConsoleConnect);
    presence->onWindowsSessionMessageReceived(DevicePresence::SessionUnlock);
    ASSERT_TRUE(answered.wait(10000));
    // The first answer has already come. A second session start, from the unlock, would show up in
    // this wait and make the count 2.
    processEventsFor(ConnectDelayMs * 2);
    EXPECT_EQ(answered.count(), 1);
    EXPECT_EQ(offlineReports(), (QStringList{"true", "false"}));
    EXPECT_FALSE(presence->isDeviceOfflinePending());
    // The SIP transport was made anew: registered again.
    EXPECT_TRUE(processEventsUntil([&] { return registered; }, 15000));

    presence->onWindowsSessionMessageReceived(DevicePresence::SessionLogon);
    processEventsFor(200);
    EXPECT_EQ(offlineReports().size(), 2);
    EXPECT_EQ(presence->sessionEndCount(), 1);
}

// A failed online report while offline is pending is tried again after the
// retry interval, until it gets through.
TEST_F(DevicePresenceTest, AFailedOnlineReportIsRetriedUntilItSucceeds)
{
    signIn();
    presence->onWindowsSessionEnding();
    // The offline report must be through before the faults are set, or it would use up one of the
    // two 503 answers meant for the online report.
    ASSERT_TRUE(processEventsUntil([&] { return offlineReports().size() == 1; }, 10000));
    service.addFault(QStringLiteral("set_device_status"), kivo::test::Fault::httpStatus(503), 2);
    QSignalSpy answered(presence.get(), &DevicePresence::onlineReportAnswered);
    presence->onWindowsSessionStarting();
    ASSERT_TRUE(processEventsUntil([&] { return answered.count() == 3; }, 15000));
    EXPECT_FALSE(answered.at(0).at(0).toBool());
    EXPECT_FALSE(answered.at(1).at(0).toBool());
    EXPECT_TRUE(answered.at(2).at(0).toBool());
    EXPECT_FALSE(presence->isDeviceOfflinePending());
    EXPECT_FALSE(presence->isOnlineRetryScheduled());
    // One offline report and three online attempts, two refused and one accepted, make 4 requests.
    EXPECT_EQ(service.requestCount(QStringLiteral("set_device_status")), 4);
}

// An online report answered after a newer session end is void: no retry,
// and the device stays offline pending.
TEST_F(DevicePresenceTest, AnAnswerAfterANewerSessionEndIsIgnored)
{
    signIn();
    presence->onWindowsSessionEnding();
    ASSERT_TRUE(processEventsUntil([&] { return offlineReports().size() == 1; }, 10000));
    // The two rounds cover an answer held back until after the newer end and one that is a
    // failure; neither may change the pending state or start a retry.
    for (const auto& fault : {kivo::test::Fault::hold(), kivo::test::Fault::httpStatus(503)}) {
        service.addFault(QStringLiteral("set_device_status"), fault);
        QSignalSpy answered(presence.get(), &DevicePresence::onlineReportAnswered);
        presence->onWindowsSessionStarting();
        // Request 1 was the offline report, so a count of 2 means the online report is at the
        // service and held there before the session ends again.
        if (fault.kind == kivo::test::Fault::Hold) {
            ASSERT_TRUE(processEventsUntil(
                [&] { return service.requestCount(QStringLiteral("set_device_status")) == 2; }, 10000));
        }
        // In the 503 round the event loop has not turned since the start, so the failure cannot be
        // handled before this newer end.
        presence->onWindowsSessionEnding();
        service.releaseHeld(QStringLiteral("set_device_status"));
        // The signal comes for a void answer too, which marks the moment from which a wrongly
        // scheduled retry would have to show.
        ASSERT_TRUE(answered.wait(10000));
        processEventsFor(RetryMs * 2);
        EXPECT_TRUE(presence->isDeviceOfflinePending());
        EXPECT_FALSE(presence->isOnlineRetryScheduled());
        // The next round starts with no counted requests and no stored reports.
        service.clearRequests();
        service.withState([](kivo::test::ServiceState& state) {
            state.userById(QStringLiteral("u1"))->deviceStatusReports.clear();
            return 0;
        });
    }
}

// The logout ends what was pending: nothing is retried for a session that is over.
TEST_F(DevicePresenceTest, TheEndOfTheSessionEndsTheRetries)
{
    signIn();
    presence->onWindowsSessionEnding();
    service.addFault(QStringLiteral("set_device_status"), kivo::test::Fault::httpStatus(503), -1);
    QSignalSpy answered(presence.get(), &DevicePresence::onlineReportAnswered);
    presence->onWindowsSessionStarting();
    ASSERT_TRUE(answered.wait(10000));
    // A retry is really waiting at this point, so the checks after the logout show that it was
    // cancelled.
    EXPECT_TRUE(presence->isOnlineRetryScheduled());
    bool out = false;
    QObject::connect(session.get(), &HeadlessSession::loggedOut, [&] { out = true; });
    session->logout();
    ASSERT_TRUE(processEventsUntil([&] { return out; }, 15000));
    EXPECT_FALSE(presence->isDeviceOfflinePending());
    EXPECT_FALSE(presence->isOnlineRetryScheduled());
    // How many attempts came before the logout depends on timing, so the count is taken now and
    // must stand still for three retry intervals, 900 ms.
    const int requests = service.requestCount(QStringLiteral("set_device_status"));
    processEventsFor(RetryMs * 3);
    EXPECT_EQ(service.requestCount(QStringLiteral("set_device_status")), requests);
}

} // namespace
