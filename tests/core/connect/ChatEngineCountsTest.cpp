#include "LocalEngineFixture.h"

#include "dao/MessageStatusLogDao.h"
#include "db/Database.h"
#include "db/DatabaseThread.h"

using namespace kivo::test;
using core::connect::ChatMessage;

namespace {

using ChatEngineCounts = LocalEngineFixture;

// The chat view's read marks: messages of others get a "Read" history row,
// the user's own only their read time; a message read before keeps its time,
// an unknown id is skipped. The counts follow the marks at once, without a
// recount, and the loop is asked for the opened statuses.
TEST_F(ChatEngineCounts, ReadMarksOfAConversationWriteHistoryOnlyForOthersMessages)
{
    const int c = conversation();
    const int fromBob = add(message(c));
    const int mine = add(message(c, true));
    ChatMessage earlier = message(c);
    earlier.readAt = 1000;
    const int readBefore = add(earlier);
    const int stillUnread = add(message(c));
    engine->refreshUnreadAndUrgentCountsOnCurrentThread(alice.database);
    deliverQueued();
    ASSERT_EQ(engine->unreadCount(), 3);
    heard.clear();

    EXPECT_FALSE(engine->setMessagesReadInConversation(c, {}));
    deliverQueued();
    EXPECT_TRUE(heard.isEmpty());
    EXPECT_EQ(loggedLines({QStringLiteral("Resending opened status uuid:")}), 0);

    EXPECT_TRUE(engine->setMessagesReadInConversation(c, {fromBob, mine, readBefore, 99999}));
    EXPECT_GT(Store::getMessage(fromBob, alice.database)->readAt, 1000u);
    EXPECT_GT(Store::getMessage(mine, alice.database)->readAt, 1000u);
    EXPECT_EQ(Store::getMessage(readBefore, alice.database)->readAt, 1000u);
    EXPECT_EQ(Store::getMessage(stillUnread, alice.database)->readAt, 0u);
    EXPECT_EQ(historyRows(alice, fromBob, MessageStatusLog::Read), 1);
    EXPECT_EQ(historyRows(alice, mine, MessageStatusLog::Read), 0);
    EXPECT_EQ(historyRows(alice, readBefore, MessageStatusLog::Read), 0);
    EXPECT_EQ(rows("message_status_log"), 1);
    // The loop hands the new opened status over.
    EXPECT_EQ(loggedLines({QStringLiteral("Resending opened status uuid:")}), 1);
    // At once for the view; no recount follows.
    EXPECT_EQ(heard, (QStringList{QStringLiteral("unread 1"), QStringLiteral("conversation %1").arg(c)}));
    expectCountsMatchDatabase("after the read marks");
    deliverQueued();
    EXPECT_EQ(heard.size(), 2);
}

// The read mark of one message writes once; a second one finds it read.
TEST_F(ChatEngineCounts, AMessageAlreadyReadIsNotMarkedAgain)
{
    const int c = conversation();
    ChatMessage m = message(c);
    m.id = add(m);
    engine->saveMessageAsRead(m, bob.kivoId, 5000);
    EXPECT_EQ(Store::getMessage(m.id, alice.database)->readAt, 5000u);
    deliverQueued();
    heard.clear();
    m.readAt = 5000;
    engine->saveMessageAsRead(m, bob.kivoId, 6000);
    deliverQueued();
    EXPECT_TRUE(heard.isEmpty());
    EXPECT_EQ(historyRows(alice, m.id, MessageStatusLog::Read), 1);
}

// Marking everything read writes no history, zeroes the three unread counts
// and keeps the urgent one. A recount queued before it does not bring the
// old numbers back when its signals arrive afterwards.
TEST_F(ChatEngineCounts, MarkingAllReadZeroesTheUnreadCountsAndKeepsTheUrgentOne)
{
    const int c = conversation();
    add(message(c, false, ChatMessage::Urgent));
    add(message(c));
    add(message(careChannel()));
    engine->refreshUnreadAndUrgentCountsOnCurrentThread(alice.database);
    ASSERT_EQ(engine->unreadConversationMessageCount(), 2);
    ASSERT_EQ(engine->unreadCareChannelMessageCount(), 1);
    ASSERT_EQ(engine->urgentCount(), 1);

    engine->markAllMessagesAsRead();
    EXPECT_EQ(heard, (QStringList{QStringLiteral("unread 0"), QStringLiteral("all read")}));
    EXPECT_EQ(engine->unreadCount(), 0);
    EXPECT_EQ(engine->unreadConversationMessageCount(), 0);
    EXPECT_EQ(engine->unreadCareChannelMessageCount(), 0);
    EXPECT_EQ(engine->urgentCount(), 1);
    EXPECT_EQ(rows("message", QStringLiteral("read_at = 0")), 0);
    EXPECT_EQ(rows("message_status_log"), 0);

    deliverQueued();
    EXPECT_EQ(heard.mid(2), (QStringList{QStringLiteral("urgent 1"), QStringLiteral("unread 0")}));
    expectCountsMatchDatabase("after marking all read");
}

// The acceptance walk: counts equal the database after every step that
// changes what is unread or urgent.
TEST_F(ChatEngineCounts, CountsMatchTheDatabaseAfterEachStep)
{
    const int rounds = conversation(QStringLiteral("Rounds"));
    const int ward = conversation(QStringLiteral("Ward"));
    const int bed = careChannel();
    ChatMessage urgent = message(ward, false, ChatMessage::Urgent);
    urgent.id = add(urgent);
    const int inRounds = add(message(rounds));
    add(message(rounds, false, ChatMessage::Urgent));
    add(message(bed));
    add(message(bed, true));
    ChatMessage own = message(rounds, true, ChatMessage::Urgent);
    add(own);

    engine->refreshUnreadAndUrgentCounts();
    deliverQueued();
    EXPECT_EQ(engine->urgentCount(), 2);
    expectCountsMatchDatabase("first recount");

    engine->saveMessageAsRead(urgent);
    expectCountsMatchDatabase("one message read");

    engine->setMessagesReadInConversation(rounds, {inRounds});
    expectCountsMatchDatabase("read marks in a conversation");

    deliverQueued();
    heard.clear();
    engine->deleteConversation(rounds);
    deliverQueued();
    EXPECT_EQ(engine->urgentCount(), 1);
    EXPECT_EQ(heard, (QStringList{QStringLiteral("urgent 1"), QStringLiteral("unread 2")}));
    expectCountsMatchDatabase("conversation deleted");

    engine->deleteCareChannel(bed);
    deliverQueued();
    expectCountsMatchDatabase("care channel deleted");
    EXPECT_EQ(engine->unreadCareChannelMessageCount(), 0);

    engine->markAllMessagesAsRead();
    expectCountsMatchDatabase("all read");

    engine->wipeData();
    deliverQueued();
    EXPECT_EQ(engine->urgentCount(), 0);
    expectCountsMatchDatabase("wiped");
}

// Arrivals, read marks, acknowledgements, recalls and deletions move the
// counts by what they change, without a recount: every step ends with the
// counts a recount would give, and nothing is queued.
TEST_F(ChatEngineCounts, SingleChangesMoveTheCountsWithoutARecount)
{
    const int rounds = conversation();
    const int bed = careChannel();
    ChatMessage urgent = message(rounds, false, ChatMessage::Urgent);
    urgent.ackRequired = true;
    urgent.id = add(urgent);
    ChatMessage inBed = message(bed);
    inBed.id = add(inBed);
    ChatMessage plain = message(rounds);
    plain.id = add(plain);
    engine->refreshUnreadAndUrgentCountsOnCurrentThread(alice.database);
    deliverQueued();
    ASSERT_EQ(engine->unreadConversationMessageCount(), 2);
    ASSERT_EQ(engine->unreadCareChannelMessageCount(), 1);
    ASSERT_EQ(engine->urgentCount(), 1);
    heard.clear();

    engine->saveMessageAsRead(inBed);
    expectCountsMatchDatabase("a care channel's message read");
    EXPECT_EQ(engine->unreadCareChannelMessageCount(), 0);
    // The urgent message read: still urgent until acknowledged.
    engine->saveMessageAsRead(urgent);
    expectCountsMatchDatabase("the urgent message read");
    EXPECT_EQ(engine->urgentCount(), 1);
    // Acknowledged with the same record, which still shows it unread: the
    // read mark stays, and so do the counts.
    engine->sendAck(urgent);
    EXPECT_NE(Store::getMessage(urgent.id, alice.database)->readAt, 0u);
    expectCountsMatchDatabase("the urgent message acknowledged");
    EXPECT_EQ(engine->urgentCount(), 0);
    engine->deleteMessage(&plain);
    expectCountsMatchDatabase("an unread message deleted");
    EXPECT_EQ(engine->unreadCount(), 0);
    EXPECT_EQ(heard, (QStringList{QStringLiteral("unread 2"), QStringLiteral("conversation %1").arg(bed),
                                  QStringLiteral("unread 1"), QStringLiteral("conversation %1").arg(rounds),
                                  QStringLiteral("urgent 0"), QStringLiteral("unread 0")}));
    heard.clear();
    deliverQueued();
    EXPECT_TRUE(heard.isEmpty()) << "no recount was queued";
}

} // namespace

namespace {

// The session's own path: an engine without a connection of its own recounts
// on the main database's thread and announces on the GUI thread. Engines
// destroyed with recounts queued or running take no signal and no crash.
TEST_F(ChatEngineCounts, WithoutAConnectionOfItsOwnTheEngineRecountsOnTheDatabaseThread)
{
    const QString file = home.filePath(QStringLiteral("main.db"));
    ASSERT_NO_FATAL_FAILURE(MigratedFile::copyTo(file));
    Database database;
    database.setDatabasePath(file);
    database.setEncryptionKeyHexString(QString::fromStdString(hexKey));
    database.setMyKivoId(alice.kivoId);
    QString error;
    ASSERT_TRUE(database.open(&error)) << error.toStdString();
    KivoUserDao::setMyId(alice.kivoId);

    RiruDodevar threaded(nullptr, sip.get(), nullptr);
    const int c = threaded.createConversation(bob.kivoId, QStringLiteral("Main")).id;
    ASSERT_GT(c, 0);
    for (int priority : {ChatMessage::Normal, ChatMessage::Urgent, ChatMessage::Urgent}) {
        ChatMessage m = message(c, false, priority);
        ASSERT_GT(Store::addMessage(m, database.database()), 0);
    }
    QStringList signalled;
    QObject::connect(&threaded, &RiruDodevar::urgentCountChanged,
                     [&](int v) { signalled.append(QStringLiteral("urgent %1").arg(v)); });
    QObject::connect(&threaded, &RiruDodevar::unreadCountChanged,
                     [&](int v) { signalled.append(QStringLiteral("unread %1").arg(v)); });
    threaded.refreshUnreadAndUrgentCounts();
    ASSERT_TRUE(processEventsUntil([&] { return signalled.size() == 2; }, 10000));
    EXPECT_EQ(signalled, (QStringList{QStringLiteral("urgent 2"), QStringLiteral("unread 3")}));
    EXPECT_EQ(threaded.unreadConversationMessageCount(), 3);
    EXPECT_EQ(threaded.urgentCount(), 2);

    for (int round = 0; round < 20; ++round) {
        auto doomed = std::make_unique<RiruDodevar>(nullptr, sip.get(), nullptr);
        for (int i = 0; i < 5; ++i)
            doomed->refreshUnreadAndUrgentCounts();
        doomed.reset();
    }
    EXPECT_TRUE(database.databaseThread()->postAndWait([](QSqlDatabase) {}));
    QCoreApplication::processEvents();
    database.close();
}

} // namespace
