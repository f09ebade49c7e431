// What SQLite plans for every statement of sending, receiving, a status
// change, the counts, a conversation's first page and deleting a
// conversation: each reads the rows it answers with through an index that
// finds them, never by walking the history. The statements are the ones the
// engine runs, traced on Alice's connection, so that a new statement or a
// changed one is checked too.
#include "EngineTestAccess.h"
#include "LocalEngineFixture.h"

#include "dao/ConversationDao.h"
#include "db/DatabaseHelper.h"
#include "duvoz/duvoz/db/KxTableWrites.h"
#include "models/DeliveryStatus.h"
#include "models/SendMessageParams.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlQuery>

#include <functional>
#include <map>
#include <set>
#include <sqlite3.h>

namespace kivo::test {
namespace {

using core::connect::RiruDodevarTestAccess;

// Every statement a connection prepares while the trace lives, by its text.
class StatementTrace
{
public:
    explicit StatementTrace(sqlite3* connection) : m_connection(connection)
    {
        KxTableWrites::setTrace(m_connection, SQLITE_TRACE_STMT, &StatementTrace::onStatement, this);
    }
    ~StatementTrace() { KxTableWrites::setTrace(m_connection, 0, nullptr, nullptr); }
    StatementTrace(const StatementTrace&) = delete;
    StatementTrace& operator=(const StatementTrace&) = delete;

    std::set<std::string> statements;

private:
    static int onStatement(unsigned, void* self, void* statement, void* text)
    {
        // Statements inside a trigger come as "-- TRIGGER name": the trigger's
        // own statement is the one that fired it.
        if (static_cast<const char*>(text)[0] == '-')
            return 0;
        if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement)))
            static_cast<StatementTrace*>(self)->statements.insert(sql);
        return 0;
    }

    sqlite3* m_connection;
};

// The tables that grow with the user's history, and for each the columns an
// equality on which finds a bounded number of rows.
const std::map<std::string, std::set<std::string>>& historyTables()
{
    static const std::map<std::string, std::set<std::string>> tables = {
        {"message", {"rowid", "id", "uuid", "conversation_id"}},
        {"message_status_log", {"rowid", "id", "message_id"}},
        {"message_attachment", {"rowid", "id", "uuid", "local_path", "decrypted_path"}},
        {"message_kivostor_status", {"rowid", "id", "message_id"}},
        {"conversation_event", {"rowid", "id", "conversation_id"}},
        {"conversation", {"rowid", "id", "conversation_uuid", "contact_kivo_id"}},
        {"fhir_encounter", {"rowid", "id", "uuid"}},
    };
    return tables;
}

class ChatEngineQueryPlansTest : public LocalEngineFixture
{
protected:
    void SetUp() override
    {
        LocalEngineFixture::SetUp();
        SipAccountSettings account;
        account.user.kivoId = alice.kivoId;
        sip->setAccountSettings(account);
        sip->setDatabase(alice.database);
        fill();
    }

    // A store with a spread of what a history holds: conversations and a
    // care channel, messages both ways, read and unread, urgent ones
    // acknowledged or not, failed ones still owed, deleted ones, attachments.
    void fill()
    {
        const int conversations[] = {conversation(), conversation(QStringLiteral("Ward")), careChannel()};
        for (int i = 0; i < 60; ++i) {
            ChatMessage m = message(conversations[i % 3], i % 2 == 0,
                                    i % 7 == 0 ? ChatMessage::Urgent : ChatMessage::Normal);
            if (i % 4 == 0)
                m.readAt = m.timestamp;
            if (i % 7 == 0 && i % 2 == 0)
                m.ackSentAt = m.timestamp;
            // Failed once and delivered since, or given up for good: nothing
            // is owed, so the resend loop asks every work list in turn.
            if (i % 10 == 0) {
                m.deliveryStatus = i % 20 == 0 ? 404 : 200;
                m.failedAttempts = 1;
            }
            if (i % 2 == 0)
                m.openedSent = true;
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
        deleted = conversations[1];
        shown = conversations[0];
        removed = conversations[2];
    }

    std::shared_ptr<ChatMessage> send()
    {
        core::connect::SendMessageParams params;
        params.to = bob.kivoId;
        params.text = QStringLiteral("bed 4 is free, patient moved to 7");
        params.subject = QStringLiteral("Rounds");
        return engine->sendMessage(params);
    }

    void receive()
    {
        const QString uuid = core::Metadata::generateUuid();
        const QVariantMap data{{QStringLiteral("messageId"), uuid},
                               {QStringLiteral("conversationUuid"), core::Metadata::generateUuid()},
                               {QStringLiteral("conversationSubject"), QStringLiteral("Rounds")},
                               {QStringLiteral("text"), QStringLiteral("bed 4 is free")}};
        const QVariantMap message{{QStringLiteral("Command"), QStringLiteral("extended-im")},
                                  {QStringLiteral("Subject"), QStringLiteral("text")},
                                  {QStringLiteral("Data"), data}};
        emit sip->messageReceived(alice.kivoId, bob.kivoId, message, {{QStringLiteral("Call-ID"), uuid}});
    }

    // The plan's lines that walk a history table: a scan, or a search by
    // columns none of which finds few rows, other than through a partial
    // index.
    QStringList walks(const std::string& sql)
    {
        sqlite3* connection = DatabaseHelper::sqliteHandle(alice.database);
        QStringList found;
        sqlite3_stmt* plan = nullptr;
        if (sqlite3_prepare_v2(connection, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &plan, nullptr) != SQLITE_OK) {
            found << QStringLiteral("cannot be planned: ") + QString::fromUtf8(sqlite3_errmsg(connection));
            return found;
        }
        static const QRegularExpression line(
            QStringLiteral("^(SCAN|SEARCH) (\\w+)(?: AS \\w+)?(?: EXISTS)?(?: USING (?:COVERING )?(INDEX (\\w+)|INTEGER PRIMARY "
                           "KEY|PRIMARY KEY))?(?: \\((.*)\\))?"));
        while (sqlite3_step(plan) == SQLITE_ROW) {
            const QString detail = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(plan, 3)));
            const QRegularExpressionMatch match = line.match(detail);
            if (!match.hasMatch())
                continue;
            const auto table = historyTables().find(match.captured(2).toStdString());
            if (table == historyTables().end())
                continue;
            // A partial index holds only the rows its question is about.
            if (!match.captured(4).isEmpty() && partialIndexes().count(match.captured(4).toStdString()))
                continue;
            if (match.captured(1) == QLatin1String("SCAN")) {
                found << detail;
                continue;
            }
            bool selective = false;
            for (const QString& term : match.captured(5).split(QStringLiteral(" AND "))) {
                const QStringList sides = term.split(QLatin1Char('='));
                if (sides.size() == 2 && !sides[0].endsWith(QLatin1Char('<')) && !sides[0].endsWith(QLatin1Char('>')) &&
                    table->second.count(sides[0].trimmed().toStdString()))
                    selective = true;
            }
            if (!selective)
                found << detail;
        }
        sqlite3_finalize(plan);
        return found;
    }

    const std::set<std::string>& partialIndexes()
    {
        if (m_partial.empty()) {
            QSqlQuery query(alice.database);
            EXPECT_TRUE(query.exec(
                QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND instr(upper(sql), ' WHERE ') "
                               "+ instr(upper(sql), char(10) || 'WHERE ') > 0")));
            while (query.next())
                m_partial.insert(query.value(0).toString().toStdString());
        }
        return m_partial;
    }

    int deleted = 0;
    int shown = 0;
    int removed = 0;

private:
    std::set<std::string> m_partial;
};

TEST_F(ChatEngineQueryPlansTest, EveryStatementOfTheMessagePathsFindsItsRowsByAnIndex)
{
    std::shared_ptr<ChatMessage> sent;
    const struct
    {
        const char* path;
        std::function<void()> run;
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
             Store::loadPreviousMessages(shown, std::numeric_limits<int>::max(), 50, &page, true, alice.database);
             Store::getUnreadMessagesCountForConversation(shown, alice.database);
             Store::earliestUnreadMessageId(shown, std::numeric_limits<int>::max(), alice.database);
             ASSERT_FALSE(page.empty());
             engine->setMessagesReadInConversation(shown, {page.front()->id});
         }},
        {"delete a conversation", [&] { EXPECT_TRUE(engine->deleteConversation(deleted)); }},
        {"remove a conversation with its rows",
         [&] { EXPECT_TRUE(ConversationDao::deleteWithRelatedTables(removed, alice.database)); }},
    };
    sqlite3* connection = DatabaseHelper::sqliteHandle(alice.database);
    ASSERT_TRUE(connection);
    int checked = 0;
    std::string all;
    for (const auto& path : paths) {
        SCOPED_TRACE(path.path);
        std::set<std::string> statements;
        {
            StatementTrace trace(connection);
            path.run();
            deliverQueued();
            statements = trace.statements;
        }
        EXPECT_FALSE(statements.empty());
        for (const std::string& sql : statements) {
            ++checked;
            all += sql + '\n';
            const QStringList found = walks(sql);
            EXPECT_TRUE(found.isEmpty()) << sql << "\n  walks: " << found.join(QStringLiteral("; ")).toStdString();
        }
    }
    // The trace must see the statements it checks, the resend loop's work
    // lists among them.
    EXPECT_GT(checked, 30);
    for (const char* workList : {"message.failed_attempts != 0", "message.delivery_status NOT IN",
                                 "message.ack_sent_to_server_at = 0", "message.recall_status = 1",
                                 "message.deleted = 1", "message.opened_sent = 0"})
        EXPECT_NE(all.find(workList), std::string::npos) << workList;
}

} // namespace
} // namespace kivo::test
