// The SIP layer against a real Kamailio and the test service's SIP side,
// over each transport.

#include "LayerFixture.h"
#include "OpenSslCli.h"
#include "WireTap.h"

#include <QThread>

namespace {

using kivo::test::KamailioHarness;
using kivo::test::LayerFixture;
using kivo::test::processEventsFor;
using kivo::test::processEventsUntil;
using kivo::test::WireTap;

struct TransportCase
{
    const char* name;
    const char* transport; // as the login reply gives it
    SipTransport::Protocol protocol;
};

// Keep-alives in what a client sent after a time: the bytes of chunks that
// hold nothing but CR and LF, four to a keep-alive (a slow reader may get
// two in one chunk).
int crlfKeepAlivesAfter(const QList<WireTap::Chunk>& chunks, double after)
{
    int bytes = 0;
    for (const WireTap::Chunk& chunk : chunks) {
        if (chunk.time < after || chunk.bytes.isEmpty())
            continue;
        bool onlyLineEnds = true;
        for (const char c : chunk.bytes)
            onlyLineEnds = onlyLineEnds && (c == '\r' || c == '\n');
        bytes += onlyLineEnds ? chunk.bytes.size() : 0;
    }
    return bytes / 4;
}

// The same over TLS, where the keep-alive is encrypted: TLS application-data
// records too short to hold a SIP message, read record by record from the
// start of the connection, counted when the chunk they start in came after
// the time.
int shortTlsRecordsAfter(const QList<WireTap::Chunk>& chunks, double after)
{
    QByteArray stream;
    QList<QPair<int, double>> starts; // offset in the stream, time of its chunk
    for (const WireTap::Chunk& chunk : chunks) {
        starts.append(qMakePair(stream.size(), chunk.time));
        stream += chunk.bytes;
    }
    auto timeAt = [&](int offset) {
        double time = 0;
        for (const auto& start : starts)
            if (start.first <= offset)
                time = start.second;
        return time;
    };
    int count = 0;
    for (int at = 0; at + 5 <= stream.size();) {
        const int type = static_cast<unsigned char>(stream.at(at));
        const int length = (static_cast<unsigned char>(stream.at(at + 3)) << 8) |
                           static_cast<unsigned char>(stream.at(at + 4));
        if (type == 0x17 && length < 64 && timeAt(at) >= after)
            ++count;
        at += 5 + length;
    }
    return count;
}

class KivoSipOver : public LayerFixture, public ::testing::WithParamInterface<TransportCase>
{
protected:
    void SetUp() override
    {
        LayerFixture::SetUp();
        startKamailio(GetParam().protocol == SipTransport::Tls);
    }

    SipAccountSettings account() const { return settings(QString::fromLatin1(GetParam().transport)); }

    // Signals must arrive on the thread the layer lives on.
    void recordThreads(KivoSip& layer)
    {
        QObject::connect(&layer, &KivoSip::registrationStatusChanged, [this] {
            offThread += QThread::currentThread() != QCoreApplication::instance()->thread() ? 1 : 0;
        });
    }

    int offThread = 0;
};

TEST_P(KivoSipOver, RegistersRefreshesHearsTheServiceAndLogsOut)
{
    startService(GetParam().protocol);
    service->setPendingCount("alice", 0);
    SipLayerOptions o = options();
    // The shortest the registrar grants: the refresh comes within a second.
    o.registrationExpirySeconds = 1;
    KivoSip& layer = makeLayer(o, account());
    recordThreads(layer);
    std::vector<int> regInfos;
    QObject::connect(&layer, &KivoSip::regInfoReceived, [&](int pending) { regInfos.push_back(pending); });
    ASSERT_TRUE(layer.start());

    // 401 then 200, with the registration headers and the instance id.
    ASSERT_TRUE(waitForRegistrations(1));
    EXPECT_TRUE(registrations[0].registered);
    EXPECT_EQ(registrations[0].status, 200);
    QString line;
    ASSERT_TRUE(kamailio->waitForLine(
        QStringLiteral("REGISTERED"),
        [](const QString& l) {
            return KamailioHarness::field(l, QStringLiteral("user")) == QLatin1String("alice");
        },
        5000, &line));
    EXPECT_EQ(KamailioHarness::field(line, QStringLiteral("proto")), QString::fromLatin1(GetParam().name));
    EXPECT_EQ(KamailioHarness::field(line, QStringLiteral("xhash")).size(), 32);
    EXPECT_EQ(KamailioHarness::field(line, QStringLiteral("xbulk")), QStringLiteral("yes"));
    EXPECT_TRUE(
        KamailioHarness::field(line, QStringLiteral("contact")).contains(QStringLiteral("+sip.instance=")));
    EXPECT_FALSE(kamailio->lines(QStringLiteral("CHALLENGE")).isEmpty());

    // The service's reginfo NOTIFY reached the layer.
    ASSERT_TRUE(processEventsUntil([&] { return !regInfos.empty(); }, 20000));
    EXPECT_EQ(regInfos[0], 0);

    // Refreshed before the second ran out, and told as a re-registration.
    ASSERT_TRUE(waitForRegistrations(2, 6000));
    EXPECT_TRUE(registrations[1].registered);
    EXPECT_TRUE(registrations[1].isReRegistration);

    // Logging out: the service answers the LOGOUT, then the un-REGISTER.
    layer.stopWithLogout();
    EXPECT_EQ(service->logouts().size(), 1);
    ASSERT_TRUE(kamailio->waitForLine(
        QStringLiteral("REGISTERED"),
        [](const QString& l) {
            return KamailioHarness::field(l, QStringLiteral("user")) == QLatin1String("alice") &&
                   KamailioHarness::field(l, QStringLiteral("expires")) == QLatin1String("0");
        },
        5000));
    EXPECT_EQ(offThread, 0);
}

TEST_P(KivoSipOver, RetriesAWrongPasswordOnTheFirstThenTheOtherInterval)
{
    SipLayerOptions o = options();
    o.firstRetryIntervalMs = 100;
    o.retryIntervalMs = 300;
    SipAccountSettings wrong = account();
    wrong.password = QStringLiteral("wrong");
    KivoSip& layer = makeLayer(o, wrong);
    std::vector<int> delays;
    QObject::connect(&layer, &KivoSip::registrationRetryScheduled,
                     [&](int delayMs) { delays.push_back(delayMs); });
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(waitForRegistrations(3));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(registrations[i].registered) << i;
        EXPECT_EQ(registrations[i].status, 401) << i;
    }
    ASSERT_GE(delays.size(), 3u);
    EXPECT_EQ(delays[0], 100);
    EXPECT_EQ(delays[1], 300);
    EXPECT_EQ(delays[2], 300);
    // On the wire each attempt is a REGISTER and its answer to the challenge;
    // attempts start the scheduled time apart.
    QStringList challenges;
    ASSERT_TRUE(kamailio->waitForLine(
        QStringLiteral("CHALLENGE"),
        [&](const QString&) {
            return (challenges = kamailio->lines(QStringLiteral("CHALLENGE"))).size() >= 6;
        },
        5000));
    EXPECT_GE(KamailioHarness::time(challenges[2]) - KamailioHarness::time(challenges[1]), 0.09);
    EXPECT_GE(KamailioHarness::time(challenges[4]) - KamailioHarness::time(challenges[3]), 0.29);
}

TEST_P(KivoSipOver, KeepAlivesGoOnTheWire)
{
    WireTap tap(GetParam().protocol == SipTransport::Udp ? WireTap::Udp : WireTap::Tcp,
                GetParam().protocol == SipTransport::Tls ? kamailio->tlsPort() : kamailio->port());
    ASSERT_GT(tap.port(), 0);
    SipLayerOptions o = options();
    o.keepAliveIntervalMs = 100;
    SipAccountSettings throughTap = account();
    throughTap.port = static_cast<quint16>(tap.port());
    KivoSip& layer = makeLayer(o, throughTap);
    std::vector<int> sent;
    QObject::connect(&layer, &KivoSip::keepAliveSent, [&](int connections) { sent.push_back(connections); });
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(waitForRegistrations(1));
    ASSERT_TRUE(registrations[0].registered);
    const double registeredAt = WireTap::now();
    auto keepAlives = [&] {
        return GetParam().protocol == SipTransport::Tls
                   ? shortTlsRecordsAfter(tap.clientChunks(), registeredAt)
                   : crlfKeepAlivesAfter(tap.clientChunks(), registeredAt);
    };
    // The relay sees them as the timer sends them, a little later under load.
    EXPECT_TRUE(processEventsUntil([&] { return keepAlives() >= 2; }, 5000)) << keepAlives();
    ASSERT_FALSE(sent.empty());
    EXPECT_GE(sent.back(), 1);
    // Un-registers through the tap while it still relays.
    layer.stop();
}

TEST_P(KivoSipOver, ReRegistersByItselfWhenTheServerComesBack)
{
    SipLayerOptions o = options();
    // Over UDP nothing tells of the lost server but the next refresh.
    o.registrationExpirySeconds = 1;
    // 64 × 25 ms: a loaded machine's TLS handshake and answers still come in time.
    o.sipTimerT1Ms = 25;
    KivoSip& layer = makeLayer(o, account());
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(waitForRegistrations(1));
    ASSERT_TRUE(registrations[0].registered);

    // The refresh times out: the layer renews its transport and registers
    // again without a signal (a 503 of the closed channel may follow, or
    // not, as the stack's thread meets the renewal).
    kamailio->stop();
    ASSERT_TRUE(processEventsUntil([&] { return !layer.isRegistered(); }, 10000));
    const size_t lost = registrations.size();

    QString error;
    ASSERT_TRUE(kamailio->start(&error)) << error.toStdString();
    ASSERT_TRUE(processEventsUntil(
        [&] {
            for (size_t i = lost; i < registrations.size(); ++i)
                if (registrations[i].registered)
                    return true;
            return false;
        },
        10000));
    EXPECT_TRUE(layer.isRegistered());
    // The new registrar instance holds the binding again.
    EXPECT_TRUE(kamailio->waitForLine(QStringLiteral("REGISTERED"), nullptr, 5000));
}

INSTANTIATE_TEST_SUITE_P(Transports, KivoSipOver,
                         ::testing::Values(TransportCase{"udp", "UDP", SipTransport::Udp},
                                           TransportCase{"tcp", "TCP", SipTransport::Tcp},
                                           TransportCase{"tls", "TLS", SipTransport::Tls}),
                         [](const ::testing::TestParamInfo<TransportCase>& info) {
                             return std::string(info.param.name);
                         });

class KivoSipOverTls : public LayerFixture
{
};

TEST_F(KivoSipOverTls, AServerCertificateThatIsNotTrustedIsRefused)
{
    startKamailio(true);
    // Another self-signed certificate for the same name: not the server's.
    const QString other = home.filePath(QStringLiteral("other.pem"));
    const auto made = kivo::test::openssl(
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), home.filePath(QStringLiteral("other.key")), QStringLiteral("-out"), other,
         QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
         QStringLiteral("/CN=example.test"), QStringLiteral("-addext"),
         QStringLiteral("subjectAltName=DNS:example.test")});
    ASSERT_TRUE(made.succeeded()) << made.err.toStdString();
    SipLayerOptions o = options();
    o.tlsRootCertificates = other;
    KivoSip& layer = makeLayer(o, settings(QStringLiteral("TLS")));
    ASSERT_TRUE(layer.start());
    ASSERT_TRUE(waitForRegistrations(1));
    EXPECT_FALSE(registrations[0].registered);
    EXPECT_EQ(registrations[0].status, 503);
    processEventsFor(300);
    for (const auto& signal : registrations)
        EXPECT_FALSE(signal.registered);
    EXPECT_TRUE(kamailio->lines(QStringLiteral("REGISTERED")).isEmpty());
}

} // namespace
