/*
 * Starts and stops a single SIP layer against a real Kamailio and checks what the proxy logged,
 * what the layer logged and which registration events came in. Most tests follow one path: start
 * the proxy, make a layer from options and account settings, start it, wait for its registration
 * and read the fields of the proxy's REGISTERED line. The others make start() fail and check that
 * the layer is not left half started. The captured log, the application version and the flag for
 * ignored traffic belong to the process, so tests clear or reset the first two around their use.
 */
#include "LayerFixture.h"
#include "LogCapture.h"
#include "OpenSslCli.h"

#include "qslog/QsLog.h"

#include <QCoreApplication>

namespace {

using kivo::test::KamailioHarness;
using kivo::test::LayerFixture;
using kivo::test::LogCapture;

class KivoSipStart : public LayerFixture
{
};

TEST_F(KivoSipStart, RefusesToStartUnconfiguredAndCreatesNothing)
{
    startKamailio();
    // Each case leaves out one of the two settings and keeps the other, so each is shown to be
    // required by itself.
    const struct
    {
        const char* name;
        QString kivoId;
        QString host;
    } cases[] = {
        {"no user id", QString(), QStringLiteral("example.test")},
        {"no host", QStringLiteral("alice"), QString()},
    };
    for (const auto& c : cases) {
        SipAccountSettings account = settings();
        account.user.kivoId = c.kivoId;
        account.host = c.host;
        KivoSip& layer = makeLayer(options(), account);
        // The captured log is one for the process. Without clearing it, the second case could pass
        // on the line the first one wrote.
        LogCapture::instance().clear();
        EXPECT_FALSE(layer.start()) << c.name;
        EXPECT_FALSE(layer.isStarted()) << c.name;
        EXPECT_TRUE(
            LogCapture::instance().contains(QStringLiteral("Cannot start SIP because it is not configured")))
            << c.name;
        // Asking a layer without an account to register must end in a log line and nothing else.
        layer.setRegistered(true);
        EXPECT_TRUE(LogCapture::instance().contains(
            QStringLiteral("Cannot send registration, no account configured")))
            << c.name;
    }
    // The wait gives a stray request time to reach the proxy. An empty log right after start()
    // would prove little.
    kivo::test::processEventsFor(300);
    EXPECT_TRUE(kamailio->lines(QStringLiteral("REQ")).isEmpty());
}

TEST_F(KivoSipStart, TransportNamesAreReadInAnyCaseAndAnUnknownOneIsAnError)
{
    startKamailio();
    KivoSip& refused = makeLayer(options(), settings(QStringLiteral("TCP4")));
    LogCapture::instance().clear();
    EXPECT_FALSE(refused.start());
    EXPECT_FALSE(refused.isStarted());
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("unknown transport")));

    // The name is given in lower case on purpose; the refused "TCP4" above shows that a name must
    // match as a whole and not just begin like a known one.
    KivoSip& layer = makeLayer(options(), settings(QStringLiteral("tcp")));
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(waitForRegistrations(1));
    QString line;
    ASSERT_TRUE(kamailio->waitForLine(QStringLiteral("REGISTERED"), nullptr, 5000, &line));
    // Over TCP, not a silent UDP.
    EXPECT_EQ(KamailioHarness::field(line, QStringLiteral("proto")), QStringLiteral("tcp"));
    // Nothing of alice's came over UDP.
    for (const QString& request : kamailio->lines(QStringLiteral("REQ")))
        if (KamailioHarness::field(request, QStringLiteral("from")).startsWith(QLatin1String("sip:alice@"))) {
            // The transport is read from the proxy's own log, so it is the one the requests really
            // took and not the one the layer was set to.
            EXPECT_EQ(KamailioHarness::field(request, QStringLiteral("proto")), QStringLiteral("tcp"))
                << request.toStdString();
        }
}

TEST_F(KivoSipStart, RegistersWithTheUsersKeyHashInstanceAndUserAgent)
{
    // The last part of the version, 836, is what the User-Agent check below expects as "build
    // 836". The value belongs to the process and is emptied again at the end of the test.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.88.836"));
    startKamailio();
    KivoSip& layer = makeLayer(options(), settings());
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(waitForRegistrations(1));
    EXPECT_TRUE(registrations[0].registered);
    EXPECT_EQ(registrations[0].status, 200);
    EXPECT_FALSE(registrations[0].isReRegistration);
    EXPECT_TRUE(layer.isRegistered());
    EXPECT_EQ(layer.lastRegistrationStatus(), 200);

    LogCapture::instance().clear();
    // A second start returns true because the layer is running, yet logs an error. Callers cannot
    // tell from the result whether they started it.
    EXPECT_TRUE(layer.start()); // a second start changes nothing
    EXPECT_TRUE(
        LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("SIP is already started")));

    QString line;
    ASSERT_TRUE(kamailio->waitForLine(QStringLiteral("REGISTERED"), nullptr, 5000, &line));
    // X-hash is the MD5 of the public key's PEM text, as openssl computes it.
    const auto digest =
        kivo::test::openssl({QStringLiteral("dgst"), QStringLiteral("-md5"), QStringLiteral("-r")},
                            QByteArray::fromStdString(crypto.publicKey()));
    ASSERT_TRUE(digest.succeeded());
    // With -r, openssl prints the digest first and the name of the input behind it, so the first
    // 32 characters are the hex MD5.
    EXPECT_EQ(KamailioHarness::field(line, QStringLiteral("xhash")),
              QString::fromLatin1(digest.out.left(32)));
    EXPECT_EQ(KamailioHarness::field(line, QStringLiteral("xbulk")), QStringLiteral("yes"));
    EXPECT_EQ(KamailioHarness::field(line, QStringLiteral("expires")), QStringLiteral("600"));
    EXPECT_TRUE(
        KamailioHarness::field(line, QStringLiteral("contact"))
            .contains(QStringLiteral("+sip.instance=\"<urn:uuid:%1>\"").arg(QLatin1String(kDeviceId))))
        << line.toStdString();
    const QString userAgent = KamailioHarness::field(line, QStringLiteral("ua"));
    EXPECT_EQ(userAgent, layer.userAgent());
    EXPECT_TRUE(
        userAgent.startsWith(QStringLiteral("riruDODEVAR ") + MachineId::name() + QStringLiteral(" (Linux ")))
        << userAgent.toStdString();
    EXPECT_TRUE(userAgent.endsWith(QStringLiteral(") build 836 pjproject 2.8.0"))) << userAgent.toStdString();
    // The first REGISTER was challenged: digest auth did it.
    EXPECT_FALSE(kamailio->lines(QStringLiteral("CHALLENGE")).isEmpty());
    QCoreApplication::setApplicationVersion(QString());
}

TEST_F(KivoSipStart, WithoutAKeyPairItRegistersWithoutXHash)
{
    startKamailio();
    core::Crypto empty(new kivo::test::MemoryKeyStore);
    KivoSip& layer = makeLayer(options(), settings());
    // Replaces the keys the layer was made with. It has to happen before start(), which sends the
    // REGISTER that would carry the hash.
    layer.setCrypto(&empty);
    LogCapture::instance().clear();
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(waitForRegistrations(1));
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Cannot get X-hash of user's public key")));
    QString line;
    ASSERT_TRUE(kamailio->waitForLine(QStringLiteral("REGISTERED"), nullptr, 5000, &line));
    // "<null>" is how the proxy's log shows a header that was not there. X-hash is left out
    // altogether and not sent empty, while the bulk header does not depend on a key.
    EXPECT_EQ(KamailioHarness::field(line, QStringLiteral("xhash")), QStringLiteral("<null>"));
    EXPECT_EQ(KamailioHarness::field(line, QStringLiteral("xbulk")), QStringLiteral("yes"));
}

TEST_F(KivoSipStart, AFailedStartLeavesNothingBehindAndTheNextStartWorks)
{
    startKamailio();
    SipAccountSettings broken = settings();
    broken.host = QStringLiteral("bad host"); // no valid proxy URI can be made of it
    KivoSip& layer = makeLayer(options(), broken);
    LogCapture::instance().clear();
    EXPECT_FALSE(layer.start());
    EXPECT_FALSE(layer.isStarted());
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Failure adding the account!")));
    EXPECT_TRUE(KivoSip::isIgnoringTraffic());

    // The same layer object is used again with good settings, so anything left over from the
    // failed start would get in the way of this one.
    layer.setAccountSettings(settings());
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(waitForRegistrations(1));
    EXPECT_TRUE(registrations.back().registered);
    // The flag is static and shared by all layers: a failed start leaves it set, and only a start
    // that works clears it.
    EXPECT_FALSE(KivoSip::isIgnoringTraffic());
}

TEST_F(KivoSipStart, StopUnregistersAndIgnoresTrafficUntilTheNextStart)
{
    startKamailio();
    KivoSip& layer = makeLayer(options(), settings());
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(waitForRegistrations(1));
    layer.stop();
    EXPECT_FALSE(layer.isStarted());
    EXPECT_FALSE(layer.isRegistered());
    EXPECT_TRUE(KivoSip::isIgnoringTraffic());
    // An Expires of 0 is how SIP takes a registration back. The filter is needed because the log
    // also holds the line of the first registration, which has a longer time.
    EXPECT_TRUE(kamailio->waitForLine(
        QStringLiteral("REGISTERED"),
        [](const QString& l) {
            return KamailioHarness::field(l, QStringLiteral("expires")) == QLatin1String("0");
        },
        5000));
    LogCapture::instance().clear();
    // Stopping twice is allowed: the second call only logs.
    layer.stop();
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("SIP is not started, ignoring")));

    // restart() also works on a layer that is already stopped; it does not need a running one.
    ASSERT_TRUE(layer.restart());
    EXPECT_FALSE(KivoSip::isIgnoringTraffic());
    // Waits for the layer's own state and not for a number of registrations, since the events from
    // before the stop are still in the list.
    ASSERT_TRUE(kivo::test::processEventsUntil([&] { return layer.isRegistered(); }));
}

} // namespace
