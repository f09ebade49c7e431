// What a hostile or broken peer can throw at alice's layer: bytes the stack
// cannot parse, straight at its listening point, and more requests than the
// GUI thread takes in.

#include "ConnectionFlood.h"
#include "DescriptorLimit.h"
#include "LayerFixture.h"
#include "RawSipPeer.h"

#include "sip/PjCallback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace {

using kivo::test::ConnectionFlood;
using kivo::test::DescriptorLimit;
using kivo::test::LayerFixture;
using kivo::test::processEventsFor;
using kivo::test::processEventsUntil;
using kivo::test::RawSipPeer;

class KivoSipHostileInput : public LayerFixture
{
protected:
    void SetUp() override
    {
        LayerFixture::SetUp();
        KivoSip::setIgnoreTraffic(false, nullptr);
        ASSERT_NO_FATAL_FAILURE(startKamailio());
    }

    void TearDown() override
    {
        LayerFixture::TearDown();
        KivoSip::setIgnoreTraffic(false, nullptr);
    }

    void startLayer(const SipLayerOptions& layerOptions, const QString& transport = QStringLiteral("UDP"))
    {
        KivoSip& layer = makeLayer(layerOptions, settings(transport));
        QObject::connect(layer.callbackBridge(), &PjCallback::new_im2, &layer,
                         [this](const QString&, const QString&, const QString&, const QString&,
                                const QVariantMap& headers, bool) {
                             received.push_back(headers.value(QStringLiteral("Call-ID")).toString());
                         });
        ASSERT_TRUE(layer.start());
        ASSERT_TRUE(waitForRegistrations(1));
        ASSERT_TRUE(registrations[0].registered);
    }

    static RawSipPeer::Message fromBob(const QByteArray& callId)
    {
        RawSipPeer::Message message;
        message.callId = callId;
        message.contentType = "text/plain";
        message.body = R"({"Message":{"Type":"chat","Command":"message","Subject":"text","Data":{}}})";
        return message;
    }

    static RawSipPeer::Answer answer(RawSipPeer& peer, int port, const RawSipPeer::Message& message)
    {
        RawSipPeer::Answer answer;
        if (!peer.send(port, message) || !peer.waitForAnswer(message.callId, 5000, &answer))
            answer.status = 0;
        return answer;
    }

    std::vector<QString> received;
};

class KivoSipMalformed : public KivoSipHostileInput, public ::testing::WithParamInterface<RawSipPeer::Transport>
{
};

TEST_P(KivoSipMalformed, BytesTheStackCannotParseNeitherCrashNorDeliverAnything)
{
    ASSERT_NO_FATAL_FAILURE(
        startLayer(options(), GetParam() == RawSipPeer::Udp ? QStringLiteral("UDP") : QStringLiteral("TCP")));
    const QByteArray head = "MESSAGE sip:alice@example.test SIP/2.0\r\n"
                            "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-bad;rport\r\n"
                            "Max-Forwards: 70\r\n"
                            "From: <sip:bob@example.test>;tag=bad\r\n"
                            "To: <sip:alice@example.test>\r\n"
                            "CSeq: 1 MESSAGE\r\n";
    const QByteArray cases[] = {
        // Headers that stop half-way.
        head.left(head.size() / 2),
        // A Content-Length beyond the body.
        head + "Call-ID: bad-length\r\nContent-Type: text/plain\r\nContent-Length: 500\r\n\r\nshort",
        // A NUL inside a header.
        head + "Call-ID: bad-nul\r\nX-foo: a" + QByteArray(1, '\0') + "b\r\nContent-Length: 0\r\n\r\n",
        // No SIP at all.
        QByteArray("\x16\x03\x01\x00\xff\x00garbage\r\n\r\n", 17),
        // A start line and nothing else.
        "MESSAGE sip:alice@example.test SIP/2.0\r\n\r\n",
    };
    for (const QByteArray& bytes : cases) {
        // A connection of its own for each: a stream waits for the bytes a
        // Content-Length promised.
        RawSipPeer raw(GetParam());
        ASSERT_TRUE(raw.sendBytes(sip->localPort(), bytes));
        raw.receivedAnything(200);
    }
    processEventsFor(100);
    ASSERT_TRUE(sip->isStarted());

    RawSipPeer peer;
    EXPECT_EQ(answer(peer, kamailio->port(), fromBob("after-garbage")).status, 200);
    ASSERT_TRUE(processEventsUntil([&] { return !received.empty(); }));
    processEventsFor(50);
    EXPECT_EQ(received, std::vector<QString>{QStringLiteral("after-garbage")});
}

INSTANTIATE_TEST_SUITE_P(Transports, KivoSipMalformed, ::testing::Values(RawSipPeer::Udp, RawSipPeer::Tcp),
                         [](const ::testing::TestParamInfo<RawSipPeer::Transport>& info) {
                             return std::string(info.param == RawSipPeer::Udp ? "udp" : "tcp");
                         });

// Sends the bytes to 127.0.0.1:port from a UDP port of their own, which is
// let go of at once: a new source for every call.
bool sendFromNewPort(int port, const QByteArray& bytes)
{
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sender < 0)
        return false;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const ssize_t sent = sendto(sender, bytes.constData(), static_cast<size_t>(bytes.size()), 0,
                                reinterpret_cast<const sockaddr*>(&target), sizeof target);
    close(sender);
    return sent == bytes.size();
}

// Datagrams from hundreds of source ports that are not the proxy's (a
// request, a forged answer, bytes that are no SIP message at all): each
// made belle-sip keep a channel for its sender. The layer's own count of
// its channels (what its keep-alive reports) is back where it was within a
// second or two; nothing of theirs is delivered or answered; the proxy's
// traffic goes on throughout.
TEST_F(KivoSipHostileInput, DatagramsFromStrangersLeaveNoChannelBehind)
{
    SipLayerOptions o = options();
    o.keepAliveIntervalMs = 100;
    ASSERT_NO_FATAL_FAILURE(startLayer(o));
    std::vector<int> counts;
    QObject::connect(sip.get(), &KivoSip::keepAliveSent, sip.get(),
                     [&counts](int connections) { counts.push_back(connections); });
    ASSERT_TRUE(processEventsUntil([&] { return !counts.empty(); }));
    const int baseline = counts.back();
    EXPECT_GE(baseline, 1);
    EXPECT_LE(baseline, 2);

    struct Case
    {
        const char* name;
        std::function<QByteArray(int n)> bytes;
    };
    const Case cases[] = {
        {"request",
         [](int n) {
             RawSipPeer::Message message = fromBob("stranger-" + QByteArray::number(n));
             message.user.clear();
             return RawSipPeer::text(message, 9, RawSipPeer::Udp, 1);
         }},
        {"answer",
         [](int n) {
             return "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-" + QByteArray::number(n) +
                    "\r\nFrom: <sip:alice@example.test>;tag=a\r\nTo: <sip:bob@example.test>;tag=b\r\n"
                    "Call-ID: forged-answer\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n";
         }},
        {"not-sip", [](int n) { return "not a SIP message " + QByteArray::number(n); }},
    };
    constexpr int sources = 300;
    RawSipPeer peer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One stranger of the case keeps its socket, to see what comes back.
        RawSipPeer watcher;
        RawSipPeer::Message watched = fromBob(QByteArray("watched-") + c.name);
        watched.user.clear();
        ASSERT_TRUE(watcher.send(sip->localPort(), watched));
        for (int n = 0; n < sources; ++n)
            ASSERT_TRUE(sendFromNewPort(sip->localPort(), c.bytes(n)));
        // Datagrams are read in the order they came: once the proxy's
        // message is delivered, every stranger's has been through.
        const QByteArray callId = QByteArray("after-") + c.name;
        ASSERT_EQ(answer(peer, kamailio->port(), fromBob(callId)).status, 200);
        ASSERT_TRUE(processEventsUntil(
            [&] { return !received.empty() && received.back() == QString::fromLatin1(callId); }));
        RawSipPeer::Answer unexpected;
        // An answer would be waiting on its socket already.
        EXPECT_FALSE(watcher.waitForAnswer(watched.callId, 200, &unexpected)) << unexpected.text.constData();
        const size_t seen = counts.size();
        EXPECT_TRUE(
            processEventsUntil([&] { return counts.size() > seen && counts.back() == baseline; }, 10000))
            << "channels: " << counts.back() << ", before: " << baseline;
    }
    EXPECT_EQ(received, (std::vector<QString>{QStringLiteral("after-request"), QStringLiteral("after-answer"),
                                              QStringLiteral("after-not-sip")}));
}

// A host that is not the proxy connects to the layer's port and declares a
// body of 256 MB: the connection is closed on its first message, long before
// the body is through, and nothing of it is kept or delivered. The proxy's
// own connection still carries messages.
TEST_F(KivoSipHostileInput, AConnectionThatIsNotTheProxysIsClosedOnItsFirstMessage)
{
    ASSERT_NO_FATAL_FAILURE(startLayer(options(), QStringLiteral("TCP")));
    const qint64 declared = 256LL * 1024 * 1024;
    const QByteArray head = "MESSAGE sip:alice@example.test SIP/2.0\r\n"
                            "Via: SIP/2.0/TCP 127.0.0.1:9;branch=z9hG4bK-huge;rport\r\n"
                            "Max-Forwards: 70\r\n"
                            "From: <sip:bob@example.test>;tag=huge\r\n"
                            "To: <sip:alice@example.test>\r\n"
                            "Call-ID: huge-body\r\nCSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\n"
                            "Content-Length: " +
                            QByteArray::number(declared) + "\r\n\r\n";
    RawSipPeer stranger(RawSipPeer::Tcp);
    // What socket buffers hold is all that goes before the close.
    const qint64 written = stranger.stream(sip->localPort(), head, declared, 20000);
    EXPECT_LT(written, 32LL * 1024 * 1024);
    // A message without a body on a connection of its own: closed as well.
    RawSipPeer second(RawSipPeer::Tcp);
    RawSipPeer::Message plain = fromBob("stranger-plain");
    plain.user.clear();
    ASSERT_TRUE(second.send(sip->localPort(), plain));
    EXPECT_TRUE(second.waitForClose(sip->localPort(), 5000));

    RawSipPeer peer;
    EXPECT_EQ(answer(peer, kamailio->port(), fromBob("through-proxy")).status, 200);
    ASSERT_TRUE(processEventsUntil([&] { return !received.empty(); }));
    processEventsFor(50);
    EXPECT_EQ(received, std::vector<QString>{QStringLiteral("through-proxy")});
}

// A host that is not the proxy (the proxy is on 127.0.0.1) opens 1,100
// connections to the layer's port and says nothing on them, and 20 more on
// which it sends only CRLF keep-alives, while the process may hold 1,024
// descriptors: none of them is kept, so the process never runs out, and the
// proxy's connection still carries messages while the stranger holds on.
TEST_F(KivoSipHostileInput, ConnectionsFromAnotherHostAreRefusedAsTheyCome)
{
    ASSERT_NO_FATAL_FAILURE(startLayer(options(), QStringLiteral("TCP")));
    const int before = DescriptorLimit::openDescriptors();
    ASSERT_GT(before, 0);
    ASSERT_LT(before, 900);
    DescriptorLimit limit(1024);
    ASSERT_TRUE(limit.isActive());

    ConnectionFlood flood;
    ConnectionFlood::Plan plan;
    plan.fromAddress = "127.0.0.2";
    plan.silent = 1100;
    plan.keepAlive = 20;
    ASSERT_TRUE(flood.start(sip->localPort(), plan));
    int connected = 0;
    ASSERT_TRUE(flood.waitUntilHeld(60000, &connected));
    int now = 0;
    EXPECT_TRUE(processEventsUntil(
        [&] {
            now = DescriptorLimit::openDescriptors();
            return now >= 0 && now <= before + 8;
        },
        5000))
        << "descriptors: " << now << ", before: " << before << ", connections made: " << connected;

    RawSipPeer peer;
    EXPECT_EQ(answer(peer, kamailio->port(), fromBob("while-flooded")).status, 200);
    ASSERT_TRUE(processEventsUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<QString>{QStringLiteral("while-flooded")});
    flood.letGo();
}

// While the GUI thread takes nothing in (the test does not run its events),
// reports pile up: past the bound the layer answers 503 with Retry-After,
// so the sender keeps the message; once they drained it takes messages again.
// A proxy turns a 503 into 500 on its way on (RFC 3261 16.7): that is what
// the sender sees; the layer's own answer is read in the proxy's log.
TEST_F(KivoSipHostileInput, PastTheBoundOfWaitingReportsMessagesAreAnswered503)
{
    SipLayerOptions o = options();
    o.maxWaitingReports = 4;
    ASSERT_NO_FATAL_FAILURE(startLayer(o));
    processEventsFor(100);

    RawSipPeer peer;
    std::vector<int> statuses;
    QByteArray refused;
    for (int i = 0; i < 6; ++i) {
        const RawSipPeer::Answer a = answer(peer, kamailio->port(), fromBob("burst-" + QByteArray::number(i)));
        statuses.push_back(a.status);
        if (a.status == 500)
            refused = a.text;
    }
    ASSERT_EQ(statuses.front(), 200);
    ASSERT_EQ(statuses.back(), 500);
    // The 200s come first: the bound holds once it is reached.
    EXPECT_TRUE(std::is_sorted(statuses.begin(), statuses.end()));
    EXPECT_TRUE(refused.startsWith("SIP/2.0 500 Service Unavailable")) << refused.constData();
    // The layer's own answer, as the proxy received it.
    EXPECT_TRUE(kamailio->waitForLine(
        QStringLiteral("REPLY"),
        [](const QString& line) {
            using kivo::test::KamailioHarness;
            return KamailioHarness::field(line, QStringLiteral("status")) == QLatin1String("503") &&
                   KamailioHarness::field(line, QStringLiteral("retryafter")) == QLatin1String("30");
        },
        2000));
    const auto accepted = static_cast<size_t>(std::count(statuses.begin(), statuses.end(), 200));

    ASSERT_TRUE(processEventsUntil([&] { return received.size() == accepted; }));
    EXPECT_EQ(answer(peer, kamailio->port(), fromBob("after-drain")).status, 200);
    ASSERT_TRUE(processEventsUntil([&] { return received.size() == accepted + 1; }));
    EXPECT_EQ(received.back(), QStringLiteral("after-drain"));
}

} // namespace
