// Who a request really comes from: what did not come through the proxy, and
// what the proxy relays without vouching for its sender, is refused with 403
// by alice's layer and leaves nothing behind; the service and authenticated
// colleagues through Kamailio still get through.

#include "LayerFixture.h"
#include "RawSipPeer.h"

#include "sip/PjCallback.h"

#include <QDateTime>

namespace {

using kivo::test::LayerFixture;
using kivo::test::processEventsFor;
using kivo::test::processEventsUntil;
using kivo::test::RawSipPeer;

using kivo::test::envelope;

class KivoSipTrustBoundary : public LayerFixture
{
protected:
    void SetUp() override
    {
        LayerFixture::SetUp();
        KivoSip::setIgnoreTraffic(false, nullptr);
        ASSERT_NO_FATAL_FAILURE(startKamailio());
        ASSERT_NO_FATAL_FAILURE(startService());
        KivoSip& layer = makeLayer(options(), settings(layerTransport()));
        QObject::connect(layer.callbackBridge(), &PjCallback::new_im2, &layer,
                         [this](const QString&, const QString& from, const QString&, const QString&,
                                const QVariantMap& headers, bool) {
                             received.push_back(headers.value(QStringLiteral("Call-ID")).toString() +
                                                QLatin1Char(':') + from);
                         });
        QObject::connect(&layer, &KivoSip::pendingMessageStatusChanged,
                         [this](const QString& callId) { statuses.push_back(callId); });
        QObject::connect(&layer, &KivoSip::regInfoReceived, [this](int) { ++regInfos; });
        ASSERT_TRUE(layer.start());
        ASSERT_TRUE(waitForRegistrations(1));
        ASSERT_TRUE(registrations[0].registered);
        // The service's reginfo after the registration has come and gone.
        ASSERT_TRUE(processEventsUntil([&] { return regInfos == 1; }, 10000));
    }

    void TearDown() override
    {
        LayerFixture::TearDown();
        KivoSip::setIgnoreTraffic(false, nullptr);
    }

    virtual QString layerTransport() const { return QStringLiteral("UDP"); }

    // A colleague's MESSAGE through the proxy, authenticated as bob.
    RawSipPeer::Message fromBob(const QByteArray& callId) const
    {
        RawSipPeer::Message message;
        message.from = "<sip:bob@example.test>";
        message.callId = callId;
        message.contentType = "text/plain";
        message.body = envelope("hello");
        message.user = "bob";
        message.password = "bobpw";
        return message;
    }

    static int answer(RawSipPeer& peer, int port, const RawSipPeer::Message& message)
    {
        RawSipPeer::Answer answer;
        if (!peer.send(port, message) || !peer.waitForAnswer(message.callId, 5000, &answer))
            return 0;
        return answer.status;
    }

    bool receivedCallId(const QString& callId) const
    {
        for (const QString& entry : received)
            if (entry.startsWith(callId + QLatin1Char(':')))
                return true;
        return false;
    }

    std::vector<QString> received;
    std::vector<QString> statuses;
    int regInfos = 0;
};

// The layer listens on the transport the direct peer speaks.
class KivoSipTrustBoundaryOver : public KivoSipTrustBoundary,
                                 public ::testing::WithParamInterface<RawSipPeer::Transport>
{
protected:
    QString layerTransport() const override
    {
        return GetParam() == RawSipPeer::Udp ? QStringLiteral("UDP") : QStringLiteral("TCP");
    }

    // Refused: a connection that is not the proxy's is closed on its first
    // message, unanswered; over UDP the message goes unanswered, which
    // unanswered() tells once a later message through the proxy is in.
    bool refused(RawSipPeer& direct, int port, const RawSipPeer::Message& message)
    {
        if (GetParam() == RawSipPeer::Udp) {
            sentDirect.push_back(message.callId);
            return direct.send(port, message);
        }
        return direct.send(port, message) && direct.waitForClose(port, 5000);
    }

    // Whether none of the requests sent straight over UDP was answered: an
    // answer would be waiting on the socket already.
    bool unanswered(RawSipPeer& direct)
    {
        for (const QByteArray& callId : sentDirect) {
            RawSipPeer::Answer got;
            if (direct.waitForAnswer(callId, 200, &got)) {
                ADD_FAILURE() << callId.constData() << " was answered: " << got.text.constData();
                return false;
            }
        }
        return true;
    }

    std::vector<QByteArray> sentDirect;
};

// (a) An honest Via and a colleague's From, straight to the listening point
// (refused: unanswered over UDP, the connection closed over TCP).
// (b) A Via that names the proxy as "received" and "rport", and the
// service's From: each of the four things only the service may do is
// refused. Afterwards the real service and a real colleague still reach the
// layer through the proxy.
TEST_P(KivoSipTrustBoundaryOver, WhatDidNotComeThroughTheProxyIsRefusedAndLeavesNothing)
{
    RawSipPeer direct(GetParam());
    const int port = sip->localPort();
    ASSERT_GT(port, 0);
    // A connection is made before its port can be written in a Via.
    ASSERT_TRUE(direct.sendBytes(port, "\r\n\r\n"));
    const QByteArray transport = GetParam() == RawSipPeer::Udp ? "UDP" : "TCP";
    // Each with a branch of its own: a request with another's branch is a
    // retransmission of that one.
    auto forgedVia = [&](const QByteArray& callId) {
        return "SIP/2.0/" + transport + " 127.0.0.1:" + QByteArray::number(direct.port()) + ";branch=z9hG4bK-" +
               callId + ";received=127.0.0.1;rport=" + QByteArray::number(kamailio->port());
    };

    RawSipPeer::Message colleague = fromBob("direct-colleague");
    colleague.user.clear();
    EXPECT_TRUE(refused(direct, port, colleague));

    const QByteArray serviceFrom = "<sip:notifier@example.test>";
    const QString md5 = QString::fromStdString(core::Crypto::md5(crypto.publicKey()));
    const std::string credentials =
        QStringLiteral("{\"Message\":{\"Command\":\"change-notification\",\"Subject\":\"login_credentials\","
                       "\"Data\":{\"kivo_id\":\"alice\",\"email\":\"mallory@example.test\",\"pubkey_md5\":\"%1\"}}}")
            .arg(md5)
            .toStdString();
    std::string encrypted;
    ASSERT_TRUE(core::Crypto::encryptWithKeyToBase64(credentials, crypto.publicKey(), &encrypted));

    RawSipPeer::Message ignoreFlag;
    ignoreFlag.from = serviceFrom;
    ignoreFlag.callId = "login_credentials-forged";
    ignoreFlag.via = forgedVia(ignoreFlag.callId);
    ignoreFlag.contentType = "application/octet-stream";
    ignoreFlag.body = QByteArray::fromStdString(encrypted);

    RawSipPeer::Message delivered;
    delivered.method = "NOTIFY";
    delivered.from = serviceFrom;
    delivered.callId = "sent-by-alice-1";
    delivered.via = forgedVia(delivered.callId);
    delivered.headers = {{"Event", "200"},
                         {"X-Event", "id=m-status; delivered-to=bob; rcount=1; dcount=1; delivered-at=1800000000"}};

    RawSipPeer::Message clock = delivered;
    clock.callId = "forged-reginfo";
    clock.via = forgedVia(clock.callId);
    const qint64 future = QDateTime::currentSecsSinceEpoch() + 86400 * 365;
    clock.headers = {{"X-Event", "id=reginfo; tse=" + QByteArray::number(future) + "; pending-messages=0"}};

    RawSipPeer::Message impersonation = fromBob("forged-sender");
    impersonation.user.clear();
    impersonation.from = serviceFrom;
    impersonation.via = forgedVia(impersonation.callId);
    impersonation.headers = {{"X-sender", "carol"}};

    const int deltaBefore = sip->serverTimeDelta();
    for (const RawSipPeer::Message* message : {&ignoreFlag, &delivered, &clock, &impersonation})
        EXPECT_TRUE(refused(direct, port, *message)) << message->callId.constData();

    // Through the proxy: the service's status and a colleague's message.
    ASSERT_TRUE(service->sendNotify(
        "alice", "id=m-status; delivered-to=bob; rcount=1; dcount=1; delivered-at=1800000000", 200,
        "sent-by-alice-2"));
    RawSipPeer throughProxy;
    EXPECT_EQ(answer(throughProxy, kamailio->port(), fromBob("through-proxy")), 200);
    ASSERT_TRUE(processEventsUntil([&] { return receivedCallId(QStringLiteral("through-proxy")); }));
    ASSERT_TRUE(processEventsUntil([&] { return !statuses.empty(); }));
    // Datagrams are read in the order they came: an answer to any of the
    // direct ones would be there by now.
    EXPECT_TRUE(unanswered(direct));

    EXPECT_FALSE(KivoSip::isIgnoringTraffic());
    EXPECT_EQ(sip->serverTimeDelta(), deltaBefore);
    EXPECT_EQ(regInfos, 1);
    EXPECT_EQ(statuses, std::vector<QString>{QStringLiteral("sent-by-alice-2")});
    EXPECT_EQ(received, std::vector<QString>{QStringLiteral("through-proxy:bob")});
}

INSTANTIATE_TEST_SUITE_P(Transports, KivoSipTrustBoundaryOver,
                         ::testing::Values(RawSipPeer::Udp, RawSipPeer::Tcp),
                         [](const ::testing::TestParamInfo<RawSipPeer::Transport>& info) {
                             return std::string(info.param == RawSipPeer::Udp ? "udp" : "tcp");
                         });

// The proxy relays a From of another domain without asking for credentials:
// such a sender is nobody the proxy vouches for, and the service's user name
// at another domain is not the service.
TEST_F(KivoSipTrustBoundary, AFromOfAnotherDomainIsRefusedEvenThroughTheProxy)
{
    RawSipPeer peer;
    RawSipPeer::Message foreign = fromBob("foreign-bob");
    foreign.from = "<sip:bob@other.test>";
    foreign.user.clear();
    EXPECT_EQ(answer(peer, kamailio->port(), foreign), 403);
    RawSipPeer::Message notifier = foreign;
    notifier.callId = "foreign-notifier";
    notifier.from = "<sip:notifier@other.test>";
    EXPECT_EQ(answer(peer, kamailio->port(), notifier), 403);
    RawSipPeer::Message statusNotify = notifier;
    statusNotify.method = "NOTIFY";
    statusNotify.callId = "foreign-notify";
    statusNotify.headers = {{"X-Event", "id=deleted; reason=user"}};
    EXPECT_EQ(answer(peer, kamailio->port(), statusNotify), 403);

    EXPECT_EQ(answer(peer, kamailio->port(), fromBob("own-domain")), 200);
    ASSERT_TRUE(processEventsUntil([&] { return receivedCallId(QStringLiteral("own-domain")); }));
    processEventsFor(50);
    EXPECT_EQ(received, std::vector<QString>{QStringLiteral("own-domain:bob")});
}

// A colleague's NOTIFY, relayed by the proxy after it authenticated bob,
// is not the service's: refused, and no status changes.
TEST_F(KivoSipTrustBoundary, AColleaguesStatusNotifyIsRefused)
{
    RawSipPeer peer;
    RawSipPeer::Message notify = fromBob("bob-notify");
    notify.method = "NOTIFY";
    notify.contentType.clear();
    notify.body.clear();
    notify.headers = {{"Event", "200"},
                      {"X-Event", "id=m-status; delivered-to=bob; rcount=1; dcount=1; delivered-at=1800000000"}};
    EXPECT_EQ(answer(peer, kamailio->port(), notify), 403);
    processEventsFor(100);
    EXPECT_TRUE(statuses.empty());
}

} // namespace
