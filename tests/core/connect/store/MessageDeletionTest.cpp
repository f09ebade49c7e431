// Deleting messages with their related rows, the wipe and retention.
#include "dao/DaoTransaction.h"

#include "ChatStoreTest.h"

using namespace kivo::test;
using core::connect::ChatMessageAttachment;
using core::connect::ChatMessageAttachmentList;
using core::connect::ChatMessageAttachmentSharedPtr;

namespace {

class MessageDeletionTest : public ChatStoreTest
{
protected:
    // A message with a status-log row, an archive status row and, when asked,
    // an attachment row; its id.
    int full(const QString& text, bool withAttachment = true)
    {
        ChatMessage m = chat(text, myId);
        m.hasAttachment = withAttachment;
        const int id = add(m);
        statusLog(id);
        archiveStatus(id, QStringLiteral("S1"), 1);
        if (withAttachment)
            attach(m.metadata.uuid);
        return id;
    }

    ChatMessageAttachmentSharedPtr attach(const QString& uuid)
    {
        auto a = ChatMessageAttachmentSharedPtr::create();
        a->uuid = uuid;
        a->fileName = QStringLiteral("scan.pdf");
        EXPECT_TRUE(Store::insertAttachment(a, db()));
        return a;
    }

    QString uuidOf(int id)
    {
        return value(QStringLiteral("SELECT uuid FROM message WHERE id = ?"), {id}).toString();
    }

    // The rows of one message: message, status log, archive status, attachments.
    QList<int> rowsOf(int id, const QString& uuid)
    {
        return {count(QStringLiteral("message"), QStringLiteral("id = ?"), {id}),
                count(QStringLiteral("message_status_log"), QStringLiteral("message_id = ?"), {id}),
                count(QStringLiteral("message_kivostor_status"), QStringLiteral("message_id = ?"), {id}),
                count(QStringLiteral("message_attachment"), QStringLiteral("uuid = ?"), {uuid})};
    }

    // Every delete from message_kivostor_status fails while it exists.
    void refuseArchiveStatusDeletes()
    {
        sql(QStringLiteral("CREATE TEMP TRIGGER refuse_delete BEFORE DELETE ON message_kivostor_status "
                           "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
    }
};

TEST_F(MessageDeletionTest, MessageGoesWithItsRelatedRowsOnly)
{
    const int doomed = full(QStringLiteral("doomed"));
    const int kept = full(QStringLiteral("kept"));
    const QString doomedUuid = uuidOf(doomed);
    ChatMessageAttachmentList held;
    ASSERT_EQ(Store::getAttachmentsWithUuid(doomedUuid, &held, db()), 1);

    EXPECT_TRUE(Store::deleteMessage(doomed, db()));
    EXPECT_EQ(rowsOf(doomed, doomedUuid), (QList<int>{0, 0, 0, 0}));
    EXPECT_EQ(rowsOf(kept, uuidOf(kept)), (QList<int>{1, 1, 1, 1}));
    EXPECT_FALSE(Store::getAttachment(held.front()->id, db())) << "held, but its row is gone";

    EXPECT_TRUE(Store::deleteMessageWithRelatedTables(kept, db()));
    EXPECT_EQ(rows(QStringLiteral("message_attachment")), 0);
    EXPECT_TRUE(Store::deleteMessage(kept, db())) << "nothing left to delete is no failure";
}

TEST_F(MessageDeletionTest, OneFailingDeleteKeepsEverything)
{
    const int id = full(QStringLiteral("protected"));
    const QString uuid = uuidOf(id);
    refuseArchiveStatusDeletes();
    EXPECT_FALSE(Store::deleteMessageWithRelatedTables(id, db()));
    EXPECT_EQ(rowsOf(id, uuid), (QList<int>{1, 1, 1, 1}));
    EXPECT_FALSE(DaoTransaction::isOpenOn(db())) << "rolled back, not left open";
}

TEST_F(MessageDeletionTest, MessageWithoutUuidLeavesAttachmentsWithoutUuidAlone)
{
    ChatMessage m = chat(QStringLiteral("no uuid"), myId);
    m.metadata.uuid.clear();
    const int id = add(m);
    statusLog(id);
    attach(QString());
    attach(QStringLiteral(""));
    EXPECT_TRUE(Store::deleteMessageWithRelatedTables(id, db()));
    EXPECT_EQ(rows(QStringLiteral("message")), 0);
    EXPECT_EQ(rows(QStringLiteral("message_status_log")), 0);
    EXPECT_EQ(rows(QStringLiteral("message_attachment")), 2);
}

TEST_F(MessageDeletionTest, InsideTheCallersTransactionItIsPartOfIt)
{
    const int first = full(QStringLiteral("first"));
    const int second = full(QStringLiteral("second"));
    {
        DaoTransaction transaction(db());
        ASSERT_TRUE(transaction.isActive());
        EXPECT_TRUE(Store::deleteMessage(first, db()));
        EXPECT_TRUE(DaoTransaction::isOpenOn(db()));
        EXPECT_EQ(rows(QStringLiteral("message")), 1);
        // The caller gives up: both deletions would have to go together.
    }
    const QString firstUuid = uuidOf(first);
    const QString secondUuid = uuidOf(second);
    EXPECT_EQ(rowsOf(first, firstUuid), (QList<int>{1, 1, 1, 1}));

    // A failing deletion undoes its own statements and leaves the caller's
    // transaction open with what it did before.
    DaoTransaction transaction(db());
    ASSERT_TRUE(transaction.isActive());
    EXPECT_TRUE(Store::deleteMessage(first, db()));
    refuseArchiveStatusDeletes();
    EXPECT_FALSE(Store::deleteMessage(second, db()));
    EXPECT_TRUE(DaoTransaction::isOpenOn(db()));
    EXPECT_EQ(rowsOf(second, secondUuid), (QList<int>{1, 1, 1, 1}));
    EXPECT_TRUE(transaction.commit());
    EXPECT_EQ(rowsOf(first, firstUuid), (QList<int>{0, 0, 0, 0}));
    EXPECT_EQ(rowsOf(second, secondUuid), (QList<int>{1, 1, 1, 1}));
}

TEST_F(MessageDeletionTest, WipeIsAllOrNothing)
{
    full(QStringLiteral("one"));
    full(QStringLiteral("two"), false);
    refuseArchiveStatusDeletes();
    EXPECT_FALSE(Store::deleteAllMessages(db()));
    EXPECT_EQ(rows(QStringLiteral("message")), 2);
    EXPECT_EQ(rows(QStringLiteral("message_status_log")), 2);

    sql(QStringLiteral("DROP TRIGGER refuse_delete"));
    EXPECT_TRUE(Store::deleteAllAttachments(db()));
    EXPECT_TRUE(Store::deleteAllMessages(db()));
    for (const char* table :
         {"message", "message_status_log", "message_kivostor_status", "message_attachment"})
        EXPECT_EQ(rows(QLatin1String(table)), 0) << table;
}

TEST_F(MessageDeletionTest, MarkingAConversationsMessagesDeleted)
{
    const int other = conversation(QStringLiteral("C3"), QStringLiteral("Other"), 1000);
    addChat(QStringLiteral("a"));
    addChat(QStringLiteral("b"));
    ChatMessage told = chat(QStringLiteral("already deleted and told"));
    told.deleted = 2;
    const int toldId = add(told);
    add(message(other, QStringLiteral("elsewhere")));

    EXPECT_EQ(Store::markAsDeletedAndNotSentMessagesInConversation(conversationId, db()), 2);
    EXPECT_EQ(count(QStringLiteral("message"), QStringLiteral("deleted = 1"), {}), 2);
    EXPECT_EQ(value(QStringLiteral("SELECT deleted FROM message WHERE id = ?"), {toldId}).toInt(), 2);
}

TEST_F(MessageDeletionTest, MessagesWithoutConversationGoWithTheirHistory)
{
    const int other = conversation(QStringLiteral("C3"), QStringLiteral("Other"), 1000);
    const int kept = full(QStringLiteral("kept"), false);
    ChatMessage orphan = message(other, QStringLiteral("orphan"));
    const int orphanId = add(orphan);
    statusLog(orphanId);
    archiveStatus(orphanId, QStringLiteral("S1"), 1);
    const int noConversation = addChat(QStringLiteral("no conversation id"));
    sql(QStringLiteral("UPDATE message SET conversation_id = NULL WHERE id = ?"), {noConversation});
    sql(QStringLiteral("DELETE FROM conversation WHERE id = ?"), {other});

    EXPECT_EQ(Store::deleteMessagesWithoutConversation(db()), 2);
    EXPECT_EQ(rows(QStringLiteral("message")), 1);
    EXPECT_EQ(count(QStringLiteral("message_status_log"), QStringLiteral("message_id = ?"), {orphanId}), 0);
    EXPECT_EQ(count(QStringLiteral("message_kivostor_status"), QStringLiteral("message_id = ?"), {orphanId}),
              0);
    EXPECT_EQ(rowsOf(kept, uuidOf(kept)), (QList<int>{1, 1, 1, 0}));
}

class RetentionTest : public MessageDeletionTest
{
protected:
    // A message last sent at `lastSentAt`; with an attachment and pushed to
    // the archive servers or not; with its status and archive rows.
    int aged(const char* name, unsigned int lastSentAt, bool withAttachment, bool dirty, int deleted = 0)
    {
        ChatMessage m = chat(QString::fromLatin1(name), myId);
        m.lastSentAt = lastSentAt;
        m.hasAttachment = withAttachment;
        m.metadata.revisionDirty = dirty;
        m.deleted = deleted;
        const int id = add(m);
        statusLog(id);
        archiveStatus(id, QStringLiteral("S1"), dirty ? 0 : 1);
        if (withAttachment)
            attach(m.metadata.uuid);
        names.insert(id, QString::fromLatin1(name));
        return id;
    }

    // What the clean-up does with the rows, in one transaction.
    bool cleanUp(unsigned int threshold)
    {
        DaoTransaction transaction(db());
        if (!transaction.isActive())
            return false;
        if (Store::deleteOlderThenWithoutAttachmentAndNotDirtyIncludingStatusLogAndKivoStorStatus(threshold,
                                                                                                  db()) < 0)
            return false;
        for (const int id : Store::getMessageIdsOlderThenAndNotDirty(threshold, db())) {
            if (!Store::deleteMessage(id, db()))
                return false;
        }
        if (Store::markAsDeletedMessagesOlderThenAndDirty(threshold, db()) < 0)
            return false;
        return transaction.commit();
    }

    QStringList remaining(const char* condition = "1 = 1")
    {
        QStringList left;
        QSqlQuery query(db());
        query.exec(
            QStringLiteral("SELECT id FROM message WHERE %1 ORDER BY id").arg(QLatin1String(condition)));
        while (query.next())
            left << names.value(query.value(0).toInt());
        return left;
    }

    QHash<int, QString> names;
    static constexpr unsigned int cutOff = 1700000000;
};

TEST_F(RetentionTest, DeletesExactlyThePushedMessagesOlderThanTheCutOff)
{
    const int oldPlain = aged("old plain", cutOff - 1, false, false);
    const int oldAttached = aged("old attached", cutOff - 86400, true, false);
    aged("old unpushed", cutOff - 1, false, true);
    aged("old unpushed attached", cutOff - 1, true, true);
    aged("at cut-off", cutOff, false, false);
    aged("new attached", cutOff + 1, true, false);
    aged("old unpushed, deleted and told", cutOff - 1, false, true, 2);
    const QString oldAttachedUuid = uuidOf(oldAttached);

    ASSERT_TRUE(cleanUp(cutOff));
    EXPECT_EQ(remaining(), (QStringList{"old unpushed", "old unpushed attached", "at cut-off", "new attached",
                                        "old unpushed, deleted and told"}));
    EXPECT_EQ(rowsOf(oldPlain, QStringLiteral("-")), (QList<int>{0, 0, 0, 0}));
    EXPECT_EQ(rowsOf(oldAttached, oldAttachedUuid), (QList<int>{0, 0, 0, 0}));
    EXPECT_EQ(rows(QStringLiteral("message_status_log")), 5);
    EXPECT_EQ(rows(QStringLiteral("message_kivostor_status")), 5);
    EXPECT_EQ(rows(QStringLiteral("message_attachment")), 2);
    EXPECT_EQ(remaining("deleted = 1"), (QStringList{"old unpushed", "old unpushed attached"}));
    EXPECT_EQ(remaining("deleted = 2"), (QStringList{"old unpushed, deleted and told"}));
}

TEST_F(RetentionTest, AFailureUndoesTheWholeCleanUp)
{
    aged("old plain", cutOff - 1, false, false);
    aged("old attached", cutOff - 1, true, false);
    aged("old unpushed", cutOff - 1, false, true);
    // The last message's archive status cannot be deleted: the clean-up fails
    // after its first steps have run.
    sql(QStringLiteral("CREATE TEMP TRIGGER refuse_delete BEFORE DELETE ON message_kivostor_status "
                       "WHEN old.message_id = (SELECT MAX(id) FROM message WHERE has_attachment = 1) "
                       "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
    EXPECT_FALSE(cleanUp(cutOff));
    EXPECT_EQ(remaining(), (QStringList{"old plain", "old attached", "old unpushed"}));
    EXPECT_EQ(remaining("deleted = 0"), remaining());
    EXPECT_EQ(rows(QStringLiteral("message_status_log")), 3);
    EXPECT_EQ(rows(QStringLiteral("message_attachment")), 1);
}

TEST_F(RetentionTest, StepsStandAloneAreAtomicToo)
{
    aged("old plain", cutOff - 1, false, false);
    refuseArchiveStatusDeletes();
    EXPECT_EQ(
        Store::deleteOlderThenWithoutAttachmentAndNotDirtyIncludingStatusLogAndKivoStorStatus(cutOff, db()),
        -1);
    EXPECT_EQ(rows(QStringLiteral("message_status_log")), 1) << "the first step was undone";
    EXPECT_EQ(rows(QStringLiteral("message")), 1);
}

TEST_F(RetentionTest, HidingUnpushedMessagesLeavesDeletedAndPushedOnesAlone)
{
    aged("dirty", cutOff - 1, false, true);
    aged("dirty, deleted here", cutOff - 1, false, true, 1);
    aged("dirty, deleted and told", cutOff - 1, false, true, 2);
    aged("pushed", cutOff - 1, false, false);
    aged("dirty, recent", cutOff + 5, false, true);
    EXPECT_EQ(Store::markAsDeletedMessagesOlderThenAndDirty(cutOff, db()), 1);
    EXPECT_EQ(remaining("deleted = 1"), (QStringList{"dirty", "dirty, deleted here"}));
    EXPECT_EQ(remaining("deleted = 2"), (QStringList{"dirty, deleted and told"}));
    EXPECT_EQ(remaining("deleted = 0"), (QStringList{"pushed", "dirty, recent"}));
}

} // namespace
