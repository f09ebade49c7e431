// The bridge between the stack's worker and the SIP layer: received
// MESSAGEs with their sender ids and header map, and the reports it drops.

#include "LayerFixture.h"
#include "RawSipPeer.h"

#include "sip/PjCallback.h"
#include "sip/SipRegistrationReport.h"

#include <QThread>

namespace {

using kivo::test::LayerFixture;
using kivo::test::processEventsFor;
using kivo::test::processEventsUntil;
using kivo::test::RawSipPeer;

struct Im
{
    QString to;
    QString from;
    QString text;
    QString mime;
    QVariantMap headers;
    bool fromSipStack;
    bool onGuiThread;
};

class PjCallbackTest : public LayerFixture
{
public:
    // One Kamailio for the suite: no test stops it, reads its log or leaves a
    // registration behind.
    static void SetUpTestSuite() { shareKamailioInSuite(); }
    static void TearDownTestSuite() { endSharedKamailio(); }

protected:
    void SetUp() override
    {
        LayerFixture::SetUp();
        KivoSip::setIgnoreTraffic(false, nullptr);
        startKamailio();
        KivoSip& layer = makeLayer(options(), settings());
        // With the layer as context, as the layer's own connections: queued.
        QObject::connect(layer.callbackBridge(), &PjCallback::new_im2, &layer,
                         [this](const QString& to, const QString& from, const QString& text,
                                const QString& mime, const QVariantMap& headers, bool fromSipStack) {
                             ims.push_back(
                                 {to, from, text, mime, headers, fromSipStack,
                                  QThread::currentThread() == QCoreApplication::instance()->thread()});
                         });
        ASSERT_TRUE(layer.start());
        ASSERT_TRUE(waitForRegistrations(1));
        ASSERT_TRUE(registrations[0].registered);
    }

    // Sends the MESSAGE through the Kamailio; the answer's status.
    int send(const RawSipPeer::Message& message)
    {
        EXPECT_TRUE(peer.send(kamailio->port(), message));
        RawSipPeer::Answer answer;
        EXPECT_TRUE(peer.waitForAnswer(message.callId, 5000, &answer)) << message.callId.constData();
        return answer.status;
    }

    RawSipPeer peer;
    std::vector<Im> ims;
};

TEST_F(PjCallbackTest, AMessageReachesTheLayersThreadWithItsIdsAndHeaderMap)
{
    RawSipPeer::Message message;
    message.callId = "bridge-1";
    message.from = "\"<sip:carol@example.test>\" <sip:bob@example.test>";
    message.contentType = "text/plain;charset=UTF-8";
    message.body = "Gr\xC3\xBC\xC3\x9F"
                   "e";
    // Only the headers the engine acts on stay (SipHeaderRules): "X-foo"
    // and "x-lower" are nobody's, and no colleague sets "X-opened". They
    // come as the header map reads them: the program's spelling, the value
    // without white space around it.
    message.headers = {
        {"X-foo", "1"}, {"x-lower", "2"}, {"X-opened", "at=1;"}, {"x-Conversation-UUID", " first "}};
    EXPECT_EQ(send(message), 200);
    ASSERT_TRUE(processEventsUntil([&] { return !ims.empty(); }));
    const Im& im = ims[0];
    EXPECT_EQ(im.to, QStringLiteral("alice"));
    // The parsed URI's user, never the display name.
    EXPECT_EQ(im.from, QStringLiteral("bob"));
    EXPECT_EQ(im.text, QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                         "e"));
    EXPECT_EQ(im.mime, QStringLiteral("text/plain"));
    EXPECT_TRUE(im.fromSipStack);
    EXPECT_TRUE(im.onGuiThread);
    const QVariantMap expected{{QStringLiteral("X-conversation-uuid"), QStringLiteral("first")},
                               {QStringLiteral("Call-ID"), QStringLiteral("bridge-1")},
                               {QStringLiteral("Content-Type"), QStringLiteral("text/plain")},
                               // The second request: it answered the proxy's challenge.
                               {QStringLiteral("CSeq"), 2}};
    EXPECT_EQ(im.headers, expected);
    EXPECT_EQ(im.headers.value(QStringLiteral("CSeq")).type(), QVariant::Int);
}

TEST_F(PjCallbackTest, AMessageWithoutABodyHasNoContentType)
{
    RawSipPeer::Message message;
    message.callId = "bridge-2";
    EXPECT_EQ(send(message), 200);
    ASSERT_TRUE(processEventsUntil([&] { return !ims.empty(); }));
    EXPECT_FALSE(ims[0].headers.contains(QStringLiteral("Content-Type")));
    EXPECT_EQ(ims[0].headers.value(QStringLiteral("Call-ID")), QStringLiteral("bridge-2"));
    EXPECT_TRUE(ims[0].text.isEmpty());
}

TEST_F(PjCallbackTest, ReportsOfAnotherAccountThanTheRunningOneAreDropped)
{
    PjCallback* bridge = sip->callbackBridge();
    const size_t before = registrations.size();
    SipRegistrationReport report;
    report.statusCode = 503;
    emit bridge->registrationStateChanged(bridge->accountId() - 1, report);
    processEventsFor(50);
    EXPECT_EQ(registrations.size(), before);
    emit bridge->registrationStateChanged(bridge->accountId(), report);
    ASSERT_EQ(registrations.size(), before + 1);
    EXPECT_EQ(registrations.back().status, 503);

    // After a restart the old account's reports name an account not ours.
    const int old = bridge->accountId();
    ASSERT_TRUE(sip->restart());
    EXPECT_NE(bridge->accountId(), old);
    ASSERT_TRUE(processEventsUntil([&] { return registrations.size() >= before + 2; }, 10000));
    const size_t afterRestart = registrations.size();
    emit bridge->registrationStateChanged(old, report);
    EXPECT_EQ(registrations.size(), afterRestart);
}

TEST_F(PjCallbackTest, DestroyingTheLayerWhileMessagesArriveIsSafe)
{
    for (int i = 0; i < 20; ++i) {
        RawSipPeer::Message message;
        message.callId = "burst-" + QByteArray::number(i);
        message.contentType = "text/plain";
        message.body = "x";
        ASSERT_TRUE(peer.send(kamailio->port(), message));
    }
    // Reading the first answer answers the proxy's challenges of all.
    RawSipPeer::Answer first;
    ASSERT_TRUE(peer.waitForAnswer("burst-0", 5000, &first));
    // Some reports are queued for the bridge, some are on their way.
    ASSERT_TRUE(processEventsUntil([&] { return !ims.empty(); }));
    sip.reset();
    processEventsFor(100);
    SUCCEED();
}

TEST(SipAddress, TheQtFormsReadAsKxlibsDo)
{
    const struct
    {
        const char* address;
        const char* kivoId;
    } cases[] = {
        {"<sip:u@h>", "u"},
        {"<sip:u@h", "u"},
        {"\"Bob\" <sip:u@h>", "u"},
        {"\"<sip:other@h>\" <sip:bob@h>", "bob"},
        {"sip:\xC3\xA9t\xC3\xA9@h", "\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kivoIdFromSipUri(stripSip(QString::fromUtf8(c.address))), QString::fromUtf8(c.kivoId))
            << c.address;
    EXPECT_EQ(KivoSip::kivoIdFromSipUri(QStringLiteral("u@h")), QStringLiteral("u"));
}

} // namespace
