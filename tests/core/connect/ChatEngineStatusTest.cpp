#include "EngineFixture.h"

#include "core/connect/store/DBHelperConversation.h"
#include "dao/KivoUserDao.h"

#include <QCoreApplication>
#include <QSqlQuery>

#include <gtest/gtest.h>

using namespace kivo::test;
using core::connect::ChatMessage;
using core::connect::DBHelperConversation;

namespace {

class ChatEngineStatus : public EngineFixture
{
protected:
    // A stored message in the party's database, from `from` to `to`.
    ChatMessage stored(Party& party, RiruDodevar& engine, const QString& from, const QString& to)
    {
        ChatMessage m;
        m.conversationId =
            engine.createConversation(from == party.kivoId ? to : from, QStringLiteral("Rounds")).id;
        m.fromUserId = from;
        m.toUserId = to;
        m.text = QStringLiteral("stored");
        m.subject = QStringLiteral("Rounds");
        m.metadata = core::Metadata::createNew();
        m.timestamp = static_cast<unsigned int>(QDateTime::currentSecsSinceEpoch());
        m.deliveryStatus = 200;
        m.selfDeliveryStatus = 200;
        m.serverContext = QStringLiteral("ctx-7");
        m.id = DBHelperConversation::addMessage(m, party.database);
        EXPECT_GT(m.id, 0);
        return m;
    }

    static std::vector<ReceivedIm> withCallId(const Party& party, const QString& callId)
    {
        std::vector<ReceivedIm> found;
        for (const ReceivedIm& im : party.received) {
            if (header(im, "Call-ID") == callId)
                found.push_back(im);
        }
        return found;
    }
};

// Bob acknowledges Alice's urgent message: his own devices hear of it first
// (history row 4, no status word), then Alice gets the "acked" copy with the
// server context, and the urgent count drops.
TEST_F(ChatEngineStatus, AnAcknowledgementGoesToTheOwnDevicesFirstThenToTheSender)
{
    ASSERT_NO_FATAL_FAILURE(startEngines());
    actAs(bob);
    ChatMessage received = stored(bob, *bobEngine, alice.kivoId, bob.kivoId);
    received.priority = ChatMessage::Urgent;
    received.ackRequired = true;
    received.selfDeliveryStatus = 0;
    QSqlQuery(bob.database)
        .exec(QStringLiteral("UPDATE message SET priority = 3, ack_required = 1, self_delivery_status = 0 "
                             "WHERE id = %1")
                  .arg(received.id));
    // The urgent count reads the signed-in user from the table access.
    KivoUserDao::setMyId(bob.kivoId);
    ASSERT_EQ(DBHelperConversation::getUrgentMessagesCount(bob.database), 1);
    bobEngine->refreshUnreadAndUrgentCountsOnCurrentThread(bob.database);
    // The recount's signals, queued through the engine thread's mailbox.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(bobEngine->urgentCount(), 1);
    std::vector<int> urgent;
    QObject::connect(bobEngine.get(), &RiruDodevar::urgentCountChanged, [&](int v) { urgent.push_back(v); });

    bobEngine->sendAck(received);
    const QString callId = QStringLiteral("ac-") + received.metadata.uuid;
    ASSERT_TRUE(waitForIm(bob, 1));
    EXPECT_EQ(header(bob.received[0], "Call-ID"), callId);
    EXPECT_TRUE(header(bob.received[0], "X-status").isEmpty());
    const QJsonObject envelope = envelopeOf(bob.received[0]);
    EXPECT_EQ(envelope["Command"].toString(), QStringLiteral("im-acknowledgement"));
    EXPECT_EQ(envelope["Data"].toObject().keys(), QStringList{QStringLiteral("messageId")});
    EXPECT_EQ(envelope["Data"].toObject()["messageId"].toString(), received.metadata.uuid);
    EXPECT_EQ(historyRows(bob, received.id, 4), 1);

    ASSERT_TRUE(waitForIm(alice, 1));
    const ReceivedIm& toSender = alice.received[0];
    EXPECT_EQ(header(toSender, "Call-ID"), callId);
    EXPECT_EQ(header(toSender, "X-status"), QStringLiteral("acked"));
    EXPECT_EQ(header(toSender, "X-server-context"), QStringLiteral("ctx-7"));
    EXPECT_EQ(historyRows(bob, received.id, 4), 1);
    EXPECT_EQ(urgent, std::vector<int>{0});
    EXPECT_EQ(bobEngine->urgentCount(), 0);

    ASSERT_TRUE(processEventsUntil([&] { return bobEngine->acksInFlightCount() == 0; }, 10000));
    const auto row = DBHelperConversation::getMessage(received.id, bob.database);
    EXPECT_NE(row->ackSentAt, 0u);
    EXPECT_NE(row->ackSentToServerAt, 0u);
    EXPECT_EQ(row->selfDeliveryStatus, 200);
}

// The user's acknowledgement that has no one to go to is kept and reported,
// not silently dropped: from someone without a contact row, or in a role
// conversation whose role has none (its own-devices copy goes to the role).
// It is stored as given up, so the resend loop does not pick it again.
TEST_F(ChatEngineStatus, AnAcknowledgementWithNoOneToGoToIsKeptAndReported)
{
    ASSERT_NO_FATAL_FAILURE(startEngines());
    actAs(bob);
    KivoUserDao::setMyId(bob.kivoId);
    struct Case
    {
        const char* name;
        QString from;
        bool roleWithoutRow;
    };
    const Case cases[] = {
        {"sender without a row", QStringLiteral("carol"), false},
        {"role without a row", alice.kivoId, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatMessage received = stored(bob, *bobEngine, c.from, bob.kivoId);
        received.ackRequired = true;
        received.selfDeliveryStatus = 0;
        QSqlQuery(bob.database)
            .exec(
                QStringLiteral("UPDATE message SET ack_required = 1, self_delivery_status = 0 WHERE id = %1")
                    .arg(received.id));
        if (c.roleWithoutRow)
            QSqlQuery(bob.database)
                .exec(QStringLiteral(
                          "UPDATE conversation SET is_broadcast = 4, redirect_kivo_id = 'night-nurse' "
                          "WHERE id = %1")
                          .arg(received.conversationId));
        std::vector<int> statuses;
        QObject guard;
        QObject::connect(bobEngine.get(), &RiruDodevar::chatMessageStatusChanged, &guard,
                         [&](const QString&, const QString&, int status) { statuses.push_back(status); });
        bobEngine->sendAck(received);
        EXPECT_EQ(statuses, std::vector<int>{1104});
        const auto row = DBHelperConversation::getMessage(received.id, bob.database);
        EXPECT_NE(row->ackSentAt, 0u);
        EXPECT_EQ(row->ackSentToServerAt, 0xffffffffu);
        EXPECT_EQ(historyRows(bob, received.id, 1104), 1);
        EXPECT_EQ(bobEngine->acksInFlightCount(), 0);
        EXPECT_EQ(bob.sip->trackedMessageCount(), 0);
        core::connect::ChatMessageList owed;
        EXPECT_EQ(DBHelperConversation::getUndeliveredAcksToKivoId(QString(), 0, 0, &owed, bob.database), 0);
    }
}

// The user's actions store only what they change. A recall made with a copy
// older than the row (still "Sending" there, delivered in the row) leaves
// the stored delivery alone, so the resend loop never sends the text again.
TEST_F(ChatEngineStatus, ARecallWithAnOlderCopyKeepsTheStoredDelivery)
{
    ASSERT_NO_FATAL_FAILURE(startEngines());
    KivoUserDao::setMyId(alice.kivoId);
    const ChatMessage sent = stored(alice, *aliceEngine, alice.kivoId, bob.kivoId);
    ChatMessage older = sent;
    older.deliveryStatus = 0;
    older.selfDeliveryStatus = 0;
    aliceEngine->recallMessage(&older);
    const auto row = DBHelperConversation::getMessage(sent.id, alice.database);
    EXPECT_EQ(row->deliveryStatus, 200);
    EXPECT_EQ(row->selfDeliveryStatus, 200);
    EXPECT_EQ(row->recallStatus, 1);
    core::connect::ChatMessageList undelivered;
    EXPECT_EQ(DBHelperConversation::getUndeliveredMessagesWithStatusNotIn({}, QString(), 0, 0, &undelivered,
                                                                          alice.database),
              0);
    ASSERT_TRUE(processEventsUntil([&] { return !withCallId(bob, sent.metadata.uuid).empty(); }, 10000));
    EXPECT_EQ(header(withCallId(bob, sent.metadata.uuid).front(), "X-status"),
              QStringLiteral("deleted; reason=recall"));
}

// Bob's acknowledgement of Alice's urgent message is on its way (the server
// is down, so its answer is a time-out) when her recall arrives: the answer
// that comes after it leaves the recalled row as it is, the original text
// never comes back.
TEST_F(ChatEngineStatus, AnAcknowledgementAnsweredAfterARecallLeavesTheRecall)
{
    startKamailio();
    SipLayerOptions fast = options();
    // Unanswered requests end with 408 after 64 × T1.
    fast.sipTimerT1Ms = 20;
    ASSERT_NO_FATAL_FAILURE(startLayer(bob, fast, accountOf(bob)));
    bobEngine = engineOf(bob);
    actAs(bob);
    KivoUserDao::setMyId(bob.kivoId);
    ChatMessage received = stored(bob, *bobEngine, alice.kivoId, bob.kivoId);
    received.priority = ChatMessage::Urgent;
    received.ackRequired = true;
    QSqlQuery(bob.database)
        .exec(QStringLiteral("UPDATE message SET priority = 3, ack_required = 1 WHERE id = %1")
                  .arg(received.id));
    kamailio->stop();

    bobEngine->sendAck(received);
    ASSERT_EQ(bobEngine->acksInFlightCount(), 1);
    emit bob.sip->messageRecalled(received.metadata.uuid, alice.kivoId, QDateTime::currentSecsSinceEpoch());
    ASSERT_EQ(DBHelperConversation::getMessage(received.id, bob.database)->recallStatus, 2);
    ASSERT_TRUE(processEventsUntil([&] { return bobEngine->acksInFlightCount() == 0; }, 15000));

    const auto row = DBHelperConversation::getMessage(received.id, bob.database);
    EXPECT_EQ(row->text, QStringLiteral("Message recalled by the sender"));
    EXPECT_EQ(row->recallStatus, 2);
    EXPECT_EQ(row->priority, ChatMessage::Normal);
    EXPECT_FALSE(row->ackRequired);
    EXPECT_NE(row->ackSentAt, 0u) << "the acknowledgement itself is kept";
    EXPECT_EQ(historyRows(bob, received.id, 408), 1);
}

// Recalling twice records the recall once but sends the status both times.
TEST_F(ChatEngineStatus, ARecallIsRecordedOnceAndSentEachTime)
{
    ASSERT_NO_FATAL_FAILURE(startEngines());
    ChatMessage sent = stored(alice, *aliceEngine, alice.kivoId, bob.kivoId);
    int changes = 0;
    QObject::connect(aliceEngine.get(), &RiruDodevar::chatMessageStatusChanged, [&] { ++changes; });
    aliceEngine->recallMessage(&sent);
    aliceEngine->recallMessage(&sent);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(historyRows(alice, sent.id, 12), 1);
    EXPECT_EQ(DBHelperConversation::getMessage(sent.id, alice.database)->recallStatus, 1);
    ASSERT_TRUE(processEventsUntil([&] { return withCallId(bob, sent.metadata.uuid).size() >= 2; }, 10000));
    for (const ReceivedIm& im : withCallId(bob, sent.metadata.uuid)) {
        EXPECT_EQ(header(im, "X-status"), QStringLiteral("deleted; reason=recall"));
        EXPECT_EQ(header(im, "X-server-context"), QStringLiteral("ctx-7"));
    }
}

// A deletion goes to the own devices once; an already delivered one is
// never sent again.
TEST_F(ChatEngineStatus, ADeletionGoesToTheOwnDevicesUnlessAlreadyDelivered)
{
    ASSERT_NO_FATAL_FAILURE(startEngines());
    actAs(alice);
    ChatMessage sent = stored(alice, *aliceEngine, alice.kivoId, bob.kivoId);
    ChatMessage done = stored(alice, *aliceEngine, alice.kivoId, bob.kivoId);
    done.deleted = 2;
    QStringList deletedSignals;
    QObject::connect(aliceEngine.get(), &RiruDodevar::chatMessageDeletedInConversation,
                     [&](const QString& uuid, int) { deletedSignals.append(uuid); });
    aliceEngine->deleteMessage(&done);
    aliceEngine->deleteMessage(&sent);
    EXPECT_EQ(deletedSignals, QStringList{sent.metadata.uuid});
    EXPECT_EQ(DBHelperConversation::getMessage(sent.id, alice.database)->deleted, 1);
    ASSERT_TRUE(processEventsUntil([&] { return !withCallId(alice, sent.metadata.uuid).empty(); }, 10000));
    const ReceivedIm im = withCallId(alice, sent.metadata.uuid).front();
    EXPECT_EQ(header(im, "X-status"), QStringLiteral("deleted; reason=user"));
    // The own message's deletion carries no server context.
    EXPECT_TRUE(header(im, "X-server-context").isEmpty());
    processEventsFor(200);
    EXPECT_TRUE(withCallId(alice, done.metadata.uuid).empty());
}

// The opened status is owed for received messages only.
TEST_F(ChatEngineStatus, TheOpenedStatusOfTheUsersOwnMessageIsNeverSent)
{
    ASSERT_NO_FATAL_FAILURE(startEngines());
    actAs(bob);
    ChatMessage own = stored(bob, *bobEngine, bob.kivoId, alice.kivoId);
    ChatMessage received = stored(bob, *bobEngine, alice.kivoId, bob.kivoId);
    bobEngine->sendOpenedStatus(&own);
    bobEngine->sendOpenedStatus(&received);
    ASSERT_TRUE(
        processEventsUntil([&] { return !withCallId(alice, received.metadata.uuid).empty(); }, 10000));
    EXPECT_EQ(header(withCallId(alice, received.metadata.uuid).front(), "X-status"),
              QStringLiteral("opened"));
    processEventsFor(200);
    EXPECT_TRUE(withCallId(alice, own.metadata.uuid).empty());
}

// Reading a message sends its opened status once: the resend loop, run while
// that status is on its way and after its answer came, sends no second one.
TEST_F(ChatEngineStatus, ReadingOneMessageSendsExactlyOneOpenedStatus)
{
    ASSERT_NO_FATAL_FAILURE(startEngines());
    actAs(bob);
    ChatMessage received = stored(bob, *bobEngine, alice.kivoId, bob.kivoId);
    bobEngine->saveMessageAsRead(received);
    bobEngine->sendOpenedStatus(&received);
    bobEngine->resendUndeliveredMessages();
    ASSERT_TRUE(
        processEventsUntil([&] { return !withCallId(alice, received.metadata.uuid).empty(); }, 10000));
    processEventsFor(300);
    bobEngine->resendUndeliveredMessages();
    processEventsFor(300);
    EXPECT_EQ(withCallId(alice, received.metadata.uuid).size(), 1u);
}

} // namespace
