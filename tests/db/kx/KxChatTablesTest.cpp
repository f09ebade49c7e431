// Chat messages, conversations, attachments and the status log through
// kxlib's connection, on rows the desktop writes.
#include "duvoz/duvoz/dao/KxKivoUserDao.h"
#include "duvoz/duvoz/dao/chat/KxChatMessageDao.h"

#include "KxTableTest.h"

#include <string>
#include <vector>

using namespace kivo::test;
using kx::ChatMessage;
using kx::ChatMessageDao;
using kx::Conversation;
using kx::ConversationDao;
using kx::MessageStatusLog;

namespace {

// Data crosses between two connections to one database: kxlib's, reached through kx(), and Qt's,
// used by the qtExec, qtValue and qt() calls. A test usually stores a conversation through
// ConversationDao, hangs message rows on its id with plain SQL, then asks kxlib's classes for
// records, counts or search hits. Plain inserts let a test set each flag itself, so read, deleted
// and recalled rows need no service to produce them. The conversation must come first, because its
// id goes into the message rows. Counts are exact, so extra rows in a test change its expected
// numbers.
class KxChatTablesTest : public KxTableTest
{
protected:
    // Goes through kxlib's own insert, so the id is the one its record reports. The check on the
    // id does not stop the test: after a failed insert the caller still gets the id and carries on
    // with it.
    int conversation(const std::string& uuid, const std::string& subject = "Bed 4")
    {
        const Conversation stored =
            ConversationDao::insert("k-bob", subject, Conversation::NoBroadcast, uuid, kx());
        EXPECT_GT(stored.id, 0);
        return stored.id;
    }
    // A message row as the desktop's store writes it.
    int message(int conversationId, const QString& text, int readAt = 0, int deleted = 0, int recalled = 0,
                int ackRequired = 0, int timestamp = 1600000000)
    {
        // The values are bound in column order, which differs from the parameter order:
        // ackRequired and timestamp come before readAt, deleted and recalled. Swapping two of
        // these integers would still run and silently store the wrong flags. The fixed values 3,
        // 200, 299 and 1 are what the read-back test expects as priority, both delivery statuses
        // and the attachment flag.
        qtExec(
            QStringLiteral("INSERT INTO message (conversation_id, uuid, from_user_id, to_user_id, message, "
                           "ack_required, timestamp, read_at, deleted, recall_status, priority, type, "
                           "delivery_status, self_delivery_status, has_attachment) "
                           "VALUES (?, ?, 'k-bob', 'k-me', ?, ?, ?, ?, ?, ?, 3, 0, 200, 299, 1)"),
            {conversationId, QStringLiteral("m-%1").arg(++m_messages), text, ackRequired, timestamp, readAt,
             deleted, recalled});
        // The highest id is the row just written as long as ids grow and nothing else inserts in
        // between.
        return qtValue(QStringLiteral("SELECT MAX(id) FROM message")).toInt();
    }

    // Numbers the uuids m-1, m-2 and so on, so that several messages in one test stay distinct.
    int m_messages = 0;
};

TEST_F(KxChatTablesTest, ConversationInsertWritesEveryRequiredColumn)
{
    // The empty uuid asks insert to make one. The returned record must already carry the id, uuid
    // and creation time, since the row is compared with those values below.
    const Conversation stored =
        ConversationDao::insert("k-bob", "Bed 4", Conversation::SentBroadcast, std::string(), kx());
    ASSERT_GT(stored.id, 0);
    // A UUID in its usual text form has 36 characters: 32 hex digits and four hyphens.
    EXPECT_EQ(stored.uuid.size(), 36u);
    EXPECT_GT(stored.createdAt, 0);
    QSqlQuery row(qt());
    ASSERT_TRUE(row.exec(QStringLiteral("SELECT conversation_uuid, subject, created_at, last_updated, "
                                        "contact_kivo_id, is_broadcast FROM conversation WHERE id = %1")
                             .arg(stored.id)));
    ASSERT_TRUE(row.next());
    EXPECT_EQ(row.value(0).toString().toStdString(), stored.uuid);
    EXPECT_EQ(row.value(1).toString(), QStringLiteral("Bed 4"));
    EXPECT_EQ(row.value(2).toLongLong(), stored.createdAt);
    // A new conversation has last_updated equal to created_at.
    EXPECT_EQ(row.value(3).toLongLong(), stored.createdAt);
    EXPECT_EQ(row.value(4).toString(), QStringLiteral("k-bob"));
    EXPECT_EQ(row.value(5).toInt(), 1);

    const Conversation read =
        KxBaseDao<Conversation>::selectOneBy(ConversationDao::ConversationUuid, stored.uuid, 0, kx());
    EXPECT_EQ(read.id, stored.id);
    EXPECT_EQ(read.subject, "Bed 4");
    // A uuid passed in is kept unchanged, and an empty subject does not prevent the insert.
    EXPECT_EQ(ConversationDao::insert("k-bob", "", Conversation::NoBroadcast, "c-given", kx()).uuid,
              "c-given");
}

TEST_F(KxChatTablesTest, MessageRowReadsBackWithFlagsExactlyOne)
{
    const int conversationId = conversation("c-1");
    // The two rows differ in ack_required, 1 against 2, to pin down how the integer becomes a
    // bool.
    const int ackOne = message(conversationId, QStringLiteral("one"), 0, 0, 0, 1);
    const int ackTwo = message(conversationId, QStringLiteral("two"), 0, 0, 0, 2);
    const ChatMessage one =
        KxBaseDao<ChatMessage>::selectOneBy(ChatMessageDao::Id, std::to_string(ackOne), 0, kx());
    EXPECT_EQ(one.conversationId, conversationId);
    EXPECT_EQ(one.text, "one");
    EXPECT_EQ(one.fromUserId, "k-bob");
    EXPECT_EQ(one.timestamp, 1600000000);
    EXPECT_EQ(one.priority, ChatMessage::Urgent);
    EXPECT_EQ(one.deliveryStatus, 200);
    EXPECT_EQ(one.selfDeliveryStatus, 299);
    EXPECT_TRUE(one.ackRequired);
    EXPECT_TRUE(one.hasAttachment);
    // A stored 2 reads as false: the flag is true for exactly 1, not for every nonzero value.
    EXPECT_FALSE(
        KxBaseDao<ChatMessage>::selectOneBy(ChatMessageDao::Id, std::to_string(ackTwo), 0, kx()).ackRequired);

    // Column by column, as the services change a stored message.
    EXPECT_TRUE(KxBaseDao<ChatMessage>::updateColumn(ChatMessageDao::DeliveryStatus, "202", one, kx()));
    EXPECT_EQ(qtValue(QStringLiteral("SELECT delivery_status FROM message WHERE id = ?"), {ackOne}).toInt(),
              202);
}

TEST_F(KxChatTablesTest, UnreadCountsSplitCareChannels)
{
    // With no messages at all both counts must be 0 rather than an error value.
    EXPECT_EQ(ChatMessageDao::unreadConversationMessageCount(kx()), 0);
    EXPECT_EQ(ChatMessageDao::unreadCareChannelMessageCount(kx()), 0);
    // Both conversations are created the same way. What makes the second a care channel is the
    // fhir_encounter row with a matching uuid, so that row has to exist before the counts are
    // taken.
    const int ordinary = conversation("c-ordinary");
    const int care = conversation("enc-1");
    // The encounter's uuid in other letters: still the care channel's.
    qtExec(QStringLiteral("INSERT INTO fhir_encounter (uuid, patient) VALUES ('ENC-1', 1)"));
    message(ordinary, QStringLiteral("unread"));
    message(ordinary, QStringLiteral("unread too"));
    message(ordinary, QStringLiteral("read"), 1600000100);
    message(ordinary, QStringLiteral("deleted"), 0, 1);
    message(care, QStringLiteral("unread in care"));
    message(care, QStringLiteral("read in care"), 1600000100);
    // Of the four ordinary messages one has a read time and one is deleted, which leaves 2. The
    // care channel has one unread and one read message, which leaves 1. No message is counted on
    // both sides.
    EXPECT_EQ(ChatMessageDao::unreadConversationMessageCount(kx()), 2);
    EXPECT_EQ(ChatMessageDao::unreadCareChannelMessageCount(kx()), 1);
}

TEST_F(KxChatTablesTest, SearchFindsOnlyShownMessagesInOrder)
{
    const int conversationId = conversation("c-1", "Ward round");
    message(conversationId, QStringLiteral("potassium is low again"), 0, 0, 0, 0, 1600000001);
    message(conversationId, QStringLiteral("potassium deleted"), 0, 1);
    const int recalled = message(conversationId, QStringLiteral("potassium recalled"));
    // The message is stored as a normal one and recalled afterwards, so the search has to respect
    // the status at the time of the query, not the one at insertion.
    qtExec(QStringLiteral("UPDATE message SET recall_status = 1 WHERE id = ?"), {recalled});
    for (int i = 0; i < 60; ++i)
        message(conversationId, QStringLiteral("sodium check %1").arg(i));

    // Three messages contain the word, but the deleted and the recalled one drop out. A limit of 0
    // means no limit, as the 60 hits for the second word show.
    const std::vector<ChatMessageDao::Result> potassium =
        ChatMessageDao::fullTextSearch("potassium", 0, 0, kx());
    ASSERT_EQ(potassium.size(), 1u);
    // The hit's text is marked up: the matched word comes back inside bold tags, so it is not the
    // stored text byte for byte.
    EXPECT_EQ(potassium[0].text, "<b>potassium</b> is low again");
    EXPECT_EQ(potassium[0].subject, "Ward round");
    EXPECT_EQ(potassium[0].fromUserId, "k-bob");
    EXPECT_EQ(potassium[0].conversationId, conversationId);
    EXPECT_EQ(potassium[0].timestamp, 1600000001);

    // The unpaged result is the reference for the pages below. The 60 messages share one
    // timestamp, so time alone cannot settle their order, and yet it must be the same from call to
    // call.
    const std::vector<ChatMessageDao::Result> all = ChatMessageDao::fullTextSearch("sodium", 0, 0, kx());
    ASSERT_EQ(all.size(), 60u);
    // The member first is the index in the full result where a page starts. With 60 hits, limit 20
    // at offset 50 gives the 10 that remain, and limit 0 at offset 55 gives the last 5.
    const struct
    {
        int limit;
        int offset;
        std::size_t first;
        std::size_t count;
    } pages[] = {{20, 40, 40, 20}, {20, 50, 50, 10}, {0, 55, 55, 5}, {10, 0, 0, 10}};
    for (const auto& page : pages) {
        const std::vector<ChatMessageDao::Result> hits =
            ChatMessageDao::fullTextSearch("sodium", page.limit, page.offset, kx());
        // The size has to match before the loop, because page.first + i indexes the full result
        // and a longer page could run past its end.
        ASSERT_EQ(hits.size(), page.count) << page.limit << "/" << page.offset;
        for (std::size_t i = 0; i < hits.size(); ++i)
            EXPECT_EQ(hits[i].messageId, all[page.first + i].messageId) << page.limit << "/" << page.offset;
    }
    // Checked before the malformed query below, which is expected to log one such line.
    EXPECT_EQ(errorLines("DB exception"), 0);

    // A malformed query is the caller's: logged, no hits.
    EXPECT_TRUE(ChatMessageDao::fullTextSearch("\"unclosed", 0, 0, kx()).empty());
    EXPECT_EQ(errorLines("DB exception for query"), 1);
}

TEST_F(KxChatTablesTest, MediaFileMarkedDeletedByUuid)
{
    qtExec(QStringLiteral(
        "INSERT INTO message_attachment (uuid, url, mime, file_name) VALUES ('a-1', 'u', 'm', 'f')"));
    // An unknown uuid returns false and leaves the existing row alone. The insert names no
    // media_file_status, and toInt() gives 0 for a NULL as well as for a stored 0.
    EXPECT_FALSE(kx::ChatMessageAttachmentDao::setMediaFileStatusDeleted("a-unknown", kx()));
    EXPECT_EQ(qtValue(QStringLiteral("SELECT media_file_status FROM message_attachment")).toInt(), 0);
    EXPECT_TRUE(kx::ChatMessageAttachmentDao::setMediaFileStatusDeleted("a-1", kx()));
    const kx::ChatMessageAttachment read =
        KxBaseDao<kx::ChatMessageAttachment>::selectOneBy(kx::ChatMessageAttachmentDao::Uuid, "a-1", 0, kx());
    EXPECT_EQ(read.mediaFileStatus, kx::ChatMessageAttachment::MediaFileDeleted);
    EXPECT_EQ(read.fileName, "f");
}

TEST_F(KxChatTablesTest, StatusLogEntriesKeepTheirRowIdsAndNameTheirUsers)
{
    qtExec(QStringLiteral("INSERT INTO kivo_user (kivo_id, email, first_name, last_name, status) "
                          "VALUES ('k-ann', 'ann@x', 'Ann', 'Lee', 'active')"));
    MessageStatusLog::Entry entry;
    entry.messageId = 9;
    entry.timestamp = 1600000000;
    entry.status = MessageStatusLog::Read;
    entry.kivoId = "k-ann";
    // The entry is passed by pointer so that insert can write the new rowid back into it. The
    // comparisons below depend on that.
    ASSERT_GT(KxBaseDao<MessageStatusLog::Entry>::insert(&entry, kx()), 0);
    // Copied after the first insert, so it starts with the first entry's rowid until its own
    // insert replaces it. It also shares the timestamp, so time cannot order the two.
    MessageStatusLog::Entry second = entry;
    second.status = 202;
    second.kivoId.clear();
    second.statusText = "Queued";
    KxBaseDao<MessageStatusLog::Entry>::insert(&second, kx());
    EXPECT_GT(second.rowid, entry.rowid);

    const MessageStatusLog log = kx::MessageStatusLogDao::select(9, kx());
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].rowid, entry.rowid);
    EXPECT_EQ(log.entries[1].rowid, second.rowid);
    // The generic select reads the key under its declared name.
    EXPECT_EQ(
        KxBaseDao<MessageStatusLog::Entry>::selectOneBy(kx::MessageStatusLogDao::MessageId, "9", 1, kx())
            .rowid,
        second.rowid);

    // An empty text picks wording by status, while a given text is shown after the name with the
    // status number in brackets. The count of 3 changes nothing when a user is named; with an
    // empty id it goes with "all". An id without a user row is shown in brackets after "unknown
    // user".
    const struct
    {
        const char* text;
        int status;
        const char* kivoId;
        int count;
        const char* line;
    } lines[] = {
        {"", 6, "k-ann", 1, "Read by Lee, Ann"},
        {"", 5, "k-ann", 1, "Ack Received from Lee, Ann"},
        {"", 13, "k-ann", 1, "Sent to kivoStor Lee, Ann"},
        {"", 200, "k-ann", 3, "Delivered to Lee, Ann"},
        {"Opened on phone", 6, "k-ann", 1, "Lee, Ann: Opened on phone (6)"},
        {"", 6, "k-gone", 1, "Read by unknown user (k-gone)"},
        {"", 200, "", 3, "Delivered to all"},
    };
    for (const auto& c : lines)
        EXPECT_EQ(MessageStatusLog::statusToText(c.text, c.status, c.kivoId, c.count), c.line) << c.line;
    // The stored entry must give the same line as the first case of the table, which ties
    // statusLine to statusToText.
    EXPECT_EQ(log.entries[0].statusLine(1), "Read by Lee, Ann");
}

} // namespace
