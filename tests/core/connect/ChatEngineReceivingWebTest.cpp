#include "EngineFixture.h"

#include "Fault.h"
#include "KeyForms.h"

#include "core/Crypto.h"
#include "core/connect/WebContactResolver.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "dao/InvitationDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/MultiPartyChatDao.h"
#include "db/Database.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "models/DeliveryStatus.h"
#include "models/MessageStatusLog.h"
#include "sip/GetAnySipContactOrPrivateKeyHelper.h"
#include "util/UiThread.h"
#include "webclient/WebClient.h"

#include <gtest/gtest.h>

using namespace kivo::test;
using core::connect::ChatMessage;
using core::connect::ChatMessagePtr;
using core::connect::DBHelperConversation;

namespace {

// The sounds the engine asked for.
class RecordingSounds : public core::connect::ChatSoundPlayer
{
public:
    bool appNotificationsEnabled() const override { return true; }
    void playSound(Event event) override { sounds.append(event); }
    QList<int> sounds;
};

// Bob's session as it will be put together: his SIP layer registered with
// Kamailio, his web client signed in at the local test service, and one
// resolver over that web client shared by the SIP layer and the chat engine.
// The service knows Carol, the group g1 (Bob a member) and the role group r1,
// none of which Bob's database holds yet.
class ChatEngineReceivingWeb : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // The web client hands stored chats back through the GUI thread's queue.
        poster = std::make_unique<GuiThread>();
        ASSERT_NO_FATAL_FAILURE(startKeyService());
        keyService->withState([](ServiceState& state) {
            TestUser carol;
            carol.kivoId = QStringLiteral("carol");
            carol.email = QStringLiteral("carol@example.test");
            carol.password = QStringLiteral("carol-web");
            carol.firstName = QStringLiteral("Carol");
            carol.lastName = QStringLiteral("Clerk");
            carol.publicKey = QString::fromStdString(publicKeySpki(Rsa4096Pem));
            state.addUser(carol);
            TestUser dave;
            dave.kivoId = QStringLiteral("dave");
            dave.email = QStringLiteral("dave@example.test");
            dave.password = QStringLiteral("dave-web");
            dave.firstName = QStringLiteral("Dave");
            dave.lastName = QStringLiteral("Doyle");
            dave.mobile = QStringLiteral("555-0100");
            dave.avatarUrl = QStringLiteral("/avatars/dave.png");
            dave.publicKey = QString::fromStdString(publicKeySpki(Rsa4096Pem));
            state.addUser(dave);
            TestGroup g1{QStringLiteral("g1"), QStringLiteral("Cardiology"), QStringLiteral("CARD")};
            g1.publicKey = QString::fromStdString(publicKeySpki(Rsa4096Pem));
            g1.privateKeyClear = QString::fromLatin1(Rsa4096Pem);
            state.addGroup(g1);
            TestGroup r1{QStringLiteral("r1"), QStringLiteral("Night nurse"), QStringLiteral("NN")};
            r1.roleType = true;
            r1.publicKey = QString::fromStdString(publicKeySpki(Rsa4096Pem));
            r1.privateKeyClear = QString::fromLatin1(Rsa4096Pem);
            state.addGroup(r1);
            state.userById(QStringLiteral("bob"))->groups << QStringLiteral("g1") << QStringLiteral("r1");
            TestMultiparty chat;
            chat.kivoId = QStringLiteral("mp-1");
            chat.name = QStringLiteral("Ward 3");
            chat.publicKey = QString::fromStdString(publicKeySpki(Rsa4096Pem));
            chat.privateKey = QString::fromLatin1(Rsa4096Pem);
            chat.participants =
                QStringList{QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("carol")};
            state.chats.multiparties.insert(chat.kivoId, chat);
        });
        ASSERT_NO_FATAL_FAILURE(storeKey(bob, bob.kivoId, bob.publicKey()));
        ASSERT_NO_FATAL_FAILURE(startKamailio());
        ASSERT_NO_FATAL_FAILURE(startBoth());

        // The web client stores what it fetches through the database thread
        // of Bob's database.
        database = std::make_unique<Database>();
        database->setDatabasePath(home.filePath(QStringLiteral("bob.db")));
        database->setEncryptionKeyHexString(QString::fromStdString(hexKey));
        database->setMyKivoId(bob.kivoId);
        QString error;
        ASSERT_TRUE(database->open(&error)) << error.toStdString();
        webClient = std::make_unique<WebClient>();
        webClient->setWebServerAddress(keyService->url());
        webClient->setFileServerUrl(keyService->url());
        webClient->setCredentials(QStringLiteral("bob@example.test"), webPassword(bob));
        webClient->setKivoId(bob.kivoId);
        webClient->setDatabase(database->database());

        resolver = std::make_unique<core::connect::WebContactResolver>(webClient.get(),
                                                                       bob.sip->getAnyContactHelper());
        // Every failed look-up reaches its caller at once: the engine's own
        // keeping and trying again is what is shown here.
        resolver->resolver()->setRetryDelays({});
        resolver->resolver()->setDatabase(bob.database);
        bob.sip->setContactDirectory(resolver.get());

        bobEngine = engineOf(bob);
        bobEngine->setContactResolver(resolver.get());
        bobEngine->setParkedMessageRetryDelaysMs({50});
    }

    void TearDown() override
    {
        bobEngine.reset();
        if (bob.sip)
            bob.sip->setContactDirectory(nullptr);
        resolver.reset();
        webClient.reset();
        database.reset();
        KxDatabase::deleteDefaultInstance();
        EngineFixture::TearDown();
        poster.reset();
    }

    // A MESSAGE written by hand, through Kamailio to Bob.
    int send(RawSipPeer::Message message)
    {
        message.requestUri = "sip:bob@example.test";
        RawSipPeer::Answer answer;
        if (!peer.send(kamailio->port(), message) || !peer.waitForAnswer(message.callId, 5000, &answer))
            return 0;
        return answer.status;
    }

    static QByteArray envelope(const QString& command, const QVariantMap& data)
    {
        const QVariantMap message{{QStringLiteral("Type"), QStringLiteral("u2u")},
                                  {QStringLiteral("Command"), command},
                                  {QStringLiteral("Subject"), QStringLiteral("text")},
                                  {QStringLiteral("Data"), data}};
        return QJsonDocument(QJsonObject{{QStringLiteral("Message"), QJsonObject::fromVariantMap(message)}})
            .toJson(QJsonDocument::Compact);
    }

    static QByteArray chatBody(const QString& id, const QVariantMap& extra = {})
    {
        QVariantMap data{{QStringLiteral("messageId"), id},
                         {QStringLiteral("text"), QStringLiteral("bed 4 is free")},
                         {QStringLiteral("conversationSubject"), QStringLiteral("Rounds")}};
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            data.insert(it.key(), it.value());
        return envelope(QStringLiteral("extended-im"), data);
    }

    RawSipPeer::Message plain(const QByteArray& sender, const QByteArray& to, const QString& id,
                              const QVariantMap& extra = {})
    {
        RawSipPeer::Message message;
        // One of the proxy's users, who answers its challenge.
        message.from = "<sip:" + sender + "@example.test>";
        message.user = sender;
        message.password = sender + "pw";
        message.to = "sip:" + to + "@example.test";
        message.callId = id.toLatin1();
        message.contentType = "text/plain";
        message.body = chatBody(id, extra);
        return message;
    }

    // The same to Bob, encrypted for him as a user's message must come.
    RawSipPeer::Message toBob(const QByteArray& sender, const QString& id, const QVariantMap& extra = {})
    {
        return sealedForBob(plain(sender, "bob", id, extra));
    }

    RawSipPeer::Message sealedForBob(RawSipPeer::Message message)
    {
        std::string encrypted;
        EXPECT_TRUE(core::Crypto::encryptWithKeyToBase64(message.body.toStdString(),
                                                         bob.publicKey().toStdString(), &encrypted));
        message.body = QByteArray::fromStdString(encrypted);
        message.contentType = "application/octet-stream";
        return message;
    }

    // The same to a group ("X-groupmessage" yes) or a multiparty chat,
    // encrypted for its key as a member sends it.
    RawSipPeer::Message toChat(const QByteArray& sender, const QByteArray& to, const QString& id, bool group,
                               const QVariantMap& extra = {})
    {
        RawSipPeer::Message message = plain(sender, to, id, extra);
        std::string encrypted;
        EXPECT_TRUE(core::Crypto::encryptWithKeyToBase64(message.body.toStdString(),
                                                         publicKeySpki(Rsa4096Pem), &encrypted));
        message.body = QByteArray::fromStdString(encrypted);
        message.contentType = "application/octet-stream";
        message.headers = {{"X-groupmessage", group ? "yes" : "no"}};
        return message;
    }

    ChatMessagePtr stored(const QString& id) const
    {
        return DBHelperConversation::getMessageWithUuid(id, bob.database);
    }

    bool waitForStored(const QString& id) const
    {
        return processEventsUntil([&] { return bool(stored(id)); }, 20000);
    }

    Conversation conversationOf(const QString& id) const
    {
        return ConversationDao::selectOneBy(ConversationDao::Id, stored(id)->conversationId, bob.database);
    }

    int rowsWithUuid(const QString& id) const
    {
        return value(bob, QStringLiteral("SELECT COUNT(*) FROM message WHERE uuid = ?"), {id}).toInt();
    }

    std::unique_ptr<GuiThread> poster;
    std::unique_ptr<Database> database;
    std::unique_ptr<WebClient> webClient;
    std::unique_ptr<core::connect::WebContactResolver> resolver;
    RawSipPeer peer;
};

// The engine meets an unknown sender itself (another device of Bob's sent
// a copy to Carol, whom this device has never seen): the service fails the
// look-up twice, answers the third time, and the message is stored once.
TEST_F(ChatEngineReceivingWeb, ASenderLookUpThatFailsTwiceStillDeliversTheMessageOnce)
{
    keyService->addFault(QStringLiteral("get_contact_info"), Fault::httpStatus(503), 2);
    const QString id = uuid();
    QVariantMap message =
        QJsonDocument::fromJson(chatBody(id)).object().toVariantMap().value("Message").toMap();
    emit bob.sip->messageReceived(bob.kivoId, QStringLiteral("carol"), message,
                                  {{QStringLiteral("Call-ID"), id}});
    ASSERT_TRUE(waitForStored(id));
    EXPECT_EQ(keyService->requestCount(QStringLiteral("get_contact_info")), 3);
    EXPECT_EQ(stored(id)->fromUserId, QStringLiteral("carol"));
    EXPECT_EQ(conversationOf(id).contactKivoId, QStringLiteral("carol"));
    // Nothing is left to try again, and nothing comes twice.
    processEventsFor(300);
    EXPECT_EQ(bobEngine->parkedMessageCount(), 0);
    EXPECT_EQ(bobEngine->resolvingMessageCount(), 0);
    EXPECT_EQ(rowsWithUuid(id), 1);
    EXPECT_EQ(keyService->requestCount(QStringLiteral("get_contact_info")), 3);
}

// Through Kamailio: a user Bob's database does not know yet writes to him;
// the SIP layer has her looked up at the service, and her message lands in
// a conversation with her.
TEST_F(ChatEngineReceivingWeb, AMessageFromAnUnknownUserLandsOnceSheIsLookedUp)
{
    const QString id = uuid();
    ASSERT_EQ(send(toBob("carol", id)), 200);
    ASSERT_TRUE(waitForStored(id));
    EXPECT_EQ(stored(id)->fromUserId, QStringLiteral("carol"));
    EXPECT_EQ(stored(id)->toUserId, bob.kivoId);
    const Conversation conversation = conversationOf(id);
    EXPECT_EQ(conversation.contactKivoId, QStringLiteral("carol"));
    EXPECT_EQ(int(conversation.broadcastType), int(Conversation::NotBroadcast));
    EXPECT_GE(keyService->requestCount(QStringLiteral("get_contact_info")), 1);
    EXPECT_EQ(rowsWithUuid(id), 1);
}

// Through Kamailio: Alice, whom Bob's database holds as offline, sends four
// messages while the service has not answered the question for her presence
// yet. The service is asked once; its answer (online) is stored, and her
// next message asks nothing.
TEST_F(ChatEngineReceivingWeb, ABurstFromAnOfflineSenderAsksTheServiceOnceForHerPresence)
{
    ASSERT_NO_FATAL_FAILURE(storeKey(bob, alice.kivoId, alice.publicKey()));
    KivoUser offline;
    offline.kivoId = alice.kivoId;
    offline.presenceStatus = KivoUser::Offline;
    ASSERT_TRUE(KivoUserDao::insertOrUpdateWithoutFavouriteAndSipContact(offline, bob.database));
    keyService->withState(
        [](ServiceState& state) { state.userById(QStringLiteral("alice"))->presenceStatus = 1; });
    keyService->addFault(QStringLiteral("get_presence_status"), Fault::hold(), -1);
    const auto presenceOfAlice = [&] {
        return KivoUserDao::selectOneBy(KivoUserDao::KivoId, alice.kivoId, bob.database).presenceStatus;
    };

    for (int i = 0; i < 4; ++i) {
        const QString id = uuid();
        ASSERT_EQ(send(toBob("alice", id)), 200);
        ASSERT_TRUE(waitForStored(id));
    }
    ASSERT_TRUE(processEventsUntil(
        [&] { return keyService->requestCount(QStringLiteral("get_presence_status")) >= 1; }, 10000));
    EXPECT_EQ(keyService->releaseHeld(QStringLiteral("get_presence_status")), 1);
    ASSERT_TRUE(processEventsUntil([&] { return presenceOfAlice() == KivoUser::Online; }, 10000));

    const QString after = uuid();
    ASSERT_EQ(send(toBob("alice", after)), 200);
    ASSERT_TRUE(waitForStored(after));
    EXPECT_EQ(keyService->requestCount(QStringLiteral("get_presence_status")), 1);
}

// Through Kamailio: the first message of a group Bob's database does not
// know, encrypted for the group: its key pair is fetched, the message
// decrypted and stored in a new conversation with the group.
TEST_F(ChatEngineReceivingWeb, TheFirstMessageOfANewGroupOpensAConversationWithTheGroup)
{
    const QString id = uuid();
    const RawSipPeer::Message message = toChat("alice", "g1", id, true);
    ASSERT_EQ(send(message), 200);
    ASSERT_TRUE(waitForStored(id));
    EXPECT_EQ(stored(id)->fromUserId, alice.kivoId);
    EXPECT_EQ(stored(id)->toUserId, QStringLiteral("g1"));
    EXPECT_EQ(stored(id)->text, QStringLiteral("bed 4 is free"));
    const Conversation conversation = conversationOf(id);
    EXPECT_EQ(conversation.contactKivoId, QStringLiteral("g1"));
    EXPECT_EQ(int(conversation.broadcastType), int(Conversation::NotBroadcast));
    EXPECT_TRUE(KivoGroupDao::existsWith(KivoGroupDao::KivoId, QStringLiteral("g1"), bob.database));
}

// Through Kamailio: the first message of a multiparty chat Bob's database
// does not know: the chat is fetched with its key, the participants it names
// that Bob does not know are looked up, and the message opens the
// conversation with the chat.
TEST_F(ChatEngineReceivingWeb, TheFirstMessageOfANewMultipartyChatOpensItsConversation)
{
    const QString id = uuid();
    const RawSipPeer::Message message = toChat("alice", "mp-1", id, false);
    ASSERT_EQ(send(message), 200);
    ASSERT_TRUE(waitForStored(id));
    EXPECT_EQ(stored(id)->fromUserId, alice.kivoId);
    EXPECT_EQ(stored(id)->toUserId, QStringLiteral("mp-1"));
    EXPECT_EQ(conversationOf(id).contactKivoId, QStringLiteral("mp-1"));
    const MultiPartyChat chat = MultiPartyChatDao::getById(QStringLiteral("mp-1"), bob.database);
    const auto participants = chat.participantIds();
    EXPECT_EQ(QSet<QString>(participants.begin(), participants.end()),
              (QSet<QString>{QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("carol")}));
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return SipContactDao::existsWith(SipContactDao::ContactKivoId, QStringLiteral("carol"),
                                             bob.database);
        },
        10000));
}

// Through Kamailio: Carol has learnt the uuid of Bob's conversation with
// Alice. Her message naming it, with "X-conversation-muted", lands in her
// own conversation with Bob and mutes nothing; her message naming it to the
// chat mp-1, of which she is a participant, opens the chat's conversation
// and leaves Bob's conversation with Alice pointed at Alice, so his replies
// there still go to Alice alone.
TEST_F(ChatEngineReceivingWeb, AColleagueCannotFileIntoMuteOrMoveAnotherConversation)
{
    ASSERT_NO_FATAL_FAILURE(storeKey(bob, alice.kivoId, alice.publicKey()));
    const QString conversationUuid = uuid();
    const QVariantMap named{{QStringLiteral("conversationUuid"), conversationUuid}};
    const QString first = uuid();
    ASSERT_EQ(send(toBob("alice", first, named)), 200);
    ASSERT_TRUE(waitForStored(first));
    const int alices = stored(first)->conversationId;

    const QString intruding = uuid();
    RawSipPeer::Message muting = toBob("carol", intruding, named);
    muting.headers = {{"X-conversation-muted", "yes"}};
    ASSERT_EQ(send(muting), 200);
    const QString moving = uuid();
    ASSERT_EQ(send(toChat("carol", "mp-1", moving, false, named)), 200);
    ASSERT_TRUE(waitForStored(intruding));
    ASSERT_TRUE(waitForStored(moving));

    EXPECT_NE(stored(intruding)->conversationId, alices);
    EXPECT_EQ(conversationOf(intruding).contactKivoId, QStringLiteral("carol"));
    EXPECT_NE(stored(moving)->conversationId, alices);
    EXPECT_EQ(conversationOf(moving).contactKivoId, QStringLiteral("mp-1"));
    const Conversation conversation = ConversationDao::selectOneBy(ConversationDao::Id, alices, bob.database);
    EXPECT_EQ(conversation.contactKivoId, alice.kivoId);
    EXPECT_FALSE(conversation.isMuted);
    EXPECT_EQ(conversation.conversationUuid, conversationUuid);
}

// Through Kamailio: a message to a role Bob holds, a role his database does
// not know yet: the engine looks the role up by the recipient kind the
// message names, and the conversation is Alice's through the role.
TEST_F(ChatEngineReceivingWeb, AMessageThroughAnUnknownRoleLandsInTheRoleConversation)
{
    const QString id = uuid();
    ASSERT_EQ(
        send(toChat("alice", "r1", id, true, {{QStringLiteral("recipientType"), QStringLiteral("role")}})),
        200);
    ASSERT_TRUE(waitForStored(id));
    EXPECT_EQ(stored(id)->fromUserId, alice.kivoId);
    EXPECT_EQ(stored(id)->toUserId, QStringLiteral("r1"));
    const Conversation conversation = conversationOf(id);
    EXPECT_EQ(conversation.contactKivoId, alice.kivoId);
    EXPECT_EQ(int(conversation.broadcastType), int(Conversation::RoleBroadcast));
    EXPECT_EQ(conversation.redirectKivoId, QStringLiteral("r1"));
    EXPECT_EQ(keyService->requestCount(QStringLiteral("get_group_info")), 1);
}

// Through Kamailio and the real engine: what a writer's headers make of his
// message is what the SIP layer's rules took them for, and the source of a
// message through a role is taken only from a known holder of the role.
// - Carol holds no role; her urgent message to the role Bob holds, naming
//   the role as its source, is hers: unread, with its sound. Alice's copy to
//   the role she holds with Bob, naming it, is the role's own: read, silent.
// - A chat in clear marked a broadcast in another letter case or with white
//   space around the word is the broadcast the membership rule let in; marked
//   twice, or with two lifetimes, it is refused and nothing is stored.
TEST_F(ChatEngineReceivingWeb, WhatAWritersHeadersMakeOfHisMessageIsWhatTheRulesTookThemFor)
{
    RecordingSounds sounds;
    bobEngine->setSoundPlayer(&sounds);
    // The role r1 as Bob's configuration and its download name it: Bob and
    // Alice hold it.
    KivoGroup r1;
    r1.kivoId = QStringLiteral("r1");
    r1.name = QStringLiteral("Night nurse");
    r1.groupType = KivoGroup::RoleGroup;
    ASSERT_TRUE(KivoGroupDao::insert(r1, bob.database));
    for (const QString& holder : {alice.kivoId, bob.kivoId}) {
        KivoUser user;
        user.kivoId = holder;
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(user, bob.database));
        ASSERT_TRUE(KivoUserDao::addToGroup(&user, r1.kivoId, QStringLiteral("member"), bob.database));
    }
    const QVariantMap urgentToTheRole{{QStringLiteral("priority"), QStringLiteral("urgent")},
                                      {QStringLiteral("recipientType"), QStringLiteral("role")}};
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    struct Row
    {
        const char* what;
        RawSipPeer::Message message;
        int status;
        bool synced; // stored as the user's own, read, without a sound
        int broadcastType;
    };
    auto sourced = [](RawSipPeer::Message message) {
        message.headers.append(qMakePair(QByteArray("X-sourceuser"), QByteArray("r1")));
        return message;
    };
    auto inClear = [&](const char* subject, const SipHeaderList& headers) {
        RawSipPeer::Message message =
            plain("alice", "bob", uuid(), {{QStringLiteral("conversationSubject"), QLatin1String(subject)}});
        message.headers = headers;
        return message;
    };
    const Row rows[] = {
        {"a non-holder's urgent message to the role, naming it",
         sourced(toChat("carol", "r1", uuid(), true, urgentToTheRole)), 200, false,
         Conversation::RoleBroadcast},
        {"a holder's copy to the role, naming it",
         sourced(toChat("alice", "r1", uuid(), true, urgentToTheRole)), 200, true,
         Conversation::RoleBroadcast},
        {"a broadcast in small letters", inClear("small", {{"x-group-broadcast", "yes"}}), 200, false,
         Conversation::ReceivedBroadcast},
        {"a broadcast in capitals, padded", inClear("capitals", {{"X-GROUP-BROADCAST", " yes "}}), 200, false,
         Conversation::ReceivedBroadcast},
        {"a broadcast said and unsaid",
         inClear("twice", {{"X-Group-Broadcast", "yes"}, {"x-group-broadcast", "no"}}), 400, false, 0},
        {"a broadcast with a second lifetime",
         inClear("lifetimes", {{"X-group-broadcast", "yes"},
                               {"X-Msg-Control", "none"},
                               {"X-msg-control", "expires=1"},
                               {"X-created", "at=" + QByteArray::number(now - 120)}}),
         400, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString id = QString::fromLatin1(row.message.callId);
        const int soundsBefore = sounds.sounds.size();
        const int status = send(row.message);
        EXPECT_EQ(status, row.status);
        if (status != 200 || row.status != 200)
            continue;
        ASSERT_TRUE(waitForStored(id));
        const ChatMessagePtr message = stored(id);
        EXPECT_EQ(message->selfDeliveryStatus == DeliveryStatus::Synced, row.synced);
        EXPECT_EQ(message->readAt != 0, row.synced);
        EXPECT_EQ(sounds.sounds.size() > soundsBefore, !row.synced);
        EXPECT_EQ(int(conversationOf(id).broadcastType), row.broadcastType);
    }
    // Handled in arrival order: once this one is stored, the refused ones
    // would have been.
    const QString behind = uuid();
    ASSERT_EQ(send(toBob("alice", behind)), 200);
    ASSERT_TRUE(waitForStored(behind));
    for (const Row& row : rows)
        if (row.status != 200)
            EXPECT_EQ(rowsWithUuid(QString::fromLatin1(row.message.callId)), 0) << row.what;
}

// Through Kamailio to Bob's engine, one row per claim a writer makes in what
// he writes: no inviter, originator or picture that is not the proven
// sender's record at the service; no time shown later than the message came
// and no claimed time in its history as a fact; no answer marking a message
// of another conversation or party. Dave (the service's Dave Doyle) and
// Carol write; Bob's messages to Carol, to Alice and to the chat mp-1 are
// stored.
TEST_F(ChatEngineReceivingWeb, AWritersWordsNameNobodyDateNothingAndAnswerOnlyTheirOwn)
{
    actAs(bob);
    const auto nowSecs = [] { return static_cast<unsigned int>(QDateTime::currentSecsSinceEpoch()); };
    KivoUser me;
    me.kivoId = bob.kivoId;
    // Bob's own messages, each in its conversation ("Rounds").
    const auto own = [&](const QString& to) {
        Conversation conversation;
        conversation.contactKivoId = to;
        conversation.subject = QStringLiteral("Rounds");
        conversation.conversationUuid = uuid();
        conversation.createdAt = QDateTime::currentDateTime().addSecs(-3600);
        conversation.lastUpdated = conversation.createdAt;
        ChatMessage message;
        message.conversationId = ConversationDao::insert(conversation, bob.database);
        message.fromUserId = bob.kivoId;
        message.toUserId = to;
        message.text = QStringLiteral("bed 4?");
        message.subject = conversation.subject;
        message.timestamp = message.lastSentAt = nowSecs() - 3600;
        message.metadata = core::Metadata::createNew();
        message.metadata.uuid = uuid();
        EXPECT_GT(DBHelperConversation::addMessage(message, bob.database), 0);
        return message.metadata.uuid;
    };
    const QString toCarol = own(QStringLiteral("carol"));
    const QString toAlice = own(alice.kivoId);
    const QString toTheChat = own(QStringLiteral("mp-1"));
    const auto answers = [&](const QString& original) {
        QStringList by;
        QSqlQuery query(bob.database);
        query.prepare(
            QStringLiteral("SELECT kivo_id FROM message_status_log WHERE message_id = ? AND status = ?"));
        query.addBindValue(stored(original)->id);
        query.addBindValue(int(MessageStatusLog::ResponseReceived));
        query.exec();
        while (query.next())
            by << query.value(0).toString();
        return by;
    };
    const auto createdLines = [&](const QString& id) {
        return historyRows(bob, stored(id)->id, int(MessageStatusLog::Created));
    };
    std::vector<std::pair<QString, QString>> invited;
    QObject::connect(
        bobEngine.get(), &RiruDodevar::invitationReceived,
        [&](const QString& uuid, const KivoUser& user) { invited.emplace_back(uuid, user.kivoId); });

    const auto at = [](qint64 secs) { return QStringLiteral("at=%1;").arg(secs).toUtf8(); };
    const qint64 in2096 = QDateTime(QDate(2096, 2, 29), QTime(9, 0), Qt::UTC).toSecsSinceEpoch();
    const qint64 twoDaysBack = QDateTime::currentSecsSinceEpoch() - 2 * 86400;
    const QString invitation = uuid();
    const QString event = uuid(), future = uuid(), futureInBody = uuid(), past = uuid();
    const QString earlier = uuid(), later = uuid();
    const QString daveToCarols = uuid(), carolToHers = uuid(), carolToAlices = uuid(), carolInChat = uuid();
    unsigned int cameFrom = 0;
    unsigned int cameBy = 0;

    struct Row
    {
        const char* what;
        std::vector<RawSipPeer::Message> messages;
        std::function<bool()> arrived;
        std::function<void()> check;
    };
    RawSipPeer::Message invitationMessage = plain("dave", "bob", invitation);
    invitationMessage.body =
        envelope(QStringLiteral("invitation"),
                 {{QStringLiteral("invitation_uuid"), invitation},
                  {QStringLiteral("invitation_url"), QStringLiteral("https://invite.example.test/1")},
                  {QStringLiteral("sender_info"),
                   QVariantMap{{QStringLiteral("kivo_id"), QStringLiteral("carol")},
                               {QStringLiteral("first_name"), QStringLiteral("Carol")},
                               {QStringLiteral("last_name"), QStringLiteral("Jones")},
                               {QStringLiteral("primary_email"), QStringLiteral("carol@tracker.example.net")},
                               {QStringLiteral("mobile"), QStringLiteral("555-0199")},
                               {QStringLiteral("avatar"),
                                QStringLiteral("http://tracker.example.net/pixel.jpg?who=bob")}}}});
    const auto claimed = [&](const QString& id, const QByteArray& created, const QVariantMap& extra = {}) {
        RawSipPeer::Message message = toBob("carol", id, extra);
        if (!created.isEmpty())
            message.headers = {{"X-created", created}};
        return message;
    };
    const auto storedAll = [&](std::initializer_list<QString> ids) {
        return [=] {
            for (const QString& id : ids)
                if (!stored(id))
                    return false;
            return true;
        };
    };
    const Row rows[] = {
        {"an invitation naming Carol, her address and a picture elsewhere as its inviter",
         {sealedForBob(invitationMessage)},
         [&] {
             return !InvitationDao::selectOneBy(InvitationDao::Uuid, invitation, bob.database).uuid.isEmpty();
         },
         [&] {
             const KivoUser inviter =
                 InvitationDao::selectOneBy(InvitationDao::Uuid, invitation, bob.database).contact;
             EXPECT_EQ(inviter.kivoId, QStringLiteral("dave"));
             EXPECT_EQ(inviter.displayNameFirstLast(), QStringLiteral("Dave Doyle"));
             EXPECT_EQ(inviter.email, QStringLiteral("dave@example.test"));
             EXPECT_EQ(inviter.mobile, QStringLiteral("555-0100"));
             EXPECT_EQ(inviter.avatarUrl, QStringLiteral("/avatars/dave.png"));
             ASSERT_EQ(invited.size(), 1u);
             EXPECT_EQ(invited[0], std::make_pair(invitation, QStringLiteral("dave")));
         }},
        {"an event naming Carol as who changed the chat",
         {toBob(
             "dave", event,
             {{QStringLiteral("type"), QStringLiteral("event")},
              {QStringLiteral("text"), QStringLiteral(R"({"originatorKivoId":"carol","added":["bob"]})")}})},
         storedAll({event}),
         [&] {
             const ChatMessagePtr message = stored(event);
             EXPECT_EQ(RiruDodevar::chatEventToStringStatic(message->text, message->fromUserId, me, nullptr,
                                                            bob.database),
                       QStringLiteral("Dave Doyle has added you to the conversation."));
         }},
        {"a message claiming it was written in 2096",
         {claimed(future, at(in2096))},
         storedAll({future}),
         [&] {
             EXPECT_GE(stored(future)->lastSentAt, cameFrom);
             EXPECT_LE(stored(future)->lastSentAt, cameBy);
             EXPECT_EQ(stored(future)->timestamp, stored(future)->lastSentAt);
             EXPECT_EQ(createdLines(future), 0);
         }},
        {"a message claiming 2096 in its body",
         {claimed(futureInBody, QByteArray(),
                  {{QStringLiteral("createdAt"), QStringLiteral("2096-02-29T09:00:00Z")}})},
         storedAll({futureInBody}),
         [&] {
             EXPECT_GE(stored(futureInBody)->lastSentAt, cameFrom);
             EXPECT_LE(stored(futureInBody)->lastSentAt, cameBy);
             EXPECT_EQ(stored(futureInBody)->timestamp, stored(futureInBody)->lastSentAt);
             EXPECT_EQ(createdLines(futureInBody), 0);
         }},
        {"a message claiming it was written two days back",
         {claimed(past, at(twoDaysBack))},
         storedAll({past}),
         [&] {
             // Shown no later than it came, as one the service kept would be;
             // its history tells only what this device saw.
             EXPECT_LE(stored(past)->lastSentAt, cameBy);
             EXPECT_GE(stored(past)->receivedAt, cameFrom);
             EXPECT_EQ(createdLines(past), 0);
         }},
        {"the later of two messages coming first",
         {claimed(later, at(QDateTime::currentSecsSinceEpoch() - 30)),
          claimed(earlier, at(QDateTime::currentSecsSinceEpoch() - 60))},
         storedAll({earlier, later}),
         [&] {
             EXPECT_LT(stored(earlier)->timestamp, stored(later)->timestamp);
             EXPECT_EQ(stored(earlier)->conversationId, stored(later)->conversationId);
         }},
        {"Dave answering Bob's message to Carol",
         {toBob("dave", daveToCarols, {{QStringLiteral("responseToMessageId"), toCarol}})},
         storedAll({daveToCarols}),
         [&] { EXPECT_EQ(answers(toCarol), QStringList()); }},
        {"Carol answering Bob's message to Carol",
         {toBob("carol", carolToHers, {{QStringLiteral("responseToMessageId"), toCarol}})},
         storedAll({carolToHers}),
         [&] { EXPECT_EQ(answers(toCarol), QStringList{QStringLiteral("carol")}); }},
        {"Carol answering Bob's message to Alice",
         {toBob("carol", carolToAlices, {{QStringLiteral("responseToMessageId"), toAlice}})},
         storedAll({carolToAlices}),
         [&] { EXPECT_EQ(answers(toAlice), QStringList()); }},
        {"Carol answering, in the chat, Bob's message to the chat she is in",
         {toChat("carol", "mp-1", carolInChat, false, {{QStringLiteral("responseToMessageId"), toTheChat}})},
         storedAll({carolInChat}),
         [&] { EXPECT_EQ(answers(toTheChat), QStringList{QStringLiteral("carol")}); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        cameFrom = nowSecs();
        for (const RawSipPeer::Message& message : row.messages)
            ASSERT_EQ(send(message), 200);
        ASSERT_TRUE(processEventsUntil(row.arrived, 20000));
        cameBy = nowSecs();
        row.check();
    }
}

} // namespace
