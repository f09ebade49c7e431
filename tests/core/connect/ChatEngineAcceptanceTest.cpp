// The chat engines of several users talking through a real Kamailio, with
// the local test service's SIP side speaking for the messaging server: what
// one user's engine sends is what the other's stores, in the right
// conversation, and the statuses they send each other change the rows.
#include "EngineFixture.h"
#include "StatusRelay.h"

#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "dao/KivoGroupDao.h"
#include "models/KivoGroup.h"

#include <gtest/gtest.h>

using namespace kivo::test;
using core::connect::ChatMessage;
using core::connect::ChatMessagePtr;
using core::connect::DBHelperConversation;
using core::connect::SendMessageParams;

namespace {

class ChatEngineAcceptance : public EngineFixture
{
protected:
    void TearDown() override
    {
        relay.reset();
        carolEngine.reset();
        carol.sip.reset();
        if (carol.database.isValid()) {
            const QString name = carol.database.connectionName();
            carol.database.close();
            carol.database = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
        }
        EngineFixture::TearDown();
    }

    // Both engines, the service's SIP side and a record of the order in
    // which the parties' SIP layers received MESSAGEs.
    void startAll()
    {
        startKamailio();
        ASSERT_NO_FATAL_FAILURE(startService(SipTransport::Udp, false, {{"g1", {"alice", "bob", "carol"}}}));
        ASSERT_NO_FATAL_FAILURE(storeKey(alice, alice.kivoId, alice.publicKey()));
        ASSERT_NO_FATAL_FAILURE(storeKey(bob, bob.kivoId, bob.publicKey()));
        ASSERT_NO_FATAL_FAILURE(startBoth());
        for (const Party* party : {&alice, &bob})
            ASSERT_TRUE(waitForServerClock(*party)) << party->kivoId.toStdString();
        aliceEngine = engineOf(alice);
        bobEngine = engineOf(bob);
        relay = std::make_unique<StatusRelay>(service.get());
        for (Party* party : {&alice, &bob})
            recordArrivals(*party);
    }

    void recordArrivals(Party& who)
    {
        Party* party = &who;
        {
            QObject::connect(party->sip->callbackBridge(), &PjCallback::new_im2, party->sip.get(),
                             [this, party](const QString&, const QString&, const QString&, const QString&,
                                           const QVariantMap& headers, bool) {
                                 arrivals.append(party->kivoId + QLatin1Char(' ') +
                                                 headers.value(QStringLiteral("Call-ID")).toString());
                             });
        }
    }

    // The parties whose SIP layers received a MESSAGE under the Call-ID, in
    // the order they received it.
    QStringList arrivalsOf(const QString& callId) const
    {
        QStringList who;
        for (const QString& arrival : arrivals) {
            if (arrival.section(QLatin1Char(' '), 1) == callId)
                who.append(arrival.section(QLatin1Char(' '), 0, 0));
        }
        return who;
    }

    static SendMessageParams message(const QString& to, const QString& text, const QString& subject)
    {
        SendMessageParams params;
        params.to = to;
        params.text = text;
        params.subject = subject;
        return params;
    }

    // Sends as the sender (the process-wide signed-in id names the sender
    // until the recipient copy is out), then waits until the recipient's
    // engine stored it.
    std::shared_ptr<ChatMessage> send(Party& from, RiruDodevar& engine, const SendMessageParams& params,
                                      Party& to)
    {
        actAs(from);
        QString error;
        std::shared_ptr<ChatMessage> sent = engine.sendMessage(params, &error);
        EXPECT_TRUE(sent) << error.toStdString();
        if (!sent)
            return sent;
        actAs(to);
        const QString id = sent->metadata.uuid;
        EXPECT_TRUE(processEventsUntil([&] { return bool(rowOf(to, id)) && reported(from, id); }, 15000))
            << params.text.toStdString() << historyOf(from, id);
        return rowOf(from, id);
    }

    // The sender's stored row is the record of its statuses: a copy sent
    // again after a failure that passes (a "Not Found" just after a
    // registration, a stack that refused) goes out from a row read anew, so
    // the object sendMessage returned may not see the later answers.
    static bool reported(const Party& sender, const QString& id)
    {
        const ChatMessagePtr row = rowOf(sender, id);
        return row && row->deliveryStatus != 0;
    }

    // The statuses the sender's history holds for the message, for a
    // failure's message.
    static std::string historyOf(const Party& sender, const QString& id)
    {
        const ChatMessagePtr row = rowOf(sender, id);
        if (!row)
            return " (no row)";
        std::string text = " self " + std::to_string(row->selfDeliveryStatus) + ", history:";
        QSqlQuery query(sender.database);
        query.prepare(QStringLiteral("SELECT status FROM message_status_log WHERE message_id = ? ORDER BY id"));
        query.addBindValue(row->id);
        if (query.exec()) {
            while (query.next())
                text += " " + query.value(0).toString().toStdString();
        }
        return text;
    }

    static ChatMessagePtr rowOf(const Party& party, const QString& id)
    {
        return DBHelperConversation::getMessageWithUuid(id, party.database);
    }

    static Conversation conversationOf(const Party& party, const QString& id)
    {
        const ChatMessagePtr row = rowOf(party, id);
        return row ? ConversationDao::selectOneBy(ConversationDao::Id, row->conversationId, party.database)
                   : Conversation();
    }

    static qint64 now() { return QDateTime::currentSecsSinceEpoch(); }

    // Carol, a third user with her own SIP layer, database and engine; she
    // knows Alice.
    void startCarol()
    {
        carol.kivoId = QStringLiteral("carol");
        carol.privateKeyPem = QString::fromLatin1(Rsa2048Pem);
        ASSERT_NO_FATAL_FAILURE(prepare(carol));
        ASSERT_NO_FATAL_FAILURE(storeKey(carol, alice.kivoId, alice.publicKey()));
        ASSERT_NO_FATAL_FAILURE(storeKey(carol, carol.kivoId, carol.publicKey()));
        ASSERT_NO_FATAL_FAILURE(startLayer(carol, options(), accountOf(carol)));
        carolEngine = engineOf(carol);
        recordArrivals(carol);
    }

    // The group as its members' databases hold it: its row with its key
    // pair.
    static void storeGroup(Party& party, const QString& id)
    {
        KivoGroup group;
        group.kivoId = id;
        group.publicKey = QString::fromStdString(publicKeySpki(Rsa4096Pem));
        group.privateKey = QString::fromLatin1(Rsa4096Pem);
        group.name = QStringLiteral("Cardiology");
        group.belongs = true;
        group.canMessage = true;
        ASSERT_TRUE(KivoGroupDao::insertOrUpdate(group, party.database));
    }

    std::unique_ptr<StatusRelay> relay;
    Party carol;
    std::unique_ptr<RiruDodevar> carolEngine;
    QStringList arrivals;
};

// Alice writes to Bob, once plainly and once as a broadcast: each time her
// own devices' copy reaches her SIP layer before Bob's copy reaches his, and
// Bob's engine stores the message in a conversation with Alice under her
// subject, of the kind the sender chose, with the sender and text she sent.
TEST_F(ChatEngineAcceptance, ATextAndABroadcastLandInBobsConversationsAfterAlicesOwnCopy)
{
    ASSERT_NO_FATAL_FAILURE(startAll());
    struct Kind
    {
        Conversation::BroadcastType sent;
        Conversation::BroadcastType bobs;
        QString bobsRedirect;
    };
    const Kind kinds[] = {{Conversation::NotBroadcast, Conversation::NotBroadcast, QString()},
                          {Conversation::SentBroadcast, Conversation::ReceivedBroadcast, alice.kivoId}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(int(kind.sent));
        SendMessageParams params = message(bob.kivoId, QStringLiteral("bed 4 is free"),
                                           QStringLiteral("Rounds %1").arg(int(kind.sent)));
        params.broadcastType = kind.sent;
        const std::shared_ptr<ChatMessage> sent = send(alice, *aliceEngine, params, bob);
        ASSERT_TRUE(sent && rowOf(bob, sent->metadata.uuid));
        const QString id = sent->metadata.uuid;
        EXPECT_EQ(arrivalsOf(id), (QStringList{alice.kivoId, bob.kivoId}));
        EXPECT_EQ(sent->selfDeliveryStatus, 200);
        EXPECT_EQ(sent->deliveryStatus, 200);

        const ChatMessagePtr row = rowOf(bob, id);
        EXPECT_EQ(row->fromUserId, alice.kivoId);
        EXPECT_EQ(row->toUserId, bob.kivoId);
        EXPECT_EQ(row->text, params.text);
        const Conversation bobs = conversationOf(bob, id);
        EXPECT_EQ(bobs.contactKivoId, alice.kivoId);
        EXPECT_EQ(bobs.subject, params.subject);
        EXPECT_EQ(bobs.broadcastType, kind.bobs);
        EXPECT_EQ(bobs.redirectKivoId, kind.bobsRedirect);
        EXPECT_EQ(bobs.conversationUuid, conversationOf(alice, id).conversationUuid);
    }
}

// Alice's urgent message asks for an acknowledgement; Bob's engine stores it
// as such, and when Bob acknowledges it his own devices hear first, then
// Alice's SIP layer gets the "acked" copy; the server's report of it is
// recorded on Alice's message.
TEST_F(ChatEngineAcceptance, AnAcknowledgementRequestAnsweredByBobIsRecordedOnAlicesMessage)
{
    ASSERT_NO_FATAL_FAILURE(startAll());
    SendMessageParams params = message(bob.kivoId, QStringLiteral("call the ward"), QStringLiteral("Urgent"));
    params.priority = ChatMessage::Urgent;
    params.ackRequired = true;
    const std::shared_ptr<ChatMessage> sent = send(alice, *aliceEngine, params, bob);
    ASSERT_TRUE(sent && rowOf(bob, sent->metadata.uuid));
    const QString id = sent->metadata.uuid;
    const ChatMessagePtr received = rowOf(bob, id);
    EXPECT_TRUE(received->ackRequired);
    EXPECT_EQ(received->priority, int(ChatMessage::Urgent));
    std::vector<std::pair<QString, QString>> acks;
    QObject::connect(aliceEngine.get(), &RiruDodevar::chatAckReceived,
                     [&](const QString& by, const QString& uuid) { acks.emplace_back(by, uuid); });

    actAs(bob);
    bobEngine->sendAck(*received);
    const QString callId = QStringLiteral("ac-") + id;
    const qint64 at = now() - 10;
    ASSERT_TRUE(relay->relay(alice, bob.kivoId, callId, {1, 1}, 0, at));
    EXPECT_EQ(arrivalsOf(callId), (QStringList{bob.kivoId, alice.kivoId}));
    ASSERT_TRUE(processEventsUntil([&] { return !acks.empty(); }, 10000));
    EXPECT_EQ(acks, (std::vector<std::pair<QString, QString>>{{bob.kivoId, id}}));
    const ChatMessagePtr row = rowOf(alice, id);
    EXPECT_EQ(row->ackReceivedAt, localAt(alice, at));
    EXPECT_EQ(row->ackedRecipientCount, 1);
    EXPECT_EQ(
        value(alice,
              QStringLiteral("SELECT kivo_id FROM message_status_log WHERE message_id = ? AND status = 5"),
              {sent->id})
            .toString(),
        bob.kivoId);
    ASSERT_TRUE(processEventsUntil([&] { return bobEngine->acksInFlightCount() == 0; }, 10000));
    EXPECT_NE(rowOf(bob, id)->ackSentToServerAt, 0u);
}

// Alice opens Bob's message and recalls one of her own: the statuses her
// engine sends reach Bob as the server's reports, and Bob's rows follow:
// his message to her reads as read, her recalled one loses its text. A
// deletion goes to the user's own devices only: Alice deleting Bob's message
// on her phone deletes it on her desk.
TEST_F(ChatEngineAcceptance, StatusesAliceSendsChangeTheRowsOfBobAndOfHerOtherDevice)
{
    ASSERT_NO_FATAL_FAILURE(startAll());
    ASSERT_NO_FATAL_FAILURE(startDesk(alice));
    for (const Party* party : {&alice, &bob}) {
        SipContact key;
        key.kivoId = party->kivoId;
        key.publicKey = party->publicKey();
        ASSERT_TRUE(SipContactDao::insertOrUpdate(key, desk));
    }
    const std::shared_ptr<ChatMessage> fromBob = send(
        bob, *bobEngine, message(alice.kivoId, QStringLiteral("bed 5?"), QStringLiteral("Rounds")), alice);
    const std::shared_ptr<ChatMessage> fromAlice = send(
        alice, *aliceEngine, message(bob.kivoId, QStringLiteral("wrong bed"), QStringLiteral("Rounds")), bob);
    ASSERT_TRUE(fromBob && fromAlice && rowOf(alice, fromBob->metadata.uuid) &&
                rowOf(bob, fromAlice->metadata.uuid));
    const QString opened = fromBob->metadata.uuid;
    const QString recalled = fromAlice->metadata.uuid;

    actAs(alice);
    ChatMessagePtr alicesCopy = rowOf(alice, opened);
    aliceEngine->sendOpenedStatus(alicesCopy.get());
    const qint64 at = now() - 30;
    ASSERT_TRUE(relay->relay(bob, alice.kivoId, opened, {1, 1}, 0, at));
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(bob, opened)->deliveryStatus == 298; }, 10000));
    EXPECT_EQ(rowOf(bob, opened)->readAt, localAt(bob, at));

    ChatMessagePtr alicesOwn = rowOf(alice, recalled);
    aliceEngine->recallMessage(alicesOwn.get());
    ASSERT_TRUE(relay->relay(bob, alice.kivoId, recalled, {}, 0, at + 1));
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(bob, recalled)->recallStatus == 2; }, 10000));
    EXPECT_EQ(rowOf(bob, recalled)->text, QStringLiteral("Message recalled by the sender"));

    // The desk stored Bob's message as it arrived on Alice's account.
    ASSERT_TRUE(DBHelperConversation::getMessageWithUuid(opened, desk));
    ChatMessagePtr alicesRow = rowOf(alice, opened);
    aliceEngine->deleteMessage(alicesRow.get());
    ASSERT_TRUE(relay->relay(alice, alice.kivoId, opened));
    ASSERT_TRUE(processEventsUntil(
        [&] { return DBHelperConversation::getMessageWithUuid(opened, desk)->deleted == 2; }, 10000));
    EXPECT_EQ(rowOf(bob, opened)->deleted, 0);
}

// At the level the program starts with, a message on its normal road adds
// no line to the support log: neither copy going out nor its 200, not Bob
// receiving and storing it, not his opened status, not the server's
// "Delivered" and "Read" reports reaching Alice: those lines are DEBUG.
// (Warnings and errors keep their level; here Kamailio hands Bob's status
// MESSAGE to Alice as well, which the messaging server never does, and her
// engine takes it without calling it invalid.)
TEST_F(ChatEngineAcceptance, AMessageOnItsNormalRoadAddsNoLineAtTheDefaultLevel)
{
    // As in the program: Alice's layer answers her own copy itself.
    layersAnswerOwnCopies = true;
    ASSERT_NO_FATAL_FAILURE(startAll());
    struct DefaultLevel
    {
        DefaultLevel() { QsLogging::Logger::instance().setLoggingLevel(QsLogging::Logger::loadLoggingLevel()); }
        ~DefaultLevel() { QsLogging::Logger::instance().setLoggingLevel(before); }
        const QsLogging::Level before = QsLogging::Logger::instance().loggingLevel();
    } level;
    ASSERT_EQ(QsLogging::Logger::instance().loggingLevel(), QsLogging::SupportLevel);
    LogCapture::instance().clear();

    const std::shared_ptr<ChatMessage> sent = send(
        alice, *aliceEngine, message(bob.kivoId, QStringLiteral("bed 6 is free"), QStringLiteral("Rounds")), bob);
    ASSERT_TRUE(sent && rowOf(bob, sent->metadata.uuid));
    const QString id = sent->metadata.uuid;
    const QByteArray delivered = "id=m-status; delivered-to=" + bob.kivoId.toUtf8() +
                                 "; rcount=1; dcount=1; delivered-at=" + QByteArray::number(now());
    ASSERT_TRUE(service->sendNotify(alice.kivoId.toUtf8(), delivered, 200, id.toLatin1()));
    ASSERT_TRUE(service->waitFor([&] {
        const auto sent = service->notifies();
        return !sent.isEmpty() && sent.back().xEvent == delivered && sent.back().status == 200;
    }));
    actAs(bob);
    ChatMessagePtr bobsCopy = rowOf(bob, id);
    bobEngine->sendOpenedStatus(bobsCopy.get());
    ASSERT_TRUE(relay->relay(alice, bob.kivoId, id, {1, 1}));
    ASSERT_TRUE(processEventsUntil([&] { return rowOf(alice, id)->deliveryStatus == 298; }, 10000));

    QStringList written;
    QStringList invalid;
    for (const CapturedLine& line : LogCapture::instance().lines()) {
        if (line.level == QsLogging::SupportLevel || line.level == QsLogging::InfoLevel)
            written.append(line.text);
        if (line.text.contains(QStringLiteral("Invalid JSON message received")))
            invalid.append(line.text);
    }
    EXPECT_EQ(written, QStringList()) << written.join(QLatin1Char('\n')).toStdString();
    // Bob's status MESSAGE reached Alice's engine without a body, as status
    // MESSAGEs are: that is no invalid message.
    EXPECT_EQ(invalid, QStringList()) << invalid.join(QLatin1Char('\n')).toStdString();
}

// Alice writes to the group of Alice, Bob and Carol: her own devices' copy
// goes first, the service takes the group's copy (202) and hands it on to
// Bob and Carol, whose SIP layers read it with the group's key and whose
// engines store it in their conversation with the group, from Alice.
TEST_F(ChatEngineAcceptance, AMessageToAGroupOfThreeLandsInTheOtherMembersGroupConversations)
{
    ASSERT_NO_FATAL_FAILURE(startAll());
    ASSERT_NO_FATAL_FAILURE(startCarol());
    for (Party* party : {&alice, &bob, &carol})
        ASSERT_NO_FATAL_FAILURE(storeGroup(*party, QStringLiteral("g1")));

    actAs(alice);
    QString error;
    const std::shared_ptr<ChatMessage> sent = aliceEngine->sendMessage(
        message(QStringLiteral("g1"), QStringLiteral("team meeting at 3"), QStringLiteral("Ward")), &error);
    ASSERT_TRUE(sent) << error.toStdString();
    const QString id = sent->metadata.uuid;
    ASSERT_TRUE(processEventsUntil([&] { return reported(alice, id); }, 15000)) << historyOf(alice, id);
    // The service's answer; its delivered notices for the members may have
    // moved the row on already.
    EXPECT_EQ(historyRows(alice, rowOf(alice, id)->id, 202), 1) << historyOf(alice, id);
    for (Party* member : {&bob, &carol}) {
        SCOPED_TRACE(member->kivoId.toStdString());
        ASSERT_TRUE(processEventsUntil([&] { return bool(rowOf(*member, id)); }, 15000));
        const ChatMessagePtr row = rowOf(*member, id);
        EXPECT_EQ(row->fromUserId, alice.kivoId);
        EXPECT_EQ(row->toUserId, QStringLiteral("g1"));
        EXPECT_EQ(row->text, QStringLiteral("team meeting at 3"));
        const Conversation conversation = conversationOf(*member, id);
        EXPECT_EQ(conversation.contactKivoId, QStringLiteral("g1"));
        EXPECT_EQ(conversation.subject, QStringLiteral("Ward"));
        EXPECT_EQ(conversation.broadcastType, Conversation::NotBroadcast);
    }
    // Alice's copies: her own devices' first; the group's is not hers again.
    const QStringList order = arrivalsOf(id);
    ASSERT_EQ(order.size(), 3);
    EXPECT_EQ(order.first(), alice.kivoId);
    EXPECT_EQ(QSet<QString>(order.begin() + 1, order.end()), (QSet<QString>{bob.kivoId, carol.kivoId}));
    EXPECT_TRUE(alice.undecipherable.empty() && bob.undecipherable.empty() && carol.undecipherable.empty());
    // The service handed on one copy to each other member, none to Alice.
    // A member's engine may store the message before the member's answer
    // has reached the service.
    QSet<QByteArray> handedTo;
    processEventsUntil(
        [&] {
            handedTo.clear();
            for (const auto& copy : service->messages())
                if (copy.callId == id.toLatin1() && copy.status == 200)
                    handedTo.insert(copy.user);
            return handedTo.size() == 2;
        },
        10000);
    EXPECT_EQ(handedTo, (QSet<QByteArray>{"bob", "carol"}));
    EXPECT_EQ(service->messages().size(), 2);

    // Someone outside the group cannot have the service spread a message.
    RawSipPeer stranger;
    RawSipPeer::Message spam;
    spam.from = "<sip:mallory@other.test>";
    spam.requestUri = "sip:g1@example.test";
    spam.to = "sip:g1@example.test";
    spam.callId = uuid().toLatin1();
    spam.body = "buy now";
    RawSipPeer::Answer answer;
    ASSERT_TRUE(stranger.send(kamailio->port(), spam) && stranger.waitForAnswer(spam.callId, 5000, &answer));
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(service->messages().size(), 2);
}

} // namespace
