// The one final status of every sent message: answers of the recipient
// through a real Kamailio, new keys after a 493, key downloads that fail,
// time-outs and stops behind a registrar that answers nothing else.

#include "FakeRegistrar.h"
#include "LogCapture.h"
#include "MessagingFixture.h"
#include "VerboseLogs.h"

#include <QUuid>

namespace {

using kivo::test::FakeRegistrar;
using kivo::test::HeardStatus;
using kivo::test::KamailioHarness;
using kivo::test::LogCapture;
using kivo::test::MessagingFixture;
using kivo::test::processEventsFor;
using kivo::test::processEventsUntil;
using kivo::test::StatusRecorder;

QString uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A public key neither party can decrypt for.
QString staleKey()
{
    return QString::fromStdString(kivo::test::publicKeySpki(kivo::test::Rsa4096Pem));
}

std::vector<int> statusesOf(const StatusRecorder& recorder)
{
    std::vector<int> statuses;
    for (const HeardStatus& heard : recorder.heard)
        statuses.push_back(heard.status);
    return statuses;
}

class KivoSipStatus : public MessagingFixture
{
protected:
    int send(kivo::test::Party& from, const QString& to, const QString& text, const QString& callId = uuid())
    {
        return from.sip->sendMessage(to, text, false, false, false, &statuses, nullptr, callId, -1,
                                     QString());
    }

    // Both MESSAGE answers the Kamailio relayed for the Call-ID.
    QStringList answersTo(const QString& callId) const
    {
        QStringList answers;
        for (const QString& line : kamailio->lines(QStringLiteral("REPLY")))
            if (KamailioHarness::field(line, QStringLiteral("callid")) == callId &&
                KamailioHarness::field(line, QStringLiteral("method")) == QLatin1String("MESSAGE"))
                answers << KamailioHarness::field(line, QStringLiteral("status"));
        return answers;
    }

    StatusRecorder statuses;
};

TEST(KivoSipStatusCodes, OnlyBadRequestChecksumAndUndecipherableAskForAResend)
{
    for (const int code : {400, 406, 493})
        EXPECT_TRUE(KivoSip::sipStatusCodeRequiresResending(code)) << code;
    for (const int code : {-1, 0, 200, 202, 404, 408, 485, 491, 503, 1001, 1012, 1104})
        EXPECT_FALSE(KivoSip::sipStatusCodeRequiresResending(code)) << code;
}

TEST_F(KivoSipStatus, AnAnswerReachesTheSenderOnceAndALateDuplicateIsOnlyLogged)
{
    kivo::test::VerboseLogs verbose;
    startKamailio();
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, bob.kivoId, bob.publicKey()));
    ASSERT_NO_FATAL_FAILURE(startBoth());
    std::vector<int> signalled;
    QObject::connect(alice.sip.get(), &KivoSip::messageStatusChanged,
                     [&](const QString&, const QString&, int status, const QString&, void*) {
                         signalled.push_back(status);
                     });
    int functionHeard = 0;
    SipMessage message = alice.sip->toSipMessage(bob.kivoId, QStringLiteral("hi"), false, false, false,
                                                 &statuses, nullptr, uuid(), -1, QString());
    message.statusFunction = [&](const SipMessage&, int status) { functionHeard = status; };
    const int seq = alice.sip->sendMessage(message);
    ASSERT_GT(seq, 0);
    ASSERT_TRUE(processEventsUntil([&] { return !statuses.heard.empty(); }));
    EXPECT_EQ(statusesOf(statuses), std::vector<int>{200});
    EXPECT_EQ(statuses.heard[0].callId, message.callId);
    EXPECT_EQ(functionHeard, 200);
    EXPECT_EQ(signalled, std::vector<int>{200});

    // The same report again, as the stack would give it.
    LogCapture::instance().clear();
    emit alice.sip->callbackBridge()->pagerStatusChanged2(
        message.callId, bob.kivoId, QString(), 200, reinterpret_cast<void*>(static_cast<quintptr>(seq)));
    EXPECT_EQ(statuses.heard.size(), 1u);
    EXPECT_EQ(signalled.size(), 1u);
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("Cannot find a SipMessage for seq number")));
}

TEST_F(KivoSipStatus, AnUndecipherableBodyIsRekeyedAndSentOnceMoreUnderItsCallId)
{
    startKamailio();
    ASSERT_NO_FATAL_FAILURE(startKeyService());
    // Alice holds a key of bob's that bob cannot decrypt with.
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, bob.kivoId, staleKey()));
    ASSERT_NO_FATAL_FAILURE(startBoth());
    const QString callId = uuid();
    const int seq = send(alice, bob.kivoId, QStringLiteral("once more"), callId);
    ASSERT_GT(seq, 0);

    ASSERT_TRUE(processEventsUntil([&] { return !statuses.heard.empty(); }, 10000));
    processEventsFor(100);
    // No report of the 493: only the status of the message sent again.
    EXPECT_EQ(statusesOf(statuses), std::vector<int>{200});
    EXPECT_EQ(statuses.heard[0].callId, callId);
    EXPECT_EQ(statuses.heard[0].seq, seq);
    ASSERT_EQ(bob.received.size(), 1u);
    EXPECT_EQ(bob.received[0].text, QStringLiteral("once more"));
    EXPECT_EQ(bob.received[0].headers.value(QStringLiteral("Call-ID")).toString(), callId);
    EXPECT_EQ(bob.undecipherable, std::vector<QString>{alice.kivoId});
    EXPECT_EQ(alice.keysNeeded, std::vector<QString>{bob.kivoId});
    EXPECT_EQ(keyService->requestCount(QStringLiteral("get_contact_pubkey")), 1);
    EXPECT_TRUE(kamailio->waitForLine(
        QStringLiteral("REPLY"),
        [&](const QString&) {
            return answersTo(callId) == QStringList{"493", "200"};
        },
        5000))
        << answersTo(callId).join(' ').toStdString();
}

TEST_F(KivoSipStatus, TheSameKeyAgainEndsTheMessageWith1001)
{
    startKamailio();
    ASSERT_NO_FATAL_FAILURE(startKeyService());
    keyService->withState([](kivo::test::ServiceState& state) {
        state.userById(QStringLiteral("bob"))->publicKey = staleKey();
    });
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, bob.kivoId, staleKey()));
    ASSERT_NO_FATAL_FAILURE(startBoth());
    ASSERT_GT(send(alice, bob.kivoId, QStringLiteral("never readable")), 0);
    ASSERT_TRUE(processEventsUntil([&] { return !statuses.heard.empty(); }, 10000));
    processEventsFor(100);
    EXPECT_EQ(statusesOf(statuses), std::vector<int>{KivoSip::StatusSameKey});
    EXPECT_TRUE(bob.received.empty());
    EXPECT_EQ(alice.sip->parkedMessageCount(), 0);
}

TEST_F(KivoSipStatus, A493ForARecipientWithoutAKeyRowIsTheSendersToDecide)
{
    startKamailio();
    ASSERT_NO_FATAL_FAILURE(startBoth());
    // Encrypted with a key given by the sender; alice's table knows no bob.
    ASSERT_GT(alice.sip->sendEncryptedMessage(bob.kivoId, QStringLiteral("x"), staleKey(), false, false,
                                              false, &statuses, nullptr, uuid(), -1, QString()),
              0);
    ASSERT_TRUE(processEventsUntil([&] { return !statuses.heard.empty(); }, 10000));
    EXPECT_EQ(statusesOf(statuses), std::vector<int>{493});
    EXPECT_TRUE(KivoSip::sipStatusCodeRequiresResending(statuses.heard[0].status));
    EXPECT_TRUE(alice.keysNeeded.empty());
}

TEST_F(KivoSipStatus, AFailedKeyDownloadIsTheOneFinalStatusOfEachParkedMessage)
{
    startKamailio();
    ASSERT_NO_FATAL_FAILURE(startKeyService());
    keyService->addFault(QStringLiteral("get_contact_pubkey"), kivo::test::Fault::jsonError(103, "Gone"));
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, bob.kivoId, QString()));
    ASSERT_NO_FATAL_FAILURE(startBoth());
    EXPECT_EQ(send(alice, bob.kivoId, QStringLiteral("one")), 0);
    EXPECT_EQ(send(alice, bob.kivoId, QStringLiteral("two")), 0);
    ASSERT_TRUE(processEventsUntil([&] { return statuses.heard.size() >= 2; }, 10000));
    EXPECT_EQ(statusesOf(statuses),
              (std::vector<int>{KivoSip::StatusKeyUnusable, KivoSip::StatusKeyUnusable}));
    EXPECT_EQ(alice.sip->parkedMessageCount(), 0);

    // A key that comes later sends nothing; a failure later tells nobody.
    alice.sip->onPublicKeyReceived(bob.kivoId, bob.publicKey());
    alice.sip->onPublicKeyFailedToRetrieve(bob.kivoId, KivoSip::StatusUnknownKivoId);
    processEventsFor(300);
    EXPECT_EQ(statuses.heard.size(), 2u);
    EXPECT_TRUE(bob.received.empty());
    EXPECT_EQ(keyService->requestCount(QStringLiteral("get_contact_pubkey")), 1);
}

TEST_F(KivoSipStatus, AnEmptyKeyIsAFailureAndNotAnotherDownload)
{
    startKamailio();
    ASSERT_NO_FATAL_FAILURE(startKeyService());
    keyService->withState(
        [](kivo::test::ServiceState& state) { state.userById(QStringLiteral("bob"))->publicKey.clear(); });
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, bob.kivoId, QString()));
    ASSERT_NO_FATAL_FAILURE(startBoth());
    EXPECT_EQ(send(alice, bob.kivoId, QStringLiteral("x")), 0);
    ASSERT_TRUE(processEventsUntil([&] { return !statuses.heard.empty(); }, 10000));
    processEventsFor(300);
    EXPECT_EQ(statusesOf(statuses), std::vector<int>{KivoSip::StatusKeyUnusable});
    EXPECT_EQ(keyService->requestCount(QStringLiteral("get_contact_pubkey")), 1);
    EXPECT_EQ(alice.sip->parkedMessageCount(), 0);
}

// Without a stack or a key source: messages park, and the outcome of a key
// download is given by hand.
class KivoSipParked : public KivoSipStatus
{
protected:
    void SetUp() override
    {
        KivoSipStatus::SetUp();
        alice.sip = std::make_unique<KivoSip>();
        alice.sip->setCrypto(alice.crypto.get());
        alice.sip->setAccountSettings(accountOf(alice));
        alice.sip->setDatabase(alice.database);
        QObject::connect(alice.sip.get(), &KivoSip::publicKeyNeeded,
                         [this](const QString& id) { alice.keysNeeded.push_back(id); });
    }
};

TEST_F(KivoSipParked, AnIdThatIsNeitherUserNorGroupFailsEveryParkedMessage)
{
    EXPECT_EQ(send(alice, QStringLiteral("nobody"), QStringLiteral("one")), 0);
    EXPECT_EQ(send(alice, QStringLiteral("nobody"), QStringLiteral("two")), 0);
    EXPECT_EQ(alice.sip->parkedMessageCount(), 2);
    // One download for the id, whatever waits for it.
    EXPECT_EQ(alice.keysNeeded, std::vector<QString>{QStringLiteral("nobody")});
    alice.sip->onPublicKeyFailedToRetrieve(QStringLiteral("nobody"), KivoSip::StatusUnknownKivoId);
    EXPECT_EQ(statusesOf(statuses), (std::vector<int>{1012, 1012}));
    EXPECT_EQ(alice.sip->parkedMessageCount(), 0);
    // The next message for the id asks again.
    EXPECT_EQ(send(alice, QStringLiteral("nobody"), QStringLiteral("three")), 0);
    EXPECT_EQ(alice.keysNeeded.size(), 2u);
}

TEST_F(KivoSipParked, AfterUnregisteringACallbackOnlyTheFunctionAndTheSignalHear)
{
    int signalled = 0;
    QObject::connect(alice.sip.get(), &KivoSip::messageStatusChanged,
                     [&](const QString&, const QString&, int, const QString&, void*) { ++signalled; });
    int functionHeard = 0;
    SipMessage message = alice.sip->toSipMessage(QStringLiteral("nobody"), QStringLiteral("x"), false, false,
                                                 false, &statuses, nullptr, uuid(), -1, QString());
    message.statusFunction = [&](const SipMessage&, int status) { functionHeard = status; };
    EXPECT_EQ(alice.sip->sendMessage(message), 0);
    alice.sip->unregisterMessageStatusCallback(&statuses);
    alice.sip->onPublicKeyFailedToRetrieve(QStringLiteral("nobody"), 1012);
    EXPECT_TRUE(statuses.heard.empty());
    EXPECT_EQ(functionHeard, 1012);
    EXPECT_EQ(signalled, 1);
}

TEST_F(KivoSipParked, ParkedMessagesHear491WhenTheLayerGoesWithoutAStack)
{
    EXPECT_EQ(send(alice, QStringLiteral("nobody"), QStringLiteral("x")), 0);
    alice.sip.reset();
    EXPECT_EQ(statusesOf(statuses), std::vector<int>{KivoSip::StatusStopped});
}

// A key source that only notes what it was asked for.
class NotingKeySource : public SipKeySource
{
public:
    void requestKey(const QString& kivoId, KeyKind kind) override { asked.emplace_back(kivoId, kind); }
    std::vector<std::pair<QString, KeyKind>> asked;
};

// Fetched ahead for a user contact without a key, once; a message written
// meanwhile waits for that download instead of asking again.
TEST_F(KivoSipParked, AKeyFetchedAheadIsAskedOnceAndAMessageWaitsForIt)
{
    NotingKeySource keys;
    alice.sip->setKeySource(&keys);
    const QString carol = QStringLiteral("carol");
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, carol, QString()));
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, QStringLiteral("dora"), bob.publicKey()));
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, QStringLiteral("team"), QString(), SipContact::Group));
    for (const char* id : {"carol", "dora", "team", "nobody", "carol"})
        alice.sip->prefetchPublicKey(QString::fromLatin1(id));
    alice.sip->prefetchPublicKey(alice.kivoId);
    const std::vector<std::pair<QString, SipKeySource::KeyKind>> once{{carol, SipKeySource::UserPublicKey}};
    EXPECT_EQ(keys.asked, once);

    EXPECT_EQ(send(alice, carol, QStringLiteral("waits")), 0);
    EXPECT_EQ(alice.sip->parkedMessageCount(), 1);
    EXPECT_EQ(keys.asked, once);
    // The key arrives: the message goes on to the stack (there is none here).
    alice.sip->onPublicKeyReceived(carol, bob.publicKey());
    EXPECT_EQ(alice.sip->parkedMessageCount(), 0);
    EXPECT_EQ(statusesOf(statuses), std::vector<int>{KivoSip::StatusStackRefused});
    alice.sip->setKeySource(nullptr);
}

// Behind a registrar that answers nothing but REGISTER.
class KivoSipBehindFakeRegistrar : public KivoSipStatus
{
protected:
    void startAlice(int sipTimerT1Ms)
    {
        SipLayerOptions o = options();
        o.sipTimerT1Ms = sipTimerT1Ms;
        o.shutdownTimeoutMs = 200;
        SipAccountSettings account = accountOf(alice);
        account.host = QStringLiteral("127.0.0.1");
        account.port = static_cast<quint16>(registrar.port());
        ASSERT_NO_FATAL_FAILURE(startLayer(alice, o, account));
    }

    // REGISTERs (by CSeq) above the given CSeq.
    int registersAbove(int cseq) const
    {
        QSet<int> sequence;
        for (const FakeRegistrar::Request& request : registrar.requests())
            if (request.method == "REGISTER" && request.cseq > cseq)
                sequence.insert(request.cseq);
        return sequence.size();
    }

    bool registrarHas(const QString& callId) const
    {
        for (const FakeRegistrar::Request& request : registrar.requests())
            if (request.callId == callId.toUtf8())
                return true;
        return false;
    }

    int highestRegisterCseq() const
    {
        int highest = 0;
        for (const FakeRegistrar::Request& request : registrar.requests())
            if (request.method == "REGISTER")
                highest = std::max(highest, request.cseq);
        return highest;
    }

    FakeRegistrar registrar;
};

TEST_F(KivoSipBehindFakeRegistrar, StoppingTellsMessagesInFlightThenParkedOnes491)
{
    ASSERT_NO_FATAL_FAILURE(startAlice(500));
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, bob.kivoId, bob.publicKey()));
    const int first = send(alice, bob.kivoId, QStringLiteral("one"));
    const int second = send(alice, bob.kivoId, QStringLiteral("two"));
    ASSERT_GT(first, 0);
    ASSERT_GT(second, first);
    EXPECT_EQ(send(alice, QStringLiteral("nobody"), QStringLiteral("three")), 0);
    EXPECT_EQ(alice.sip->trackedMessageCount(), 2);
    EXPECT_EQ(alice.sip->parkedMessageCount(), 1);

    alice.sip->stop();
    ASSERT_EQ(statuses.heard.size(), 3u);
    EXPECT_EQ(statusesOf(statuses), std::vector<int>(3, KivoSip::StatusStopped));
    // The ones in flight first.
    EXPECT_EQ(statuses.heard[0].seq, first);
    EXPECT_EQ(statuses.heard[1].seq, second);
    EXPECT_EQ(alice.sip->trackedMessageCount(), 0);
    EXPECT_EQ(alice.sip->parkedMessageCount(), 0);
}

TEST_F(KivoSipBehindFakeRegistrar, ATimeOutReachesTheSenderAndRegistersAgain)
{
    // 64 × T1 without an answer is a time-out.
    ASSERT_NO_FATAL_FAILURE(startAlice(10));
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, bob.kivoId, bob.publicKey()));
    const int registeredWith = highestRegisterCseq();
    ASSERT_GT(registeredWith, 0);
    ASSERT_GT(send(alice, bob.kivoId, QStringLiteral("lost")), 0);
    ASSERT_TRUE(processEventsUntil([&] { return !statuses.heard.empty(); }, 10000));
    EXPECT_EQ(statusesOf(statuses), std::vector<int>{408});
    // The transport is made again and a new REGISTER goes out.
    EXPECT_TRUE(processEventsUntil([&] { return highestRegisterCseq() > registeredWith; }, 5000));
}

// A burst of messages that all time out is one lost connection: it is made
// again and registered once, every sender still hears its 408, and a message
// sent after that re-registration that times out again re-registers again.
TEST_F(KivoSipBehindFakeRegistrar, ABurstOfTimeOutsRegistersAgainOnceThenALaterOneAgain)
{
    ASSERT_NO_FATAL_FAILURE(startAlice(10));
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, bob.kivoId, bob.publicKey()));
    const int registeredWith = highestRegisterCseq();
    ASSERT_GT(registeredWith, 0);

    const int burst = 6;
    for (int i = 0; i < burst; ++i)
        ASSERT_GT(send(alice, bob.kivoId, QStringLiteral("lost %1").arg(i)), 0);
    ASSERT_TRUE(processEventsUntil([&] { return statuses.heard.size() == size_t(burst); }, 20000));
    // One final status each: 408, or 503 for one still in flight when the
    // first time-out's re-registration closed the connection.
    EXPECT_EQ(statuses.heard.front().status, 408);
    for (const HeardStatus& heard : statuses.heard)
        EXPECT_TRUE(heard.status == 408 || heard.status == 503) << heard.status;
    EXPECT_EQ(alice.sip->trackedMessageCount(), 0);
    // Queued behind every time-out's handling, so whatever re-registration
    // they asked for has been handed to the stack when this runs.
    bool handled = false;
    QMetaObject::invokeMethod(alice.sip.get(), [&] { handled = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(processEventsUntil([&] { return handled; }, 5000));
    ASSERT_TRUE(processEventsUntil(
        [&] { return registersAbove(registeredWith) > 0 && alice.sip->isRegistered(); }, 10000));
    // A message after the re-registration goes out behind any REGISTER of
    // the burst's: once the registrar has it, none is still on its way.
    const QString later = uuid();
    ASSERT_GT(send(alice, bob.kivoId, QStringLiteral("later"), later), 0);
    ASSERT_TRUE(processEventsUntil([&] { return registrarHas(later); }, 10000));
    EXPECT_EQ(registersAbove(registeredWith), 1);

    // That one times out too, on the connection made since: noticed again.
    const int reRegisteredWith = highestRegisterCseq();
    ASSERT_TRUE(processEventsUntil([&] { return statuses.heard.size() == size_t(burst + 1); }, 20000));
    EXPECT_EQ(statuses.heard.back().status, 408);
    EXPECT_TRUE(processEventsUntil(
        [&] { return registersAbove(reRegisteredWith) == 1 && alice.sip->isRegistered(); }, 10000));
}

// Asked for a registration again and again while a REGISTER waits for its
// answer: that REGISTER is the one answer for all of them. Connections made
// again send one fresh REGISTER (the one on its way is abandoned, never
// retried beside it), and its answer registers the layer.
TEST_F(KivoSipBehindFakeRegistrar, RegisteringAgainWhileAREGISTERIsOnItsWayJoinsIt)
{
    ASSERT_NO_FATAL_FAILURE(startAlice(100));
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, bob.kivoId, bob.publicKey()));
    const int registeredWith = highestRegisterCseq();
    ASSERT_GT(registeredWith, 0);
    registrar.setAnsweringRegister(false);
    for (int i = 0; i < 5; ++i)
        alice.sip->setRegistered(true, true);
    // Requests reach the registrar in the order they were handed over: once
    // it has this one, every REGISTER asked for above has arrived too.
    const QString marker = uuid();
    ASSERT_GT(send(alice, bob.kivoId, QStringLiteral("marker"), marker), 0);
    ASSERT_TRUE(processEventsUntil([&] { return registrarHas(marker); }, 10000));
    EXPECT_EQ(registersAbove(registeredWith), 1);

    alice.sip->onInternetConnectivityChanged(true);
    const QString behind = uuid();
    ASSERT_GT(send(alice, bob.kivoId, QStringLiteral("behind"), behind), 0);
    ASSERT_TRUE(processEventsUntil([&] { return registrarHas(behind); }, 10000));
    // A retry of the abandoned one would follow at once.
    processEventsFor(300);
    EXPECT_EQ(registersAbove(registeredWith), 2);
    registrar.setAnsweringRegister(true);
    EXPECT_TRUE(processEventsUntil([&] { return alice.sip->isRegistered(); }, 20000));
}

// The stack builds requests on its worker: the caller goes on at once and
// hears a request that cannot be built as its one final status.
TEST_F(KivoSipBehindFakeRegistrar, ARequestTheStackCannotBuildIsReportedThroughTheBridge)
{
    ASSERT_NO_FATAL_FAILURE(startAlice(500));
    SipMessage message;
    message.to = QStringLiteral("not an id");
    message.body = QStringLiteral("x");
    message.plainTextBody = message.body;
    message.callback = &statuses;
    EXPECT_GT(alice.sip->sendPlainTextMessage(message, KivoSip::mimeTypePlain()), 0);
    ASSERT_TRUE(processEventsUntil([&] { return !statuses.heard.empty(); }, 10000));
    EXPECT_EQ(statusesOf(statuses), std::vector<int>{KivoSip::StatusStackRefused});
    EXPECT_EQ(alice.sip->trackedMessageCount(), 0);
}

// A parked message whose key arrives, then the stack cannot build the resend:
// the sender hears -1 once, and the signal goes once.
TEST_F(KivoSipBehindFakeRegistrar, AResendTheStackRefusesIsReportedOnce)
{
    ASSERT_NO_FATAL_FAILURE(startAlice(500));
    int signalled = 0;
    QObject::connect(alice.sip.get(), &KivoSip::messageStatusChanged, [&] { ++signalled; });
    const QString id = QStringLiteral("not an id");
    EXPECT_EQ(send(alice, id, QStringLiteral("parked")), 0);
    ASSERT_EQ(alice.sip->parkedMessageCount(), 1);
    alice.sip->onPublicKeyReceived(id, bob.publicKey());
    EXPECT_EQ(alice.sip->parkedMessageCount(), 0);
    ASSERT_TRUE(processEventsUntil([&] { return alice.sip->trackedMessageCount() == 0; }, 10000));
    // A second refusal, reported behind the first, bounds the wait for a duplicate.
    SipMessage marker;
    marker.to = id;
    marker.body = QStringLiteral("marker");
    marker.plainTextBody = marker.body;
    EXPECT_GT(alice.sip->sendPlainTextMessage(marker, KivoSip::mimeTypePlain()), 0);
    ASSERT_TRUE(processEventsUntil([&] { return signalled >= 2; }, 10000));
    EXPECT_EQ(statusesOf(statuses), std::vector<int>{KivoSip::StatusStackRefused});
    EXPECT_EQ(signalled, 2);
}

} // namespace
