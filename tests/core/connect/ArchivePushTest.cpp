// The push of Alice's sent messages to the archive servers of their
// recipients: through Kamailio to archive servers registered beside her, with
// her chat engine and archive client, and the document each server gets.
#include "EngineFixture.h"

#include "ArchiveServerPeer.h"
#include "ScopedTimeZone.h"
#include "TestKeys.h"

#include "core/connect/PushMessageToKivoStorHelper.h"
#include "core/connect/store/DBHelperConversation.h"
#include "core/kivostor/KivoStorClient.h"
#include "dao/ConversationDao.h"
#include "dao/MessageKivoStorStatusDao.h"
#include "dao/MessageStatusLogDao.h"
#include "dao/MultiPartyChatDao.h"
#include "duvoz/duvoz/dao/kivostor/KxKivoStorDao.h"
#include "duvoz/duvoz/db/DatabaseBenchmark.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "models/Conversation.h"
#include "models/SendMessageParams.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QTimer>

#include <functional>

namespace kivo::test {
namespace {

using core::connect::DBHelperConversation;
using core::connect::PushMessageToKivoStorHelper;
using core::connect::SendMessageParams;

// Bob is in the group g1, whose archive server is "kivostor", and in g2,
// whose archive server is "kivostor2"; both servers are registered.
class ArchivePushTest : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(startKamailio());
        // Keys the layers lack come from the service, which knows no archive server.
        ASSERT_NO_FATAL_FAILURE(startKeyService());
        ASSERT_NO_FATAL_FAILURE(startBoth());
        ASSERT_TRUE(
            KxDatabase::openDefaultInstance(home.filePath(QStringLiteral("alice.db")).toUtf8().constData(),
                                            hexKey.c_str(), KxDatabase::RawHexKey, nullptr, false));
        kx::Session::instance()->setProfile({"alice", "alice@example.test", "Alice", "pw"});
        for (const char* id : {"kivostor", "kivostor2"})
            ASSERT_NO_FATAL_FAILURE(startServer(id));
        ASSERT_NO_FATAL_FAILURE(addUser(bob.kivoId, QStringLiteral("Bob")));
        addGroup("g1", "Cardiology", "kivostor");
        addGroup("g2", "Surgery", "kivostor2");
        client = std::make_unique<core::KivoStorClient>(alice.sip.get());
        client->setDatabase(alice.database);
        KivoUser me;
        me.kivoId = alice.kivoId;
        me.firstName = QStringLiteral("Alice");
        me.lastName = QStringLiteral("Tester");
        push = std::make_unique<PushMessageToKivoStorHelper>(client.get(), me);
        push->setDatabase(alice.database);
        push->setClock([this] { return now; });
        aliceEngine = engineOf(alice, push.get());
        bobEngine = engineOf(bob);
    }

    void TearDown() override
    {
        aliceEngine.reset();
        push.reset();
        client.reset();
        for (auto& server : servers)
            server->stop();
        servers.clear();
        kx::Session::instance()->reset();
        KxDatabase::deleteDefaultInstance();
        EngineFixture::TearDown();
    }

    void startServer(const char* id)
    {
        AnsweringPeer::Options peerOptions =
            AnsweringPeer::Options::through(*kamailio, id, QByteArray(id) + "pw");
        auto server = std::make_unique<ArchiveServerPeer>(peerOptions, QString::fromLatin1(Rsa4096Pem));
        QString error;
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
        ASSERT_NO_FATAL_FAILURE(storeKey(alice, QString::fromLatin1(id), server->publicKey()));
        ASSERT_NO_FATAL_FAILURE(addUser(QString::fromLatin1(id), QStringLiteral("Archive")));
        servers.push_back(std::move(server));
    }

    // The user row alone: the desktop's own insert would replace the key row.
    void addUser(const QString& kivoId, const QString& firstName)
    {
        sql(QStringLiteral(
                "INSERT OR REPLACE INTO kivo_user (kivo_id, first_name, last_name, email, status) VALUES "
                "('%1', '%2', 'Tester', '%1@example.test', 'active')")
                .arg(kivoId, firstName));
    }

    void addGroup(const char* id, const char* name, const char* server)
    {
        sql(QStringLiteral("INSERT INTO kivo_group (kivo_id, name, parent_kivo_id) VALUES ('%1', '%2', NULL)")
                .arg(QLatin1String(id), QLatin1String(name)));
        sql(QStringLiteral("INSERT INTO user_group (user_kivo_id, group_kivo_id) VALUES ('bob', '%1')")
                .arg(QLatin1String(id)));
        sql(QStringLiteral("INSERT INTO group_kivostor (group_kivo_id, kivo_id) VALUES ('%1', '%2')")
                .arg(QLatin1String(id), QLatin1String(server)));
    }

    void sql(const QString& statement)
    {
        QSqlQuery query(alice.database);
        ASSERT_TRUE(query.exec(statement))
            << statement.toStdString() << ": " << query.lastError().text().toStdString();
    }

    int count(const QString& statement)
    {
        QSqlQuery query(alice.database);
        return query.exec(statement) && query.next() ? query.value(0).toInt() : -1;
    }

    std::shared_ptr<ChatMessage> send(const QString& text)
    {
        SendMessageParams params;
        params.to = bob.kivoId;
        params.text = text;
        params.subject = QStringLiteral("Rounds");
        return aliceEngine->sendMessage(params);
    }

    // The updates a server has answered, by document uuid.
    QStringList updatesAt(int server) const
    {
        QStringList uuids;
        for (const ArchiveServerPeer::Request& request : servers[server]->requests()) {
            if (request.command == QLatin1String("update"))
                uuids << request.data.value(QStringLiteral("modifier"))
                             .toMap()
                             .value(QStringLiteral("$set"))
                             .toMap()
                             .value(QStringLiteral("uuid"))
                             .toString();
        }
        return uuids;
    }

    bool waitForUpdates(int server, int updates) const
    {
        return processEventsUntil([&] { return updatesAt(server).size() >= updates; }, 15000);
    }

    QList<int> history(int messageId)
    {
        QList<int> codes;
        for (const MessageStatusLog::Entry& entry :
             MessageStatusLogDao::selectOneById(messageId, alice.database).entries)
            if (entry.status >= MessageStatusLog::SentToKivoStor &&
                entry.status <= MessageStatusLog::PermanentKivoStorFailure)
                codes << entry.status;
        return codes;
    }

    int rowsOf(int messageId)
    {
        return count(QStringLiteral("SELECT COUNT(*) FROM message_kivostor_status WHERE message_id = %1")
                         .arg(messageId));
    }
    int dirty(int messageId)
    {
        return count(QStringLiteral("SELECT is_rev_dirty FROM message WHERE id = %1").arg(messageId));
    }
    bool done(int messageId) { return rowsOf(messageId) == 0 && dirty(messageId) == 0; }

    QDateTime now = QDateTime::currentDateTimeUtc();
    std::vector<std::unique_ptr<ArchiveServerPeer>> servers;
    std::unique_ptr<core::KivoStorClient> client;
    std::unique_ptr<PushMessageToKivoStorHelper> push;
};

TEST_F(ArchivePushTest, AMessageGoesToEachServerOfTheRecipientInTurnAndIsDoneAfterBoth)
{
    const ScopedTimeZone india("Asia/Kolkata");
    const std::shared_ptr<ChatMessage> message = send(QStringLiteral("archived <b>text</b>"));
    ASSERT_TRUE(message);
    ASSERT_TRUE(waitForUpdates(0, 1));
    ASSERT_TRUE(waitForUpdates(1, 1));
    ASSERT_TRUE(processEventsUntil([&] { return done(message->id); }, 10000));
    EXPECT_EQ(history(message->id), (QList<int>{16, 16, 13, 13}));
    const MessageStatusLog log = MessageStatusLogDao::selectOneById(message->id, alice.database);
    EXPECT_EQ(log.entries.last().statusText(1, alice.database).contains(QStringLiteral("Sent to KivoSTOR")),
              true)
        << log.entries.last().statusText(1, alice.database).toStdString();

    for (int server = 0; server < 2; ++server) {
        const ArchiveServerPeer::Request request = servers[server]->requests().first();
        EXPECT_EQ(request.subject, QStringLiteral("chat-message"));
        EXPECT_EQ(
            request.data.value(QStringLiteral("condition")).toMap().value(QStringLiteral("_id")).toString(),
            QStringLiteral("ObjectId(\"%1\")").arg(message->metadata.uuid));
        EXPECT_FALSE(request.data.value(QStringLiteral("response_required")).toBool());
        EXPECT_TRUE(request.header("X-original-to").isEmpty());
        const QVariantMap doc =
            request.data.value(QStringLiteral("modifier")).toMap().value(QStringLiteral("$set")).toMap();
        EXPECT_EQ(doc.value(QStringLiteral("uuid")).toString(), message->metadata.uuid);
        EXPECT_EQ(doc.value(QStringLiteral("text")).toString(), QStringLiteral("archived <b>text</b>"));
        EXPECT_EQ(doc.value(QStringLiteral("toUserId")).toString(), QStringLiteral("bob"));
        EXPECT_EQ(doc.value(QStringLiteral("toUserName")).toString(), QStringLiteral("Tester, Bob"));
        EXPECT_EQ(doc.value(QStringLiteral("fromUserName")).toString(), QStringLiteral("Tester, Alice"));
        EXPECT_EQ(doc.value(QStringLiteral("recipientType")).toString(), QStringLiteral("user"));
        EXPECT_EQ(doc.value(QStringLiteral("sentFromDevice")).toString(), QStringLiteral("Desktop (Linux)"));
        EXPECT_FALSE(doc.contains(QStringLiteral("receivedOnDevice")));
        for (const char* absent : {"priority", "type", "participants", "attachments", "payload",
                                   "responseToMessageId", "recalled"})
            EXPECT_FALSE(doc.contains(QLatin1String(absent))) << absent;
        const QVariantMap metadata = doc.value(QStringLiteral("metadata")).toMap();
        EXPECT_EQ(metadata.value(QStringLiteral("version")).toInt(), 1);
        EXPECT_EQ(metadata.value(QStringLiteral("uuid")).toString(), message->metadata.uuid);
        EXPECT_FALSE(metadata.contains(QStringLiteral("seq")));
        EXPECT_FALSE(metadata.contains(QStringLiteral("rev")));
        const QVariantList statusLog = doc.value(QStringLiteral("statusLog")).toList();
        ASSERT_FALSE(statusLog.isEmpty());
        for (const QVariant& entry : statusLog)
            EXPECT_TRUE(
                QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+0530$"))
                    .match(entry.toMap().value(QStringLiteral("time")).toString())
                    .hasMatch())
                << entry.toMap().value(QStringLiteral("time")).toString().toStdString();
    }
    // The message text never reached the wire in clear.
    EXPECT_FALSE(servers[0]->requests().first().wireBody.contains("archived"));
}

// 480 on the first server: its row stays -1 and the message owed, the second
// server and the next message still go, and the first message is done once
// the server answers again.
TEST_F(ArchivePushTest, AFailedUpdateKeepsItsRowAndThePushGoesOn)
{
    servers[0]->script({480});
    const std::shared_ptr<ChatMessage> first = send(QStringLiteral("first"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitForUpdates(1, 1)) << "the second server is not held up";
    ASSERT_TRUE(processEventsUntil([&] { return history(first->id).count(13) == 1; }, 10000));
    EXPECT_EQ(count(QStringLiteral("SELECT status FROM message_kivostor_status WHERE message_id = %1 AND "
                                   "kivostor_kivo_id = 'kivostor'")
                        .arg(first->id)),
              -1);
    EXPECT_EQ(dirty(first->id), 1);
    const std::shared_ptr<ChatMessage> second = send(QStringLiteral("second"));
    ASSERT_TRUE(second);
    ASSERT_TRUE(processEventsUntil([&] { return done(second->id) && done(first->id); }, 15000));
    ASSERT_TRUE(waitForUpdates(0, 3));
    // The first server's success on the second message ended its wait at once.
    EXPECT_EQ(updatesAt(0), (QStringList{first->metadata.uuid, second->metadata.uuid, first->metadata.uuid}));
    EXPECT_EQ(history(first->id), (QList<int>{16, 16, 13, 13}));
}

// A server that failed waits out 1800 s on the clock before a message owed
// only to it is taken up again.
TEST_F(ArchivePushTest, AFailedServerWaitsOutItsBackOffOnTheClock)
{
    sql(QStringLiteral("DELETE FROM group_kivostor WHERE group_kivo_id = 'g2'"));
    servers[0]->script({480});
    const std::shared_ptr<ChatMessage> message = send(QStringLiteral("late"));
    ASSERT_TRUE(message);
    ASSERT_TRUE(waitForUpdates(0, 1));
    ASSERT_TRUE(processEventsUntil([&] { return !push->isPushInProgress(); }, 10000));
    processEventsFor(100);
    EXPECT_EQ(updatesAt(0).size(), 1);

    const QDateTime failedAt = now;
    now = failedAt.addSecs(1800);
    push->startPushing();
    processEventsFor(200);
    EXPECT_EQ(updatesAt(0).size(), 1) << "still waiting at 1800 s";

    now = failedAt.addSecs(1801);
    push->startPushingDelayed();
    push->startPushingDelayed();
    ASSERT_TRUE(processEventsUntil([&] { return done(message->id); }, 10000));
    processEventsFor(100);
    EXPECT_EQ(updatesAt(0).size(), 2) << "two calls while idle, one push";
    auto* daily = push->findChild<QTimer*>(QStringLiteral("kivoStorDailyTimer"));
    ASSERT_TRUE(daily);
    EXPECT_TRUE(daily->isActive());
    EXPECT_EQ(daily->interval(), 86400000);
}

// A message owed only to a server that failed, and one sent while it waits,
// are both archived once its wait ends, with no further message or round
// to set the push off.
TEST_F(ArchivePushTest, HeldMessagesGoOnceTheBackOffEndsWithoutAnotherTrigger)
{
    sql(QStringLiteral("DELETE FROM group_kivostor WHERE group_kivo_id = 'g2'"));
    // A wait far longer than the test takes to get here, on the test's clock:
    // the timer is seen armed, however slow the build, and then made due.
    push->setFailedKivoStorWait(60);
    servers[0]->script({480});
    const std::shared_ptr<ChatMessage> held = send(QStringLiteral("held"));
    ASSERT_TRUE(held);
    ASSERT_TRUE(waitForUpdates(0, 1));
    ASSERT_TRUE(processEventsUntil([&] { return !push->isPushInProgress(); }, 10000));
    const std::shared_ptr<ChatMessage> later = send(QStringLiteral("later"));
    ASSERT_TRUE(later);
    ASSERT_TRUE(processEventsUntil([&] { return dirty(later->id) == 1 && !push->isPushInProgress(); }, 10000));
    EXPECT_EQ(updatesAt(0).size(), 1) << "the server waits";
    // The push is due again when the wait ends, whatever else comes or not.
    auto* retry = push->findChild<QTimer*>(QStringLiteral("kivoStorRetryTimer"));
    ASSERT_TRUE(retry);
    // Armed by the round the later message queued, which may not have run yet.
    EXPECT_TRUE(processEventsUntil([&] { return retry->isActive(); }, 10000));
    EXPECT_TRUE(retry->isSingleShot());
    EXPECT_GT(retry->interval(), 55000);
    EXPECT_LE(retry->interval(), 61000);

    now = now.addSecs(61);
    retry->start(0);
    ASSERT_TRUE(processEventsUntil([&] { return done(held->id) && done(later->id); }, 15000))
        << updatesAt(0).join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(waitForUpdates(0, 3));
    EXPECT_EQ(updatesAt(0), (QStringList{held->metadata.uuid, held->metadata.uuid, later->metadata.uuid}));
}

// A server the SIP layer cannot address is gone from the user's contacts:
// its group rows and every message's rows for it go, and the message says so.
TEST_F(ArchivePushTest, AServerThatIsNoLongerAContactIsRemovedEverywhere)
{
    // Its key is gone and the service knows no such contact: the SIP layer
    // answers 1104.
    sql(QStringLiteral("UPDATE sip_contact SET public_key = '' WHERE contact_kivo_id = 'kivostor'"));
    const std::shared_ptr<ChatMessage> message = send(QStringLiteral("removed"));
    ASSERT_TRUE(message);
    ASSERT_TRUE(processEventsUntil([&] { return done(message->id); }, 15000));
    EXPECT_EQ(history(message->id), (QList<int>{16, 16, 17, 13}));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM group_kivostor WHERE kivo_id = 'kivostor'")), 0);
    EXPECT_EQ(push->kivoStorsForMessage(*message), QStringList{QStringLiteral("kivostor2")});
}

// Without an archive server the message is not marked at all.
TEST_F(ArchivePushTest, AMessageToSomeoneWithoutAnArchiveServerIsNotMarked)
{
    sql(QStringLiteral("DELETE FROM group_kivostor"));
    const std::shared_ptr<ChatMessage> message = send(QStringLiteral("plain"));
    ASSERT_TRUE(message);
    EXPECT_FALSE(push->markUnpushed(*message));
    ASSERT_TRUE(waitForIm(bob, 1));
    processEventsFor(200);
    EXPECT_EQ(dirty(message->id), 0);
    EXPECT_EQ(rowsOf(message->id), 0);
    EXPECT_TRUE(history(message->id).isEmpty());
    EXPECT_TRUE(updatesAt(0).isEmpty() && updatesAt(1).isEmpty());
}

// Every sent message needs the archive servers of its recipient when it is
// made, for its mark and for the X-also-notify list of the copy that leaves
// to the recipient; the answer is read once and kept while the tables it
// comes from stay as they were (the next message reads nothing), and where no
// group has an archive server the lookup is not run at all. Counted by the
// steps of the lookup's query of a user's archive servers: two queries (Bob's
// and Alice's servers) of two steps each (the one server, the end).
TEST_F(ArchivePushTest, ArchiveServersAreLookedUpOnceForEachStepOfASentMessage)
{
    const auto lookupSteps = [] {
        unsigned int steps = 0;
        for (const kx::DatabaseBenchmark::Stats& stats : kx::DatabaseBenchmark::performanceStats()) {
            if (stats.query.contains(
                    QLatin1String("SELECT DISTINCT kivo_id FROM group_kivostor WHERE group_kivo_id IN")))
                steps += stats.invocationCount;
        }
        return steps;
    };
    const struct
    {
        const char* name;
        bool archives;
        unsigned int steps;
    } cases[] = {
        {"with archive servers", true, 4},
        {"the next message, nothing changed", true, 0},
        {"without any", false, 0},
    };
    kx::DatabaseBenchmark::setEnabled(true);
    size_t received = 0;
    for (const auto& c : cases) {
        if (!c.archives)
            sql(QStringLiteral("DELETE FROM group_kivostor"));
        kx::DatabaseBenchmark::clearPerformanceStats();
        const std::shared_ptr<ChatMessage> message = send(QString::fromLatin1(c.name));
        ASSERT_TRUE(message) << c.name;
        ASSERT_TRUE(waitForIm(bob, ++received)) << c.name;
        EXPECT_EQ(lookupSteps(), c.steps) << c.name;
    }
    kx::DatabaseBenchmark::setEnabled(false);
    kx::DatabaseBenchmark::clearPerformanceStats();
}

// A kept answer goes as soon as any table it was read from changes, through
// the desktop's connection or kxlib's.
TEST_F(ArchivePushTest, TheArchiveServersOfAMessageFollowEveryChangeOfTheirTables)
{
    ChatMessage message;
    message.toUserId = bob.kivoId;
    const QStringList both = {QStringLiteral("kivostor"), QStringLiteral("kivostor2")};
    const struct
    {
        const char* name;
        std::function<void()> change;
        QStringList servers;
    } cases[] = {
        {"a group is left",
         [&] { sql(QStringLiteral("DELETE FROM user_group WHERE group_kivo_id = 'g2'")); },
         {QStringLiteral("kivostor")}},
        {"it is joined again",
         [&] {
             sql(QStringLiteral("INSERT INTO user_group (user_kivo_id, group_kivo_id) VALUES ('bob', 'g2')"));
         },
         both},
        {"a server goes through kxlib's connection",
         [] { kx::KivoStorDao::deleteKivoStor("kivostor"); },
         {QStringLiteral("kivostor2")}},
        {"it comes back through kxlib's connection",
         [] { kx::KivoStorDao::insertKivoStorForGroup("kivostor", "g1"); }, both},
        {"a server's contact row goes",
         [&] { sql(QStringLiteral("DELETE FROM sip_contact WHERE contact_kivo_id = 'kivostor2'")); },
         {QStringLiteral("kivostor")}},
        {"every server goes", [&] { sql(QStringLiteral("DELETE FROM group_kivostor")); }, {}},
    };
    EXPECT_EQ(push->kivoStorsForMessage(message), both);
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(push->kivoStorsForMessage(message), c.servers) << c.name;
        EXPECT_EQ(push->kivoStorsForMessage(message), c.servers) << c.name << ", asked again";
    }
}

// A message retention hid while it was still owed is pushed all the same,
// and the next retention run then removes it.
TEST_F(ArchivePushTest, AMessageHiddenByRetentionIsPushedAndThenRemoved)
{
    servers[0]->script({480});
    servers[1]->script({480});
    const std::shared_ptr<ChatMessage> message = send(QStringLiteral("old"));
    ASSERT_TRUE(message);
    ASSERT_TRUE(
        processEventsUntil([&] { return updatesAt(1).size() == 1 && !push->isPushInProgress(); }, 15000));
    sql(QStringLiteral("UPDATE message SET timestamp = 1000, last_sent_at = 1000 WHERE id = %1")
            .arg(message->id));
    aliceEngine->setMessageRetentionPeriod(86400);
    aliceEngine->deleteOldMessages();
    EXPECT_EQ(count(QStringLiteral("SELECT deleted FROM message WHERE id = %1").arg(message->id)), 1);

    now = now.addSecs(1801);
    push->startPushing();
    ASSERT_TRUE(processEventsUntil([&] { return done(message->id); }, 15000));
    aliceEngine->deleteOldMessages();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM message WHERE id = %1").arg(message->id)), 0);
}

// What the document holds follows the message: absent keys, never empty ones.
TEST_F(ArchivePushTest, TheDocumentCarriesWhatTheMessageHasAndNamesItsRecipient)
{
    sql(QStringLiteral("UPDATE kivo_group SET acronym = 'CARD' WHERE kivo_id = 'g1'"));
    sql(QStringLiteral(
        "INSERT INTO kivo_group (kivo_id, name, parent_kivo_id) VALUES ('g3', 'Night', 'g1')"));
    for (const char* group : {"g1", "g3"})
        ASSERT_NO_FATAL_FAILURE(storeKey(alice, QLatin1String(group), QString(), SipContact::Group));
    kx::Multiparty chat;
    chat.kivoId = "m1";
    chat.participants.insert(kx::Multiparty::Participant("bob", ""));
    chat.participants.insert(kx::Multiparty::Participant("alice", ""));
    ASSERT_TRUE(MultiPartyChatDao::storeChat(chat, MultiPartyChatDao::InsertOrUpdate));
    Conversation redirected;
    redirected.conversationUuid = QStringLiteral("conv-1");
    redirected.contactKivoId = QStringLiteral("bob");
    redirected.redirectKivoId = QStringLiteral("g1");
    const int conversationId = ConversationDao::insert(redirected, alice.database);
    ASSERT_GT(conversationId, 0);

    const struct
    {
        const char* name;
        QString to;
        QString from;
        int priority;
        int type;
        int conversation;
        QVariantMap expected; // a null value: the key is absent
        QString originalTo;
    } cases[] = {
        {"ordinary",
         "bob",
         "alice",
         0,
         0,
         0,
         {{"priority", QVariant()},
          {"type", QVariant()},
          {"recipientType", "user"},
          {"toUserName", "Tester, Bob"},
          {"sentFromDevice", "Desktop (Linux)"},
          {"receivedOnDevice", QVariant()},
          {"conversationUuid", QVariant()}},
         QString()},
        {"priority 4 and an event",
         "bob",
         "alice",
         4,
         ChatMessage::Event,
         0,
         {{"priority", "normal"}, {"type", "event"}},
         QString()},
        {"urgent", "bob", "alice", ChatMessage::Urgent, 0, 0, {{"priority", "urgent"}}, QString()},
        {"redirected to a group",
         "bob",
         "alice",
         0,
         0,
         conversationId,
         {{"toUserId", "g1"},
          {"recipientType", "group"},
          {"toUserName", "Group: Cardiology"},
          {"conversationUuid", "conv-1"}},
         QString()},
        {"a subgroup", "g3", "alice", 0, 0, 0, {{"toUserName", "Group: CARD - Night"}}, QString()},
        {"a multiparty chat",
         "m1",
         "alice",
         0,
         0,
         0,
         {{"recipientType", "mp"},
          {"participants", QStringList{"alice", "bob"}},
          {"toUserName", "Tester, Alice, Tester, Bob"}},
         QStringLiteral("m1;type=mp;")},
        {"received",
         "alice",
         "bob",
         0,
         0,
         0,
         {{"receivedOnDevice", "Desktop (Linux)"},
          {"sentFromDevice", QVariant()},
          {"fromUserName", "Tester, Bob"}},
         QString()},
    };
    for (const auto& c : cases) {
        ChatMessage message;
        message.metadata = core::Metadata::createNew();
        message.toUserId = c.to;
        message.fromUserId = c.from;
        message.priority = c.priority;
        message.type = c.type;
        message.conversationId = c.conversation;
        message.text = QStringLiteral("text");
        const PushMessageToKivoStorHelper::Document document = push->messageToKivoStorDoc(message);
        for (auto expected = c.expected.begin(); expected != c.expected.end(); ++expected) {
            const auto text = [](const QVariant& value) {
                return value.toStringList().join(QLatin1Char('|')).toStdString();
            };
            if (expected.value().isNull()) {
                EXPECT_FALSE(document.first.contains(expected.key()))
                    << c.name << ": " << expected.key().toStdString();
            } else {
                EXPECT_EQ(text(document.first.value(expected.key())), text(expected.value()))
                    << c.name << ": " << expected.key().toStdString();
            }
        }
        for (const char* absent :
             {"statusLog", "attachments", "responseToMessageId", "payload", "failedAttempts"})
            EXPECT_FALSE(document.first.contains(QLatin1String(absent))) << c.name << ": " << absent;
        EXPECT_EQ(document.second.value(QStringLiteral("X-original-to")), c.originalTo) << c.name;
    }
}

} // namespace
} // namespace kivo::test
