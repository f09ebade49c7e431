/*
 * Drives a KivoSip layer through registration, refresh, logout, time-outs and lost connectivity,
 * and checks what it signals, what it logs and what goes out on the wire. Most tests start
 * Kamailio first, then the service if one is needed, then make and start the layer. Results are
 * read from several sides: the layer's signals and getters, the service's records of LOGOUTs and
 * NOTIFYs, and the lines of Kamailio's log. The time-out tests point the account at a local UDP
 * socket that never replies and follow the layer through its captured log. Fixed pauses come
 * before checks that nothing more happened.
 */
#include "LayerFixture.h"
#include "LogCapture.h"
#include "StackFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using kivo::test::KamailioHarness;
using kivo::test::LayerFixture;
using kivo::test::LogCapture;
using kivo::test::processEventsFor;
using kivo::test::processEventsUntil;
using kivo::testservice::ServiceSip;

// Adds counters that read Kamailio's log afresh on each call, so a test can poll them in
// processEventsUntil or compare a count taken before a step with one taken after it.
class KivoSipSupervision : public LayerFixture
{
protected:
    // Un-REGISTERs of alice seen by the registrar.
    int unregistrations() const
    {
        // Both fields must match: a line with another expiry is a registration or a refresh, and
        // lines of other users are passed over.
        int count = 0;
        for (const QString& line : kamailio->lines(QStringLiteral("REGISTERED")))
            count += KamailioHarness::field(line, QStringLiteral("user")) == QLatin1String("alice") &&
                             KamailioHarness::field(line, QStringLiteral("expires")) == QLatin1String("0")
                         ? 1
                         : 0;
        return count;
    }

    // Counts REGISTER requests whatever came of them, as no status is looked at. The @ in the
    // prefix keeps out users whose names only begin with alice.
    int registersOfAlice() const
    {
        int count = 0;
        for (const QString& line : kamailio->lines(QStringLiteral("REQ")))
            count += KamailioHarness::field(line, QStringLiteral("method")) == QLatin1String("REGISTER") &&
                             KamailioHarness::field(line, QStringLiteral("from"))
                                 .startsWith(QLatin1String("sip:alice@"))
                         ? 1
                         : 0;
        return count;
    }
};

TEST_F(KivoSipSupervision, TheServicesReginfoNotifyReachesTheLayerAfterRegistration)
{
    startKamailio();
    startService();
    // Set before the layer starts, so that the count is in place when the registration prompts the
    // NOTIFY.
    service->setPendingCount("alice", 2);
    KivoSip& layer = makeLayer(options(), settings());
    std::vector<int> regInfos;
    QObject::connect(&layer, &KivoSip::regInfoReceived, [&](int pending) { regInfos.push_back(pending); });
    ASSERT_TRUE(layer.start());
    // Registration, the registrar's word to the service and the service's
    // NOTIFY, each challenged once: slow under a sanitizer and a full machine.
    ASSERT_TRUE(processEventsUntil([&] { return !regInfos.empty(); }, 20000))
        << kamailio->logText().toStdString();
    // Comparing the whole vector checks the number and also that it was signalled just once so
    // far: {2, 2} would fail.
    EXPECT_EQ(regInfos, std::vector<int>{2});
    EXPECT_TRUE(layer.isDuringMessageDump());
    EXPECT_EQ(layer.statReceivedNotifies(), 1);
    // The service heard 200 for it.
    ASSERT_TRUE(
        service->waitFor([&] { return !service->notifies().isEmpty() && service->notifies()[0].status; }));
    // The wait above ends at any non-zero status, so a refusal shows up here as a wrong number and
    // not as a time-out.
    EXPECT_EQ(service->notifies()[0].status, 200);
    EXPECT_TRUE(service->notifies()[0].xEvent.startsWith("id=reginfo; tse="));
}

// No service is started here, so Bob's request is the one NOTIFY the test sends to alice.
TEST_F(KivoSipSupervision, ANotifyFromAnyoneButTheServiceIsRefusedAndIgnored)
{
    startKamailio();
    KivoSip& layer = makeLayer(options(), settings());
    std::vector<int> regInfos;
    QObject::connect(&layer, &KivoSip::regInfoReceived, [&](int pending) { regInfos.push_back(pending); });
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(waitForRegistrations(1));

    // Bob, a user of the same server, claims to tell alice of a dump.
    kivo::test::StackRecorder bobRecorder;
    SipStack bob(&bobRecorder);
    ASSERT_TRUE(bob.start(kivo::test::StackFixture::stackConfig(*kamailio, SipTransport::Udp)));
    ASSERT_TRUE(
        bob.addAccount(kivo::test::StackFixture::account(*kamailio, SipTransport::Udp, "bob", "bobpw")));
    SipOutgoingRequest notify;
    notify.method = "NOTIFY";
    notify.targetUri = "sip:alice@example.test";
    notify.headers = {{"X-Event", "id=reginfo; pending-messages=5"}};
    ASSERT_TRUE(bob.sendRequest(notify));
    ASSERT_TRUE(bobRecorder.waitFor([&] { return !bobRecorder.results.empty(); }));
    EXPECT_EQ(bobRecorder.read<int>([&] { return bobRecorder.results[0].statusCode; }), 403);
    // A signal could still be on its way when Bob has his 403, so events run on for 200 ms;
    // checking at once could pass too early.
    processEventsFor(200);
    EXPECT_TRUE(regInfos.empty());
    EXPECT_FALSE(layer.isDuringMessageDump());
    // A refused NOTIFY is not counted as received, while an accepted one raises this to 1.
    EXPECT_EQ(layer.statReceivedNotifies(), 0);
}

TEST_F(KivoSipSupervision, LoggingOutSendsLogoutToTheServiceThenUnregisters)
{
    startKamailio();
    startService();
    KivoSip& layer = makeLayer(options(), settings());
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(waitForRegistrations(1));

    layer.setRegistered(false);
    ASSERT_TRUE(service->waitFor([&] { return !service->logouts().isEmpty(); }));
    const ServiceSip::Logout logout = service->logouts()[0];
    EXPECT_EQ(logout.user, QByteArray("alice"));
    EXPECT_TRUE(logout.contact.contains("+sip.instance=\"<urn:uuid:" + QByteArray(kDeviceId) + ">\""))
        << logout.contact.toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return unregistrations() == 1; }));
    // The registrar saw the LOGOUT before the un-REGISTER.
    const QStringList lines = kamailio->lines();
    // indexOf with a QRegExp needs the whole string to match, hence the trailing .* here; it gives
    // -1 when no line does.
    const int logoutAt = lines.indexOf(QRegExp(QStringLiteral("KIVO LOGOUT .*")));
    // Ends up as the index of the first un-REGISTER, as the loop stops once it is no longer -1.
    int unregisterAt = -1;
    for (int i = 0; i < lines.size() && unregisterAt < 0; ++i)
        if (lines[i].startsWith(QLatin1String("KIVO REGISTERED")) &&
            KamailioHarness::field(lines[i], QStringLiteral("expires")) == QLatin1String("0"))
            unregisterAt = i;
    // Needed for the comparison below to mean anything: with logoutAt at -1 for a missing LOGOUT,
    // an unregisterAt of 7 would still be greater.
    ASSERT_GE(logoutAt, 0);
    EXPECT_GT(unregisterAt, logoutAt);
    // The first entry is the registration, the second the un-registration. Not registered together
    // with status 200 means that the registrar accepted the un-REGISTER, as opposed to a failed
    // registration.
    ASSERT_TRUE(processEventsUntil([&] { return registrations.size() >= 2; }));
    EXPECT_FALSE(registrations.back().registered);
    EXPECT_EQ(registrations.back().status, 200);

    // Without the LOGOUT: only the un-REGISTER.
    layer.setRegistered(true);
    ASSERT_TRUE(
        processEventsUntil([&] { return registrations.size() >= 3 && registrations.back().registered; }));
    // The second argument leaves out the LOGOUT; the first call relied on its default, which sends
    // it.
    layer.setRegistered(false, false);
    ASSERT_TRUE(processEventsUntil([&] { return unregistrations() == 2; }));
    processEventsFor(200);
    // Both counts still stand at the LOGOUT of the first round. The pause before gives a second
    // one time to appear.
    EXPECT_EQ(service->logouts().size(), 1);
    EXPECT_EQ(kamailio->lines(QStringLiteral("LOGOUT")).size(), 1);
}

TEST_F(KivoSipSupervision, StoppingWithLogoutHasTheLogoutAnsweredBeforeTheStackGoes)
{
    startKamailio();
    startService();
    SipLayerOptions o = options();
    // Long enough for the LOGOUT's round trip, with its challenge, on a busy
    // machine under a sanitizer; stop waits only as long as it needs.
    o.shutdownTimeoutMs = 15000;
    KivoSip& layer = makeLayer(o, settings());
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(waitForRegistrations(1));
    // No events are processed between this call and the checks that follow, so the layer has to do
    // its waiting inside the call.
    layer.stopWithLogout();
    EXPECT_FALSE(layer.isStarted());
    EXPECT_TRUE(KivoSip::isIgnoringTraffic());
    // Both were done when stop returned.
    EXPECT_EQ(service->logouts().size(), 1);
    // Asking for status 200 passes over an earlier reply that only carried the challenge.
    ASSERT_TRUE(kamailio->waitForLine(
        QStringLiteral("REPLY"),
        [](const QString& line) {
            return KamailioHarness::field(line, QStringLiteral("method")) == QLatin1String("LOGOUT") &&
                   KamailioHarness::field(line, QStringLiteral("status")) == QLatin1String("200");
        },
        5000));
    EXPECT_TRUE(processEventsUntil([&] { return unregistrations() == 1; }));
}

TEST_F(KivoSipSupervision, ARefreshIsSignalledAsAReRegistration)
{
    startKamailio();
    SipLayerOptions o = options();
    // The shortest the registrar grants: the refresh comes within a second.
    o.registrationExpirySeconds = 1;
    // The returned reference is not needed, as the fixture holds the same layer in sip.
    makeLayer(o, settings());
    ASSERT_TRUE(sip->start());
    // Waits for two signals, the first registration and its refresh; eight seconds leave ample
    // room for a refresh due within one.
    ASSERT_TRUE(waitForRegistrations(2, 8000));
    EXPECT_TRUE(registrations[0].registered);
    EXPECT_FALSE(registrations[0].isReRegistration);
    EXPECT_TRUE(registrations[1].registered);
    EXPECT_TRUE(registrations[1].isReRegistration);
}

TEST_F(KivoSipSupervision, GoingOfflineSignals503OnceAndTouchesNothingElse)
{
    startKamailio();
    KivoSip& layer = makeLayer(options(), settings());
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(waitForRegistrations(1));
    const int registersBefore = registersOfAlice();
    layer.onInternetConnectivityChanged(false);
    // Nothing runs the event loop before this check, so the signal has to be emitted inside
    // onInternetConnectivityChanged.
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_FALSE(registrations[1].registered);
    EXPECT_EQ(registrations[1].status, 503);
    EXPECT_FALSE(registrations[1].isReRegistration);
    processEventsFor(300);
    EXPECT_EQ(registrations.size(), 2u);
    // An un-REGISTER is a REGISTER too, so an unchanged count rules out both.
    EXPECT_EQ(registersOfAlice(), registersBefore);
    // The 503 only informs listeners: the layer still holds its registration, so the signal and
    // isRegistered differ here on purpose.
    EXPECT_TRUE(layer.isRegistered());
}

TEST_F(KivoSipSupervision, ComingOnlineReRegistersButKeepsTrafficIgnoredAfterALogout)
{
    startKamailio();
    startService();
    KivoSip& layer = makeLayer(options(), settings());
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(
        service->waitFor([&] { return !service->notifies().isEmpty() && service->notifies()[0].status; }));
    EXPECT_EQ(service->notifies()[0].status, 200);

    // Set only after the first NOTIFY got its 200. The setter is static, so it is called on the
    // class and not on this layer.
    KivoSip::setIgnoreTraffic(true, "logging out");
    const int registersBefore = registersOfAlice();
    layer.onInternetConnectivityChanged(true);
    ASSERT_TRUE(processEventsUntil([&] { return registersOfAlice() > registersBefore; }));
    EXPECT_TRUE(KivoSip::isIgnoringTraffic());
    // The service's answer to the new registration is refused.
    ASSERT_TRUE(
        service->waitFor([&] { return service->notifies().size() >= 2 && service->notifies()[1].status; }));
    // The first NOTIFY got 200 and this one 485: coming online registers again but must not lift
    // the ignoring.
    EXPECT_EQ(service->notifies()[1].status, 485);
}

// A UDP socket that swallows what it is sent: a server that never answers.
class BlackHole
{
public:
    // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads it
    // back. Tests can then run side by side without agreeing on a port.
    BlackHole()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~BlackHole() { close(m_fd); }
    int port() const { return m_port; }

    // CSeq numbers of the REGISTERs received so far (retransmissions too).
    std::vector<int> registerCseqs()
    {
        // Large enough for the biggest UDP datagram, so none is cut short before its CSeq.
        char buffer[65536];
        pollfd poller{m_fd, POLLIN, 0};
        // A zero timeout makes poll return at once: this drains what has arrived and does not hold
        // up the event loop of a polling test.
        while (poll(&poller, 1, 0) > 0) {
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            const QByteArray packet(buffer, static_cast<int>(n));
            const int at = packet.indexOf("CSeq: ");
            const int end = packet.indexOf(" REGISTER", at);
            // With "CSeq: 21 REGISTER" at offset 100 the digits start at 106, end is 108, and the
            // length is 108 - 100 - 6 = 2. Packets without such a text are skipped.
            if (at >= 0 && end > at)
                m_cseqs.push_back(packet.mid(at + 6, end - at - 6).toInt());
        }
        return m_cseqs;
    }

private:
    int m_fd = -1;
    int m_port = 0;
    // Kept across calls, so the first REGISTER stays at the front however often the socket is
    // drained.
    std::vector<int> m_cseqs;
};

TEST_F(KivoSipSupervision, ATimedOutRegistrationIsSentAgainAtOnceWithoutASignal)
{
    BlackHole silent;
    // The hosts file of a harness that is never started maps the domain.
    KamailioHarness::Options unused;
    kamailio = std::make_unique<KamailioHarness>(unused);
    QString error;
    ASSERT_TRUE(kamailio->start(&error)) << error.toStdString();
    SipLayerOptions o = options();
    o.sipTimerT1Ms = 5; // 408 after 64 × 5 ms: nothing answers, however fast
    SipAccountSettings account = settings();
    // Only the port is changed from the usual settings; it leads the REGISTERs to the silent
    // socket.
    account.port = static_cast<quint16>(silent.port());
    KivoSip& layer = makeLayer(o, account);
    // The capture is a shared instance, so lines of earlier tests have to go before this one
    // searches it.
    LogCapture::instance().clear();
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return LogCapture::instance().contains(QStringLiteral(
                "Registering timedout. Restarting the transport and registering again (not emiting signal)"));
        },
        10000));
    // A new REGISTER (a higher CSeq) went out at once.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const std::vector<int> cseqs = silent.registerCseqs();
            // A retransmission repeats its CSeq and a new REGISTER raises it: 20, 20 is not
            // enough, 20, 20, 21 is.
            return !cseqs.empty() && cseqs.back() > cseqs.front();
        },
        1500));
    // belle-sip also gives up on the silent connection (503) just before the
    // time-out; only the 408 goes unsignalled.
    for (const auto& signal : registrations)
        EXPECT_NE(signal.status, 408);
    // The layer remembers the status although no signal carried it.
    EXPECT_EQ(layer.lastRegistrationStatus(), 408);
}

// An outage times out one REGISTER after another: the transport is made
// anew at the first time-out only; the later ones are left to the
// registration's own retries, each REGISTER alone on its way.
TEST_F(KivoSipSupervision, AnOutageMakesTheTransportAnewOnce)
{
    BlackHole silent;
    KamailioHarness::Options unused;
    kamailio = std::make_unique<KamailioHarness>(unused);
    QString error;
    ASSERT_TRUE(kamailio->start(&error)) << error.toStdString();
    SipLayerOptions o = options();
    o.sipTimerT1Ms = 5; // 408 after 64 × 5 ms: nothing answers, however fast
    SipAccountSettings account = settings();
    account.port = static_cast<quint16>(silent.port());
    KivoSip& layer = makeLayer(o, account);
    LogCapture::instance().clear();
    ASSERT_TRUE(layer.start());
    const QString again = QStringLiteral("Registering timed out again");
    // This text belongs to a later time-out, so once it is there the first one has been dealt with
    // and the lines can be counted.
    ASSERT_TRUE(processEventsUntil([&] { return LogCapture::instance().contains(again); }, 20000));
    int remade = 0;
    int timedOut = 0;
    for (const kivo::test::CapturedLine& line : LogCapture::instance().lines()) {
        remade += line.text.contains(QStringLiteral("Closing SIP connections")) ? 1 : 0;
        // Spelt as one word this matches the first time-out's message only; the later one reads
        // "timed out again".
        timedOut += line.text.contains(QStringLiteral("Registering timedout")) ? 1 : 0;
    }
    EXPECT_EQ(remade, 1);
    EXPECT_EQ(timedOut, 1);
}

TEST_F(KivoSipSupervision, PingingNeedsAStartedLayerAndAServerAddressThatResolves)
{
    startKamailio();
    KivoSip& layer = makeLayer(options(), settings());
    // The same call succeeds once the layer has started and registered, so this refusal is due to
    // the missing start.
    EXPECT_FALSE(layer.pingServer());
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(waitForRegistrations(1));
    EXPECT_TRUE(layer.pingServer());

    SipAccountSettings unknown = settings();
    unknown.host = QStringLiteral("unknown.test"); // in no hosts file, in no DNS
    KivoSip& lost = makeLayer(options(), unknown);
    // Starting succeeds even though the host does not resolve; the ping is what fails.
    ASSERT_TRUE(lost.start());
    LogCapture::instance().clear();
    EXPECT_FALSE(lost.pingServer());
    EXPECT_TRUE(
        LogCapture::instance().contains(QStringLiteral("Cannot ping server because no sockaddr of server")));
}

} // namespace
