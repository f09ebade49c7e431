// What the statuses of one sent message cost the store: the commits on
// Alice's connection and the reads of the message's row, counted by SQLite
// itself while the engine meets every status a sent message goes through.
#include "EngineTestAccess.h"
#include "LocalEngineFixture.h"

#include "db/DatabaseHelper.h"
#include "duvoz/duvoz/db/KxTableWrites.h"
#include "models/DeliveryStatus.h"
#include "models/SendMessageParams.h"

#include <QDateTime>

#include <sqlite3.h>

namespace kivo::test {
namespace {

using core::connect::RiruDodevarTestAccess;

// Counts commits and the statements that read one message row, by its id or
// its uuid, on one connection while it lives.
class StoreCounter
{
public:
    explicit StoreCounter(sqlite3* connection) : m_connection(connection)
    {
        KxTableWrites::setCommitHook(m_connection, &StoreCounter::onCommit, this);
        KxTableWrites::setTrace(m_connection, SQLITE_TRACE_STMT, &StoreCounter::onStatement, this);
    }
    ~StoreCounter()
    {
        KxTableWrites::setCommitHook(m_connection, nullptr, nullptr);
        KxTableWrites::setTrace(m_connection, 0, nullptr, nullptr);
    }
    StoreCounter(const StoreCounter&) = delete;
    StoreCounter& operator=(const StoreCounter&) = delete;

    int commits = 0;
    int rowReads = 0;

private:
    static int onCommit(void* self)
    {
        ++static_cast<StoreCounter*>(self)->commits;
        return 0;
    }
    static int onStatement(unsigned int, void* self, void*, void* text)
    {
        const QByteArray sql(static_cast<const char*>(text));
        // The one reader of single message rows, by id or by uuid.
        if (sql.startsWith("SELECT message.id AS id,") && sql.endsWith("LIMIT 1"))
            ++static_cast<StoreCounter*>(self)->rowReads;
        return 0;
    }

    sqlite3* m_connection;
};

class ChatEngineStatusWritesTest : public LocalEngineFixture
{
protected:
    void SetUp() override
    {
        LocalEngineFixture::SetUp();
        SipAccountSettings account;
        account.user.kivoId = alice.kivoId;
        sip->setAccountSettings(account);
        sip->setDatabase(alice.database);
    }

    std::shared_ptr<ChatMessage> send()
    {
        core::connect::SendMessageParams params;
        params.to = bob.kivoId;
        params.text = QStringLiteral("bed 4 is free, patient moved to 7");
        params.subject = QStringLiteral("Rounds");
        return engine->sendMessage(params);
    }
};

// The own devices' answer (with the recipient copy's "Sending" row), the
// recipient copy's answer, the service's "Delivered" and its "Read": each
// stored in one commit with its history. The row a report looked up is
// changed as read, not read again.
TEST_F(ChatEngineStatusWritesTest, EachStatusOfASentMessageCommitsOnceWithoutReadingTheRowAgain)
{
    const std::shared_ptr<ChatMessage> message = send();
    ASSERT_TRUE(message);
    sqlite3* connection = DatabaseHelper::sqliteHandle(alice.database);
    ASSERT_TRUE(connection);
    StoreCounter counter(connection);
    const QString uuid = message->metadata.uuid;
    const qint64 now = QDateTime::currentSecsSinceEpoch();

    RiruDodevarTestAccess::answerSentCopy(*engine, message, DeliveryStatus::Delivered);
    RiruDodevarTestAccess::handOver(*engine, message);
    RiruDodevarTestAccess::answerSentCopy(*engine, message, DeliveryStatus::WaitingForRecipient);
    emit sip->pendingMessageStatusChanged(uuid, DeliveryStatus::Delivered, bob.kivoId, 1, 1, now);
    emit sip->messageOpened(uuid, bob.kivoId, 1, 1, now);

    EXPECT_EQ(
        value(alice, QStringLiteral("SELECT delivery_status FROM message WHERE id = %1").arg(message->id))
            .toInt(),
        DeliveryStatus::Read);
    EXPECT_EQ(counter.commits, 4);
    // The recipient copy's answer reads the row the own copy's changed; the
    // "Delivered" and "Read" reports look it up by the uuid they name.
    EXPECT_EQ(counter.rowReads, 3);
}

} // namespace
} // namespace kivo::test
