// What every statement of sending, receiving, a status change, the counts,
// reading a conversation page by page to its start, searching as the user
// types, marking all read, the retention and deleting a conversation costs:
// the rows its loops visit against the rows it is about (returned, counted or
// changed), measured by SQLite's scan statistics while the engine runs it on
// Alice's connection. The store holds far more history than any of these is
// about, so a statement that walks it, through a full index or a partial one
// whose rows it passes over, visits many times what it answers and fails.
#include "EngineTestAccess.h"
#include "LocalEngineFixture.h"
#include "StatementCosts.h"

#include "dao/ChatMessageDao.h"
#include "dao/ConversationDao.h"
#include "dao/MessageSearch.h"
#include "db/DatabaseHelper.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "models/DeliveryStatus.h"
#include "models/SendMessageParams.h"

#include <QDateTime>
#include <QSqlQuery>

#include <algorithm>
#include <climits>
#include <functional>
#include <sqlite3.h>

namespace kivo::test {
namespace {

using core::connect::PagePlace;
using core::connect::RiruDodevarTestAccess;

// A statement may visit this many rows per row it is about (a join reads a
// row of each table), and a few more (a conversation row, the end of a range).
constexpr int visitsPerRow = 4;
constexpr int spareVisits = 16;
// The quiet history: read, delivered, opened, nothing owed, in conversations
// nobody opens here; and the conversation scrolled to its start.
constexpr int quietMessages = 600;
// The quiet history's conversations: many times what the retention's sweep
// may look at when nothing changed since the last one.
constexpr int quietConversations = 40;
constexpr int longConversation = 300;
constexpr int pageSize = 50;
// The user's own messages that arrive as copies from another device.
constexpr int syncedCopies = 30;

class ChatEngineQueryPlansTest : public LocalEngineFixture
{
protected:
    void SetUp() override
    {
        // Alice's connection collects the statistics: it opens after this.
        KxDatabase::setScanStatistics(true);
        LocalEngineFixture::SetUp();
        SipAccountSettings account;
        account.user.kivoId = alice.kivoId;
        sip->setAccountSettings(account);
        sip->setDatabase(alice.database);
        ASSERT_NO_FATAL_FAILURE(fill());
    }

    void TearDown() override
    {
        LocalEngineFixture::TearDown();
        KxDatabase::setScanStatistics(false);
    }

    // A store with a spread of what a history holds: conversations and a
    // care channel, messages both ways, a few unread, urgent ones
    // acknowledged or not, failed ones still owed, deleted ones,
    // attachments; a long conversation, and a quiet history many times the
    // size of what any question is about.
    void fill()
    {
        // The user's own row, as the login stores it: her copies from another
        // device name her as their sender.
        ASSERT_NO_FATAL_FAILURE(storeKey(alice, alice.kivoId, alice.publicKey()));
        const int conversations[] = {conversation(), conversation(QStringLiteral("Ward")), careChannel()};
        withBob = ConversationDao::selectOneBy(ConversationDao::Id, conversations[0], alice.database)
                      .conversationUuid;
        ASSERT_FALSE(withBob.isEmpty());
        ASSERT_TRUE(alice.database.transaction());
        for (int i = 0; i < 60; ++i) {
            ChatMessage m = message(conversations[i % 3], i % 2 == 0,
                                    i % 7 == 0 ? ChatMessage::Urgent : ChatMessage::Normal);
            m.text =
                i % 5 == 0 ? QStringLiteral("bed 4 is free, patient moved to 7") : QStringLiteral("rounds");
            // A few unread; the rest read as a user reads what arrives.
            if (i % 9 != 1)
                m.readAt = m.timestamp;
            m.openedSent = true;
            if (i % 7 == 0 && i % 2 == 0)
                m.ackSentAt = m.timestamp;
            // Failed once and delivered since, or given up for good: nothing
            // is owed, so the resend loop asks every work list in turn.
            if (i % 10 == 0) {
                m.deliveryStatus = i % 20 == 0 ? 404 : 200;
                m.failedAttempts = 1;
            }
            if (i % 7 == 0 && i % 2 == 1) {
                m.ackRequired = true;
                m.ackSentAt = m.timestamp;
                m.ackSentToServerAt = m.timestamp;
            }
            m.id = add(m);
            if (i % 9 == 0) {
                QSqlQuery attachment(alice.database);
                attachment.prepare(QStringLiteral("INSERT INTO message_attachment (uuid, url, local_path) "
                                                  "VALUES (?, 'f', ?)"));
                attachment.addBindValue(m.metadata.uuid);
                attachment.addBindValue(QStringLiteral("/nonexistent/file-%1").arg(i));
                ASSERT_TRUE(attachment.exec());
            }
        }
        shown = conversation(QStringLiteral("Night shift"));
        for (int i = 0; i < longConversation; ++i)
            history(shown, i, i % 2 == 0);
        // With colleagues other than Bob, whose conversations a send to him
        // looks through.
        QList<int> quiet;
        for (int i = 0; i < quietConversations; ++i) {
            quiet << engine
                         ->createConversation(QStringLiteral("20000%1").arg(i, 5, 10, QLatin1Char('0')),
                                              QStringLiteral("Quiet"))
                         .id;
            ASSERT_GT(quiet.back(), 0);
        }
        for (int i = 0; i < quietMessages; ++i)
            history(quiet.at(i % quietConversations), i, i % 3 == 0);
        ASSERT_TRUE(alice.database.commit());
        // The first sweep looks at every conversation; the store has had one.
        engine->setMessageRetentionPeriod(30 * 86400);
        engine->deleteOldMessages();
        deliverQueued();
        ASSERT_EQ(rows("conversation"), quietConversations + 4) << "the sweep found nothing to delete";
        for (int i = 0; i < syncedCopies; ++i)
            receive(true);
        deliverQueued();
        ASSERT_EQ(rows("message", QStringLiteral("message = 'bed 4 is free'")), syncedCopies)
            << "stored at once";
        deleted = conversations[1];
        removed = conversations[2];
    }

    // A message of the quiet history: read, delivered, opened, acknowledged.
    void history(int conversationId, int i, bool mine)
    {
        ChatMessage m = message(conversationId, mine);
        m.text = QStringLiteral("handover note %1").arg(i);
        m.readAt = m.timestamp;
        m.openedSent = true;
        ASSERT_GT(add(m), 0);
    }

    std::shared_ptr<ChatMessage> send()
    {
        core::connect::SendMessageParams params;
        params.to = bob.kivoId;
        params.text = QStringLiteral("bed 4 is free, patient moved to 7");
        params.subject = QStringLiteral("Rounds");
        return engine->sendMessage(params);
    }

    // A message from Bob, or (`synced`) Alice's own from her other device.
    void receive(bool synced = false)
    {
        const QString uuid = core::Metadata::generateUuid();
        const QVariantMap data{{QStringLiteral("messageId"), uuid},
                               {QStringLiteral("conversationUuid"), withBob},
                               {QStringLiteral("conversationSubject"), QStringLiteral("Rounds")},
                               {QStringLiteral("text"), QStringLiteral("bed 4 is free")}};
        const QVariantMap message{{QStringLiteral("Command"), QStringLiteral("extended-im")},
                                  {QStringLiteral("Subject"), QStringLiteral("text")},
                                  {QStringLiteral("Data"), data}};
        if (synced)
            emit sip->messageReceived(bob.kivoId, alice.kivoId, message, {{QStringLiteral("Call-ID"), uuid}});
        else
            emit sip->messageReceived(alice.kivoId, bob.kivoId, message, {{QStringLiteral("Call-ID"), uuid}});
    }

    // The conversation from its newest page to its start, as the chat view
    // scrolls up; the number of messages read.
    int scrollToStart(int conversationId)
    {
        int read = 0;
        PagePlace before = PagePlace::end();
        for (;;) {
            core::connect::ChatMessageList page;
            const bool more =
                Store::loadPreviousMessages(conversationId, before, pageSize, &page, true, alice.database);
            read += static_cast<int>(page.size());
            if (page.empty() || !more)
                return read;
            before = PagePlace::of(*page.back());
        }
    }

    QString withBob;
    int shown = 0;
    int deleted = 0;
    int removed = 0;
};

TEST_F(ChatEngineQueryPlansTest, EveryStatementVisitsAFewRowsPerRowItIsAbout)
{
    std::shared_ptr<ChatMessage> sent;
    const MessageSearch::Query typed{QString(), true, ChatMessageDao::RegularConversations,
                                     QStringLiteral("<b>"), QStringLiteral("</b>")};
    // A conversation's removal reads its messages to find their rows.
    const int removedMessages = rows("message", QStringLiteral("conversation_id = %1").arg(removed));
    const struct
    {
        const char* path;
        std::function<void()> run;
        int about = 0;
        // The most rows a statement of the path is about, whatever it
        // returns: a path that finds nothing may still count (one row), but
        // a statement listing every conversation to find none is a walk.
        int aboutAtMost = INT_MAX;
    } paths[] = {
        {"send", [&] { sent = send(); }},
        {"status",
         [&] {
             ASSERT_TRUE(sent);
             const qint64 now = QDateTime::currentSecsSinceEpoch();
             RiruDodevarTestAccess::answerSentCopy(*engine, sent, DeliveryStatus::Delivered);
             RiruDodevarTestAccess::handOver(*engine, sent);
             RiruDodevarTestAccess::answerSentCopy(*engine, sent, DeliveryStatus::WaitingForRecipient);
             emit sip->pendingMessageStatusChanged(sent->metadata.uuid, DeliveryStatus::Delivered, bob.kivoId, 1,
                                                   1, now);
             emit sip->messageOpened(sent->metadata.uuid, bob.kivoId, 1, 1, now);
         }},
        {"receive", [&] { receive(); }},
        {"a copy of the user's own message", [&] { receive(true); }},
        {"the resend loop with nothing owed", [&] { engine->resendUndeliveredMessages(); }},
        {"counts",
         [&] {
             engine->refreshUnreadAndUrgentCountsOnCurrentThread(alice.database);
             core::connect::ChatMessageList urgent;
             Store::getUrgentMessages(&urgent, alice.database);
             Store::getUrgentMessagesCount(alice.database);
         }},
        {"first page",
         [&] {
             core::connect::ChatMessageList page;
             Store::loadPreviousMessages(shown, PagePlace::end(), pageSize, &page, true, alice.database);
             Store::getUnreadMessagesCountForConversation(shown, alice.database);
             ASSERT_FALSE(page.empty());
             Store::earliestUnreadMessageId(shown, PagePlace::of(*page.back()), alice.database);
             Store::getLatestMsg(shown, alice.database);
             engine->setMessagesReadInConversation(shown, {page.front()->id});
         }},
        {"scrolling to the start", [&] { EXPECT_EQ(scrollToStart(shown), longConversation); }},
        {"a range and a period",
         [&] {
             core::connect::ChatMessageList page;
             Store::loadPreviousMessages(shown, PagePlace::end(), 3 * pageSize, &page, true, alice.database);
             ASSERT_EQ(page.size(), 3u * pageSize);
             int loaded = 0;
             Store::loadMessagesFromToId(
                 shown, PagePlace::of(*page.back()), PagePlace::of(*page.at(pageSize)),
                 [&](core::connect::ChatMessagePtr) { return ++loaded > 0; }, true, alice.database);
             EXPECT_EQ(loaded, 2 * pageSize - 1);
             Store::getMessagesSince(
                 shown, page.at(pageSize)->timestamp, [](core::connect::ChatMessagePtr) { return true; },
                 true, alice.database);
             Store::oldestMessageAgeInDaysForConversationId(shown, alice.database);
         }},
        {"search as typed",
         [&] {
             for (const char* text :
                  {"pat", "pati", "patie", "patien", "patient", "bed 4 is f", "handover", "\"zz\" top"}) {
                 MessageSearch::Query query = typed;
                 query.text = QString::fromLatin1(text);
                 const MessageSearch::Step step = MessageSearch::step(query, INT_MAX, 20, alice.database);
                 EXPECT_LE(step.read, MessageSearch::messagesPerStep) << text;
                 ChatMessageDao::conversationFullTextSearch(query.text, true, query.filter, query.beginMarker,
                                                            query.endMarker, 20, 0, alice.database);
             }
             MessageSearch::Query words = typed;
             words.startsWith = false;
             words.text = QStringLiteral("patient moved");
             EXPECT_FALSE(MessageSearch::step(words, INT_MAX, 20, alice.database).hits.isEmpty());
             ChatMessageDao::searchUnread(ChatMessageDao::RegularConversations, 20, 0, alice.database);
             ChatMessageDao::unreadMessagesPriorities(alice.database);
         }},
        {"mark all read", [&] { engine->markAllMessagesAsRead(); }},
        {"retention with nothing old",
         [&] {
             engine->setMessageRetentionPeriod(30 * 86400);
             engine->deleteOldMessages();
         },
         0, 1},
        {"delete a conversation", [&] { EXPECT_TRUE(engine->deleteConversation(deleted)); }},
        {"remove a conversation with its rows",
         [&] { EXPECT_TRUE(ConversationDao::deleteWithRelatedTables(removed, alice.database)); },
         removedMessages},
    };
    sqlite3* connection = DatabaseHelper::sqliteHandle(alice.database);
    ASSERT_TRUE(connection);
    int checked = 0;
    std::string all;
    for (const auto& path : paths) {
        SCOPED_TRACE(path.path);
        StatementCosts costs(connection);
        path.run();
        deliverQueued();
        EXPECT_FALSE(costs.statements().empty());
        EXPECT_TRUE(costs.unfinished().empty()) << *costs.unfinished().begin();
        for (const auto& [sql, run] : costs.worst(visitsPerRow)) {
            ++checked;
            all += sql + '\n';
            EXPECT_LE(run.visited,
                      visitsPerRow * (std::min<long long>(run.answered, path.aboutAtMost) + path.about) +
                          spareVisits)
                << sql << "\n  visited " << run.visited << " rows for " << run.answered;
        }
    }
    // The costs must be those of the statements the paths run, the resend
    // loop's work lists and the searches among them, and measured.
    EXPECT_GT(checked, 40);
    for (const char* statement :
         {"message.failed_attempts != 0", "message.delivery_status NOT IN",
          "message.ack_sent_to_server_at = 0", "message.recall_status = 1", "message.deleted = 1",
          "message.opened_sent = 0", "chat_message_fts MATCH", "message.timestamp = :", "message.id < :",
          "last_sent_at < :", "read_at IS NULL", "conversation_sweep_owed"})
        EXPECT_NE(all.find(statement), std::string::npos) << statement;
}

// The measure itself: a statement that reads the history for a few rows
// fails it, through a full index as through a partial one whose rows it passes
// over; the same question through an index of what it asks about passes.
TEST_F(ChatEngineQueryPlansTest, AWalkThroughTheHistoryFailsTheMeasure)
{
    QSqlQuery owed(alice.database);
    ASSERT_TRUE(owed.exec(
        QStringLiteral("CREATE INDEX test_opened_idx ON message (opened_sent) WHERE opened_sent = 1")));
    const struct
    {
        const char* sql;
        bool walks;
    } cases[] = {
        {"SELECT id FROM message WHERE +conversation_id = -1", true},
        {"SELECT id FROM message WHERE opened_sent = 1 AND read_at = 12345", true},
        {"SELECT COUNT(*) FROM message WHERE deleted = 0 AND read_at = 0", false},
        {"SELECT id FROM message ORDER BY id DESC LIMIT 50", false},
    };
    sqlite3* connection = DatabaseHelper::sqliteHandle(alice.database);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        StatementCosts costs(connection);
        QSqlQuery query(alice.database);
        ASSERT_TRUE(query.exec(QLatin1String(c.sql)));
        while (query.next()) {
        }
        query.finish();
        const StatementCosts::Run run = costs.worst(visitsPerRow).at(c.sql);
        EXPECT_GT(run.loops, 0) << "measured";
        EXPECT_EQ(run.visited > visitsPerRow * run.answered + spareVisits, c.walks)
            << "visited " << run.visited << " rows for " << run.answered;
    }
}

} // namespace
} // namespace kivo::test
