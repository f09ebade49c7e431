// The message row's mapping to the chat message record.
#include "dao/ChatMessageDao.h"

#include "ChatDaoTest.h"

#include <QSqlError>

using namespace kivo::test;
using core::connect::ChatMessage;

namespace {

using MessageDao = BaseDao<ChatMessage>;

// Each test has one stored contact and conversation to hang messages on, and checks the mapping in
// both directions: insert or update through the template, then a raw SELECT turned back into a
// record.
class ChatMessageDaoTest : public ChatDaoTest
{
protected:
    void SetUp() override
    {
        ChatDaoTest::SetUp();
        contact(QStringLiteral("A1"), SipContact::User);
        conversationId = conversation(QStringLiteral("A1"), QStringLiteral("Rounds"), 1000);
    }

    // Reads the row with plain SQL rather than a lookup of the DAO, so only fromRecord stands
    // between the stored columns and the checks. The empty prefix means the columns carry their
    // own names. Its checks do not stop the test when the row is missing.
    ChatMessage readBack(int id)
    {
        QSqlQuery query(db());
        EXPECT_TRUE(query.exec(QStringLiteral("SELECT * FROM message WHERE id = %1").arg(id)));
        EXPECT_TRUE(query.next());
        return MessageDao::fromRecord(query.record(), QString());
    }

    int conversationId = 0;
};

TEST_F(ChatMessageDaoTest, EveryColumnRoundTrips)
{
    ChatMessage m;
    m.id = 4242; // the key is assigned by SQLite
    m.conversationId = conversationId;
    m.fromUserId = QStringLiteral("A1");
    // The apostrophe would end the literal early if the value were pasted into the SQL text, so
    // this passes only when values are bound or escaped.
    m.toUserId = QStringLiteral("G'1");
    m.text = QStringLiteral("Patient in bed 4 \u2014 \"stable\"");
    m.ackRequired = true;
    m.priority = ChatMessage::Urgent;
    m.metadata.uuid = QStringLiteral("6f1c0e2a-aaaa-bbbb-cccc-000000000001");
    m.metadata.rev = QStringLiteral("3-abc");
    m.metadata.author = QStringLiteral("B2");
    m.metadata.seq = 17;
    m.metadata.revisionDirty = true;
    // Read through a signed 32-bit int, this would come back as -294967296.
    m.timestamp = 4000000000u; // past the signed 32-bit range
    m.selfDeliveryStatus = 299;
    m.deliveryStatus = 202;
    m.statusText = QStringLiteral("Queued");
    m.failedAttempts = 2;
    m.lastSentAt = 1600000001;
    m.ackReceivedAt = 1600000002;
    m.totalRecipientCount = 5;
    m.deliveredRecipientCount = 4;
    m.openedRecipientCount = 3;
    m.ackedRecipientCount = 2;
    m.receivedAt = 1600000003;
    m.readAt = 1600000004;
    m.openedSent = true;
    m.ackSentAt = 1600000005;
    // The largest unsigned 32-bit value, so it must survive the trip without being clamped or
    // turned into -1.
    m.ackSentToServerAt = 4294967295u; // given up after a permanent error
    m.callId = QStringLiteral("call-1");
    m.serverContext = QStringLiteral("ctx");
    m.hasAttachment = true;
    m.type = ChatMessage::Announcement;
    m.deleted = 1;
    m.recallStatus = 2;
    m.responseToMessageUuid = QStringLiteral("6f1c0e2a-aaaa-bbbb-cccc-000000000000");
    // The nested map checks that the payload keeps its structure. QVariant compares numbers by
    // value, so the 1 may come back as another numeric type and still be equal.
    m.payload = {{QStringLiteral("a"), 1},
                 {QStringLiteral("nested"), QVariantMap{{QStringLiteral("b"), true}}}};

    const int id = MessageDao::insert(m, db());
    ASSERT_GT(id, 0);
    ASSERT_NE(id, 4242);
    const ChatMessage r = readBack(id);
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.conversationId, m.conversationId);
    EXPECT_EQ(r.fromUserId, m.fromUserId);
    EXPECT_EQ(r.toUserId, m.toUserId);
    EXPECT_EQ(r.text, m.text);
    EXPECT_TRUE(r.subject.isEmpty());
    EXPECT_EQ(r.ackRequired, m.ackRequired);
    EXPECT_EQ(r.priority, m.priority);
    EXPECT_EQ(r.metadata.uuid, m.metadata.uuid);
    EXPECT_EQ(r.metadata.rev, m.metadata.rev);
    EXPECT_EQ(r.metadata.seq, m.metadata.seq);
    EXPECT_TRUE(r.metadata.revisionDirty);
    EXPECT_EQ(r.timestamp, m.timestamp);
    EXPECT_EQ(r.selfDeliveryStatus, m.selfDeliveryStatus);
    EXPECT_EQ(r.deliveryStatus, m.deliveryStatus);
    EXPECT_EQ(r.statusText, m.statusText);
    EXPECT_EQ(r.failedAttempts, m.failedAttempts);
    EXPECT_EQ(r.lastSentAt, m.lastSentAt);
    EXPECT_EQ(r.ackReceivedAt, m.ackReceivedAt);
    EXPECT_EQ(r.totalRecipientCount, m.totalRecipientCount);
    EXPECT_EQ(r.deliveredRecipientCount, m.deliveredRecipientCount);
    EXPECT_EQ(r.openedRecipientCount, m.openedRecipientCount);
    EXPECT_EQ(r.ackedRecipientCount, m.ackedRecipientCount);
    EXPECT_EQ(r.receivedAt, m.receivedAt);
    EXPECT_EQ(r.readAt, m.readAt);
    EXPECT_EQ(r.openedSent, m.openedSent);
    EXPECT_EQ(r.ackSentAt, m.ackSentAt);
    EXPECT_EQ(r.ackSentToServerAt, m.ackSentToServerAt);
    EXPECT_EQ(r.callId, m.callId);
    EXPECT_EQ(r.serverContext, m.serverContext);
    EXPECT_EQ(r.hasAttachment, m.hasAttachment);
    EXPECT_EQ(r.type, m.type);
    EXPECT_EQ(r.deleted, m.deleted);
    EXPECT_EQ(r.recallStatus, m.recallStatus);
    EXPECT_EQ(r.responseToMessageUuid, m.responseToMessageUuid);
    EXPECT_EQ(r.payload, m.payload);

    // The whole row written back through the template.
    ChatMessage changed = r;
    // Covers a replaced text, a time set back to 0 and a payload emptied again. The copy keeps the
    // id from the first read, which ties the update to the same row, and the uuid check at the end
    // shows that an untouched field survives the rewrite.
    changed.text = QStringLiteral("Moved to bed 5");
    changed.readAt = 0;
    changed.payload.clear();
    EXPECT_TRUE(MessageDao::update(changed, db()));
    const ChatMessage again = readBack(id);
    EXPECT_EQ(again.text, changed.text);
    EXPECT_EQ(again.readAt, 0u);
    EXPECT_TRUE(again.payload.isEmpty());
    EXPECT_EQ(again.metadata.uuid, m.metadata.uuid);
}

TEST_F(ChatMessageDaoTest, StoredValuesReadAsTheRecordExpects)
{
    // A raw value put straight into one column, and what the record must show for it. This reaches
    // stored values that an insert of a record would not produce, such as malformed JSON or a flag
    // of 2.
    struct Case
    {
        const char* column;
        QVariant stored;
        std::function<void(const ChatMessage&)> check;
    };
    // A payload that is not a JSON object, whether array, number, broken text or NULL, reads as an
    // empty map. The flags differ: ack_required is true for 1 but not for 2, while has_attachment
    // and opened_sent are also true for 2. NULL reads as false, 0 or empty text.
    const Case cases[] = {
        {"payload", QStringLiteral("{\"a\":1}"),
         [](const ChatMessage& m) {
             EXPECT_EQ(m.payload, (QVariantMap{{QStringLiteral("a"), 1}}));
         }},
        {"payload", QStringLiteral("[]"), [](const ChatMessage& m) { EXPECT_TRUE(m.payload.isEmpty()); }},
        {"payload", QStringLiteral("42"), [](const ChatMessage& m) { EXPECT_TRUE(m.payload.isEmpty()); }},
        {"payload", QStringLiteral("{not json"),
         [](const ChatMessage& m) { EXPECT_TRUE(m.payload.isEmpty()); }},
        {"payload", QVariant(), [](const ChatMessage& m) { EXPECT_TRUE(m.payload.isEmpty()); }},
        {"ack_required", 2, [](const ChatMessage& m) { EXPECT_FALSE(m.ackRequired); }},
        {"ack_required", 1, [](const ChatMessage& m) { EXPECT_TRUE(m.ackRequired); }},
        {"has_attachment", 2, [](const ChatMessage& m) { EXPECT_TRUE(m.hasAttachment); }},
        {"opened_sent", 2, [](const ChatMessage& m) { EXPECT_TRUE(m.openedSent); }},
        {"opened_sent", QVariant(), [](const ChatMessage& m) { EXPECT_FALSE(m.openedSent); }},
        {"read_at", QVariant(), [](const ChatMessage& m) { EXPECT_EQ(m.readAt, 0u); }},
        {"from_user_id", QVariant(), [](const ChatMessage& m) { EXPECT_TRUE(m.fromUserId.isEmpty()); }},
    };
    // All cases reuse this row, and values from earlier cases stay in it, so a check may look only
    // at its own column.
    const int id = store(message(conversationId, QStringLiteral("cases")));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " = " + c.stored.toString().toStdString());
        // A column name can't be a bound parameter, so it is put into the text from the fixed
        // table above; the value and the id are bound. A default QVariant binds as NULL.
        sql(QStringLiteral("UPDATE message SET %1 = ? WHERE id = ?").arg(QLatin1String(c.column)),
            {c.stored, id});
        c.check(readBack(id));
    }
}

TEST_F(ChatMessageDaoTest, NullAndEmptyTextsAndAnEmptyPayloadAreStoredApart)
{
    // A null QString must be stored as NULL and an empty one as an empty text, so the two stay
    // distinguishable in SQL. The payload is left unset and must also be NULL, not an empty JSON
    // object.
    ChatMessage m = message(conversationId, QString());
    m.statusText = QStringLiteral("");
    m.serverContext = QString();
    const int id = store(m);
    EXPECT_EQ(value(QStringLiteral("SELECT payload IS NULL FROM message WHERE id = ?"), {id}).toInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT message IS NULL FROM message WHERE id = ?"), {id}).toInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT server_context IS NULL FROM message WHERE id = ?"), {id}).toInt(),
              1);
    // Comparing NULL with '' yields NULL, which toInt() turns into 0, so this fails if the empty
    // text was stored as NULL.
    EXPECT_EQ(value(QStringLiteral("SELECT status_text = '' FROM message WHERE id = ?"), {id}).toInt(), 1);
}

TEST_F(ChatMessageDaoTest, ADirtyRowKeepsItsStoredAuthor)
{
    // The user's own id is global state and is set to something other than the author, so a read
    // that replaced the author of a dirty row with the current user would return "ME" instead of
    // "B2".
    core::Metadata::setKivoId(QStringLiteral("ME"));
    ChatMessage m = message(conversationId, QStringLiteral("from elsewhere"));
    m.metadata.author = QStringLiteral("B2");
    m.metadata.revisionDirty = true;
    const ChatMessage r = readBack(store(m));
    // Reset before the checks, and only after the row has been read, so that later tests do not
    // run with this id.
    core::Metadata::setKivoId(QString());
    EXPECT_EQ(r.metadata.author, QStringLiteral("B2"));
    EXPECT_TRUE(r.metadata.revisionDirty);
}

TEST_F(ChatMessageDaoTest, AColumnTheRowLacksReadsEmpty)
{
    QSqlQuery query(db());
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT id AS m_id, message AS m_message FROM message")));
    const int id = store(message(conversationId, QStringLiteral("partial")));
    ASSERT_TRUE(query.exec(
        QStringLiteral("SELECT id AS m_id, message AS m_message FROM message WHERE id = %1").arg(id)));
    ASSERT_TRUE(query.next());
    // The prefix is put before each column name, so id is looked up as m_id and message as
    // m_message, which lets a joined query carry several records in one row.
    const ChatMessage r = MessageDao::fromRecord(query.record(), QStringLiteral("m_"));
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.text, QStringLiteral("partial"));
    // The stored row does have a conversation, but the query did not select it, so the field keeps
    // its default instead of causing an error.
    EXPECT_EQ(r.conversationId, 0);
    EXPECT_TRUE(r.payload.isEmpty());
}

} // namespace
