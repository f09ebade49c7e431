#include "EngineFixture.h"

#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "sip/SipKeySource.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace kivo::test;
using core::connect::ChatMessage;
using core::connect::DBHelperConversation;
using core::connect::ModifyMultipartyOperation;

namespace {

class RecordingMultiparty : public core::connect::MultipartyChatService
{
public:
    void createMultipartyChat(int requestId, const QSet<QString>&, const QString&) override
    {
        created.append(requestId);
    }
    void modifyMultipartyChat(int requestId, const QString&, const QList<ModifyMultipartyOperation>&,
                              const QString&) override
    {
        modified.append(requestId);
    }
    void setConversationMuted(const QString& uuid, bool mute) override
    {
        mutes.append(uuid + (mute ? QStringLiteral(" on") : QStringLiteral(" off")));
    }
    QList<int> created;
    QList<int> modified;
    QStringList mutes;
};

// The engine over a SIP layer that is not started, with its server services
// recorded.
class ChatEngineConversations : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        sip = std::make_unique<KivoSip>();
        engine = std::make_unique<RiruDodevar>(nullptr, sip.get(), nullptr);
        engine->setDatabase(alice.database);
        KivoUser me;
        me.kivoId = alice.kivoId;
        engine->setUser(me);
        engine->setMultipartyChatService(&service);
        QObject::connect(engine.get(), &RiruDodevar::conversationMuteChanged, [this](int id, bool mute) {
            muteSignals.append({id, mute});
        });
    }

    void TearDown() override
    {
        engine.reset();
        sip.reset();
        EngineFixture::TearDown();
    }

    std::unique_ptr<KivoSip> sip;
    std::unique_ptr<RiruDodevar> engine;
    RecordingMultiparty service;
    QList<QPair<int, bool>> muteSignals;
};

TEST_F(ChatEngineConversations, ACreatedConversationKeepsAGivenUuidOrGetsANewOne)
{
    const Conversation given = engine->createConversation(
        bob.kivoId, QStringLiteral("A"), Conversation::SentBroadcast, QStringLiteral("c-uuid"));
    const Conversation made = engine->createConversation(bob.kivoId, QStringLiteral("B"));
    ASSERT_GT(given.id, 0);
    ASSERT_GT(made.id, 0);
    EXPECT_EQ(ConversationDao::selectOneBy(ConversationDao::Id, given.id, alice.database).conversationUuid,
              QStringLiteral("c-uuid"));
    EXPECT_EQ(ConversationDao::selectOneBy(ConversationDao::Id, given.id, alice.database).broadcastType,
              Conversation::SentBroadcast);
    EXPECT_FALSE(made.conversationUuid.isEmpty());
    EXPECT_NE(made.conversationUuid, given.conversationUuid);
}

// A change the server made is stored and shown but not echoed back; an
// unchanged flag does nothing at all.
// A key source that only notes whose keys it was asked for.
class NotingKeySource : public SipKeySource
{
public:
    void requestKey(const QString& kivoId, KeyKind) override { asked.append(kivoId); }
    QStringList asked;
};

// The first message to someone should not wait for their key: it is fetched
// when their conversation is made, and at the session's first registration for
// the recent conversations.
TEST_F(ChatEngineConversations, MissingKeysAreFetchedForANewConversationAndAtTheFirstRegistration)
{
    NotingKeySource keys;
    sip->setDatabase(alice.database);
    sip->setKeySource(&keys);
    const QString carol = QStringLiteral("carol");
    const QString erin = QStringLiteral("erin");
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, carol, QString()));
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, erin, bob.publicKey()));
    engine->createConversation(carol, QStringLiteral("A"));
    engine->createConversation(erin, QStringLiteral("B"));
    engine->createConversation(bob.kivoId, QStringLiteral("C"));
    EXPECT_EQ(keys.asked, QStringList{carol});

    // Erin's key went (say, after a 493) and a new session registers.
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, erin, QString()));
    ASSERT_TRUE(QMetaObject::invokeMethod(engine.get(), "onRegInfoReceived", Q_ARG(int, 0)));
    EXPECT_EQ(keys.asked, (QStringList{carol, erin}));
    sip->onPublicKeyFailedToRetrieve(erin, KivoSip::StatusKeyUnusable);
    ASSERT_TRUE(QMetaObject::invokeMethod(engine.get(), "onRegInfoReceived", Q_ARG(int, 0)));
    EXPECT_EQ(keys.asked, (QStringList{carol, erin}));
    sip->setKeySource(nullptr);
}

TEST_F(ChatEngineConversations, MutingWritesSendsAndSignalsOnlyAChange)
{
    const Conversation c = engine->createConversation(bob.kivoId, QStringLiteral("Rounds"));
    engine->setConversationMuted(c.id, QString(), false, true);
    EXPECT_TRUE(service.mutes.isEmpty());
    EXPECT_TRUE(muteSignals.isEmpty());

    engine->setConversationMuted(0, c.conversationUuid, true, false);
    EXPECT_TRUE(ConversationDao::muted(c.id, alice.database));
    EXPECT_TRUE(service.mutes.isEmpty());
    EXPECT_EQ(muteSignals, (QList<QPair<int, bool>>{{c.id, true}}));

    engine->setConversationMuted(c.id, QString(), false, true);
    EXPECT_EQ(service.mutes, QStringList{c.conversationUuid + QStringLiteral(" off")});
    EXPECT_EQ(muteSignals.size(), 2);

    engine->setConversationMuted(0, QStringLiteral("no-such-uuid"), true, true);
    engine->setConversationMuted(0, QString(), true, true);
    EXPECT_EQ(muteSignals.size(), 2);
}

// The create's completion goes to its callback when there is one, else to
// the signal; an unanswered request ends with an error after the time-out.
TEST_F(ChatEngineConversations, AMultipartyCreateAnswersItsCallbackOrTheSignalAndTimesOut)
{
    QStringList signalled;
    QObject::connect(engine.get(), &RiruDodevar::createMultiPartyChatFinished,
                     [&](int, const QString& id, const QString& error) {
                         signalled.append(id + QLatin1Char('|') + error);
                     });
    QStringList called;
    const int withCallback = engine->createMultiPartyChat(
        {bob.kivoId}, QStringLiteral("Team"), QString(),
        [&](const QString& id, const QString& error) { called.append(id + QLatin1Char('|') + error); });
    const int withoutCallback = engine->createMultiPartyChat({bob.kivoId}, QStringLiteral("Team"), QString());
    EXPECT_EQ(service.created, (QList<int>{withCallback, withoutCallback}));
    engine->onCreateMultipartyChatFinished(withCallback, QStringLiteral("mp-1"), QString());
    engine->onCreateMultipartyChatFinished(withoutCallback, QStringLiteral("mp-2"), QString());
    engine->onCreateMultipartyChatFinished(withoutCallback, QStringLiteral("mp-2"), QString());
    EXPECT_EQ(called, QStringList{QStringLiteral("mp-1|")});
    EXPECT_EQ(signalled, QStringList{QStringLiteral("mp-2|")});

    engine->setPendingRequestTimeoutMs(50);
    engine->createMultiPartyChat({bob.kivoId}, QStringLiteral("Late"), QString());
    EXPECT_EQ(engine->pendingMultiPartyRequestCount(), 1);
    ASSERT_TRUE(processEventsUntil([&] { return engine->pendingMultiPartyRequestCount() == 0; }, 5000));
    ASSERT_EQ(signalled.size(), 2);
    EXPECT_TRUE(signalled[1].startsWith(QStringLiteral("|")));
    EXPECT_GT(signalled[1].size(), 1);
}

struct ModifyCase
{
    const char* name;
    QList<ModifyMultipartyOperation> operations;
    const char* added; // joined with ',', "" absent
    const char* removed;
};

class ChatEngineModify : public ChatEngineConversations, public ::testing::WithParamInterface<ModifyCase>
{
};

// A successful modify tells the participants through an event message naming
// the multiparty chat as recipient before and after; no change, no event.
TEST_P(ChatEngineModify, AModifySendsTheParticipantsChangedEvent)
{
    const ModifyCase& c = GetParam();
    std::vector<ChatMessage> events;
    QObject::connect(engine.get(), &RiruDodevar::chatMessagesReceived,
                     [&](const ChatMessage& m) { events.push_back(m); });
    int finished = 0;
    QObject::connect(engine.get(), &RiruDodevar::modifyMultipartyChatFinished, [&] { ++finished; });
    const int id = engine->modifyMultiPartyChat(QStringLiteral("mp-1"), c.operations, QStringLiteral("Team"));
    engine->onModifyMultipartyChatFinished(id, QStringLiteral("mp-1"), QString());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(engine->pendingMultiPartyRequestCount(), 0);
    if (!*c.added && !*c.removed) {
        EXPECT_TRUE(events.empty());
        return;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ChatMessage::Event);
    EXPECT_EQ(events[0].toUserId, QStringLiteral("mp-1"));
    EXPECT_EQ(events[0].subject, QStringLiteral("Team"));
    const QJsonObject event = QJsonDocument::fromJson(events[0].text.toUtf8()).object();
    EXPECT_EQ(event["eventType"].toString(), QStringLiteral("participants-changed"));
    EXPECT_EQ(event["originatorKivoId"].toString(), alice.kivoId);
    EXPECT_EQ(event["recipient_kivo_id_before"].toString(), QStringLiteral("mp-1"));
    EXPECT_EQ(event["recipient_kivo_id_after"].toString(), QStringLiteral("mp-1"));
    auto joined = [&](const char* key) {
        QStringList ids;
        for (const QJsonValue& v : event[QLatin1String(key)].toArray())
            ids.append(v.toString());
        return ids.join(QLatin1Char(','));
    };
    EXPECT_EQ(event.contains(QStringLiteral("added")), *c.added != 0);
    EXPECT_EQ(event.contains(QStringLiteral("removed")), *c.removed != 0);
    EXPECT_EQ(joined("added"), QString::fromLatin1(c.added));
    EXPECT_EQ(joined("removed"), QString::fromLatin1(c.removed));
    // The event is a stored message like any other.
    EXPECT_GT(events[0].id, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, ChatEngineModify,
    ::testing::Values(
        ModifyCase{"additions_only",
                   {{QStringLiteral("u1"), 0, QString()}, {QStringLiteral("u2"), 0, QString()}},
                   "u1,u2",
                   ""},
        ModifyCase{"mixed",
                   {{QStringLiteral("u1"), 0, QString()},
                    {QStringLiteral("u2"), 1, QString()},
                    {QStringLiteral("u3"), 2, QString()}},
                   "u1",
                   "u2,u3"},
        ModifyCase{"none", {}, "", ""}),
    [](const ::testing::TestParamInfo<ModifyCase>& info) { return std::string(info.param.name); });

// Deleting a conversation keeps its rows, marked deleted, and asks the resend
// loop to deliver the deletions to the own devices.
TEST_F(ChatEngineConversations, DeletingAConversationMarksItsMessagesAndAsksTheResendLoop)
{
    VerboseLogs verbose;
    LogCapture::instance().clear();
    KivoUserDao::setMyId(alice.kivoId);
    const Conversation c = engine->createConversation(bob.kivoId, QStringLiteral("Rounds"));
    ChatMessage m;
    m.conversationId = c.id;
    m.fromUserId = bob.kivoId;
    m.toUserId = alice.kivoId;
    m.metadata = core::Metadata::createNew();
    const int messageId = DBHelperConversation::addMessage(m, alice.database);
    ASSERT_GT(messageId, 0);
    engine->deleteConversation(c.id);
    EXPECT_EQ(ConversationDao::selectOneBy(ConversationDao::Id, c.id, alice.database).status,
              Conversation::Deleted);
    EXPECT_EQ(DBHelperConversation::getMessage(messageId, alice.database)->deleted, 1);
    const QString sent = QStringLiteral("Resending deleted status uuid:");
    EXPECT_EQ(loggedLines({sent}), 1);
    EXPECT_TRUE(LogCapture::instance().contains(m.metadata.uuid));
    engine->deleteConversation(c.id + 1000);
    EXPECT_EQ(loggedLines({sent}), 1);
}

} // namespace

namespace {

class ScriptedResolver : public core::connect::ContactResolver
{
public:
    void getContact(const QString& kivoId, int type, std::function<void(const QString&, int)> done) override
    {
        asked.append(kivoId + QLatin1Char('/') + QString::number(type));
        done(kivoId, codes.value(kivoId, 200));
    }
    QMap<QString, int> codes;
    QStringList asked;
};

// A multiparty chat the server does not know (105) takes all its
// conversations with it; any other answer deletes nothing.
TEST_F(ChatEngineConversations, AnUnknownMultipartyChatDeletesItsConversations)
{
    ScriptedResolver resolver;
    resolver.codes.insert(QStringLiteral("mp-gone"), 105);
    resolver.codes.insert(QStringLiteral("mp-busy"), 500);
    engine->setContactResolver(&resolver);
    // Their key rows exist; the multiparty rows are what is missing.
    for (const char* id : {"mp-gone", "mp-busy"})
        ASSERT_NO_FATAL_FAILURE(storeKey(alice, QString::fromLatin1(id), QString(), SipContact::Multiparty));
    const int first = engine->createConversation(QStringLiteral("mp-gone"), QStringLiteral("A")).id;
    const int second = engine->createConversation(QStringLiteral("mp-gone"), QStringLiteral("B")).id;
    const int kept = engine->createConversation(QStringLiteral("mp-busy"), QStringLiteral("C")).id;
    QList<int> deleted;
    QObject::connect(engine.get(), &RiruDodevar::conversationDeleted, [&](int id) { deleted.append(id); });
    engine->tryToGetMpForMissingContacts(QStringLiteral("mp-busy"));
    engine->tryToGetMpForMissingContacts(QStringLiteral("mp-gone"));
    EXPECT_EQ(resolver.asked, (QStringList{QStringLiteral("mp-busy/3"), QStringLiteral("mp-gone/3")}));
    EXPECT_EQ(deleted, (QList<int>{first, second}));
    for (int id : {first, second})
        EXPECT_EQ(ConversationDao::selectOneBy(ConversationDao::Id, id, alice.database).status,
                  Conversation::Deleted);
    EXPECT_EQ(ConversationDao::selectOneBy(ConversationDao::Id, kept, alice.database).status,
              Conversation::Active);
}

} // namespace
