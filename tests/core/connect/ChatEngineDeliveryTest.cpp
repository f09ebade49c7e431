// What becomes of Alice's messages after they left: the recipient's answers
// through a real Kamailio (a peer registered as Bob answers with the codes
// each test chose), the service's "m-status" NOTIFYs, the web fallback's
// answer, and kxlib's event of a message it sent itself.
#include "AnsweringPeer.h"
#include "EngineFixture.h"

#include "core/connect/store/DBHelperConversation.h"
#include "duvoz/duvoz/controller/KxEventNotifier.h"
#include "duvoz/duvoz/model/chat/KxChatMessage.h"

#include <QJsonDocument>
#include <QSqlQuery>

#include <gtest/gtest.h>

using namespace kivo::test;
using core::connect::ChatMessage;
using core::connect::ChatMessagePtr;
using core::connect::DBHelperConversation;

namespace {

// Alice's engine over her SIP layer; "bob" is a peer that answers MESSAGEs
// with chosen codes; the service's SIP side sends NOTIFYs when asked.
class ChatEngineDelivery : public EngineFixture
{
protected:
    void start(bool withService = false, bool withKeys = false)
    {
        startKamailio();
        if (withKeys) {
            ASSERT_NO_FATAL_FAILURE(startKeyService());
        }
        ASSERT_NO_FATAL_FAILURE(startLayer(alice, options(), accountOf(alice)));
        peer = answeringPeer("bob");
        ASSERT_TRUE(peer);
        if (withService) {
            ASSERT_NO_FATAL_FAILURE(startService());
        }
        KivoUserDao::setMyId(alice.kivoId);
        aliceEngine = engineOf(alice);
        // The answers here are each test's own: a 404 is final at once (not
        // the seconds after a registration when it may pass), and a copy that
        // failed with an outage is not tried again by the pause's timer
        // while the test still looks at it.
        core::connect::DeliveryRetries::Settings settings;
        settings.notFoundAfterRegistrationMs = 0;
        settings.firstPauseMs = 600000;
        settings.longestPauseMs = 600000;
        aliceEngine->setRetrySettings(settings);
        QObject::connect(aliceEngine.get(), &RiruDodevar::chatMessageStatusChanged,
                         [this](const QString&, const QString& uuid, int status) {
                             signalled.append({uuid, status});
                         });
    }

    void TearDown() override
    {
        aliceEngine.reset();
        peer.reset();
        EngineFixture::TearDown();
    }

    std::shared_ptr<ChatMessage> send(const QString& to = QStringLiteral("bob"))
    {
        core::connect::SendMessageParams params;
        params.to = to;
        params.text = QStringLiteral("Vitals at 14:00");
        params.subject = QStringLiteral("Rounds");
        return aliceEngine->sendMessage(params);
    }

    ChatMessagePtr row(int id) const { return DBHelperConversation::getMessage(id, alice.database); }

    int answersTo(const QString& callId) const
    {
        int count = 0;
        for (const AnsweringPeer::Answered& answered : peer->answered())
            count += answered.callId == callId.toLatin1() ? 1 : 0;
        return count;
    }

    // Waits until the peer answered the Call-ID that often and the engine
    // has no copy in flight.
    bool settled(const QString& callId, int answers)
    {
        return processEventsUntil(
            [&] { return answersTo(callId) >= answers && aliceEngine->messagesInFlightCount() == 0; }, 15000);
    }

    // A stored message of Alice's to `to`, as an earlier session left it.
    int storedMessage(const QString& to, int status, int failedAttempts, int self = 200)
    {
        ChatMessage m;
        m.conversationId = aliceEngine->createConversation(to, QStringLiteral("Rounds")).id;
        m.fromUserId = alice.kivoId;
        m.toUserId = to;
        m.text = QStringLiteral("earlier");
        m.metadata = core::Metadata::createNew();
        m.timestamp = static_cast<unsigned int>(QDateTime::currentSecsSinceEpoch());
        m.deliveryStatus = status;
        m.selfDeliveryStatus = self;
        m.failedAttempts = failedAttempts;
        const int id = DBHelperConversation::addMessage(m, alice.database);
        EXPECT_GT(id, 0);
        return id;
    }

    int registrationsOfAlice() const
    {
        int count = 0;
        for (const QString& line : kamailio->lines(QStringLiteral("REGISTERED")))
            count += KamailioHarness::field(line, QStringLiteral("user")) == alice.kivoId ? 1 : 0;
        return count;
    }

    std::unique_ptr<AnsweringPeer> peer;
    QList<QPair<QString, int>> signalled;
};

struct AnswerCase
{
    const char* name;
    QList<int> answers; // of the recipient copy, in order
    int status;         // stored afterwards
    int failedAttempts;
    QList<int> rows; // status-history codes written for the answers
    bool registersAgain;
};

// The own-devices copy goes first and is answered by Alice's own layer; the
// recipient's answer then sets the stored status. A resend code sends the
// copy again at once; a time-out makes the layer register again. A proxy
// never forwards a 503 (it answers 500 instead), so the recipient's 503
// reaches Alice as 500.
TEST_F(ChatEngineDelivery, TheRecipientsAnswerDrivesTheStoredStatus)
{
    VerboseLogs verbose;
    const AnswerCase cases[] = {
        {"accepted", {202}, 202, 0, {202}, false},
        {"delivered", {200}, 200, 0, {200}, false},
        {"not found", {404}, 404, 1, {404}, false},
        {"timed out", {408}, 408, 1, {408}, true},
        {"unavailable", {503}, 500, 1, {500}, false},
        {"checksum then ok", {406, 200}, 200, 1, {406, 200}, false},
    };
    ASSERT_NO_FATAL_FAILURE(start());
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::instance().clear();
        peer->script(c.answers);
        const std::shared_ptr<ChatMessage> message = send();
        ASSERT_TRUE(message);
        const QString uuid = message->metadata.uuid;
        ASSERT_TRUE(settled(uuid, c.answers.size()));
        EXPECT_EQ(answersTo(uuid), c.answers.size());
        const ChatMessagePtr stored = row(message->id);
        EXPECT_EQ(stored->deliveryStatus, c.status);
        EXPECT_EQ(stored->selfDeliveryStatus, 200);
        EXPECT_EQ(stored->failedAttempts, c.failedAttempts);
        // One history row per answer of the recipient copy, none for the
        // own-devices copy.
        for (const int code : c.rows)
            EXPECT_EQ(historyRows(alice, message->id, code), 1) << code;
        EXPECT_EQ(historyRows(alice, message->id, 2), c.answers.size());
        EXPECT_TRUE(signalled.contains({uuid, c.status}));
        if (c.status == 202) {
            EXPECT_EQ(stored->callId, uuid);
        }
        EXPECT_EQ(LogCapture::instance().contains(QStringLiteral("registering again")), c.registersAgain);
        // Nothing else of this message is on its way.
        processEventsFor(100);
        EXPECT_EQ(answersTo(uuid), c.answers.size());
        // Owed no longer, so the next case's message does not wait behind it.
        QSqlQuery(alice.database)
            .exec(QStringLiteral("UPDATE message SET delivery_status = 200 WHERE id = %1").arg(message->id));
    }
}

// With the server gone, a copy over TCP fails on the spot with 503: the
// message keeps it as a failed attempt and the layer is asked to register.
TEST_F(ChatEngineDelivery, AServerThatCannotBeReachedGives503AndANewRegistration)
{
    VerboseLogs verbose;
    kamailioTcp = true;
    startKamailio();
    ASSERT_NO_FATAL_FAILURE(startLayer(alice, options(), accountOf(alice, QStringLiteral("TCP"))));
    KivoUserDao::setMyId(alice.kivoId);
    aliceEngine = engineOf(alice);
    bool lost = false;
    QObject::connect(alice.sip.get(), &KivoSip::transportStateChanged, [&](bool up) { lost = lost || !up; });
    kamailio->stop();
    ASSERT_TRUE(processEventsUntil([&] { return lost; }, 10000));
    LogCapture::instance().clear();
    const std::shared_ptr<ChatMessage> message = send();
    ASSERT_TRUE(message);
    ASSERT_TRUE(processEventsUntil([&] { return row(message->id)->deliveryStatus == 503; }, 10000));
    EXPECT_EQ(row(message->id)->failedAttempts, 1);
    EXPECT_EQ(historyRows(alice, message->id, 503), 1);
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("registering again")));
}

// Bob's server cannot decrypt the copy (Alice held an old key of his): the
// SIP layer fetches his key and sends the copy once more under its Call-ID;
// the message is delivered with no failed attempt.
TEST_F(ChatEngineDelivery, AnUndecipherableCopyGoesAgainWithTheNewKey)
{
    ASSERT_NO_FATAL_FAILURE(start(false, true));
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, bob.kivoId, QString::fromStdString(publicKeySpki(Rsa4096Pem))));
    peer->script({493});
    const std::shared_ptr<ChatMessage> message = send();
    ASSERT_TRUE(message);
    ASSERT_TRUE(settled(message->metadata.uuid, 2));
    EXPECT_EQ(row(message->id)->deliveryStatus, 200);
    EXPECT_EQ(row(message->id)->failedAttempts, 0);
    EXPECT_EQ(historyRows(alice, message->id, 493), 0);
    EXPECT_EQ(keyService->requestCount(QStringLiteral("get_contact_pubkey")), 1);
}

struct AckCase
{
    const char* name;
    QList<int> answers; // of the copy to the sender, in order
    QList<int> rows;    // status-history codes written for them
    bool acceptedByServer;
    bool receivedBySender;
    int failedAttempts;
};

// Alice acknowledges Bob's messages: her own devices hear first, then Bob's
// side answers the copy to him. 202 and 220 mean the server took it ("Ack
// Sent"), 200 that Bob has it ("Ack Delivered"); a resend code sends it again
// at once; another failure leaves it owed.
TEST_F(ChatEngineDelivery, TheSendersAnswerToAnAcknowledgementIsRecorded)
{
    const AckCase cases[] = {
        {"accepted", {202}, {7}, true, false, 0},
        {"confirmed", {220}, {7}, true, false, 0},
        {"delivered", {200}, {8}, true, true, 0},
        {"checksum then accepted", {406, 202}, {406, 7}, true, false, 1},
        {"unavailable", {480}, {480}, false, false, 1},
    };
    ASSERT_NO_FATAL_FAILURE(start(true));
    for (const AckCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChatMessage received;
        received.conversationId = aliceEngine->createConversation(bob.kivoId, QStringLiteral("Rounds")).id;
        received.fromUserId = bob.kivoId;
        received.toUserId = alice.kivoId;
        received.ackRequired = true;
        received.metadata = core::Metadata::createNew();
        received.deliveryStatus = 200;
        received.readAt = 1799999000;
        received.openedSent = true;
        received.id = DBHelperConversation::addMessage(received, alice.database);
        ASSERT_GT(received.id, 0);
        const QString callId = QStringLiteral("ac-") + received.metadata.uuid;
        peer->script(c.answers);
        aliceEngine->sendAck(received);
        ASSERT_TRUE(processEventsUntil(
            [&] { return answersTo(callId) >= c.answers.size() && aliceEngine->acksInFlightCount() == 0; },
            15000));
        const ChatMessagePtr stored = row(received.id);
        EXPECT_EQ(stored->selfDeliveryStatus, 200);
        EXPECT_EQ(historyRows(alice, received.id, 4), 1);
        for (const int code : c.rows)
            EXPECT_EQ(historyRows(alice, received.id, code), 1) << code;
        EXPECT_EQ(stored->ackSentToServerAt != 0, c.acceptedByServer);
        EXPECT_EQ(stored->ackReceivedAt != 0, c.receivedBySender);
        EXPECT_EQ(stored->failedAttempts, c.failedAttempts);
        if (QByteArray(c.name) == "accepted") {
            // The service's NOTIFY of an acknowledgement names it "ac-" and
            // the message's uuid: Bob has it now.
            ASSERT_TRUE(service->sendNotify(
                "alice", "id=m-status; delivered-to=bob; rcount=1; dcount=1; delivered-at=1799999000", 200,
                callId.toLatin1()));
            ASSERT_TRUE(processEventsUntil([&] { return row(received.id)->ackReceivedAt != 0; }, 10000));
            EXPECT_EQ(historyRows(alice, received.id, 8), 1);
        }
    }
}

// A new message to Bob waits behind his earlier one that failed, which is
// tried again first: answered 404, it ends with it the other messages to Bob
// that were tried and failed too, but not one that was never tried (the new
// message included): those get their own chance. The loop goes on with
// another recipient's message.
TEST_F(ChatEngineDelivery, APermanentErrorEndsOnlyTheRecipientsTriedMessages)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, QStringLiteral("carol"), bob.publicKey()));
    const int tried = storedMessage(bob.kivoId, 408, 1);
    const int failedToo = storedMessage(bob.kivoId, 503, 2);
    const int toCarol = storedMessage(QStringLiteral("carol"), 503, 1, 0);
    const int neverTried = storedMessage(bob.kivoId, 0, 0);
    peer->script({404});
    const std::shared_ptr<ChatMessage> message = send();
    ASSERT_TRUE(message);
    // Carol is not registered: the Kamailio answers her copy 404 itself.
    ASSERT_TRUE(processEventsUntil([&] { return row(toCarol)->deliveryStatus == 404; }, 15000));
    EXPECT_EQ(row(tried)->deliveryStatus, 404);
    EXPECT_EQ(row(failedToo)->deliveryStatus, 404);
    EXPECT_EQ(historyRows(alice, failedToo, 404), 1);
    EXPECT_TRUE(signalled.contains({row(failedToo)->metadata.uuid, 404}));
    // The never-tried messages went next, in order, and Bob's peer took them.
    ASSERT_TRUE(processEventsUntil([&] { return row(message->id)->deliveryStatus == 200; }, 15000));
    EXPECT_EQ(row(neverTried)->deliveryStatus, 200);
    EXPECT_EQ(historyRows(alice, neverTried, 404), 0);
    EXPECT_EQ(historyRows(alice, message->id, 404), 0);
    QList<QByteArray> order;
    for (const AnsweringPeer::Answered& answered : peer->answered())
        order.append(answered.callId);
    EXPECT_EQ(order, (QList<QByteArray>{row(tried)->metadata.uuid.toLatin1(),
                                        row(neverTried)->metadata.uuid.toLatin1(),
                                        message->metadata.uuid.toLatin1()}));
}

// Bob's server is briefly unable to take messages: each 503 of his reaches
// Alice as the proxy's 500. Such failures pass with the outage: they count
// once per registration cycle and go again after a pause, so four in a row
// do not end a message Bob then takes.
TEST_F(ChatEngineDelivery, ServerErrorsPassWithTheOutage)
{
    ASSERT_NO_FATAL_FAILURE(start());
    core::connect::DeliveryRetries::Settings settings;
    settings.notFoundAfterRegistrationMs = 0;
    settings.firstPauseMs = 20;
    settings.longestPauseMs = 20;
    aliceEngine->setRetrySettings(settings);
    peer->script({503, 503, 503, 503});
    const std::shared_ptr<ChatMessage> message = send();
    ASSERT_TRUE(message);
    ASSERT_TRUE(processEventsUntil([&] { return row(message->id)->deliveryStatus == 200; }, 15000));
    EXPECT_EQ(answersTo(message->metadata.uuid), 5);
    EXPECT_EQ(row(message->id)->failedAttempts, 1);
    EXPECT_EQ(historyRows(alice, message->id, 500), 4);
    EXPECT_EQ(historyRows(alice, message->id, 1007), 0);
}

// Too many tries end that one message (1007); Bob's other message that
// failed before keeps its chance and is delivered: only a cause in Bob's
// account (404 and the like) ends his other messages.
TEST_F(ChatEngineDelivery, TooManyTriesEndOnlyTheirOwnMessage)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const int last = storedMessage(bob.kivoId, 480, 3);
    const int other = storedMessage(bob.kivoId, 480, 1);
    peer->script({480});
    aliceEngine->resendUndeliveredMessages();
    ASSERT_TRUE(processEventsUntil([&] { return row(last)->deliveryStatus == 1007; }, 15000));
    ASSERT_TRUE(processEventsUntil([&] { return row(other)->deliveryStatus == 200; }, 15000));
    EXPECT_EQ(historyRows(alice, other, 1007), 0);
    EXPECT_EQ(historyRows(alice, last, 1007), 1);
}

// A permanent error of an acknowledgement concerns the one it went to (the
// message's sender): his other owed acknowledgements that failed before are
// given up, one never tried is sent next.
TEST_F(ChatEngineDelivery, APermanentErrorOfAnAcknowledgementEndsTheSendersFailedOnes)
{
    ASSERT_NO_FATAL_FAILURE(start());
    auto owed = [&](int failedAttempts, unsigned int ackSentAt) {
        ChatMessage m;
        m.conversationId = aliceEngine->createConversation(bob.kivoId, QStringLiteral("Rounds")).id;
        m.fromUserId = bob.kivoId;
        m.toUserId = alice.kivoId;
        m.ackRequired = true;
        m.ackSentAt = ackSentAt;
        m.failedAttempts = failedAttempts;
        m.selfDeliveryStatus = 200;
        m.deliveryStatus = 200;
        m.readAt = 1799999000;
        m.openedSent = true;
        m.metadata = core::Metadata::createNew();
        m.id = DBHelperConversation::addMessage(m, alice.database);
        EXPECT_GT(m.id, 0);
        return m;
    };
    const ChatMessage failedBefore = owed(1, 1799999000);
    const ChatMessage neverTried = owed(0, 1799999000);
    const ChatMessage fresh = owed(0, 0);
    peer->script({404});
    aliceEngine->sendAck(fresh);
    ASSERT_TRUE(processEventsUntil([&] { return row(neverTried.id)->ackSentToServerAt != 0; }, 15000));
    EXPECT_EQ(row(fresh.id)->failedAttempts, 1);
    EXPECT_EQ(row(fresh.id)->ackSentToServerAt, 0xffffffffu);
    EXPECT_EQ(historyRows(alice, fresh.id, 404), 1);
    EXPECT_EQ(row(failedBefore.id)->ackSentToServerAt, 0xffffffffu);
    EXPECT_EQ(historyRows(alice, failedBefore.id, 404), 1);
    // Bob's side took the one never tried (the peer's default answer).
    EXPECT_EQ(historyRows(alice, neverTried.id, 8), 1);
    EXPECT_EQ(historyRows(alice, neverTried.id, 404), 0);
}

// The service's NOTIFYs: Bob's server accepted the message (202), then
// reports its delivery; a duplicate report changes nothing.
TEST_F(ChatEngineDelivery, AnMStatusNotifyMovesAnAcceptedMessageToDelivered)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    peer->script({202});
    const std::shared_ptr<ChatMessage> message = send();
    ASSERT_TRUE(message);
    const QString uuid = message->metadata.uuid;
    ASSERT_TRUE(settled(uuid, 1));
    ASSERT_EQ(row(message->id)->deliveryStatus, 202);

    const QByteArray event = "id=m-status; delivered-to=bob; rcount=1; dcount=1; delivered-at=1799999000";
    ASSERT_TRUE(service->sendNotify("alice", event, 200, uuid.toLatin1()));
    ASSERT_TRUE(processEventsUntil([&] { return row(message->id)->deliveryStatus == 200; }, 10000));
    EXPECT_EQ(historyRows(alice, message->id, 200), 1);
    EXPECT_EQ(row(message->id)->deliveredRecipientCount, 1);
    EXPECT_EQ(aliceEngine->messagesInFlightCount(), 0);

    ASSERT_TRUE(service->sendNotify("alice", event, 200, uuid.toLatin1()));
    ASSERT_TRUE(service->waitFor([&] {
        const auto sent = service->notifies();
        return sent.size() >= 2 && sent.back().status == 200;
    }));
    processEventsFor(200);
    EXPECT_EQ(historyRows(alice, message->id, 200), 1);
}

struct GroupStep
{
    int delivered;
    int total;
    int status;
    int deliveredCount;
    int totalCount;
    int rowsWithoutReader; // history rows 200 with no kivo id
};

// A message to a group of five: partly delivered stays "Waiting for
// Recipient" with its counts; delivered to all becomes "Delivered" with one
// more history row; an answer without counts keeps the earlier counts.
TEST_F(ChatEngineDelivery, GroupCountsHoldTheStatusUntilEveryoneHasIt)
{
    const GroupStep steps[] = {
        {3, 5, 202, 3, 5, 0},
        {5, 5, 200, 5, 5, 1},
    };
    ASSERT_NO_FATAL_FAILURE(start(true));
    const int id = storedMessage(bob.kivoId, 202, 0);
    const QString uuid = row(id)->metadata.uuid;
    for (const GroupStep& s : steps) {
        const QByteArray event = "id=m-status; delivered-to=bob; rcount=" + QByteArray::number(s.total) +
                                 "; dcount=" + QByteArray::number(s.delivered) + "; delivered-at=1799999000";
        const int before = historyRows(alice, id, 200);
        ASSERT_TRUE(service->sendNotify("alice", event, 200, uuid.toLatin1()));
        ASSERT_TRUE(processEventsUntil([&] { return historyRows(alice, id, 200) > before; }, 10000));
        processEventsFor(50);
        const ChatMessagePtr stored = row(id);
        EXPECT_EQ(stored->deliveryStatus, s.status);
        EXPECT_EQ(stored->deliveredRecipientCount, s.deliveredCount);
        EXPECT_EQ(stored->totalRecipientCount, s.totalCount);
        EXPECT_EQ(value(alice,
                        QStringLiteral("SELECT COUNT(*) FROM message_status_log WHERE message_id = ? AND "
                                       "status = 200 AND (kivo_id IS NULL OR kivo_id = '')"),
                        {id})
                      .toInt(),
                  s.rowsWithoutReader);
    }

    // A final SIP status carries no counts: the server's acceptance of a
    // copy sent again keeps the counts the NOTIFYs gave.
    const int other = storedMessage(bob.kivoId, 491, 1);
    QSqlQuery(alice.database)
        .exec(QStringLiteral("UPDATE message SET total_recipient_count = 5, delivered_recipient_count = 3 "
                             "WHERE id = %1")
                  .arg(other));
    const QString otherUuid = row(other)->metadata.uuid;
    peer->script({202});
    aliceEngine->resendMessage(otherUuid);
    ASSERT_TRUE(settled(otherUuid, 1));
    EXPECT_EQ(row(other)->deliveryStatus, 202);
    EXPECT_EQ(row(other)->totalRecipientCount, 5);
    EXPECT_EQ(row(other)->deliveredRecipientCount, 3);
}

// Statuses only move forward: a late 202 for a copy sent again, and a late
// "Delivered" NOTIFY, leave a message that was read at "Read".
TEST_F(ChatEngineDelivery, ALateAcceptanceOrDeliveryNeverReplacesRead)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    const int id = storedMessage(bob.kivoId, 298, 0);
    const QString uuid = row(id)->metadata.uuid;
    peer->script({202});
    aliceEngine->resendMessage(uuid);
    ASSERT_TRUE(settled(uuid, 1));
    EXPECT_EQ(row(id)->deliveryStatus, 298);
    EXPECT_EQ(historyRows(alice, id, 202), 1);

    ASSERT_TRUE(service->sendNotify("alice",
                                    "id=m-status; delivered-to=bob; rcount=1; dcount=1; "
                                    "delivered-at=1799999000",
                                    200, uuid.toLatin1()));
    ASSERT_TRUE(service->waitFor([&] { return service->notifies().back().status == 200; }));
    processEventsFor(200);
    EXPECT_EQ(row(id)->deliveryStatus, 298);
    EXPECT_EQ(historyRows(alice, id, 200), 0);
}

// The status messages are confirmed with 220: an opened status sets the
// flag, a recall becomes "told".
TEST_F(ChatEngineDelivery, A220ConfirmsOpenedAndRecalledStatuses)
{
    ASSERT_NO_FATAL_FAILURE(start());
    peer->setDefaultCode(220);
    ChatMessage received;
    received.conversationId = aliceEngine->createConversation(bob.kivoId, QStringLiteral("Rounds")).id;
    received.fromUserId = bob.kivoId;
    received.toUserId = alice.kivoId;
    received.metadata = core::Metadata::createNew();
    received.deliveryStatus = 200;
    received.readAt = 1799999000;
    received.id = DBHelperConversation::addMessage(received, alice.database);
    ASSERT_GT(received.id, 0);
    ChatMessagePtr sent = row(storedMessage(bob.kivoId, 200, 0));

    aliceEngine->sendOpenedStatus(&received);
    aliceEngine->recallMessage(sent.get());
    ASSERT_TRUE(processEventsUntil(
        [&] { return row(received.id)->openedSent && row(sent->id)->recallStatus == 2; }, 15000));
    EXPECT_EQ(row(received.id)->recallStatus, 0);
    EXPECT_EQ(row(sent->id)->deliveryStatus, 200);
}

// A person invited without an account is reached through the web service;
// its "accepted" (703) is a 202, never a permanent error that would end the
// other messages to that person.
class AcceptingNonMemberSender : public core::connect::NonMemberMessageSender
{
public:
    void send(const Request& request, std::function<void(int)> done) override
    {
        callIds.append(request.callId);
        QMetaObject::invokeMethod(
            &context, [done] { done(703); }, Qt::QueuedConnection);
    }
    QObject context;
    QStringList callIds;
};

TEST_F(ChatEngineDelivery, ANonMembersAcceptanceIsWaitingForRecipientAndEndsNothing)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const QString invited = QStringLiteral("dana");
    KivoUser user;
    user.kivoId = invited;
    user.email = QStringLiteral("dana@example.test");
    user.accountStatus = KivoUser::Inactive;
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(user, alice.database));
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, invited, bob.publicKey()));
    AcceptingNonMemberSender web;
    aliceEngine->setNonMemberSender(&web);
    const int tried = storedMessage(invited, 491, 1);

    const std::shared_ptr<ChatMessage> message = send(invited);
    ASSERT_TRUE(message);
    ASSERT_TRUE(processEventsUntil([&] { return row(message->id)->deliveryStatus == 202; }, 10000));
    EXPECT_EQ(row(message->id)->selfDeliveryStatus, 202);
    EXPECT_EQ(historyRows(alice, message->id, 703), 0);
    EXPECT_EQ(historyRows(alice, message->id, 202), 1);
    // The loop that followed sent the earlier message the same way.
    ASSERT_TRUE(processEventsUntil([&] { return row(tried)->deliveryStatus == 202; }, 10000));
    EXPECT_EQ(web.callIds.size(), 2);
}

// kxlib announces a message it created and sent itself; the views hear it.
TEST_F(ChatEngineDelivery, KxlibsSentEventReachesTheViews)
{
    kx::EventNotifier notifier;
    kx::EventNotifier::setInstance(&notifier);
    {
        KivoSip idle;
        RiruDodevar engine(nullptr, &idle, nullptr);
        engine.setDatabase(alice.database);
        QList<QPair<int, int>> heard;
        QObject::connect(&engine, &RiruDodevar::chatMessageSentByBackend,
                         [&](int messageId, int conversationId) {
                             heard.append({messageId, conversationId});
                         });
        kx::ChatMessage sent;
        sent.id = 41;
        sent.conversationId = 7;
        notifier.postEvent(kx::EventNotifier::Event(kx::ChatMessage::sentEventName(), sent));
        notifier.postEvent(kx::EventNotifier::Event("SomethingElse", sent));
        notifier.postEvent(kx::ChatMessage::sentEventName());
        EXPECT_EQ(heard, (QList<QPair<int, int>>{{41, 7}}));
    }
    kx::EventNotifier::setInstance(nullptr);
}

// The diagnostic send carries the reduced envelope in plain text and leaves
// nothing behind. (A client refuses a user's message in clear: a peer that
// takes anything shows what went.)
TEST_F(ChatEngineDelivery, TheDiagnosticSendIsPlainAndUntracked)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ChatMessage m;
    m.fromUserId = alice.kivoId;
    m.toUserId = bob.kivoId;
    m.text = QStringLiteral("debug");
    m.subject = QStringLiteral("Rounds");
    m.priority = ChatMessage::Urgent;
    m.metadata = core::Metadata::createNew();
    aliceEngine->debugSipSendMessage(&m);
    ASSERT_TRUE(processEventsUntil([&] { return answersTo(m.metadata.uuid) == 1; }, 10000));
    AnsweringPeer::Answered sent;
    for (const AnsweringPeer::Answered& answered : peer->answered())
        if (answered.callId == m.metadata.uuid.toLatin1())
            sent = answered;
    EXPECT_EQ(sent.contentType, QByteArray("text/plain"));
    const QJsonObject data =
        QJsonDocument::fromJson(sent.body).object()["Message"].toObject()["Data"].toObject();
    QStringList keys = data.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"conversationSubject", "messageId", "priority", "requiresAcknowledgement",
                                 "text"}));
    EXPECT_EQ(data["priority"].toString(), QStringLiteral("urgent"));
    EXPECT_NE(m.lastSentAt, 0u);
    EXPECT_TRUE(processEventsUntil([&] { return alice.sip->trackedMessageCount() == 0; }, 10000));
    EXPECT_EQ(aliceEngine->messagesInFlightCount(), 0);
}

} // namespace
