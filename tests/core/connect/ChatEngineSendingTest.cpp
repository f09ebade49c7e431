#include "AnsweringPeer.h"
#include "EngineFixture.h"

#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "dao/KivoUserDao.h"

#include <gtest/gtest.h>

using namespace kivo::test;
using core::connect::ChatMessage;
using core::connect::DBHelperConversation;
using core::connect::SendMessageParams;

namespace {

class ChatEngineSending : public EngineFixture
{
protected:
    // Every MESSAGE either bridge received, in arrival order.
    void recordArrivals()
    {
        for (Party* party : {&alice, &bob}) {
            QObject::connect(party->sip->callbackBridge(), &PjCallback::new_im2, party->sip.get(),
                             [this, party](const QString&, const QString&, const QString&, const QString&,
                                           const QVariantMap& headers, bool) {
                                 arrivals.append(party->kivoId + QLatin1Char(' ') +
                                                 headers.value(QStringLiteral("Call-ID")).toString());
                             });
        }
    }

    SendMessageParams toBob(const QString& text)
    {
        SendMessageParams params;
        params.to = bob.kivoId;
        params.text = text;
        params.subject = QStringLiteral("Rounds");
        return params;
    }

    bool waitForStatus(const ChatMessage& message)
    {
        return processEventsUntil([&] { return message.deliveryStatus != 0; }, 10000);
    }

    QStringList arrivals;
};

// The own-devices copy goes first, to the sender's own id and without a push;
// only its 2xx lets the copy to the recipient go, with the push and the
// "Sending..." history row, under the same Call-ID.
TEST_F(ChatEngineSending, TheOwnDevicesCopyGoesFirstAndTheRecipientCopyOnlyAfterIts2xx)
{
    ASSERT_NO_FATAL_FAILURE(startEngines());
    recordArrivals();
    QString error;
    const std::shared_ptr<ChatMessage> message =
        aliceEngine->sendMessage(toBob(QStringLiteral("bed 4 ok?")), &error);
    ASSERT_TRUE(message) << error.toStdString();
    ASSERT_GT(message->id, 0);
    const QString callId = message->metadata.uuid;
    // Handed over: only the own-devices copy is out, with no "Sending..." row.
    EXPECT_EQ(alice.sip->trackedMessageCount(), 1);
    EXPECT_EQ(historyRows(alice, message->id, 2), 0);
    EXPECT_EQ(aliceEngine->messagesInFlightCount(), 1);

    ASSERT_TRUE(waitForIm(alice, 1));
    const ReceivedIm own = alice.received[0];
    EXPECT_EQ(header(own, "Call-ID"), callId);
    EXPECT_TRUE(header(own, "X-pushnotify").isEmpty());
    EXPECT_EQ(header(own, "X-offline"), QStringLiteral("yes"));

    ASSERT_TRUE(waitForIm(bob, 1));
    ASSERT_TRUE(waitForStatus(*message));
    const ReceivedIm copy = bob.received[0];
    EXPECT_EQ(header(copy, "Call-ID"), callId);
    EXPECT_EQ(header(copy, "X-pushnotify"), QStringLiteral("yes"));
    EXPECT_EQ(header(copy, "X-conversation-uuid"),
              envelopeOf(copy)["Data"].toObject()["conversationUuid"].toString());
    EXPECT_EQ(arrivals, QStringList({QStringLiteral("alice ") + callId, QStringLiteral("bob ") + callId}));
    // Both copies carry the same envelope, naming the real recipient.
    for (const ReceivedIm& im : {own, copy}) {
        const QJsonObject envelope = envelopeOf(im);
        EXPECT_EQ(envelope["Type"].toString(), QStringLiteral("u2u"));
        EXPECT_EQ(envelope["Command"].toString(), QStringLiteral("extended-im"));
        EXPECT_EQ(envelope["Subject"].toString(), QStringLiteral("text"));
        const QJsonObject data = envelope["Data"].toObject();
        EXPECT_EQ(data["text"].toString(), QStringLiteral("bed 4 ok?"));
        EXPECT_EQ(data["toUserId"].toString(), bob.kivoId);
        EXPECT_EQ(data["messageId"].toString(), callId);
        EXPECT_EQ(data["recipientType"].toString(), QStringLiteral("user"));
    }

    EXPECT_EQ(message->deliveryStatus, 200);
    EXPECT_EQ(message->selfDeliveryStatus, 200);
    EXPECT_EQ(aliceEngine->messagesInFlightCount(), 0);
    const auto stored = DBHelperConversation::getMessage(message->id, alice.database);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->deliveryStatus, 200);
    EXPECT_EQ(stored->selfDeliveryStatus, 200);
    EXPECT_EQ(historyRows(alice, message->id, 1), 1);
    EXPECT_EQ(historyRows(alice, message->id, 2), 1);

    // A second message with the same contact and subject reuses the conversation.
    const std::shared_ptr<ChatMessage> second = aliceEngine->sendMessage(toBob(QStringLiteral("and bed 5?")));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->conversationId, message->conversationId);
    ASSERT_TRUE(waitForStatus(*second));
}

struct KindCase
{
    const char* name;
    Conversation::BroadcastType broadcast;
    ChatMessage::Priority priority;
    const char* mime;           // at the recipient
    const char* groupBroadcast; // "X-group-broadcast"
    const char* priorityWord;   // "X-priority" and the envelope's "priority" ("" none)
};

class ChatEngineSendingKinds : public ChatEngineSending, public ::testing::WithParamInterface<KindCase>
{
};

// Plain and broadcast conversations, priorities: what the recipient copy
// carries. A plain-text broadcast goes unencrypted on purpose.
TEST_P(ChatEngineSendingKinds, TheRecipientCopyCarriesTheConversationsKind)
{
    const KindCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startEngines());
    SendMessageParams params = toBob(QStringLiteral("kind"));
    params.broadcastType = c.broadcast;
    params.priority = c.priority;
    const std::shared_ptr<ChatMessage> message = aliceEngine->sendMessage(params);
    ASSERT_TRUE(message);
    ASSERT_TRUE(waitForIm(bob, 1));
    ASSERT_TRUE(waitForStatus(*message));
    EXPECT_EQ(message->deliveryStatus, 200);
    const ReceivedIm& im = bob.received[0];
    EXPECT_EQ(im.mime, QString::fromLatin1(c.mime));
    EXPECT_EQ(header(im, "X-group-broadcast"), QString::fromLatin1(c.groupBroadcast));
    const QJsonObject data = envelopeOf(im)["Data"].toObject();
    if (*c.priorityWord) {
        EXPECT_EQ(data["priority"].toString(), QString::fromLatin1(c.priorityWord));
        EXPECT_EQ(header(im, "X-priority"), QString::fromLatin1(c.priorityWord));
    } else {
        EXPECT_FALSE(data.contains(QStringLiteral("priority")));
        EXPECT_EQ(header(im, "X-priority"), QStringLiteral("normal"));
    }
    const Conversation conversation =
        ConversationDao::selectOneBy(ConversationDao::Id, message->conversationId, alice.database);
    EXPECT_EQ(conversation.broadcastType, c.broadcast);
    EXPECT_EQ(conversation.contactKivoId, bob.kivoId);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ChatEngineSendingKinds,
    ::testing::Values(
        KindCase{"text", Conversation::NotBroadcast, ChatMessage::Normal, "text/plain", "", ""},
        KindCase{"urgent", Conversation::NotBroadcast, ChatMessage::Urgent, "text/plain", "", "urgent"},
        KindCase{"broadcast", Conversation::SentBroadcast, ChatMessage::Asap, "text/plain", "yes", "asap"},
        KindCase{"plaintext_broadcast", Conversation::SentPlainTextBroadcast, ChatMessage::Normal,
                 "text/plain", "yes", ""}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// Archiving on: only the recipient copy is marked for the archive servers and
// names them, each followed by ";".
TEST_F(ChatEngineSending, TheRecipientCopyNamesTheArchiveServers)
{
    RecordingArchivePush archive;
    archive.servers = QStringList{QStringLiteral("k1"), QStringLiteral("k2")};
    ASSERT_NO_FATAL_FAILURE(startEngines(&archive));
    const std::shared_ptr<ChatMessage> message = aliceEngine->sendMessage(toBob(QStringLiteral("archived")));
    ASSERT_TRUE(message);
    ASSERT_TRUE(waitForIm(bob, 1));
    ASSERT_TRUE(waitForIm(alice, 1));
    EXPECT_TRUE(header(alice.received[0], "X-also-notify").isEmpty());
    EXPECT_EQ(header(bob.received[0], "X-also-notify"), QStringLiteral("k1;k2;"));
    EXPECT_EQ(archive.marked, QStringList{message->metadata.uuid});
}

// Nothing leaves for a recipient without a contact row: 1104 is stored.
TEST_F(ChatEngineSending, ARecipientWithoutAContactRowGets1104AndNothingIsSent)
{
    ASSERT_NO_FATAL_FAILURE(startEngines());
    SendMessageParams params = toBob(QStringLiteral("to nobody"));
    params.to = QStringLiteral("carol");
    const std::shared_ptr<ChatMessage> message = aliceEngine->sendMessage(params);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->deliveryStatus, 1104);
    EXPECT_EQ(DBHelperConversation::getMessage(message->id, alice.database)->deliveryStatus, 1104);
    EXPECT_EQ(aliceEngine->messagesInFlightCount(), 0);
    EXPECT_EQ(alice.sip->trackedMessageCount(), 0);
}

// A role conversation whose role has no contact row fails the same way
// instead of addressing an empty recipient.
TEST_F(ChatEngineSending, ARoleConversationWithoutTheRolesRowGets1104)
{
    ASSERT_NO_FATAL_FAILURE(startEngines());
    Conversation conversation;
    conversation.contactKivoId = bob.kivoId;
    conversation.subject = QStringLiteral("On call");
    conversation.broadcastType = Conversation::RoleBroadcast;
    conversation.redirectKivoId = QStringLiteral("role-cardio");
    conversation.conversationUuid = uuid();
    const int conversationId = ConversationDao::insert(conversation, alice.database);
    ASSERT_GT(conversationId, 0);
    SendMessageParams params = toBob(QStringLiteral("for the role"));
    params.conversationId = conversationId;
    const std::shared_ptr<ChatMessage> message = aliceEngine->sendMessage(params);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->deliveryStatus, 1104);
    EXPECT_EQ(alice.sip->trackedMessageCount(), 0);
}

class RecordingNonMember : public core::connect::NonMemberMessageSender
{
public:
    void send(const Request& request, std::function<void(int)> done) override
    {
        requests.push_back(request);
        finish = std::move(done);
    }
    std::vector<Request> requests;
    std::function<void(int)> finish;
};

// A person invited who has no account yet is reached through the web, never
// by SIP, and the message is not marked for the archive servers.
TEST_F(ChatEngineSending, AnInactiveRecipientGetsTheWebRouteAndNoSip)
{
    RecordingArchivePush archive;
    ASSERT_NO_FATAL_FAILURE(startEngines(&archive));
    RecordingNonMember web;
    aliceEngine->setNonMemberSender(&web);
    KivoUser invited;
    invited.kivoId = bob.kivoId;
    invited.email = QStringLiteral("bob@example.test");
    invited.mobile = QStringLiteral("+15550100");
    invited.accountStatus = KivoUser::Inactive;
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(invited, alice.database));

    const std::shared_ptr<ChatMessage> message = aliceEngine->sendMessage(toBob(QStringLiteral("welcome")));
    ASSERT_TRUE(message);
    ASSERT_EQ(web.requests.size(), 1u);
    EXPECT_EQ(web.requests[0].email, invited.email);
    EXPECT_EQ(web.requests[0].mobile, invited.mobile);
    EXPECT_EQ(web.requests[0].body, QStringLiteral("welcome"));
    EXPECT_EQ(web.requests[0].callId, message->metadata.uuid);
    EXPECT_EQ(alice.sip->trackedMessageCount(), 0);
    EXPECT_TRUE(archive.marked.isEmpty());
    EXPECT_EQ(historyRows(alice, message->id, 2), 1);
    web.finish(703);
    EXPECT_EQ(message->deliveryStatus, 202);
    EXPECT_EQ(aliceEngine->messagesInFlightCount(), 0);
    EXPECT_EQ(alice.received.size(), 0u);
}

// A message that could not be stored is not made, and leaves no conversation.
TEST_F(ChatEngineSending, AMessageThatCannotBeStoredIsNotSent)
{
    ASSERT_NO_FATAL_FAILURE(startEngines());
    const int conversationsBefore = ConversationDao::count(alice.database);
    QSqlQuery(alice.database)
        .exec(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE INSERT ON message BEGIN SELECT RAISE(ABORT, 'full'); END"));
    QString error;
    const std::shared_ptr<ChatMessage> message =
        aliceEngine->sendMessage(toBob(QStringLiteral("lost?")), &error);
    EXPECT_FALSE(message);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ConversationDao::count(alice.database), conversationsBefore);
    EXPECT_EQ(alice.sip->trackedMessageCount(), 0);
}

} // namespace

namespace {

// Sent on behalf of another known user: that user is the sender, by name, and
// the own id comes first among those notified.
TEST_F(ChatEngineSending, AMessageOnBehalfOfAnotherUserNamesThatSender)
{
    ASSERT_NO_FATAL_FAILURE(startEngines());
    KivoUser dave;
    dave.kivoId = QStringLiteral("dave");
    dave.firstName = QStringLiteral("Dave");
    dave.lastName = QStringLiteral("Doe");
    dave.accountStatus = KivoUser::Active;
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(dave, alice.database));
    SendMessageParams params = toBob(QStringLiteral("for dave"));
    params.fromUserId = dave.kivoId;
    const std::shared_ptr<ChatMessage> message = aliceEngine->sendMessage(params);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->fromUserId, dave.kivoId);
    ASSERT_TRUE(waitForIm(bob, 1));
    const ReceivedIm& im = bob.received[0];
    // "X-sender: dave" goes on the wire with "X-redirect" naming Alice; Bob's
    // layer drops the former, believed only from the service.
    EXPECT_EQ(header(im, "X-redirect"), alice.kivoId);
    EXPECT_EQ(header(im, "X-sender"), dave.kivoId);
    EXPECT_FALSE(im.headers.contains(QStringLiteral("X-sender")));
    EXPECT_EQ(header(im, "X-sendername"), dave.displayName());
    EXPECT_EQ(header(im, "X-also-notify"), alice.kivoId + QLatin1Char(';'));
}

// A pager-only recipient gets the recipient copy as a page, in plain text.
// (A client refuses a user's message in clear: the pager's side is a peer
// that takes anything.)
TEST_F(ChatEngineSending, APagerOnlyRecipientIsPaged)
{
    startKamailio();
    ASSERT_NO_FATAL_FAILURE(startLayer(alice, options(), accountOf(alice)));
    const std::unique_ptr<AnsweringPeer> peer = answeringPeer("bob");
    ASSERT_TRUE(peer);
    KivoUserDao::setMyId(alice.kivoId);
    aliceEngine = engineOf(alice);
    KivoUser pager;
    pager.kivoId = bob.kivoId;
    pager.accountStatus = KivoUser::Active;
    pager.isPagerOnlyUser = true;
    pager.pagerInfo = QStringLiteral("5551234");
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(pager, alice.database));
    const std::shared_ptr<ChatMessage> message = aliceEngine->sendMessage(toBob(QStringLiteral("page")));
    ASSERT_TRUE(message);
    ASSERT_TRUE(processEventsUntil([&] { return !peer->answered().isEmpty(); }, 10000));
    const AnsweringPeer::Answered paged = peer->answered().first();
    EXPECT_EQ(paged.contentType, QByteArray("text/plain"));
    EXPECT_TRUE(paged.headers.contains(qMakePair(QByteArray("X-send-pager"), QByteArray("5551234"))));
    ASSERT_TRUE(waitForIm(alice, 1));
    EXPECT_TRUE(header(alice.received[0], "X-send-pager").isEmpty());
}

} // namespace

namespace {

class RecordingTask : public core::connect::KivoUserMessageTask
{
public:
    void send(int messageId, std::function<void(const QString&)> done) override
    {
        ids.append(messageId);
        finish = std::move(done);
    }
    QList<int> ids;
    std::function<void(const QString&)> finish;
};

// In a conversation reached through the web task, the own-devices copy still
// goes by SIP first; the recipient copy is the task's. A failed task leaves
// the message undelivered for the resend loop.
TEST_F(ChatEngineSending, AWebTaskConversationSendsTheRecipientCopyThroughTheTask)
{
    ASSERT_NO_FATAL_FAILURE(startEngines());
    RecordingTask task;
    aliceEngine->setKivoUserMessageTask(&task);
    SendMessageParams params = toBob(QStringLiteral("via web"));
    params.broadcastType = Conversation::WebTaskBroadcast;
    for (const QString& error : {QStringLiteral("offline"), QString()}) {
        task.ids.clear();
        const std::shared_ptr<ChatMessage> message = aliceEngine->sendMessage(params);
        ASSERT_TRUE(message);
        ASSERT_TRUE(processEventsUntil([&] { return !task.ids.isEmpty(); }, 10000));
        EXPECT_EQ(task.ids, QList<int>{message->id});
        EXPECT_EQ(message->selfDeliveryStatus, 200);
        task.finish(error);
        EXPECT_EQ(message->deliveryStatus, error.isEmpty() ? 202 : 0);
        EXPECT_EQ(aliceEngine->messagesInFlightCount(), 0);
    }
    processEventsFor(200);
    EXPECT_TRUE(bob.received.empty());
}

} // namespace

namespace {

struct VideoCase
{
    core::connect::RiruDodevar::VideoChatEvent event;
    const char* reason;
    const char* word;
    bool hasReason;
};

// The event words, and a reason only for a declined or left event that has one.
TEST_F(ChatEngineSending, VideoChatEventsCarryTheirWordAndOnlyTheirReason)
{
    ASSERT_NO_FATAL_FAILURE(startEngines());
    const std::vector<VideoCase> cases = {
        {RiruDodevar::VideoChatInvitation, "busy", "invitation", false},
        {RiruDodevar::VideoChatJoined, "busy", "joined", false},
        {RiruDodevar::VideoChatDeclined, "", "declined", false},
        {RiruDodevar::VideoChatDeclined, "busy", "declined", true},
        {RiruDodevar::VideoChatLeft, "dropped", "left", true},
    };
    for (const VideoCase& c : cases)
        aliceEngine->sendVideoChatEvent(bob.kivoId, QStringLiteral("s-1"), c.event,
                                        QString::fromLatin1(c.reason));
    ASSERT_TRUE(waitForIm(bob, cases.size()));
    QStringList seen;
    for (const ReceivedIm& im : bob.received) {
        const QJsonObject envelope = envelopeOf(im);
        EXPECT_EQ(envelope["Type"].toString(), QStringLiteral("a2a"));
        EXPECT_EQ(envelope["Command"].toString(), QStringLiteral("event"));
        EXPECT_EQ(envelope["Subject"].toString(), QStringLiteral("video-chat"));
        const QJsonObject data = envelope["Data"].toObject();
        EXPECT_EQ(data["session_id"].toString(), QStringLiteral("s-1"));
        EXPECT_EQ(data["kivo_id"].toString(), alice.kivoId);
        EXPECT_TRUE(header(im, "X-priority").isEmpty());
        seen.append(data["event"].toString() + QLatin1Char(':') +
                    data["reason"].toString(QStringLiteral("-")));
    }
    // Requests may overtake each other on their way.
    seen.sort();
    QStringList expected;
    for (const VideoCase& c : cases)
        expected.append(QString::fromLatin1(c.word) + QLatin1Char(':') +
                        (c.hasReason ? QString::fromLatin1(c.reason) : QStringLiteral("-")));
    expected.sort();
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(aliceEngine->messagesInFlightCount(), 0);
}

} // namespace
