// Received messages through a real Kamailio: duplicates, unknown senders
// resolved through the test service, who may name another sender, messages
// for someone else or past their lifetime, and group messages whose key is
// fetched first.

#include "Fault.h"
#include "LogCapture.h"
#include "MessagingFixture.h"
#include "ServiceDirectory.h"

#include "dao/EncryptedSipMessageDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "db/Database.h"
#include "duvoz/duvoz/model/sip/KxSip.h"
#include "sip/GetAnySipContactOrPrivateKeyHelper.h"
#include "util/LogUtil.h"
#include "util/SettingsHelper.h"
#include "json/JsonSchemaValidator.h"
#include "qslog/QsLog.h"
#include "VerboseLogs.h"

#include <QDateTime>
#include <QDirIterator>
#include <QUuid>

#include <QRegularExpression>

#include <algorithm>
#include <iterator>

namespace {

using kivo::test::KamailioHarness;
using kivo::test::MessagingFixture;
using kivo::test::processEventsFor;
using kivo::test::processEventsUntil;
using kivo::test::RawSipPeer;
using kivo::test::ServiceDirectory;

// 2027-01-15 10:00:00 UTC, on a minute.
constexpr qint64 kMinute = Q_INT64_C(1800007200000);

struct Heard
{
    QString to;
    QString from;
    QString text;
    QString callId;
    QString redirect; // "X-redirect" as the layer hands it on
    QVariantMap headers;
};

using kivo::test::envelope;

class KivoSipReceiving : public MessagingFixture
{
protected:
    void SetUp() override
    {
        MessagingFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(startKamailio());
        ASSERT_NO_FATAL_FAILURE(startKeyService());
        keyService->withState([](kivo::test::ServiceState& state) {
            kivo::test::TestUser carol;
            carol.kivoId = QStringLiteral("carol");
            carol.email = QStringLiteral("carol@example.test");
            carol.password = QStringLiteral("carol-web");
            carol.publicKey = QString::fromStdString(kivo::test::publicKeySpki(kivo::test::Rsa4096Pem));
            state.addUser(carol);
            kivo::test::TestGroup g1{QStringLiteral("g1"), QStringLiteral("Cardiology"), QStringLiteral("CARD")};
            g1.publicKey = QString::fromStdString(kivo::test::publicKeySpki(kivo::test::Rsa4096Pem));
            g1.privateKey = QString::fromStdString(
                kivo::test::pkcs8Encrypted(kivo::test::Rsa4096Pem, kx::Sip::defaultGroupKeyPassword()));
            state.addGroup(g1);
            // g2's key pair is not the one its messages are encrypted with.
            kivo::test::TestGroup g2{QStringLiteral("g2"), QStringLiteral("Oncology"), QStringLiteral("ONC")};
            g2.publicKey = QString::fromStdString(kivo::test::publicKeySpki(kivo::test::OtherRsa2048Pem));
            g2.privateKey = QString::fromStdString(
                kivo::test::pkcs8Encrypted(kivo::test::OtherRsa2048Pem, kx::Sip::defaultGroupKeyPassword()));
            state.addGroup(g2);
            state.userById(QStringLiteral("alice"))->groups << QStringLiteral("g1") << QStringLiteral("g2");
        });
        ASSERT_NO_FATAL_FAILURE(storeKey(alice, QStringLiteral("bob"), bob.publicKey()));

        ASSERT_NO_FATAL_FAILURE(startAlice());
    }

    // Alice's layer, with the directory of the test service and a recorder.
    void startAlice(const std::function<void(SipLayerOptions&)>& tweak = {})
    {
        SipLayerOptions o = options();
        o.wallClock = [this] { return wallMs.load(); };
        if (tweak)
            tweak(o);
        // Looks up what it needs from its start on.
        alice.sip = std::make_unique<KivoSip>();
        alice.sip->setOptions(o);
        alice.sip->setCrypto(alice.crypto.get());
        alice.sip->setAccountSettings(accountOf(alice));
        alice.sip->setDatabase(alice.database);
        directory_ = std::make_unique<ServiceDirectory>(
            alice.sip->getAnyContactHelper(), alice.database, QUrl(keyService->url()),
            QStringLiteral("alice@example.test"), webPassword(alice));
        alice.sip->setContactDirectory(directory_.get());
        alice.sip->getAnyContactHelper()->setRetryDelays({50});
        // Heard from the start: messages held by an earlier session are taken
        // up by start() and may arrive before the registration does.
        QObject::connect(
            alice.sip.get(), &KivoSip::messageReceived,
            [this](const QString& to, const QString& from, const QVariantMap& message,
                   const QVariantMap& headers) {
                heard.push_back(
                    {to, from,
                     message.value(QStringLiteral("Data")).toMap().value(QStringLiteral("Text")).toString(),
                     headers.value(QStringLiteral("Call-ID")).toString(),
                     headers.value(QStringLiteral("X-redirect")).toString(), headers});
            });
        bool registered = false;
        QObject::connect(alice.sip.get(), &KivoSip::registrationStatusChanged,
                         [&registered](bool ok, int, bool) { registered = registered || ok; });
        ASSERT_TRUE(alice.sip->start());
        ASSERT_TRUE(processEventsUntil([&] { return registered; }, 10000));
        QObject::disconnect(alice.sip.get(), &KivoSip::registrationStatusChanged, nullptr, nullptr);
    }

    void TearDown() override
    {
        if (alice.sip)
            alice.sip->setContactDirectory(nullptr);
        directory_.reset();
        MessagingFixture::TearDown();
    }

    // Sends through the proxy (or to a port of the test's choice) and waits
    // for the final answer.
    int send(const RawSipPeer::Message& message, int port = 0, int timeoutMs = 5000)
    {
        RawSipPeer::Answer answer;
        if (!peer.send(port ? port : kamailio->port(), message) ||
            !peer.waitForAnswer(message.callId, timeoutMs, &answer))
            return 0;
        return answer.status;
    }

    // From one of the proxy's users, who answers its challenge.
    RawSipPeer::Message textFrom(const QByteArray& sender, const QByteArray& callId, const QByteArray& text)
    {
        RawSipPeer::Message message;
        message.from = "<sip:" + sender + "@example.test>";
        message.user = sender;
        message.password = sender + "pw";
        message.callId = callId;
        message.contentType = "text/plain";
        message.body = envelope(text);
        return message;
    }

    // Bob's message to group g1 (which alice belongs to), encrypted with its
    // key.
    RawSipPeer::Message toGroupG1(const QByteArray& callId, const QByteArray& text)
    {
        std::string encrypted;
        EXPECT_TRUE(core::Crypto::encryptWithKeyToBase64(
            envelope(text).toStdString(), kivo::test::publicKeySpki(kivo::test::Rsa4096Pem), &encrypted));
        RawSipPeer::Message message = textFrom("bob", callId, "");
        message.to = "sip:g1@example.test";
        message.requestUri = "sip:alice@example.test";
        message.contentType = "application/octet-stream";
        message.body = QByteArray::fromStdString(encrypted);
        message.headers = {{"X-groupmessage", "yes"}};
        return message;
    }

    int heardWithCallId(const QString& callId) const
    {
        return static_cast<int>(
            std::count_if(heard.begin(), heard.end(), [&](const Heard& h) { return h.callId == callId; }));
    }

    std::atomic<qint64> wallMs{kMinute};
    RawSipPeer peer;
    std::unique_ptr<ServiceDirectory> directory_;
    std::vector<Heard> heard;
};

TEST_F(KivoSipReceiving, TheSameMessageTwiceWithinAMinuteIsHandedOnOnce)
{
    struct Case
    {
        const char* callId;
        int firstSecond;
        int secondSecond;
        int times;
    };
    // Seconds after a whole minute; each case starts ten minutes after the last.
    const Case cases[] = {
        {"same-minute", 5, 40, 1},
        {"across-the-minute", 59, 61, 1},
        {"two-minutes-apart", 5, 130, 2},
    };
    qint64 base = kMinute;
    for (const Case& c : cases) {
        base += 600000;
        wallMs = base + c.firstSecond * 1000;
        ASSERT_EQ(send(textFrom("bob", c.callId, "hello")), 200) << c.callId;
        ASSERT_TRUE(processEventsUntil([&] { return heardWithCallId(c.callId) == 1; })) << c.callId;
        wallMs = base + c.secondSecond * 1000;
        // A new transaction with the same Call-ID: answered again.
        ASSERT_EQ(send(textFrom("bob", c.callId, "hello")), 200) << c.callId;
        // Handled in arrival order: once this one is heard, so was the
        // second, before the clock moves on.
        const QByteArray behind = QByteArray(c.callId) + "-behind";
        ASSERT_EQ(send(textFrom("bob", behind, "behind")), 200);
        ASSERT_TRUE(processEventsUntil([&] { return heardWithCallId(QString::fromLatin1(behind)) == 1; }));
    }
    for (const Case& c : cases)
        EXPECT_EQ(heardWithCallId(QString::fromLatin1(c.callId)), c.times) << c.callId;

    // Copies that the paged download or a replay hands over are not checked.
    const QVariantMap headers{{QStringLiteral("Call-ID"), QStringLiteral("same-minute")}};
    for (int i = 0; i < 2; ++i)
        alice.sip->onMessageReceived(alice.kivoId, bob.kivoId, QString::fromLatin1(envelope("paged")),
                                     KivoSip::mimeTypePlain(), headers, false);
    EXPECT_EQ(heardWithCallId(QStringLiteral("same-minute")), 3);
}

// A status MESSAGE carries its word in "X-status" and no body: it is handed
// on without an error. A body that is really no envelope is still reported,
// with or without "X-status".
TEST_F(KivoSipReceiving, AStatusWithoutABodyIsNoInvalidMessage)
{
    const struct
    {
        const char* callId;
        QByteArray status;
        QByteArray body;
        bool reported;
    } cases[] = {
        {"status-opened", "opened", "", false},
        {"status-deleted", "deleted; reason=user", "", false},
        {"no-status-no-body", "", "", true},
        {"status-with-a-broken-body", "opened", "{not json", true},
    };
    kivo::test::LogCapture::instance().clear();
    for (const auto& c : cases) {
        RawSipPeer::Message message = textFrom("bob", c.callId, "");
        message.body = c.body;
        if (!c.status.isEmpty())
            message.headers = {{"X-status", c.status}};
        ASSERT_EQ(send(message), 200) << c.callId;
    }
    // Handled in arrival order: once this one is heard, so were the others.
    ASSERT_EQ(send(textFrom("bob", "behind-the-statuses", "behind")), 200);
    ASSERT_TRUE(
        processEventsUntil([&] { return heardWithCallId(QStringLiteral("behind-the-statuses")) == 1; }));
    const QVector<kivo::test::CapturedLine> lines = kivo::test::LogCapture::instance().lines();
    for (const auto& c : cases) {
        const QString callId = QString::fromLatin1(c.callId);
        const bool reported =
            std::any_of(lines.begin(), lines.end(), [&](const kivo::test::CapturedLine& line) {
                return line.level == QsLogging::ErrorLevel &&
                       line.text.contains(QStringLiteral("Invalid JSON message received")) &&
                       line.text.contains(callId);
            });
        EXPECT_EQ(reported, c.reported) << c.callId;
        if (!c.reported) {
            EXPECT_EQ(heardWithCallId(callId), 1) << c.callId;
        }
    }
}

TEST_F(KivoSipReceiving, MessagesFromAnUnknownSenderWaitForItsContactThenArriveOnceInOrder)
{
    ASSERT_EQ(send(textFrom("carol", "c1", "first")), 200);
    ASSERT_EQ(send(textFrom("carol", "c2", "second")), 200);
    ASSERT_TRUE(processEventsUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard[0].from, QStringLiteral("carol"));
    EXPECT_EQ(heard[0].text, QStringLiteral("first"));
    EXPECT_EQ(heard[1].text, QStringLiteral("second"));
    EXPECT_EQ(directory_->calls, QStringList{QStringLiteral("get_contact_info carol")});
    EXPECT_TRUE(
        SipContactDao::existsWith(SipContactDao::ContactKivoId, QStringLiteral("carol"), alice.database));

    // The service does not know dave: his message is dropped, not kept.
    ASSERT_EQ(send(textFrom("dave", "d1", "lost")), 200);
    ASSERT_TRUE(processEventsUntil([&] {
        return directory_->calls.contains(QStringLiteral("get_contact_info dave")) &&
               alice.sip->heldMessageCount() == 0 &&
               !alice.sip->getAnyContactHelper()->isAwaitingResponse(QStringLiteral("dave"), false);
    }));
    ASSERT_EQ(send(textFrom("bob", "b1", "after")), 200);
    ASSERT_TRUE(processEventsUntil([&] { return heard.size() == 3; }));
    EXPECT_EQ(heard[2].callId, QStringLiteral("b1"));

    // The service answers for another id: the message is delivered once,
    // after one look-up, rather than looked up for ever.
    keyService->addFault(
        QStringLiteral("get_contact_info"),
        kivo::test::Fault::raw(200, "application/json",
                               R"({"Message":{"Data":{"user":{"kivo_id":"frank2","public_key":"k"}}}})"));
    ASSERT_EQ(send(textFrom("frank", "f1", "renamed")), 200);
    ASSERT_TRUE(processEventsUntil([&] { return heard.size() == 4; }));
    EXPECT_EQ(heard[3].from, QStringLiteral("frank"));
    processEventsFor(50);
    EXPECT_EQ(directory_->calls.filter(QStringLiteral("frank")).size(), 1);
}

// The chat engine looks carol up already when her message arrives: the
// message joins that look-up and arrives with its answer, not at the next
// login.
TEST_F(KivoSipReceiving, AMessageFromAnIdLookedUpElsewhereArrivesWithThatLookUp)
{
    keyService->addFault(QStringLiteral("get_contact_info"), kivo::test::Fault::hold());
    int engineHeard = -1;
    alice.sip->getAnyContactHelper()->getContact(QStringLiteral("carol"), GetAnySipContactOrPrivateKeyHelper::User,
                                                 QVariantMap(),
                                                 [&](const QString&, int code) { engineHeard = code; });
    ASSERT_TRUE(processEventsUntil(
        [&] { return keyService->requestCount(QStringLiteral("get_contact_info")) == 1; }));
    ASSERT_EQ(send(textFrom("carol", "joined-1", "while looked up")), 200);
    ASSERT_TRUE(processEventsUntil([&] { return alice.sip->heldMessageCount() == 1; }));
    keyService->releaseHeld(QStringLiteral("get_contact_info"));
    ASSERT_TRUE(processEventsUntil([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard[0].callId, QStringLiteral("joined-1"));
    EXPECT_EQ(engineHeard, 0);
    processEventsFor(100);
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_EQ(keyService->requestCount(QStringLiteral("get_contact_info")), 1);
    EXPECT_EQ(alice.sip->heldMessageCount(), 0);
}

// The group's key could not be had, finally; when its key pair is stored
// later by another path, the parked message arrives, once.
TEST_F(KivoSipReceiving, AGroupMessageWhoseKeyLookUpFailedArrivesOnceTheKeyIsStored)
{
    RawSipPeer::Message message = toGroupG1("g-late", "parked");
    keyService->addFault(QStringLiteral("get_group_keypair"), kivo::test::Fault::httpStatus(503), 2);
    ASSERT_EQ(send(message), 200);
    ASSERT_TRUE(processEventsUntil([&] {
        return keyService->requestCount(QStringLiteral("get_group_keypair")) == 2 &&
               !alice.sip->getAnyContactHelper()->isAwaitingResponse(QStringLiteral("g1"), true);
    }));
    processEventsFor(100);
    EXPECT_TRUE(heard.empty());
    ASSERT_EQ(EncryptedSipMessageDao::messagesWithToKivoId(QStringLiteral("g1"), 0, alice.database).size(), 1);

    // Another path (the chat engine's, say) fetches and stores the key pair.
    directory_->getGroupKeyPair(QStringLiteral("g1"));
    ASSERT_TRUE(processEventsUntil([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard[0].callId, QStringLiteral("g-late"));
    EXPECT_EQ(heard[0].text, QStringLiteral("parked"));
    processEventsFor(100);
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_TRUE(EncryptedSipMessageDao::messagesWithToKivoId(QStringLiteral("g1"), 0, alice.database).isEmpty());
}

TEST_F(KivoSipReceiving, AMessageHeldWhileTheSenderCannotBeLookedUpOutlivesTheSession)
{
    // The look-up fails, and so does its one retry: the message stays held.
    keyService->addFault(QStringLiteral("get_contact_info"), kivo::test::Fault::httpStatus(503), 2);
    ASSERT_EQ(send(textFrom("carol", "held-1", "kept")), 200);
    ASSERT_TRUE(processEventsUntil([&] {
        return keyService->requestCount(QStringLiteral("get_contact_info")) == 2 &&
               !alice.sip->getAnyContactHelper()->isAwaitingResponse(QStringLiteral("carol"), false);
    }));
    EXPECT_EQ(alice.sip->heldMessageCount(), 1);
    EXPECT_TRUE(heard.empty());

    // A new session takes it up and delivers it once its sender is known.
    alice.sip.reset();
    directory_.reset();
    ASSERT_NO_FATAL_FAILURE(startAlice());
    ASSERT_TRUE(processEventsUntil([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard[0].callId, QStringLiteral("held-1"));
    EXPECT_EQ(heard[0].text, QStringLiteral("kept"));
    EXPECT_EQ(alice.sip->heldMessageCount(), 0);
    EXPECT_TRUE(EncryptedSipMessageDao::allToKivoIds(alice.database).isEmpty());
}

// "X-sender" (who wrote a message) and "X-redirect" (where its replies go)
// are another's word: "X-sender" is believed from the service, and on the
// user's own copy naming the user; "X-redirect" only where it names the
// writer so proven. A colleague's redirect to a third user is dropped, also
// when the service relays it (a message kept for Alice, a group's fan-out),
// so the user's replies never go where the colleague chose; a relay that
// names the service as its writer is refused.
TEST_F(KivoSipReceiving, AnotherSenderOrRedirectIsNamedOnlyByTheService)
{
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, QStringLiteral("carol"), QStringLiteral("key")));
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, QStringLiteral("alice"), alice.publicKey()));
    ASSERT_NO_FATAL_FAILURE(startService());
    struct Case
    {
        const char* callId;
        // "notifier": the test service sends it, through the proxy.
        const char* sender;
        SipHeaderList headers;
        // Null: refused, never handed on.
        const char* from;
        const char* redirect;
    };
    const Case cases[] = {
        {"forged", "bob", {{"X-sender", "carol"}}, "bob", ""},
        {"forged-service", "bob", {{"X-sender", "notifier"}}, "bob", ""},
        {"redirect-of-another", "bob", {{"X-sender", "carol"}, {"X-redirect", "dave"}}, "bob", ""},
        {"redirect-alone", "bob", {{"X-redirect", "carol"}}, "bob", ""},
        {"on-own-behalf", "bob", {{"X-sender", "carol"}, {"X-redirect", "bob"}}, "bob", "bob"},
        {"naming-the-user", "bob", {{"X-sender", "alice"}, {"X-redirect", "alice"}}, "bob", ""},
        {"own-copy", "alice", {{"X-sender", "alice"}, {"X-redirect", "alice"}}, "alice", "alice"},
        {"relayed-redirect-of-another",
         "notifier",
         {{"X-sender", "bob"}, {"X-redirect", "carol"}},
         "bob",
         ""},
        {"relayed-redirect-to-writer",
         "notifier",
         {{"X-sender", "bob"}, {"X-redirect", "bob"}},
         "bob",
         "bob"},
        {"relayed-redirect-without-writer", "notifier", {{"X-redirect", "carol"}}, "notifier", ""},
        {"relay-naming-the-service", "notifier", {{"X-sender", "notifier"}}, nullptr, ""},
    };
    size_t handedOn = 0;
    for (const Case& c : cases) {
        if (QByteArray(c.sender) == "notifier") {
            ASSERT_TRUE(service->sendMessage("alice", c.callId, "text/plain", envelope("relayed"), c.headers))
                << c.callId;
        } else {
            RawSipPeer::Message message = textFrom(c.sender, c.callId, "x");
            message.headers = c.headers;
            ASSERT_EQ(send(message), 200) << c.callId;
        }
        handedOn += c.from ? 1 : 0;
    }
    // Every relay answered, then one more through the proxy: the layer hands
    // on in arrival order, so once that one is heard every relay was judged.
    ASSERT_TRUE(service->waitFor([&] {
        const auto sent = service->messages();
        return std::all_of(sent.begin(), sent.end(), [](const auto& m) { return m.status >= 200; });
    }));
    ASSERT_EQ(send(textFrom("bob", "behind-the-relays", "behind")), 200);
    ASSERT_TRUE(
        processEventsUntil([&] { return heardWithCallId(QStringLiteral("behind-the-relays")) == 1; }));
    EXPECT_EQ(heard.size(), handedOn + 1);
    for (const Case& c : cases) {
        const auto it = std::find_if(heard.begin(), heard.end(),
                                     [&](const Heard& h) { return h.callId == QLatin1String(c.callId); });
        if (!c.from) {
            EXPECT_EQ(it, heard.end()) << c.callId;
            continue;
        }
        ASSERT_NE(it, heard.end()) << c.callId;
        EXPECT_EQ(it->from, QString::fromLatin1(c.from)) << c.callId;
        EXPECT_EQ(it->redirect, QString::fromLatin1(c.redirect)) << c.callId;
    }
}

// Of the "X-" headers that reach the layer, each stays only where its
// writer may set it: a colleague's word that the user read or acknowledged
// the message, muted the conversation or wants no sound, or that it comes
// through a role, is dropped, as is any header nobody acts on; the user's
// own copy and the service's own word keep theirs. Whatever letter case a
// writer names them in and whatever white space he puts around a value,
// they reach the engine as the program names them, with the value alone;
// one the layer acts on named twice refuses the message.
TEST_F(KivoSipReceiving, OnlyTheHeadersItsWriterMaySetReachTheEngine)
{
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, QStringLiteral("alice"), alice.publicKey()));
    ASSERT_NO_FATAL_FAILURE(startService());
    const SipHeaderList written = {
        {"X-sourceuser", "r1"}, {"X-opened", "at=1800000000;"},  {"X-acked", "at=1800000000;"},
        {"X-nosound", "yes"},   {"X-conversation-muted", "yes"}, {"X-sender-sync", "yes"},
        {"X-made-up", "1"},     {"X-conversation-uuid", "c-1"}};
    // The same, each name in small letters or capitals, each value padded.
    SipHeaderList respelled;
    for (int i = 0; i < written.size(); ++i)
        respelled.append(qMakePair(i % 2 ? written[i].first.toUpper() : written[i].first.toLower(),
                                   "  " + written[i].second + " "));
    const QStringList usersOwn{"X-acked",  "X-conversation-muted", "X-conversation-uuid", "X-nosound",
                               "X-opened", "X-sourceuser"};
    const QStringList servicesOwn{"X-acked", "X-conversation-muted", "X-conversation-uuid", "X-nosound",
                                  "X-opened"};
    struct Case
    {
        const char* callId;
        const char* sender; // "notifier": the test service sends it
        SipHeaderList extra;
        QStringList kept;
        bool respelled = false;
        int status = 200;
    };
    const Case cases[] = {
        {"colleague", "bob", {}, {"X-conversation-uuid"}},
        {"own-copy", "alice", {}, usersOwn},
        {"relayed-colleague", "notifier", {{"X-sender", "bob"}}, {"X-conversation-uuid", "X-sender"}},
        {"relayed-own", "notifier", {{"X-sender", "alice"}}, usersOwn + QStringList{"X-sender"}},
        {"services-own", "notifier", {}, servicesOwn},
        {"colleague-respelled", "bob", {}, {"X-conversation-uuid"}, true},
        {"own-copy-respelled", "alice", {}, usersOwn, true},
        {"relayed-own-respelled",
         "notifier",
         {{"x-SENDER", " alice"}},
         usersOwn + QStringList{"X-sender"},
         true},
        // Two conversations, two lifetimes: which one would a reader take?
        {"colleague-twice", "bob", {{"x-CONVERSATION-uuid", "c-2"}}, {}, false, 400},
        {"own-copy-twice", "alice", {{"X-Nosound", "no"}}, {}, false, 400},
    };
    for (const Case& c : cases) {
        const SipHeaderList headers = c.extra + (c.respelled ? respelled : written);
        if (QByteArray(c.sender) == "notifier") {
            ASSERT_TRUE(service->sendMessage("alice", c.callId, "text/plain", envelope("relayed"), headers))
                << c.callId;
        } else {
            RawSipPeer::Message message = textFrom(c.sender, c.callId, "x");
            message.headers = headers;
            ASSERT_EQ(send(message), c.status) << c.callId;
        }
    }
    ASSERT_EQ(send(textFrom("bob", "behind-the-headers", "behind")), 200);
    ASSERT_TRUE(
        processEventsUntil([&] { return heardWithCallId(QStringLiteral("behind-the-headers")) == 1; }));
    ASSERT_TRUE(processEventsUntil([&] {
        return std::all_of(std::begin(cases), std::end(cases), [&](const Case& c) {
            return heardWithCallId(QString::fromLatin1(c.callId)) == (c.status == 200 ? 1 : 0);
        });
    }));
    for (const Case& c : cases) {
        const auto it = std::find_if(heard.begin(), heard.end(),
                                     [&](const Heard& h) { return h.callId == QLatin1String(c.callId); });
        if (c.status != 200) {
            EXPECT_EQ(it, heard.end()) << c.callId;
            continue;
        }
        ASSERT_NE(it, heard.end()) << c.callId;
        QStringList names;
        for (const QString& name : it->headers.keys())
            if (name.startsWith(QLatin1String("X-"), Qt::CaseInsensitive))
                names << name;
        QStringList expected = c.kept;
        expected.sort();
        EXPECT_EQ(names, expected) << c.callId << ": " << names.join(' ').toStdString();
        // Each value as it was written, without the padding.
        for (const auto& header : written)
            if (names.contains(QString::fromLatin1(header.first)))
                EXPECT_EQ(it->headers.value(QString::fromLatin1(header.first)).toString(),
                          QString::fromLatin1(header.second))
                    << c.callId << " " << header.first.constData();
    }
}

// A group whose members Alice's database knows takes messages only from
// them; a chat (what the chat engine acts on, whatever the envelope's Type
// says) and any envelope of Type "u2u" must come encrypted, save a plain
// broadcast to Alice or from a member to the group, and Alice's own copies.
// Refused messages get a clear answer through the proxy, reach nobody, and
// their text no log.
TEST_F(KivoSipReceiving, AGroupTakesMembersOnlyAndAUsersMessageComesEncrypted)
{
    // The stack's worker reads memberships on a connection of its own to the
    // session's database: Alice's file, as the session opens it.
    Database session;
    session.setDatabasePath(home.filePath(QStringLiteral("alice.db")));
    session.setEncryptionKeyHexString(QString::fromStdString(kivo::test::hexKey));
    session.setMyKivoId(QStringLiteral("alice"));
    QString error;
    ASSERT_TRUE(session.open(&error)) << error.toStdString();
    KivoGroup g3;
    g3.kivoId = QStringLiteral("g3");
    g3.name = QStringLiteral("Nephrology");
    ASSERT_TRUE(KivoGroupDao::insert(g3, alice.database));
    for (const char* member : {"alice", "bob"}) {
        KivoUser user;
        user.kivoId = QString::fromLatin1(member);
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(user, alice.database));
        ASSERT_TRUE(KivoUserDao::addToGroup(&user, g3.kivoId, QStringLiteral("member"), alice.database));
    }
    // A group whose members are not stored yet, and a role.
    KivoGroup g4;
    g4.kivoId = QStringLiteral("g4");
    g4.name = QStringLiteral("Radiology");
    ASSERT_TRUE(KivoGroupDao::insert(g4, alice.database));
    KivoGroup r1;
    r1.kivoId = QStringLiteral("r1");
    r1.name = QStringLiteral("Night nurse");
    r1.groupType = KivoGroup::RoleGroup;
    ASSERT_TRUE(KivoGroupDao::insert(r1, alice.database));
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, QStringLiteral("carol"), bob.publicKey()));
    const QByteArray secret = "CANARY 4d1e: creatinine 2.3";
    // A chat by default; "Type" left out when empty.
    auto envelopeOf = [&](const QByteArray& type, const QByteArray& command = "extended-im") {
        return R"({"Message":{)" + (type.isEmpty() ? QByteArray() : R"("Type":")" + type + R"(",)") +
               R"("Command":")" + command + R"(","Subject":"text","Data":{"text":")" + secret + R"("}}})";
    };
    struct Case
    {
        const char* callId;
        const char* sender;
        const char* to;
        bool encrypted;
        SipHeaderList headers;
        int status;
        QByteArray type = "u2u";
        QByteArray command = "extended-im";
    };
    const SipHeaderList yes{{"X-group-broadcast", "yes"}};
    const Case cases[] = {
        {"non-member-encrypted", "carol", "g3", true, {}, 403},
        {"non-member-plain", "carol", "g3", false, {}, 403},
        {"member-plain", "bob", "g3", false, {}, 415},
        {"member-plain-broadcast", "bob", "g3", false, yes, 200},
        {"member-encrypted", "bob", "g3", true, {}, 200},
        {"unknown-id-plain", "carol", "g9", false, {}, 415},
        {"direct-plain", "bob", "alice", false, {}, 415},
        {"direct-plain-broadcast", "bob", "alice", false, yes, 200},
        {"own-copy-plain", "alice", "g3", false, {}, 200},
        // The engine reads Command and Subject, never Type.
        {"direct-plain-x2u", "carol", "alice", false, {}, 415, "x2u"},
        {"direct-plain-no-type", "carol", "alice", false, {}, 415, ""},
        {"unknown-id-plain-x2u", "carol", "g9", false, {}, 415, "x2u"},
        {"members-unknown-plain-no-type", "carol", "g4", false, {}, 415, ""},
        {"role-plain-x2u", "carol", "r1", false, {}, 415, "x2u"},
        {"direct-invitation-plain-no-type", "carol", "alice", false, {}, 415, "", "invitation"},
        // What the engine does not act on may come in clear.
        {"direct-plain-other-command", "carol", "alice", false, {}, 200, "x2u", "status"},
        // The broadcast as the layer and the engine both read it, in any
        // letter case and with white space around; said twice, it is
        // neither, and the message is refused whatever either copy says.
        {"direct-plain-broadcast-small", "bob", "alice", false, {{"x-group-broadcast", "yes"}}, 200},
        {"member-plain-broadcast-capitals", "bob", "g3", false, {{"X-GROUP-BROADCAST", " yes "}}, 200},
        {"direct-plain-broadcast-twice",
         "bob",
         "alice",
         false,
         {{"X-group-broadcast", "yes"}, {"X-group-broadcast", "no"}},
         400},
        {"direct-plain-broadcast-twice-cased",
         "bob",
         "alice",
         false,
         {{"X-Group-Broadcast", "yes"}, {"x-group-broadcast", "no"}},
         400},
    };
    kivo::test::LogCapture::instance().clear();
    for (const Case& c : cases) {
        RawSipPeer::Message message = textFrom(c.sender, c.callId, "");
        message.to = "sip:" + QByteArray(c.to) + "@example.test";
        message.requestUri = "sip:alice@example.test";
        const QByteArray chat = envelopeOf(c.type, c.command);
        message.body = chat;
        if (c.encrypted) {
            // Nobody here holds g3's key: the body stays as it came.
            message.contentType = "application/octet-stream";
            message.body = chat.toBase64();
        }
        message.headers = c.headers;
        EXPECT_EQ(send(message), c.status) << c.callId;
    }
    ASSERT_EQ(send(textFrom("bob", "behind-the-refused", "behind")), 200);
    ASSERT_TRUE(processEventsUntil([&] { return heardWithCallId(QStringLiteral("behind-the-refused")) == 1; }));
    for (const Case& c : cases) {
        if (c.status != 200) {
            EXPECT_EQ(heardWithCallId(QString::fromLatin1(c.callId)), 0) << c.callId;
        }
    }
    EXPECT_EQ(heardWithCallId(QStringLiteral("member-plain-broadcast")), 1);
    EXPECT_EQ(heardWithCallId(QStringLiteral("own-copy-plain")), 1);
    // What the membership rule took for a broadcast, the engine is told is one.
    for (const char* callId : {"direct-plain-broadcast", "direct-plain-broadcast-small",
                               "member-plain-broadcast", "member-plain-broadcast-capitals"}) {
        const auto it = std::find_if(heard.begin(), heard.end(),
                                     [&](const Heard& h) { return h.callId == QLatin1String(callId); });
        ASSERT_NE(it, heard.end()) << callId;
        EXPECT_EQ(it->headers.value(QStringLiteral("X-group-broadcast")), QStringLiteral("yes")) << callId;
    }
    bool refusalLogged = false;
    for (const kivo::test::CapturedLine& line : kivo::test::LogCapture::instance().lines()) {
        EXPECT_FALSE(line.text.contains(QString::fromLatin1(secret))) << line.text.toStdString();
        refusalLogged = refusalLogged || line.text.contains(QStringLiteral("Refusing an unencrypted message"));
    }
    EXPECT_TRUE(refusalLogged);
    session.close();
}

TEST_F(KivoSipReceiving, AMessageForAnotherUserOrPastItsLifetimeIsRefused)
{
    QString line;
    ASSERT_TRUE(kamailio->waitForLine(
        QStringLiteral("REGISTERED"),
        [](const QString& l) {
            return KamailioHarness::field(l, QStringLiteral("user")) == QLatin1String("alice");
        },
        5000, &line));
    const QRegularExpressionMatch contact =
        QRegularExpression(QStringLiteral("@127\\.0\\.0\\.1:(\\d+)"))
            .match(KamailioHarness::field(line, QStringLiteral("contact")));
    ASSERT_TRUE(contact.hasMatch()) << line.toStdString();
    const int alicePort = contact.captured(1).toInt();

    const qint64 now = wallMs.load() / 1000;
    struct Case
    {
        const char* callId;
        QByteArray requestUri;
        SipHeaderList headers;
        int status;
    };
    const Case cases[] = {
        // Straight to the device, not through the proxy: dropped unanswered
        // before anything else is looked at (0: no answer).
        {"for-mallory", "sip:mallory@127.0.0.1:" + QByteArray::number(alicePort), {}, 0},
        {"not-sip", "tel:+15550100", {}, 0},
        // "at=<seconds>;" as senders write it, and without the ";".
        {"expired",
         "",
         {{"X-msg-control", "expires=60"}, {"X-created", "at=" + QByteArray::number(now - 120) + ';'}},
         410},
        {"expired-bare",
         "",
         {{"X-msg-control", "expires=60"}, {"X-created", "at=" + QByteArray::number(now - 120)}},
         410},
        {"in-time",
         "",
         {{"X-msg-control", "expires=60"}, {"X-created", "at=" + QByteArray::number(now - 30) + ';'}},
         200},
        {"in-time-bare",
         "",
         {{"X-msg-control", "expires=60"}, {"X-created", "at=" + QByteArray::number(now - 30)}},
         200},
        // The largest lifetime a sender can write: it never ends.
        {"longest-lifetime",
         "",
         {{"X-msg-control", "expires=9223372036854775807"},
          {"X-created", "at=" + QByteArray::number(now - 30)}},
         200},
        {"no-created", "", {{"X-msg-control", "urgent; expires=60"}}, 200},
        {"no-digits", "", {{"X-msg-control", "expires=soon"}, {"X-created", "at=1"}}, 200},
        {"bad-created", "", {{"X-msg-control", "expires=1"}, {"X-created", "1"}}, 200},
        // The time as the chat engine reads it, "at=" ending a longer key.
        {"expired-created-at",
         "",
         {{"X-msg-control", "expires=60"}, {"X-created", "created-at=" + QByteArray::number(now - 120)}},
         410},
        // The lifetime in another letter case is the lifetime; a second one,
        // in any case, refuses the message rather than let a reader choose.
        {"expired-other-case",
         "",
         {{"x-MSG-CONTROL", "expires=60"}, {"X-Created", " at=" + QByteArray::number(now - 120) + "; "}},
         410},
        {"second-lifetime",
         "",
         {{"X-Msg-Control", "none"},
          {"X-msg-control", "expires=1"},
          {"X-created", "at=" + QByteArray::number(now - 120)}},
         400},
        {"second-creation",
         "",
         {{"X-msg-control", "expires=60"},
          {"X-created", "at=" + QByteArray::number(now - 120)},
          {"x-created", "at=" + QByteArray::number(now)}},
         400},
    };
    for (const Case& c : cases) {
        RawSipPeer::Message message = textFrom("bob", c.callId, "x");
        message.headers = c.headers;
        message.requestUri = c.requestUri;
        // Requests for someone else go straight to alice's device: the proxy
        // would route them to their own user.
        // An answer from the device itself would come within milliseconds.
        EXPECT_EQ(send(message, c.requestUri.isEmpty() ? 0 : alicePort, c.status == 0 ? 1000 : 5000),
                  c.status)
            << c.callId;
    }
    ASSERT_EQ(send(textFrom("bob", "last", "end")), 200);
    ASSERT_TRUE(processEventsUntil([&] { return heardWithCallId(QStringLiteral("last")) == 1; }));
    for (const Case& c : cases)
        EXPECT_EQ(heardWithCallId(QString::fromLatin1(c.callId)), c.status == 200 ? 1 : 0) << c.callId;
}

// The request-URI is alice, but the To names carol: such a message would
// be filed in alice's conversation with carol, so it is not handed on. The
// user's own copy of what she sent carol from another device is.
TEST_F(KivoSipReceiving, AMessageWhoseToNamesAnotherUserIsNotFiled)
{
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, QStringLiteral("carol"), QStringLiteral("key")));
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, QStringLiteral("alice"), alice.publicKey()));
    RawSipPeer::Message toCarol = textFrom("bob", "to-carol", "not yours");
    toCarol.to = "sip:carol@example.test";
    toCarol.requestUri = "sip:alice@example.test";
    ASSERT_EQ(send(toCarol), 200);
    RawSipPeer::Message ownCopy = textFrom("alice", "own-copy-to-carol", "sent from my phone");
    ownCopy.to = "sip:carol@example.test";
    ownCopy.requestUri = "sip:alice@example.test";
    ASSERT_EQ(send(ownCopy), 200);
    ASSERT_EQ(send(textFrom("bob", "to-alice", "yours")), 200);
    ASSERT_TRUE(processEventsUntil([&] { return heardWithCallId(QStringLiteral("to-alice")) == 1; }));
    processEventsFor(100);
    EXPECT_EQ(heardWithCallId(QStringLiteral("to-carol")), 0);
    EXPECT_EQ(heardWithCallId(QStringLiteral("own-copy-to-carol")), 1);
}

// Decrypted text is the message: with every log line let through and
// validation dumps on, a canary in an envelope without "Command", in a body
// that is no JSON (decrypted, and as "application/x-binary") and in a valid
// envelope is afterwards in no file: not support.log, not a dump, nothing in
// the home or temporary folder (the databases there are encrypted).
TEST_F(KivoSipReceiving, NoDecryptedTextReachesALogOrADump)
{
    kivo::test::VerboseLogs verbose;
    LogUtil::setLogDir(home.filePath(QStringLiteral("logs")));
    LogUtil::openLogFile();
    SettingsHelper::setDataDir(home.filePath(QStringLiteral("data")));
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("data/FailedJsonValidation"))));
    JsonSchemaValidator::saveDebuggingInfoToDisk = true;
    const QByteArray canary = "CANARY-53-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    // Whole seconds: a file system may keep no finer time.
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);

    auto encryptedForAlice = [&](const QByteArray& text) {
        std::string base64;
        EXPECT_TRUE(core::Crypto::encryptWithKeyToBase64(text.toStdString(), alice.crypto->publicKey(), &base64));
        return QByteArray::fromStdString(base64);
    };
    RawSipPeer::Message noCommand = textFrom("bob", "canary-no-command", "");
    noCommand.contentType = "application/octet-stream";
    noCommand.body = encryptedForAlice(R"({"Message":{"Type":"chat","Subject":"text","Data":{"Text":")" + canary +
                                       R"("}}})");
    RawSipPeer::Message notJson = textFrom("bob", "canary-not-json", "");
    notJson.contentType = "application/octet-stream";
    notJson.body = encryptedForAlice("\x01\x02 " + canary + " {not json");
    RawSipPeer::Message binary = textFrom("bob", "canary-binary", "");
    binary.contentType = "application/x-binary";
    binary.body = "\x01\x02 " + canary + " {not json";
    RawSipPeer::Message valid = textFrom("bob", "canary-valid", "");
    valid.contentType = "application/octet-stream";
    valid.body = encryptedForAlice(envelope(canary));
    for (const RawSipPeer::Message* message : {&noCommand, &notJson, &binary, &valid})
        ASSERT_EQ(send(*message), 200) << message->callId.constData();
    ASSERT_TRUE(processEventsUntil([&] { return heardWithCallId(QStringLiteral("canary-valid")) == 1; }));
    EXPECT_EQ(heard.back().text, QString::fromLatin1(canary));
    processEventsFor(100);
    JsonSchemaValidator::saveDebuggingInfoToDisk = false;
    SettingsHelper::setDataDir(QString());
    ASSERT_TRUE(QsLogging::Logger::instance().waitForQueuedLines(10000));
    QsLogging::Logger::instance().flush();

    QStringList scanned;
    for (const QString& root : {home.path(), QDir::tempPath()}) {
        // The temporary folder only at its top: other tests' folders are below.
        // Regular files only: another program's FIFO there would block the open.
        QDirIterator files(root, QDir::Files | QDir::Hidden,
                           root == home.path() ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
        while (files.hasNext()) {
            QFile file(files.next());
            // What other programs left in the temporary folder is not this test's.
            if (!files.fileInfo().isFile() || (root != home.path() && files.fileInfo().lastModified() < started) ||
                !file.open(QIODevice::ReadOnly))
                continue;
            scanned << file.fileName();
            EXPECT_FALSE(file.readAll().contains(canary)) << file.fileName().toStdString();
        }
    }
    EXPECT_TRUE(scanned.contains(QDir(home.filePath(QStringLiteral("logs"))).filePath(QStringLiteral("support.log"))))
        << scanned.join(QLatin1Char(' ')).toStdString();
}

TEST_F(KivoSipReceiving, AGroupMessageWaitsForTheGroupsKeyThenArrivesDecrypted)
{
    RawSipPeer::Message message = toGroupG1("g-1", "to the group");
    const std::string encrypted = message.body.toStdString();
    // Parked in the database while the key is on its way.
    keyService->addFault(QStringLiteral("get_group_keypair"), kivo::test::Fault::hold());
    ASSERT_EQ(send(message), 200);
    ASSERT_TRUE(processEventsUntil(
        [&] { return keyService->requestCount(QStringLiteral("get_group_keypair")) == 1; }));
    const QList<EncryptedSipMessage> parked =
        EncryptedSipMessageDao::messagesWithToKivoId(QStringLiteral("g1"), 0, alice.database);
    ASSERT_EQ(parked.size(), 1);
    EXPECT_EQ(parked[0].from, QStringLiteral("bob"));
    EXPECT_EQ(parked[0].body, QString::fromStdString(encrypted));
    EXPECT_TRUE(heard.empty());
    keyService->releaseHeld(QStringLiteral("get_group_keypair"));
    ASSERT_TRUE(processEventsUntil([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard[0].to, QStringLiteral("g1"));
    EXPECT_EQ(heard[0].from, QStringLiteral("bob"));
    EXPECT_EQ(heard[0].text, QStringLiteral("to the group"));
    EXPECT_EQ(directory_->calls,
              (QStringList{QStringLiteral("get_group_info g1"), QStringLiteral("get_group_keypair g1")}));
    EXPECT_TRUE(
        EncryptedSipMessageDao::messagesWithToKivoId(QStringLiteral("g1"), 0, alice.database).isEmpty());

    // The key is here now: the next one is decrypted at once.
    message.callId = "g-2";
    ASSERT_EQ(send(message), 200);
    ASSERT_TRUE(processEventsUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(directory_->calls.size(), 2);

    // The key the service holds for the chat now does not open it: no key
    // ever will, and it is not kept.
    kivo::test::LogCapture::instance().clear();
    message.callId = "g2-1";
    message.to = "sip:g2@example.test";
    ASSERT_EQ(send(message), 200);
    ASSERT_TRUE(processEventsUntil([&] {
        return directory_->calls.contains(QStringLiteral("get_group_keypair g2")) &&
               EncryptedSipMessageDao::messagesWithToKivoId(QStringLiteral("g2"), 0, alice.database)
                   .isEmpty();
    }));
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_TRUE(
        kivo::test::LogCapture::instance().contains(QStringLiteral("Dropping a parked message to \"g2\"")));
}

// A message the service kept for the user passes the rules the stack runs
// on what it receives, in the same order, save those that cannot apply to
// it (the waiting reports, the decryption the download does, NOTIFYs).
TEST_F(KivoSipReceiving, KeptTrafficPassesTheStacksOwnRules)
{
    const QStringList live = alice.sip->requestRules(false);
    EXPECT_EQ(live, (QStringList{"service identity", "waiting reports", "expiry and address",
                                 "membership and clear text", "decryption", "service NOTIFYs", "duplicates"}));
    EXPECT_EQ(alice.sip->requestRules(true),
              (QStringList{"service identity", "expiry and address", "membership and clear text", "duplicates"}));
}

// Eight messages to a group that its key does not open: the key is looked
// up once, each message is tried once with it, off this thread, and
// dropped with a log line; one more that comes at once is tried with the
// stored key and waits, without another look-up, for the next key.
TEST_F(KivoSipReceiving, MessagesTheKeyCannotOpenAreTriedOncePerKeyOffThisThreadThenDropped)
{
    kivo::test::LogCapture::instance().clear();
    keyService->addFault(QStringLiteral("get_group_keypair"), kivo::test::Fault::hold());
    RawSipPeer::Message message = toGroupG1("", "not for g2's key");
    message.to = "sip:g2@example.test";
    for (int i = 0; i < 8; ++i) {
        message.callId = "g2-" + QByteArray::number(i);
        ASSERT_EQ(send(message), 200);
    }
    ASSERT_TRUE(processEventsUntil([&] {
        return EncryptedSipMessageDao::messagesWithToKivoId(QStringLiteral("g2"), 0, alice.database).size() ==
                   8 &&
               keyService->requestCount(QStringLiteral("get_group_keypair")) == 1;
    }));
    keyService->releaseHeld(QStringLiteral("get_group_keypair"));
    ASSERT_TRUE(processEventsUntil([&] {
        return EncryptedSipMessageDao::messagesWithToKivoId(QStringLiteral("g2"), 0, alice.database)
            .isEmpty();
    }));
    EXPECT_EQ(keyService->requestCount(QStringLiteral("get_group_keypair")), 1);
    EXPECT_EQ(alice.sip->parkedDecryptionCount(), 8);
    EXPECT_EQ(alice.sip->parkedDecryptionCount(true), 0);
    EXPECT_TRUE(heard.empty());
    int drops = 0;
    for (const kivo::test::CapturedLine& line : kivo::test::LogCapture::instance().lines())
        drops += line.text.contains(QLatin1String("Dropping a parked message to \"g2\"")) ? 1 : 0;
    EXPECT_EQ(drops, 8);

    message.callId = "g2-late";
    ASSERT_EQ(send(message), 200);
    ASSERT_TRUE(processEventsUntil([&] {
        return EncryptedSipMessageDao::messagesWithToKivoId(QStringLiteral("g2"), 0, alice.database).size() ==
               1;
    }));
    processEventsFor(100);
    EXPECT_EQ(keyService->requestCount(QStringLiteral("get_group_keypair")), 1);
    EXPECT_EQ(alice.sip->parkedDecryptionCount(), 8);
}

// What waits for a key is bounded: past the count or the bytes the oldest
// go first, and whatever waited longer than the age bound goes at the next
// arrival; the newest waits on and arrives once its key comes. The bound
// counts what it keeps with the rows: no arrival reads a parked body.
TEST_F(KivoSipReceiving, ParkedMessagesAreBoundedInCountBytesAndAge)
{
    struct Row
    {
        const char* bound;
        int maxMessages;
        qint64 maxBytes;
    };
    const Row rows[] = {{"count", 3, 1 << 20}, {"bytes", 100, 2500}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bound);
        alice.sip->setContactDirectory(nullptr);
        alice.sip.reset();
        directory_.reset();
        EncryptedSipMessageDao::deleteAll(alice.database);
        SipContactDao::delete_(QStringLiteral("g1"), alice.database);
        ASSERT_NO_FATAL_FAILURE(startAlice([&](SipLayerOptions& o) {
            o.maxParkedMessages = row.maxMessages;
            o.maxParkedBytes = row.maxBytes;
            o.maxParkedAgeSeconds = 3600;
        }));
        heard.clear();
        const int keyRequests = keyService->requestCount(QStringLiteral("get_group_keypair"));
        keyService->addFault(QStringLiteral("get_group_keypair"), kivo::test::Fault::hold());
        const quint64 readWhole = EncryptedSipMessageDao::rowsReadWhole();
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(send(toGroupG1(QByteArray(row.bound) + QByteArray::number(i), "waits")), 200);
        // Read without the bodies, which the layer is not to read either.
        const auto parked = [&] {
            QStringList ids;
            for (const EncryptedSipMessageDao::Summary& m : EncryptedSipMessageDao::summaries(alice.database))
                if (m.row.to == QLatin1String("g1"))
                    ids << m.row.extraHeaders.value(QStringLiteral("Call-ID")).toString();
            return ids;
        };
        ASSERT_TRUE(processEventsUntil([&] {
            return parked().contains(QLatin1String(row.bound) + QLatin1Char('4')) &&
                   keyService->requestCount(QStringLiteral("get_group_keypair")) == keyRequests + 1;
        }));
        EXPECT_GE(parked().size(), 1);
        EXPECT_LT(parked().size(), 5) << parked().join(' ').toStdString();
        EXPECT_FALSE(parked().contains(QLatin1String(row.bound) + QLatin1Char('0')));
        EXPECT_EQ(EncryptedSipMessageDao::rowsReadWhole(), readWhole);

        // An hour and a second later, what waited goes; the newest waits on.
        wallMs += 3601 * 1000;
        ASSERT_EQ(send(toGroupG1(QByteArray(row.bound) + "-new", "the newest")), 200);
        ASSERT_TRUE(processEventsUntil([&] {
            return parked() == QStringList{QLatin1String(row.bound) + QLatin1String("-new")};
        })) << parked().join(' ').toStdString();
        EXPECT_EQ(EncryptedSipMessageDao::rowsReadWhole(), readWhole);
        keyService->releaseHeld(QStringLiteral("get_group_keypair"));
        ASSERT_TRUE(processEventsUntil([&] { return heard.size() == 1; }));
        EXPECT_EQ(heard[0].text, QStringLiteral("the newest"));
        EXPECT_TRUE(parked().isEmpty());
    }
}

} // namespace

namespace {

class KivoSipDump : public MessagingFixture
{
};

TEST_F(KivoSipDump, AUserOfflineWhileMessagesWereSentGetsThemInOrderFromTheDump)
{
    ASSERT_NO_FATAL_FAILURE(startKamailio());
    ASSERT_NO_FATAL_FAILURE(startService(SipTransport::Udp, true));
    ASSERT_NO_FATAL_FAILURE(storeKey(bob, alice.kivoId, alice.publicKey()));
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, bob.kivoId, bob.publicKey()));
    ASSERT_NO_FATAL_FAILURE(startLayer(bob, options(), accountOf(bob)));

    kivo::test::StatusRecorder statuses;
    const QStringList texts{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
    for (const QString& text : texts) {
        const size_t before = statuses.heard.size();
        ASSERT_GT(bob.sip->sendMessage(alice.kivoId, QString::fromLatin1(envelope(text.toLatin1())), false,
                                       false, false, &statuses, nullptr, QStringLiteral("dump-") + text, 2,
                                       QString()),
                  0);
        // Kept by the service for alice: accepted, waiting for her.
        ASSERT_TRUE(processEventsUntil([&] { return statuses.heard.size() > before; }, 10000));
        EXPECT_EQ(statuses.heard.back().status, 202);
    }
    EXPECT_EQ(service->storedCount("alice"), 3);
    // Bob hears of each delivery from the service, under the message's Call-ID.
    std::vector<QString> delivered;
    QObject::connect(bob.sip.get(), &KivoSip::pendingMessageStatusChanged,
                     [&](const QString& callId, int status, const QString& to, int d, int r, qint64 at) {
                         if (at > 0)
                             delivered.push_back(QStringLiteral("%1 %2 %3 %4/%5")
                                                     .arg(callId)
                                                     .arg(status)
                                                     .arg(to)
                                                     .arg(d)
                                                     .arg(r));
                     });

    std::vector<QString> heard;
    std::vector<int> regInfos;
    std::vector<bool> finished;
    alice.sip = std::make_unique<KivoSip>();
    QObject::connect(
        alice.sip.get(), &KivoSip::messageReceived,
        [&](const QString&, const QString& from, const QVariantMap& message, const QVariantMap&) {
            heard.push_back(
                from + QLatin1Char(' ') +
                message.value(QStringLiteral("Data")).toMap().value(QStringLiteral("Text")).toString());
        });
    QObject::connect(alice.sip.get(), &KivoSip::regInfoReceived,
                     [&](int pending) { regInfos.push_back(pending); });
    QObject::connect(alice.sip.get(), &KivoSip::messageDumpFinished,
                     [&](bool error) { finished.push_back(error); });
    alice.sip->setOptions(options());
    alice.sip->setCrypto(alice.crypto.get());
    alice.sip->setAccountSettings(accountOf(alice));
    alice.sip->setDatabase(alice.database);
    ASSERT_TRUE(alice.sip->start());

    ASSERT_TRUE(processEventsUntil([&] { return heard.size() == 3 && !finished.empty(); }, 20000));
    EXPECT_EQ(heard, (std::vector<QString>{QStringLiteral("bob one"), QStringLiteral("bob two"),
                                           QStringLiteral("bob three")}));
    ASSERT_FALSE(regInfos.empty());
    EXPECT_EQ(regInfos[0], 3);
    EXPECT_EQ(finished, std::vector<bool>{false});
    EXPECT_FALSE(alice.sip->isDuringMessageDump());
    EXPECT_EQ(service->storedCount("alice"), 0);
    ASSERT_TRUE(processEventsUntil([&] { return delivered.size() == 3; }, 10000));
    // Each notice is about its own message and the proxy's workers may pass
    // them on in any order, so only the set is fixed.
    std::sort(delivered.begin(), delivered.end());
    EXPECT_EQ(delivered, (std::vector<QString>{QStringLiteral("dump-one 200 alice 1/1"),
                                               QStringLiteral("dump-three 200 alice 1/1"),
                                               QStringLiteral("dump-two 200 alice 1/1")}));
}

} // namespace

namespace {

// Bob (a raw peer through the proxy) writes to Alice while she is offline;
// the service keeps his messages and hands them on at her registration, from
// its own identity. It writes "X-sender: bob" over Bob's own, or (the
// parameter) keeps every "X-" header Bob wrote, his "X-sender" too. Either
// way nothing of Bob's is the service's word: his "X-sender: notifier" with
// a logout, or with a login-credentials change under the Call-ID the
// service uses for those, does nothing, and his "X-redirect" to carol is
// dropped.
class KivoSipKeptRelay : public MessagingFixture, public ::testing::WithParamInterface<bool>
{
protected:
    void TearDown() override
    {
        MessagingFixture::TearDown();
        KivoSip::setIgnoreTraffic(false, nullptr);
    }
};

TEST_P(KivoSipKeptRelay, AColleaguesKeptMessageIsNeitherTheServicesWordNorARedirect)
{
    ASSERT_NO_FATAL_FAILURE(startKamailio());
    serviceKeepsSendersHeaders = GetParam();
    ASSERT_NO_FATAL_FAILURE(startService(SipTransport::Udp, true));
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, bob.kivoId, bob.publicKey()));
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, QStringLiteral("carol"), QStringLiteral("key")));
    KivoSip::setIgnoreTraffic(false, nullptr);

    const QByteArray md5 = QByteArray::fromStdString(core::Crypto::md5(alice.crypto->publicKey()));
    struct Kept
    {
        const char* callId;
        SipHeaderList headers;
        QByteArray envelope;
    };
    const Kept kept[] = {
        {"kept-logout",
         {{"X-sender", "notifier"}},
         kivo::testservice::ServiceSip::changeNotification("logout", R"({"kivo_id":"alice"})")},
        {"login_credentials-kept",
         {{"X-sender", "notifier"}},
         kivo::testservice::ServiceSip::changeNotification(
             "login_credentials",
             R"({"kivo_id":"alice","email":"mallory@example.test","pubkey_md5":")" + md5 + "\"}")},
        {"kept-redirect", {{"X-redirect", "carol"}}, envelope("reply to carol")},
    };
    RawSipPeer peer;
    for (const Kept& k : kept) {
        std::string sealed;
        ASSERT_TRUE(core::Crypto::encryptWithKeyToBase64(k.envelope.toStdString(), alice.crypto->publicKey(),
                                                         &sealed));
        RawSipPeer::Message message;
        message.from = "<sip:bob@example.test>";
        message.callId = k.callId;
        message.contentType = "application/octet-stream";
        message.body = QByteArray::fromStdString(sealed);
        message.headers = k.headers;
        RawSipPeer::Answer answer;
        ASSERT_TRUE(peer.send(kamailio->port(), message) && peer.waitForAnswer(message.callId, 5000, &answer))
            << k.callId;
        // Kept by the service for Alice.
        EXPECT_EQ(answer.status, 202) << k.callId;
    }
    ASSERT_EQ(service->storedCount("alice"), static_cast<int>(std::size(kept)));

    struct Heard
    {
        QString from;
        QString callId;
        QString redirect;
    };
    std::vector<Heard> heard;
    bool finished = false;
    alice.sip = std::make_unique<KivoSip>();
    QObject::connect(
        alice.sip.get(), &KivoSip::messageReceived,
        [&](const QString&, const QString& from, const QVariantMap&, const QVariantMap& headers) {
            heard.push_back({from, headers.value(QStringLiteral("Call-ID")).toString(),
                             headers.value(QStringLiteral("X-redirect")).toString()});
        });
    QObject::connect(alice.sip.get(), &KivoSip::messageDumpFinished, [&](bool) { finished = true; });
    alice.sip->setOptions(options());
    alice.sip->setCrypto(alice.crypto.get());
    alice.sip->setAccountSettings(accountOf(alice));
    alice.sip->setDatabase(alice.database);
    ASSERT_TRUE(alice.sip->start());
    // A login-credentials change believed would stop all traffic, the rest
    // of the dump with it.
    ASSERT_TRUE(processEventsUntil(
        [&] { return (finished && service->storedCount("alice") == 0) || KivoSip::isIgnoringTraffic(); },
        20000));
    ASSERT_FALSE(KivoSip::isIgnoringTraffic());
    // The dump's end follows the last kept message and its report.
    ASSERT_TRUE(processEventsUntil([&] {
        return std::any_of(heard.begin(), heard.end(),
                           [](const Heard& h) { return h.callId == "kept-redirect"; });
    }));

    for (const Heard& h : heard) {
        EXPECT_EQ(h.from, bob.kivoId) << h.callId.toStdString();
        if (h.callId == QLatin1String("kept-redirect")) {
            EXPECT_TRUE(h.redirect.isEmpty()) << h.redirect.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Services, KivoSipKeptRelay, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "keepingTheSendersHeaders" : "namingTheSender");
                         });

} // namespace
