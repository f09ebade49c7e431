#include "LayerFixture.h"
#include "LogCapture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

namespace {

using kivo::test::KamailioHarness;
using kivo::test::LayerFixture;
using kivo::test::LogCapture;
using kivo::test::processEventsFor;
using kivo::test::processEventsUntil;

const char* const kIdle = "Verify registration timer: SIP isn't registered with status";
const char* const kNoAction = "min, no action yet";
const char* const kRecreate = "min, recreating transports now";
const char* const kRestart = "min, restarting SIP now";

// A UDP port on loopback that nobody listens on: requests to it fail at once.
int closedUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// The registration watchdog, driven by a clock the test moves and a timer
// that looks every 20 ms.
class KivoSipWatchdog : public LayerFixture
{
protected:
    SipLayerOptions watchdogOptions() const
    {
        SipLayerOptions o = options();
        o.verifyRegistrationIntervalMs = 20;
        // Requests to a server that went away end within 64 × 20 ms, while
        // a live server's answers still come in time on a loaded machine.
        o.sipTimerT1Ms = 20;
        return o;
    }

    // Moves the clock and reports what the watchdog logged next, if anything.
    // It runs every 20 ms, later on a loaded machine: a line that is due is
    // waited for, and where none is (`logs` false) it has a few runs' time.
    QString advance(qint64 seconds, bool logs = true)
    {
        LogCapture::instance().clear();
        clockMs += seconds * 1000;
        if (logs)
            processEventsUntil([] { return LogCapture::instance().contains(QString::fromLatin1(kIdle)); },
                               10000);
        else
            processEventsFor(300);
        for (const auto& line : LogCapture::instance().lines()) {
            for (const char* action : {kNoAction, kRecreate, kRestart})
                if (line.text.contains(QString::fromLatin1(kIdle)) &&
                    line.text.contains(QString::fromLatin1(action)))
                    return QString::fromLatin1(action);
        }
        return QString();
    }

    // A REGISTER to nobody ended: a transport error, or a time-out.
    static bool failed(const KivoSip& layer)
    {
        return layer.lastRegistrationStatus() == 503 || layer.lastRegistrationStatus() == 408;
    }

    std::set<QString> registerCallIds() const
    {
        std::set<QString> ids;
        for (const QString& line : kamailio->lines(QStringLiteral("REGISTERED")))
            if (KamailioHarness::field(line, QStringLiteral("user")) == QLatin1String("alice"))
                ids.insert(KamailioHarness::field(line, QStringLiteral("callid")));
        return ids;
    }
};

TEST_F(KivoSipWatchdog, AHealthyRegistrationIsLeftAloneUntilItIsTwiceTheExpiryOld)
{
    startKamailio();
    KivoSip& layer = makeLayer(watchdogOptions(), settings());
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(waitForRegistrations(1));
    ASSERT_TRUE(processEventsUntil([&] { return registerCallIds().size() == 1; }));

    EXPECT_EQ(advance(1199, false), QString());
    processEventsFor(100);
    EXPECT_EQ(registerCallIds().size(), 1u);
    // 1201 s: stale, taken as a time-out; over 15 minutes, so SIP restarts.
    EXPECT_EQ(advance(2), QString::fromLatin1(kRestart));
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("treating this as 408 error")));
    // A restarted stack registers afresh, under a new Call-ID.
    ASSERT_TRUE(processEventsUntil([&] { return registerCallIds().size() == 2; }));
    EXPECT_TRUE(layer.isStarted());
}

TEST_F(KivoSipWatchdog, ALostRegistrationIsRenewedAfterFiveMinutesAndSipRestartedAfterFifteen)
{
    startKamailio();
    KivoSip& layer = makeLayer(watchdogOptions(), settings());
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(waitForRegistrations(1));
    kamailio->stop();
    layer.setRegistered(true);
    ASSERT_TRUE(processEventsUntil([&] { return failed(layer); }));

    EXPECT_EQ(advance(4 * 60), QString::fromLatin1(kNoAction));
    EXPECT_EQ(advance(2 * 60), QString::fromLatin1(kRecreate));
    EXPECT_EQ(advance(10 * 60), QString::fromLatin1(kRestart));
}

TEST_F(KivoSipWatchdog, WithoutAnyRegistrationTheTimeCountsFromTheStart)
{
    // The hosts file of a harness maps the domain; the account points at a
    // port where nothing answers.
    startKamailio();
    SipAccountSettings account = settings();
    account.port = static_cast<quint16>(closedUdpPort());
    SipLayerOptions o = watchdogOptions();
    // No server answers here at all: the REGISTER may time out sooner.
    o.sipTimerT1Ms = 5;
    KivoSip& layer = makeLayer(o, account);
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(processEventsUntil([&] { return failed(layer); }));

    EXPECT_EQ(advance(4 * 60), QString::fromLatin1(kNoAction));
    EXPECT_EQ(advance(2 * 60), QString::fromLatin1(kRecreate));
}

TEST_F(KivoSipWatchdog, ItDoesNothingWhileSipIsStopped)
{
    startKamailio();
    KivoSip& layer = makeLayer(watchdogOptions(), settings());
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(waitForRegistrations(1));
    layer.stop();
    EXPECT_EQ(advance(60 * 60, false), QString());
    EXPECT_FALSE(layer.isStarted());
}

} // namespace
