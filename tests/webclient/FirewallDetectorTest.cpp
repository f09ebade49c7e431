/*
 * Checks how FirewallDetector judges a probe request: an answer means reachable, and a failure is
 * put into words with the help of a connectivity monitor. Most tests go through probe(), which
 * builds a detector, starts it, runs the event loop until an outcome has come and the probe is
 * over, and returns the outcomes it gathered. Peers on the loopback address supply the answer, the
 * refusal or the silence, so the results do not depend on an outside host.
 */
#include "WebTest.h"

#include "webclient/FirewallDetector.h"
#include "LoopbackPeers.h"
#include "webclient/WebServiceSettings.h"
#include "service/InternetConnectivity.h"

#include <QNetworkAccessManager>
#include <QSettings>

namespace kivo::test {
namespace {

// What the operating system says, as a test wants it.
class FakeConnectivity : public InternetConnectivity
{
public:
    explicit FakeConnectivity(bool online) : online(online) {}
    bool isConnectedToInternet() const override { return online; }
    bool online;
};

struct Outcome
{
    bool reachable = false;
    QString message;
};

class FirewallDetectorTest : public WebTest
{
protected:
    // On Unix this makes system-wide settings come from the test's own folder, so values on the
    // machine cannot change the probe address. setPath() does not affect QSettings objects that
    // already exist, so it has to run before a detector is made.
    void SetUp() override
    {
        WebTest::SetUp();
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                           home.filePath(QStringLiteral("etc")));
    }

    // Probes `url` and waits until the outcome came and nothing more is on its way.
    QList<Outcome> probe(const QString& url, const InternetConnectivity* monitor, int timeoutMs = 60000,
                         int starts = 1, bool networkDisabled = false)
    {
        FirewallDetector detector(&manager, monitor);
        detector.setUrl(url);
        detector.setNetworkDisabled(networkDisabled);
        // The default of 60000 ms is longer than the 15000 the wait below allows, so a probe that
        // hangs fails that wait instead of passing as a timeout outcome.
        detector.setTimeoutMs(timeoutMs);
        QList<Outcome> outcomes;
        QObject::connect(&detector, &FirewallDetector::detectionFinished,
                         [&](bool reachable, const QString& message) {
                             outcomes << Outcome{reachable, message};
                         });
        // No event loop runs between the starts, so those after the first meet a probe that is
        // still under way.
        for (int i = 0; i < starts; ++i)
            detector.start();
        EXPECT_TRUE(processEventsUntil([&] { return !outcomes.isEmpty() && !detector.isProbing(); }, 15000));
        // A surplus outcome may come late. This pause lets it show, so a size of 1 in the tests
        // means one and no more.
        processEventsFor(50);
        return outcomes;
    }

    QNetworkAccessManager manager;
};

// The second probe passes no monitor: once an answer has come, none is needed to judge it.
TEST_F(FirewallDetectorTest, AnyAnswerMeansReachable)
{
    const FakeConnectivity online(true);
    const QList<Outcome> outcomes = probe(service.url() + QStringLiteral("/echo/probe"), &online);
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_TRUE(outcomes[0].reachable);
    EXPECT_TRUE(outcomes[0].message.isEmpty());

    // A captive portal's page is an answer too.
    service.addFault(QStringLiteral("/echo/portal"), Fault::html());
    const QList<Outcome> portal = probe(service.url() + QStringLiteral("/echo/portal"), nullptr);
    ASSERT_EQ(portal.size(), 1);
    EXPECT_TRUE(portal[0].reachable);
}

// "--disable-network": the probe never goes out and fails as an unreachable host.
TEST_F(FirewallDetectorTest, WithTheNetworkDisabledTheProbeFailsWithoutBeingSent)
{
    const FakeConnectivity online(true);
    const QList<Outcome> outcomes =
        probe(service.url() + QStringLiteral("/echo/probe"), &online, 60000, 1, true);
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_FALSE(outcomes[0].reachable);
    EXPECT_TRUE(outcomes[0].message.contains(QStringLiteral("Network access is disabled")))
        << outcomes[0].message.toStdString();
    EXPECT_TRUE(outcomes[0].message.endsWith(QStringLiteral("Code: 3")));
    EXPECT_EQ(service.requestCount(), 0);
}

// The same refusal gets three texts. With the monitor online a firewall is blamed, offline the
// message is one sentence without details, and without a monitor it names both possibilities.
TEST_F(FirewallDetectorTest, ARefusedProbeIsExplainedByTheMonitor)
{
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(refusing.port());

    const FakeConnectivity online(true);
    QList<Outcome> outcomes = probe(url, &online);
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_FALSE(outcomes[0].reachable);
    const QStringList lines = outcomes[0].message.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << outcomes[0].message.toStdString();
    EXPECT_EQ(lines[0],
              QStringLiteral("A firewall is blocking this application from accessing the internet."));
    EXPECT_EQ(lines[1], QStringLiteral("Cannot connect to ") + url);
    EXPECT_EQ(lines[2], QStringLiteral("Network error: Connection refused. Code: 1"));

    const FakeConnectivity offline(false);
    outcomes = probe(url, &offline);
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_FALSE(outcomes[0].reachable);
    EXPECT_EQ(outcomes[0].message, QStringLiteral("There is no internet connection"));

    outcomes = probe(url, nullptr);
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_TRUE(outcomes[0].message.startsWith(
        QStringLiteral("Either there is no internet connection or a firewall is blocking this application\n"
                       "Cannot connect to ")))
        << outcomes[0].message.toStdString();
}

// The peer sends no reply, so the detector's own limit of 300 ms ends the probe, well inside the
// wait in probe().
TEST_F(FirewallDetectorTest, ASilentPeerTimesOut)
{
    SilentPort silent;
    ASSERT_NE(silent.port(), 0);
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(silent.port());
    const FakeConnectivity online(true);
    const QList<Outcome> outcomes = probe(url, &online, 300);
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_FALSE(outcomes[0].reachable);
    EXPECT_EQ(outcomes[0].message,
              QStringLiteral("A firewall is blocking this application from accessing the internet.\n"
                             "Cannot connect to %1\nNetwork error: Request timed out. Code: 4")
                  .arg(url));
}

TEST_F(FirewallDetectorTest, ASecondStartDuringAProbeIsIgnored)
{
    SilentPort silent;
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(silent.port());
    // The first of the three starts probes and the other two are ignored. The silent peer keeps
    // that probe open until its timeout, which yields the single outcome.
    const QList<Outcome> outcomes = probe(url, nullptr, 300, 3);
    EXPECT_EQ(outcomes.size(), 1) << "one probe, one answer";
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("ignoring the second start")));

    // Once a probe is over, the detector can probe again.
    FirewallDetector detector(&manager, nullptr);
    detector.setUrl(service.url() + QStringLiteral("/echo/again"));
    int answers = 0;
    QObject::connect(&detector, &FirewallDetector::detectionFinished, [&] { ++answers; });
    detector.start();
    // Waits for isProbing() to turn false as well as for the signal, because a start during a
    // running probe would be ignored.
    ASSERT_TRUE(processEventsUntil([&] { return answers == 1 && !detector.isProbing(); }, 15000));
    detector.start();
    ASSERT_TRUE(processEventsUntil([&] { return answers == 2; }, 15000));
}

// Null arguments are enough here, as the test reads the address and never starts a probe.
TEST_F(FirewallDetectorTest, TheProbeUrlIsTheDeploymentsOrAPublicPage)
{
    FirewallDetector detector(nullptr, nullptr);
    EXPECT_EQ(detector.url(), QStringLiteral("http://example.com/"));
    QSettings settings(QSettings::SystemScope, QStringLiteral("KivoSOFT"), QStringLiteral("riruDODEVAR"));
    settings.setValue(QStringLiteral("WebService/ConnectivityProbeUrl"),
                      QStringLiteral("http://probe.example.test/"));
    // Writes the value out to the settings file, where the new detector made below has to find it.
    settings.sync();
    EXPECT_EQ(FirewallDetector(nullptr, nullptr).url(), QStringLiteral("http://probe.example.test/"));
}

} // namespace
} // namespace kivo::test
