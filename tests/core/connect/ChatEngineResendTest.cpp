// The resend loop: one undelivered item at a time, in the order message,
// acknowledgement, opened, deleted, recalled; a wait of at most 35 seconds
// on the engine's clock; a message that cannot be handed over never holds a
// run; and, through a real Kamailio, messages sent while the server was down
// reach the recipient exactly once, in order, when it is back.
#include "AnsweringPeer.h"
#include "EngineFixture.h"
#include "StatusRelay.h"

#include "core/connect/store/DBHelperConversation.h"

#include <QSet>
#include <QSqlQuery>

#include <gtest/gtest.h>

using namespace kivo::test;
using core::connect::ChatMessage;
using core::connect::ChatMessagePtr;
using core::connect::DBHelperConversation;

namespace {

// A message in the owner's store as an earlier session left it, in a
// conversation with the other party: delivered, unless `shape` says otherwise.
int storedMessage(core::connect::RiruDodevar& engine, QSqlDatabase db, const QString& owner,
                  const QString& from, const QString& to, const std::function<void(ChatMessage&)>& shape)
{
    ChatMessage m;
    m.conversationId = engine.createConversation(from == owner ? to : from, QStringLiteral("Rounds")).id;
    m.fromUserId = from;
    m.toUserId = to;
    m.text = QStringLiteral("waiting");
    m.metadata = core::Metadata::createNew();
    m.timestamp = 1799999000;
    m.deliveryStatus = 200;
    m.selfDeliveryStatus = 200;
    shape(m);
    const int id = DBHelperConversation::addMessage(m, db);
    EXPECT_GT(id, 0);
    return id;
}

// Alice's engine over a SIP layer that is not started: what the loop hands
// over is parked (no key for the own devices) or refused (with one).
class ChatEngineResendIdle : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        KivoUserDao::setMyId(alice.kivoId);
        idleSip = std::make_unique<KivoSip>();
        idleSip->setDatabase(alice.database);
        engine = std::make_unique<RiruDodevar>(nullptr, idleSip.get(), nullptr);
        engine->setDatabase(alice.database);
        KivoUser me;
        me.kivoId = alice.kivoId;
        engine->setUser(me);
        engine->setClock([this] { return nowMs; });
        LogCapture::instance().clear();
    }

    void TearDown() override
    {
        engine.reset();
        idleSip.reset();
        EngineFixture::TearDown();
    }

    int stored(const QString& from, const QString& to, const std::function<void(ChatMessage&)>& shape)
    {
        return storedMessage(*engine, alice.database, alice.kivoId, from, to, shape);
    }

    void exec(const QString& statement)
    {
        QSqlQuery query(alice.database);
        ASSERT_TRUE(query.exec(statement)) << statement.toStdString();
    }

    VerboseLogs verbose;
    qint64 nowMs = 5000000;
    std::unique_ptr<KivoSip> idleSip;
    std::unique_ptr<RiruDodevar> engine;
};

// While a handed-over item is awaited, runs hand nothing over; the wait ends
// on the first run more than 35 whole seconds later.
TEST_F(ChatEngineResendIdle, TheWaitForAResentItemEndsAfterThirtyFiveSeconds)
{
    // Its own-devices copy goes first and waits for a key that never comes.
    const int id = stored(alice.kivoId, bob.kivoId, [](ChatMessage& m) {
        m.deliveryStatus = 408;
        m.selfDeliveryStatus = 0;
        m.failedAttempts = 1;
    });
    const QString uuid = DBHelperConversation::getMessage(id, alice.database)->metadata.uuid;
    const QString handed = QStringLiteral("Resending message to:");
    const QString busy = QStringLiteral("Not resending messages because already waiting");
    engine->resendUndeliveredMessages();
    EXPECT_EQ(loggedLines({handed}), 1);

    struct Step
    {
        qint64 laterMs;
        int handedOver;
        int busyRuns;
        bool cleared;
    };
    // Once the wait is cleared the message, still parked in the SIP layer
    // (in flight), is passed by rather than sent twice.
    const Step steps[] = {
        {1000, 1, 1, false},
        {35999, 1, 2, false}, // 35 whole seconds: still waiting
        {36000, 1, 2, true},  // 36: cleared
    };
    const qint64 start = nowMs;
    for (const Step& s : steps) {
        nowMs = start + s.laterMs;
        engine->resendUndeliveredMessages();
        EXPECT_EQ(loggedLines({handed}), s.handedOver) << s.laterMs;
        EXPECT_EQ(loggedLines({busy}), s.busyRuns) << s.laterMs;
        EXPECT_EQ(LogCapture::instance().contains(QStringLiteral("secs. Clearing it.")), s.cleared)
            << s.laterMs;
    }
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("for a previous resent message")));
    EXPECT_EQ(loggedLines({QStringLiteral("Skipping undelivered message because it is already being sent")}),
              1);
    EXPECT_TRUE(LogCapture::instance().contains(uuid));
    // Nor does the user's request send a second copy while one is on its way.
    EXPECT_EQ(idleSip->parkedMessageCount(), 1);
    engine->resendMessage(uuid);
    EXPECT_EQ(idleSip->parkedMessageCount(), 1);
    EXPECT_EQ(loggedLines({handed}), 1);
}

// One item per run, the kinds in their order; each item is finished by hand
// (as its status would) and the clock moved past the wait. A recall goes
// ahead of the other status messages: the recipient still shows what the
// user took back.
TEST_F(ChatEngineResendIdle, TheLoopPrefersMessagesThenAcksThenRecallsDeletionsAndOpenedStatuses)
{
    // The message and the acknowledgement go to the own devices first, where
    // they wait for a key: each is handed over and awaited.
    const int message = stored(alice.kivoId, bob.kivoId, [](ChatMessage& m) {
        m.deliveryStatus = 503;
        m.selfDeliveryStatus = 0;
    });
    const int ack = stored(bob.kivoId, alice.kivoId, [](ChatMessage& m) {
        m.selfDeliveryStatus = 0;
        m.ackRequired = true;
        m.ackSentAt = 1799999000;
        m.readAt = 1799999000;
        m.openedSent = true;
    });
    const int opened = stored(bob.kivoId, alice.kivoId, [](ChatMessage& m) { m.readAt = 1799999000; });
    const int deleted = stored(alice.kivoId, bob.kivoId, [](ChatMessage& m) { m.deleted = 1; });
    const int recalled = stored(alice.kivoId, bob.kivoId, [](ChatMessage& m) { m.recallStatus = 1; });

    struct Step
    {
        const char* log;
        int id;
        QString finish;
    };
    const Step steps[] = {
        {"Resending message to:", message,
         QStringLiteral("UPDATE message SET delivery_status = 200 WHERE id = %1")},
        {"Resending ack to:", ack,
         QStringLiteral("UPDATE message SET ack_sent_to_server_at = 1 WHERE id = %1")},
        {"Resending recalled status uuid:", recalled,
         QStringLiteral("UPDATE message SET recall_status = 2 WHERE id = %1")},
        {"Resending deleted status uuid:", deleted,
         QStringLiteral("UPDATE message SET deleted = 2 WHERE id = %1")},
        {"Resending opened status uuid:", opened,
         QStringLiteral("UPDATE message SET opened_sent = 1 WHERE id = %1")},
    };
    const QStringList all = {QStringLiteral("Resending message to:"), QStringLiteral("Resending ack to:"),
                             QStringLiteral("Resending opened status uuid:"),
                             QStringLiteral("Resending deleted status uuid:"),
                             QStringLiteral("Resending recalled status uuid:")};
    int handedOver = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.log);
        engine->resendUndeliveredMessages();
        ++handedOver;
        EXPECT_EQ(loggedLines(all), handedOver);
        const QString uuid = DBHelperConversation::getMessage(s.id, alice.database)->metadata.uuid;
        EXPECT_EQ(loggedLines({QString::fromLatin1(s.log)}), 1);
        EXPECT_TRUE(LogCapture::instance().contains(uuid));
        ASSERT_NO_FATAL_FAILURE(exec(s.finish.arg(s.id)));
        nowMs += 36000;
    }
    engine->resendUndeliveredMessages();
    EXPECT_EQ(loggedLines(all), handedOver);
}

// A message the SIP layer refuses at once keeps its status; the run passes
// it by (and its recipient's later messages, which stay behind it) and goes
// on with another recipient's, so it never spins on one row, and the next
// run tries it again.
TEST_F(ChatEngineResendIdle, AMessageThatCannotBeHandedOverIsPassedByForTheRestOfTheRun)
{
    // With a key for the own devices the layer encrypts, then refuses: it
    // has no account.
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, alice.kivoId, alice.publicKey()));
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, QStringLiteral("carol"), bob.publicKey()));
    const int first = stored(alice.kivoId, bob.kivoId, [](ChatMessage& m) {
        m.deliveryStatus = 408;
        m.selfDeliveryStatus = 408;
        m.failedAttempts = 1;
    });
    const int behind = stored(alice.kivoId, bob.kivoId, [](ChatMessage& m) {
        m.deliveryStatus = 408;
        m.selfDeliveryStatus = 408;
        m.failedAttempts = 1;
    });
    const int second = stored(alice.kivoId, QStringLiteral("carol"), [](ChatMessage& m) {
        m.deliveryStatus = 491;
        m.selfDeliveryStatus = 491;
        m.failedAttempts = 1;
    });
    const QString tried = QStringLiteral("Resending message to:");
    const QString refused = QStringLiteral("Error while trying to resend message");
    engine->resendUndeliveredMessages();
    EXPECT_EQ(loggedLines({tried}), 2);
    EXPECT_EQ(loggedLines({refused}), 2);
    EXPECT_FALSE(LogCapture::instance().contains(
        DBHelperConversation::getMessage(behind, alice.database)->metadata.uuid))
        << "Bob's later message waits behind the refused one";
    EXPECT_EQ(DBHelperConversation::getMessage(first, alice.database)->deliveryStatus, 408);
    EXPECT_EQ(DBHelperConversation::getMessage(second, alice.database)->deliveryStatus, 491);
    EXPECT_EQ(engine->messagesInFlightCount(), 0);
    // Not waiting for anything: the next run tries both again at once.
    engine->resendUndeliveredMessages();
    EXPECT_EQ(loggedLines({tried}), 4);
}

// An attachment already on the file server is marked uploaded and the
// message sent without a new upload; one that cannot be uploaded again ends
// the message with 1008 at once.
TEST_F(ChatEngineResendIdle, AttachmentsAlreadyUploadedAreNotUploadedAgain)
{
    // Refused by the idle layer right after the hand-over: the point is what
    // happened to the attachment before.
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, alice.kivoId, alice.publicKey()));
    const int id = stored(alice.kivoId, bob.kivoId, [](ChatMessage& m) {
        m.deliveryStatus = 500;
        m.hasAttachment = true;
    });
    const QString uuid = DBHelperConversation::getMessage(id, alice.database)->metadata.uuid;
    auto attachment = core::connect::ChatMessageAttachmentSharedPtr::create();
    attachment->uuid = uuid;
    attachment->url = QStringLiteral("files/7");
    attachment->status = core::connect::ChatMessageAttachment::SendFailed;
    attachment->fileName = QStringLiteral("chart.pdf");
    ASSERT_TRUE(DBHelperConversation::insertAttachment(attachment, alice.database));
    engine->resendMessage(uuid);
    core::connect::ChatMessageAttachmentList attachments;
    DBHelperConversation::getAttachmentsWithUuid(uuid, &attachments, alice.database);
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments.front()->status, core::connect::ChatMessageAttachment::Sent);
    EXPECT_TRUE(
        LogCapture::instance().contains(QStringLiteral("already has url, so marking it as uploaded")));

    // A second attachment that is not on the server, and no manager to
    // upload it.
    auto pending = core::connect::ChatMessageAttachmentSharedPtr::create();
    pending->uuid = uuid;
    pending->status = core::connect::ChatMessageAttachment::SendFailed;
    pending->fileName = QStringLiteral("scan.png");
    ASSERT_TRUE(DBHelperConversation::insertAttachment(pending, alice.database));
    QList<int> statuses;
    QObject::connect(engine.get(), &RiruDodevar::chatMessageStatusChanged,
                     [&](const QString&, const QString&, int status) { statuses.append(status); });
    engine->resendMessage(uuid);
    EXPECT_EQ(DBHelperConversation::getMessage(id, alice.database)->deliveryStatus, 1008);
    EXPECT_EQ(statuses, QList<int>{1008});
}

// Alice's and Bob's engines through a Kamailio that the test stops and
// starts; messages are given up after four failed attempts.
class ChatEngineResend : public EngineFixture
{
protected:
    // What the engines and layers logged, for a failure's message.
    static QString capturedLog()
    {
        QString text;
        for (const CapturedLine& line : LogCapture::instance().lines())
            text += line.text + QLatin1Char('\n');
        return text;
    }

    QStringList callIdsBobGot() const
    {
        QStringList ids;
        for (const ReceivedIm& im : bob.received)
            ids.append(header(im, "Call-ID"));
        return ids;
    }
};

// Kamailio is down while Alice sends three messages: each copy fails. When
// it is back, the registrations are made again and the service's
// registration info starts the loop, which sends them one at a time: Bob
// gets each exactly once, in the order they were written. Alice's layer may
// be back before Bob's: a copy that finds him not registered yet is answered
// 404, and goes again after its pause, the later ones waiting behind it.
TEST_F(ChatEngineResend, MessagesSentWhileTheServerIsDownArriveOnceAndInOrder)
{
    VerboseLogs verbose;
    LogCapture::instance().clear();
    startKamailio();
    // The service keeps no message for a user who is away: a kept one would
    // reach Bob by the service's own way when he registers, in an order
    // against Alice's later copies that is the service's, not the loop's.
    ASSERT_NO_FATAL_FAILURE(startService());
    QString error;
    SipLayerOptions fast = options();
    // Unanswered requests end with 408 after 64 × T1.
    fast.sipTimerT1Ms = 20;
    ASSERT_NO_FATAL_FAILURE(startLayer(alice, fast, accountOf(alice)));
    ASSERT_NO_FATAL_FAILURE(startLayer(bob, fast, accountOf(bob)));
    KivoUserDao::setMyId(alice.kivoId);
    aliceEngine = engineOf(alice);

    // The service answers each registration with its registration info;
    // stopped before the users' answers are back, it would send that info
    // again after the restart, and the loop, taking it for the answer to the
    // new registration, would start before the service and Bob are known
    // again (Bob's copy then ends with 404).
    auto answered = [&] {
        QSet<QByteArray> users;
        for (const kivo::testservice::ServiceSip::SentNotify& sent : service->notifies()) {
            if (sent.status == 0)
                return false;
            users.insert(sent.user);
        }
        return users.contains(alice.kivoId.toLatin1()) && users.contains(bob.kivoId.toLatin1());
    };
    ASSERT_TRUE(processEventsUntil(answered, 15000)) << capturedLog().toStdString();
    kamailio->stop();
    QStringList written;
    for (const char* text : {"first", "second", "third"}) {
        core::connect::SendMessageParams params;
        params.to = bob.kivoId;
        params.text = QString::fromLatin1(text);
        params.subject = QStringLiteral("Rounds");
        const std::shared_ptr<ChatMessage> message = aliceEngine->sendMessage(params);
        ASSERT_TRUE(message);
        written.append(message->metadata.uuid);
    }
    ASSERT_TRUE(processEventsUntil([&] { return aliceEngine->messagesInFlightCount() == 0; }, 15000));
    for (const QString& uuid : written) {
        const ChatMessagePtr stored = DBHelperConversation::getMessageWithUuid(uuid, alice.database);
        // Timed out, or cut off when the layer renewed its transport after
        // the first time-out.
        EXPECT_TRUE(stored->deliveryStatus == 408 || stored->deliveryStatus == 503) << stored->deliveryStatus;
        EXPECT_EQ(stored->failedAttempts, 1);
    }
    EXPECT_TRUE(bob.received.empty());

    auto registered = [&](const QString& user) {
        int count = 0;
        for (const QString& line : kamailio->lines(QStringLiteral("REGISTERED")))
            count += KamailioHarness::field(line, QStringLiteral("user")) == user ? 1 : 0;
        return count;
    };
    const int serviceBefore = registered(kamailio->serviceUser());
    ASSERT_TRUE(kamailio->start(&error)) << error.toStdString();
    // Its channel to the proxy broke while the proxy was down; then it
    // registers again, as the real one does when the registrar comes back.
    service->renewConnections();
    ASSERT_TRUE(service->registerAgain(&error)) << error.toStdString();
    ASSERT_TRUE(
        processEventsUntil([&] { return registered(kamailio->serviceUser()) > serviceBefore; }, 15000));
    // The restarted registrar knows nobody until each registers again; each
    // REGISTER makes it tell the service, which answers Alice's with the
    // registration info that starts the loop.
    auto heardOf = [&](const Party& party) {
        int count = 0;
        for (const kivo::testservice::ServiceSip::Registration& r : service->registrations())
            count += r.user == party.kivoId.toLatin1() && r.expires > 0 ? 1 : 0;
        return count;
    };
    // Notifications the service still misses are made again by the next
    // REGISTER, as the client's next refresh would.
    auto registerUntilHeard = [&](Party& party) {
        const int before = heardOf(party);
        for (int attempt = 0; attempt < 5; ++attempt) {
            party.sip->setRegistered(true, true);
            if (processEventsUntil([&] { return heardOf(party) > before; }, 3000))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(registerUntilHeard(bob));
    ASSERT_TRUE(registerUntilHeard(alice));

    ASSERT_TRUE(processEventsUntil(
        [&] {
            for (const QString& uuid : written)
                if (DBHelperConversation::getMessageWithUuid(uuid, alice.database)->deliveryStatus != 200)
                    return false;
            return true;
        },
        20000))
        << capturedLog().toStdString() << kamailio->lines().join(QLatin1Char('\n')).toStdString();
    processEventsFor(300);
    EXPECT_EQ(callIdsBobGot(), written) << capturedLog().toStdString();
}

// Four failed answers end a message with 1007 (the fourth writes two history
// rows); the other messages to that recipient keep their chances. The
// recipient answers 480: a 408 would also make the layer renew its
// transport, which is not the point.
TEST_F(ChatEngineResend, FourFailuresGiveUpOnTheMessageAlone)
{
    startKamailio();
    ASSERT_NO_FATAL_FAILURE(startLayer(alice, options(), accountOf(alice)));
    const std::unique_ptr<AnsweringPeer> peer = answeringPeer("bob", 480);
    ASSERT_TRUE(peer);
    KivoUserDao::setMyId(alice.kivoId);
    aliceEngine = engineOf(alice);

    core::connect::SendMessageParams params;
    params.to = bob.kivoId;
    params.text = QStringLiteral("four tries");
    const std::shared_ptr<ChatMessage> message = aliceEngine->sendMessage(params);
    ASSERT_TRUE(message);
    auto addStored = [&](int status, int failed) {
        ChatMessage m;
        m.conversationId = message->conversationId;
        m.fromUserId = alice.kivoId;
        m.toUserId = bob.kivoId;
        m.metadata = core::Metadata::createNew();
        m.deliveryStatus = status;
        m.selfDeliveryStatus = 200;
        m.failedAttempts = failed;
        return DBHelperConversation::addMessage(m, alice.database);
    };
    // Written after it, so the loop keeps taking the first message.
    const int failedBefore = addStored(503, 1);
    const int neverTried = addStored(0, 0);
    const auto row = [&](int id) { return DBHelperConversation::getMessage(id, alice.database); };

    for (int attempt = 1; attempt <= 4; ++attempt) {
        SCOPED_TRACE(attempt);
        if (attempt > 1)
            aliceEngine->resendUndeliveredMessages();
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return row(message->id)->failedAttempts == attempt &&
                       aliceEngine->messagesInFlightCount() == 0;
            },
            15000));
        EXPECT_EQ(row(message->id)->deliveryStatus, attempt < 4 ? 480 : 1007);
        EXPECT_EQ(historyRows(alice, message->id, 480), attempt);
    }
    EXPECT_EQ(historyRows(alice, message->id, 1007), 1);
    // Too many tries of one message say nothing of Bob's account: his other
    // message that failed before keeps its chance, and the loop goes on
    // with it.
    const auto answersTo = [&](int id) {
        int n = 0;
        for (const AnsweringPeer::Answered& a : peer->answered())
            n += a.callId == row(id)->metadata.uuid.toLatin1() ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(processEventsUntil([&] { return answersTo(failedBefore) >= 1; }, 15000));
    EXPECT_NE(row(failedBefore)->deliveryStatus, 1007);
    EXPECT_EQ(historyRows(alice, failedBefore, 1007), 0);
    EXPECT_NE(row(neverTried)->deliveryStatus, 1007);
}

} // namespace

namespace {

// Bob owes opened statuses to Carol and to Alice and a recall to Alice.
// Carol's device answers every MESSAGE with `carolCode`.
class ChatEngineStatusRetries : public ChatEngineResend
{
protected:
    void startBobAndCarol(int carolCode, const core::connect::DeliveryRetries::Settings& settings)
    {
        startKamailio();
        ASSERT_NO_FATAL_FAILURE(startBoth());
        carol = answeringPeer("carol", carolCode);
        ASSERT_TRUE(carol);
        actAs(bob);
        KivoUserDao::setMyId(bob.kivoId);
        bobEngine = engineOf(bob);
        bobEngine->setClock([this] { return nowMs; });
        bobEngine->setRetrySettings(settings);
        // Ids in this order: Carol's opened status comes first among the
        // opened ones.
        fromCarol =
            stored(QStringLiteral("carol"), bob.kivoId, [](ChatMessage& m) { m.readAt = 1799999000; });
        fromAlice = stored(alice.kivoId, bob.kivoId, [](ChatMessage& m) { m.readAt = 1799999000; });
        recalled = stored(bob.kivoId, alice.kivoId, [](ChatMessage& m) { m.recallStatus = 1; });
    }

    void TearDown() override
    {
        bobEngine.reset();
        carol.reset();
        ChatEngineResend::TearDown();
    }

    int stored(const QString& from, const QString& to, const std::function<void(ChatMessage&)>& shape)
    {
        return storedMessage(*bobEngine, bob.database, bob.kivoId, from, to, shape);
    }

    QString uuidOf(int id) const { return DBHelperConversation::getMessage(id, bob.database)->metadata.uuid; }
    ChatMessagePtr row(int id) const { return DBHelperConversation::getMessage(id, bob.database); }
    int carolTries() const { return carol->answered().size(); }

    qint64 nowMs = 7000000;
    std::unique_ptr<AnsweringPeer> carol;
    int fromCarol = 0;
    int fromAlice = 0;
    int recalled = 0;
};

// Carol's account is gone: her device answers 404, after the window in which
// a 404 may only mean she has not registered again. Her opened status is
// given up after one try (its history keeps the 404) and holds nothing back:
// the recall and the opened status owed to Alice reach her. A later session
// does not try Carol again.
TEST_F(ChatEngineStatusRetries, AStatusMessageThatFailsForGoodHoldsNoOtherBack)
{
    core::connect::DeliveryRetries::Settings settings;
    settings.notFoundAfterRegistrationMs = 0;
    ASSERT_NO_FATAL_FAILURE(startBobAndCarol(404, settings));
    bobEngine->resendUndeliveredMessages();
    EXPECT_EQ(StatusRelay::statusReceived(alice, uuidOf(recalled)), QStringLiteral("deleted; reason=recall"));
    EXPECT_EQ(StatusRelay::statusReceived(alice, uuidOf(fromAlice)), QStringLiteral("opened"));
    ASSERT_TRUE(processEventsUntil([&] { return row(fromCarol)->openedSent; }, 10000))
        << capturedLog().toStdString();
    EXPECT_EQ(historyRows(bob, fromCarol, 404), 1);
    EXPECT_EQ(carolTries(), 1);

    bobEngine.reset();
    bobEngine = engineOf(bob);
    bobEngine->resendUndeliveredMessages();
    core::connect::ChatMessageList owed;
    DBHelperConversation::getUndeliveredOpenedStatus(0, 0, &owed, bob.database);
    for (const ChatMessagePtr& m : owed)
        EXPECT_NE(m->id, fromCarol);
    EXPECT_EQ(carolTries(), 1);
}

// Carol's device times out for now (408): her opened status pauses after each
// try and counts once per registration cycle, while the others go on; it is
// tried again only when its pause is over, and ends after repeated failures
// across cycles, with the other status to her that failed too.
TEST_F(ChatEngineStatusRetries, AStatusMessageThatFailsForNowPausesAndTheOthersGoOn)
{
    // Cycles start only when the test says the registration was lost and is
    // back: a registration of the layer's own (a refresh) starts none.
    core::connect::DeliveryRetries::Settings settings;
    settings.firstPauseMs = 1000;
    settings.longestPauseMs = 1000;
    ASSERT_NO_FATAL_FAILURE(startBobAndCarol(408, settings));
    VerboseLogs verbose;
    LogCapture::instance().clear();
    const QString carolsUuid = uuidOf(fromCarol);
    // The engine's own line for each answer to Carol's status it took as a
    // failure (a time-out of Carol's device, or of the transport under load).
    const auto failuresTaken = [&] {
        int count = 0;
        for (const CapturedLine& line : LogCapture::instance().lines())
            count += line.text.contains(QStringLiteral("failed with")) && line.text.contains(carolsUuid);
        return count;
    };
    const auto handedToCarol = [&] {
        int count = 0;
        for (const CapturedLine& line : LogCapture::instance().lines())
            count += line.text.contains(QStringLiteral("Resending opened status")) &&
                     line.text.contains(carolsUuid);
        return count;
    };
    bobEngine->resendUndeliveredMessages();
    EXPECT_EQ(StatusRelay::statusReceived(alice, uuidOf(fromAlice)), QStringLiteral("opened"));
    ASSERT_TRUE(processEventsUntil([&] { return failuresTaken() == 1; }, 10000))
        << capturedLog().toStdString();
    // Runs within the pause leave Carol alone.
    for (int run = 0; run < 3; ++run)
        bobEngine->resendUndeliveredMessages();
    EXPECT_EQ(handedToCarol(), 1);
    EXPECT_EQ(carolTries(), 1);
    EXPECT_FALSE(row(fromCarol)->openedSent);

    // Each cycle counts one failure; the fourth counted one ends it.
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE(cycle);
        nowMs += 1000;
        emit bob.sip->registrationStatusChanged(false, 503, false);
        emit bob.sip->registrationStatusChanged(true, 200, false);
        bobEngine->resendUndeliveredMessages();
        ASSERT_TRUE(processEventsUntil([&] { return failuresTaken() == 1 + cycle; }, 10000))
            << capturedLog().toStdString();
        EXPECT_EQ(historyRows(bob, fromCarol, 1007), cycle == 3 ? 1 : 0);
    }
    EXPECT_EQ(carolTries(), 4);
    EXPECT_TRUE(row(fromCarol)->openedSent);
}

} // namespace
