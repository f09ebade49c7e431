// The encryption hook of the SIP layer: MESSAGEs written by hand reach
// alice's layer through a real Kamailio and are checked, decrypted, refused
// or passed on; the service's login-credentials notification comes from the
// test service's SIP side.

#include "LayerFixture.h"
#include "LogCapture.h"
#include "RawSipPeer.h"
#include "VerboseLogs.h"

#include "sip/PjCallback.h"

#include <QCryptographicHash>

#include <thread>

namespace {

using kivo::test::LayerFixture;
using kivo::test::LogCapture;
using kivo::test::processEventsFor;
using kivo::test::processEventsUntil;
using kivo::test::RawSipPeer;

// One new_im2 emission, kept for the tests to look at. The members stand in the order of the
// signal's arguments because startLayer fills them by position; swapping two of the QStrings would
// compile and mix up their values. The signal's last argument, a bool, is not kept.
struct Im
{
    QString to;
    QString from;
    QString text;
    QString mime;
    QVariantMap headers;
};

QByteArray md5(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Puts a layer for alice behind the suite's Kamailio and records what comes out of it. Messages go
// in through send, which returns the SIP answer; what the layer made of them may arrive later, so
// tests poll for it.
class EncryptionModuleTest : public LayerFixture
{
public:
    // One Kamailio for the suite: no test stops it, reads its log or leaves a
    // registration behind.
    static void SetUpTestSuite() { shareKamailioInSuite(); }
    static void TearDownTestSuite() { endSharedKamailio(); }

protected:
    // The ignore flag is static and outlives a layer, so it is cleared before a test starts: left
    // on, it would have the layer answer 485 to what the test sends.
    void SetUp() override
    {
        LayerFixture::SetUp();
        KivoSip::setIgnoreTraffic(false, nullptr);
        startKamailio();
    }

    // Clears the flag again, since a test may end with traffic ignored and the flag would reach
    // whatever runs next in the process.
    void TearDown() override
    {
        LayerFixture::TearDown();
        KivoSip::setIgnoreTraffic(false, nullptr);
    }

    // Returns with alice registered, so a MESSAGE for her can be routed. Its ASSERTs leave only
    // this function; callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    void startLayer()
    {
        KivoSip& layer = makeLayer(options(), settings());
        // Connected before start, so that no message is missed. With the layer as context the
        // lambda runs on the layer's thread even if the bridge emits from another, which lets the
        // tests read ims without a lock.
        QObject::connect(layer.callbackBridge(), &PjCallback::new_im2, &layer,
                         [this](const QString& to, const QString& from, const QString& text,
                                const QString& mime, const QVariantMap& headers, bool) {
                             ims.push_back({to, from, text, mime, headers});
                         });
        QObject::connect(&layer, &KivoSip::undecipherableMessageReceived,
                         [this](const QString& from) { undecipherable.push_back(from); });
        ASSERT_TRUE(layer.start());
        ASSERT_TRUE(waitForRegistrations(1));
        ASSERT_TRUE(registrations[0].registered);
    }

    // Sends the MESSAGE through the Kamailio; the answer.
    RawSipPeer::Answer send(const RawSipPeer::Message& message)
    {
        // EXPECT rather than ASSERT, because GoogleTest's fatal checks need a function returning
        // void. The answer is matched by Call-ID, so messages of one test need different ones; if
        // none comes within 5 seconds the test is marked failed and a default Answer is returned.
        EXPECT_TRUE(peer.send(kamailio->port(), message));
        RawSipPeer::Answer answer;
        EXPECT_TRUE(peer.waitForAnswer(message.callId, 5000, &answer)) << message.callId.constData();
        // Whatever the layer queued for its thread meanwhile has run.
        processEventsFor(20);
        return answer;
    }

    static RawSipPeer::Message textMessage(const QByteArray& callId, const QByteArray& body)
    {
        RawSipPeer::Message message;
        message.callId = callId;
        message.contentType = "text/plain";
        message.body = body;
        return message;
    }

    QByteArray encryptedFor(const std::string& publicKey, const std::string& text) const
    {
        std::string base64;
        EXPECT_TRUE(core::Crypto::encryptWithKeyToBase64(text, publicKey, &base64));
        return QByteArray::fromStdString(base64);
    }

    // A message dump of many items runs; the layer counts towards it.
    void startDump()
    {
        // The event is handed in from a second thread, and the flag is then awaited with events
        // running, as it need not be set when that thread ends. 100 pending messages is far more
        // than a test here sends, the checksum test's eight being the most.
        std::thread worker([] {
            KivoSip::processEventValue(QStringLiteral("dump"),
                                       QStringLiteral("id=reginfo; pending-messages=100;"), 0, 1);
        });
        worker.join();
        ASSERT_TRUE(processEventsUntil([&] { return sip->isDuringMessageDump(); }));
    }

    RawSipPeer peer;
    std::vector<Im> ims;
    std::vector<QString> undecipherable;
};

TEST_F(EncryptionModuleTest, TheChecksumIsTheBodysMd5AsPeersWriteIt)
{
    kivo::test::VerboseLogs verbose;
    ASSERT_NO_FATAL_FAILURE(startLayer());
    ASSERT_NO_FATAL_FAILURE(startDump());
    // A body whose digest starts with a zero, which a peer may leave out.
    QByteArray zeroBody;
    // Tries "zero 0", "zero 1" and so on until a digest starts with 0, about one in sixteen. The
    // empty body it begins with has a digest starting with d, so the loop runs at least once and
    // zeroBody does not stay empty.
    for (int i = 0; !md5(zeroBody).startsWith('0'); ++i)
        zeroBody = "zero " + QByteArray::number(i);
    const QByteArray body("Hello");
    // withHeader tells a header without a value from no header at all, and a null reason leaves
    // the reason phrase unchecked. mid(1) drops one zero, leaving 31 digits that must still match,
    // so the digests cannot be compared as plain text.
    const struct
    {
        const char* name;
        QByteArray body;
        bool withHeader;
        QByteArray checksum;
        int status;
        const char* reason;
        bool counted;
    } cases[] = {
        {"lower case", body, true, md5(body), 200, nullptr, true},
        {"upper case", body, true, md5(body).toUpper(), 200, nullptr, true},
        {"leading zero left out", zeroBody, true, md5(zeroBody).mid(1), 200, nullptr, true},
        {"wrong", body, true, md5("other"), 406, "X-checksum mismatch", false},
        {"not hex", body, true, "zzz", 406, "X-checksum mismatch", false},
        {"empty", body, true, "", 200, nullptr, true},
        {"absent", body, false, "", 200, nullptr, true},
        {"empty body", QByteArray(), false, "", 200, nullptr, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        RawSipPeer::Message message = textMessage("checksum-" + QByteArray::number(++n), c.body);
        if (c.withHeader)
            message.headers = {{"X-checksum", c.checksum}};
        // The counters run on through the loop, so a case is measured against values taken just
        // before it. A refused message, such as "wrong", still adds one to statReceivedMessages
        // but nothing to the dump's count.
        const int countBefore = sip->receivedMessagesAndNotifiesCount();
        const int statBefore = sip->statReceivedMessages();
        const size_t imsBefore = ims.size();
        LogCapture::instance().clear();
        const RawSipPeer::Answer answer = send(message);
        EXPECT_EQ(answer.status, c.status) << c.name;
        if (c.reason) {
            EXPECT_EQ(answer.reason, QByteArray(c.reason)) << c.name;
        }
        EXPECT_EQ(sip->statReceivedMessages(), statBefore + 1) << c.name;
        EXPECT_EQ(sip->receivedMessagesAndNotifiesCount(), countBefore + (c.counted ? 1 : 0)) << c.name;
        // The message reaches the bridge through the GUI thread's queue,
        // after the answer went out.
        if (c.status == 200)
            processEventsUntil([&] { return ims.size() > imsBefore; });
        EXPECT_EQ(ims.size(), imsBefore + (c.status == 200 ? 1 : 0)) << c.name;
        // An X-checksum without a value is let through with 200 but leaves an error in the log.
        if (QByteArray(c.name) == "empty") {
            EXPECT_TRUE(LogCapture::instance().contains(
                QsLogging::ErrorLevel,
                QStringLiteral("Got message with X-checksum header but no value for it")));
        }
    }
}

TEST_F(EncryptionModuleTest, ABodyEncryptedForTheUserIsDecryptedForEverythingAfterTheHook)
{
    ASSERT_NO_FATAL_FAILURE(startLayer());
    // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
    // and the e would become part of it. The text mixes two-byte and three-byte UTF-8 characters,
    // so a wrong conversion after decryption would show.
    const QString text = QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                           "e, \xCE\xA9 \xE2\x9C\x93");
    RawSipPeer::Message message;
    message.callId = "decrypt-1";
    message.contentType = "application/octet-stream";
    message.body = encryptedFor(crypto.publicKey(), text.toStdString());
    message.headers = {{"X-checksum", md5(message.body)}};
    EXPECT_EQ(send(message).status, 200);
    ASSERT_TRUE(processEventsUntil([&] { return !ims.empty(); }));
    EXPECT_EQ(ims[0].mime, QStringLiteral("text/plain"));
    EXPECT_EQ(ims[0].text, text);
    EXPECT_EQ(ims[0].from, QStringLiteral("bob"));
    // The checksum was of the ciphertext as it came.
    EXPECT_EQ(ims[0].headers.value(QStringLiteral("X-checksum")).toByteArray(), md5(message.body));
    EXPECT_TRUE(undecipherable.empty());
}

TEST_F(EncryptionModuleTest, ABodyTheUserCannotDecryptIsRefusedWith493AndTold)
{
    ASSERT_NO_FATAL_FAILURE(startLayer());
    const QByteArray bodies[] = {
        "bm90IGNpcGhlcnRleHQ=", // Base64, not ciphertext
        "not base64 at all!",   // not Base64
        encryptedFor(kivo::test::publicKeySpki(kivo::test::OtherRsa2048Pem), "for someone else"),
    };
    int n = 0;
    for (const QByteArray& body : bodies) {
        RawSipPeer::Message message;
        message.callId = "garbage-" + QByteArray::number(++n);
        message.from = "\"Bob\" <sip:bob@example.test>";
        message.contentType = "application/octet-stream";
        message.body = body;
        EXPECT_EQ(send(message).status, 493) << n;
    }
    EXPECT_TRUE(ims.empty());
    // The 493 can be back before the signals are, so they are awaited. The name told is the user
    // part of the From URI, bob, not the display name Bob.
    ASSERT_TRUE(processEventsUntil([&] { return undecipherable.size() >= 3; }));
    EXPECT_EQ(undecipherable, std::vector<QString>(3, QStringLiteral("bob")));

    // During the message dump it is counted, and nobody is told.
    ASSERT_NO_FATAL_FAILURE(startDump());
    const int before = sip->receivedMessagesAndNotifiesCount();
    RawSipPeer::Message message;
    message.callId = "garbage-during-dump";
    message.contentType = "application/octet-stream";
    message.body = bodies[0];
    EXPECT_EQ(send(message).status, 493);
    EXPECT_EQ(sip->receivedMessagesAndNotifiesCount(), before + 1);
    EXPECT_EQ(undecipherable.size(), 3u);
}

TEST_F(EncryptionModuleTest, AnEncryptedBodyForAGroupPassesUnchanged)
{
    ASSERT_NO_FATAL_FAILURE(startLayer());
    RawSipPeer::Message message;
    message.callId = "group-1";
    // The request URI brings the message to alice while To names the group. Decrypting the body
    // with alice's key would fail and end in 493, so the 200 shows that the hook left it alone.
    message.requestUri = "sip:alice@example.test";
    message.to = "sip:group-7@example.test";
    message.contentType = "application/octet-stream";
    message.body = "c29tZSBncm91cCBjaXBoZXJ0ZXh0";
    message.headers = {{"X-checksum", md5(message.body)}, {"X-groupmessage", "yes"}};
    EXPECT_EQ(send(message).status, 200);
    ASSERT_TRUE(processEventsUntil([&] { return !ims.empty(); }));
    EXPECT_EQ(ims[0].to, QStringLiteral("group-7"));
    EXPECT_EQ(ims[0].mime, QStringLiteral("application/octet-stream"));
    EXPECT_EQ(ims[0].text, QString::fromLatin1(message.body));

    // A wrong checksum is refused whoever the message is for.
    message.callId = "group-2";
    // Replaces the whole list, so X-groupmessage is gone too, while body and To stay as they were.
    message.headers = {{"X-checksum", md5("other")}};
    EXPECT_EQ(send(message).status, 406);
}

TEST_F(EncryptionModuleTest, WhileTrafficIsIgnoredEveryMessageIsRefusedUncounted)
{
    ASSERT_NO_FATAL_FAILURE(startLayer());
    // The dump is open so that a counted message would show in the first counter; ignoring is
    // switched on last, once the layer has registered.
    ASSERT_NO_FATAL_FAILURE(startDump());
    KivoSip::setIgnoreTraffic(true, "test");
    const int count = sip->receivedMessagesAndNotifiesCount();
    const int stat = sip->statReceivedMessages();
    RawSipPeer::Message message = textMessage("ignored-1", "Hello");
    // A wrong checksum would earn 406, so the 485 shows that the ignore flag is looked at before
    // the checksum.
    message.headers = {{"X-checksum", md5("other")}};
    EXPECT_EQ(send(message).status, 485);
    EXPECT_EQ(send(textMessage("ignored-2", "Hello")).status, 485);
    EXPECT_EQ(sip->receivedMessagesAndNotifiesCount(), count);
    EXPECT_EQ(sip->statReceivedMessages(), stat);
    EXPECT_TRUE(ims.empty());
}

class LoginCredentialsNotification : public EncryptionModuleTest
{
protected:
    // The key digest is computed from alice's own public key, so the e-mail is the only part that
    // can differ from her present data. Passing both values to one arg call fills the places in a
    // single pass, and a %2 inside the e-mail would stay as text.
    QByteArray notification(const QString& email) const
    {
        const QString md5 = QString::fromStdString(core::Crypto::md5(crypto.publicKey()));
        return QStringLiteral(
                   "{\"Message\":{\"Command\":\"change-notification\",\"Subject\":\"login_credentials\","
                   "\"Data\":{\"kivo_id\":\"alice\",\"email\":\"%1\",\"pubkey_md5\":\"%2\"}}}")
            .arg(email, md5)
            .toUtf8();
    }

    // The message reached the layer's thread (and what the hook queued
    // before it has run).
    void waitForIm(const QString& callId)
    {
        // Looks for the Call-ID instead of a size, since messages from earlier steps remain in
        // ims.
        ASSERT_TRUE(processEventsUntil(
            [&] {
                for (const Im& im : ims)
                    if (im.headers.value(QStringLiteral("Call-ID")) == callId)
                        return true;
                return false;
            },
            5000))
            << callId.toStdString();
    }
};

TEST_F(LoginCredentialsNotification, IsTakenOnlyFromTheServiceWithABodyOnlyTheUserCouldRead)
{
    startService();
    ASSERT_NO_FATAL_FAILURE(startLayer());
    const QByteArray changed = notification(QStringLiteral("alice.new@example.test"));

    // The service's, but in plain text: anyone could have written it.
    ASSERT_TRUE(service->sendMessage("alice", "login_credentials-1", "text/plain", changed));
    // Waiting for the message first gives the check below its meaning: by then the hook has dealt
    // with it.
    ASSERT_NO_FATAL_FAILURE(waitForIm(QStringLiteral("login_credentials-1")));
    EXPECT_FALSE(KivoSip::isIgnoringTraffic());

    // Encrypted for the user, but from a colleague claiming the service's
    // name in the display name, through the proxy.
    RawSipPeer::Message spoofed;
    spoofed.callId = "login_credentials-2";
    // The quoted display name holds the service's URI, but the address itself is bob's. The
    // message is delivered as an ordinary one, with 200, and must not stop the traffic.
    spoofed.from = "\"<sip:notifier@example.test>\" <sip:bob@example.test>";
    spoofed.contentType = "application/octet-stream";
    spoofed.body = encryptedFor(crypto.publicKey(), changed.toStdString());
    EXPECT_EQ(send(spoofed).status, 200);
    ASSERT_NO_FATAL_FAILURE(waitForIm(QStringLiteral("login_credentials-2")));
    EXPECT_FALSE(KivoSip::isIgnoringTraffic());

    // The service's own, encrypted, about an unchanged user: nothing to do.
    ASSERT_TRUE(service->sendMessage(
        "alice", "login_credentials-3", "application/octet-stream",
        encryptedFor(crypto.publicKey(), notification(QStringLiteral("alice@example.test")).toStdString())));
    ASSERT_NO_FATAL_FAILURE(waitForIm(QStringLiteral("login_credentials-3")));
    EXPECT_FALSE(KivoSip::isIgnoringTraffic());

    // The service's own, encrypted, with a new e-mail: traffic stops.
    ASSERT_TRUE(service->sendMessage("alice", "login_credentials-4", "application/octet-stream",
                                     encryptedFor(crypto.publicKey(), changed.toStdString())));
    // This step comes last because it turns ignoring on, after which new messages get 485. The
    // notification itself was accepted before that and still reaches the bridge.
    ASSERT_NO_FATAL_FAILURE(waitForIm(QStringLiteral("login_credentials-4")));
    EXPECT_TRUE(KivoSip::isIgnoringTraffic());
    EXPECT_EQ(send(textMessage("after-1", "Hello")).status, 485);
}

} // namespace
