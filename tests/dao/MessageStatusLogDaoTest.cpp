/*
 * Writes status entries for messages and reads them back as a history, by entry id or by status,
 * and deletes them by message. The ids returned on insert tie the steps together: a test keeps
 * them and later compares histories as id lists, so both the content and the order of a history
 * are checked. The entries of one message must stay apart from those of another, and an id must go
 * on naming the same entry after others are deleted.
 */
#include "dao/MessageStatusLogDao.h"

#include "DaoTest.h"

#include <algorithm>

using namespace kivo::test;

namespace {

using Entry = MessageStatusLog::Entry;

class MessageStatusLogDaoTest : public DaoTest
{
protected:
    // The id is checked here with EXPECT, so a failed insert marks the test as failed but still
    // lets it run on with the bad id.
    int add(int messageId, unsigned int timestamp, int status, const char* kivoId = "", const char* text = "")
    {
        const int id = MessageStatusLogDao::insert(messageId, timestamp, status, QString::fromUtf8(kivoId),
                                                   QString::fromUtf8(text), db());
        EXPECT_GT(id, 0);
        return id;
    }

    static std::vector<int> idsOf(const MessageStatusLog& log)
    {
        std::vector<int> ids;
        for (const Entry& entry : log.entries)
            ids.push_back(entry.id);
        return ids;
    }
};

TEST_F(MessageStatusLogDaoTest, AnEntryIsStoredUnderTheMessageIdGivenAndReadBackWhole)
{
    Entry entry;
    entry.messageId = 99; // not this entry's message
    // Above 2147483647, the largest signed 32-bit value, so the upper half of the unsigned range
    // is covered.
    entry.timestamp = 4000000000u;
    entry.status = MessageStatusLog::Delivered;
    // The quote would end a string literal if the value were pasted into the statement's text.
    entry.kivoId = QStringLiteral("B'2");
    entry.text = QStringLiteral("Delivered to 2 of 3");
    const int id = MessageStatusLogDao::insert(7, entry, db());
    ASSERT_GT(id, 0);

    const Entry read = MessageStatusLogDao::selectOneEntryById(id, db());
    EXPECT_EQ(read.id, id);
    EXPECT_EQ(read.messageId, 7);
    EXPECT_EQ(read.timestamp, entry.timestamp);
    EXPECT_EQ(read.status, entry.status);
    EXPECT_EQ(read.kivoId, entry.kivoId);
    EXPECT_EQ(read.text, entry.text);
    // The 99 carried inside the entry gave way to the 7 passed beside it, so nothing is stored
    // under 99.
    EXPECT_TRUE(MessageStatusLogDao::selectOneById(99, db()).entries.isEmpty());
}

TEST_F(MessageStatusLogDaoTest, AHistoryComesInTheOrderItWasWritten)
{
    // Written out of time order, as statuses from the server arrive.
    const int created = add(7, 300, MessageStatusLog::Created);
    // Sorted by time, the history of message 7 would read 100, 200, 300 and start with this entry;
    // in writing order it starts with the one stamped 300.
    const int delivered = add(7, 100, MessageStatusLog::Delivered, "B2");
    add(8, 200, MessageStatusLog::Created);
    const int secondDelivered = add(7, 200, MessageStatusLog::Delivered, "C3");

    const MessageStatusLog log = MessageStatusLogDao::selectOneById(7, db());
    EXPECT_EQ(log.messageId, 7);
    EXPECT_EQ(idsOf(log), (std::vector<int>{created, delivered, secondDelivered}));
    // Of two entries with one status, the first written.
    const Entry first = MessageStatusLogDao::selectOneEntryByStatus(7, MessageStatusLog::Delivered, db());
    EXPECT_EQ(first.id, delivered);
    EXPECT_EQ(first.kivoId, QStringLiteral("B2"));
    EXPECT_EQ(first.messageId, 7);
    EXPECT_TRUE(MessageStatusLogDao::selectOneEntryByStatus(7, MessageStatusLog::Read, db()).isEmpty());
}

TEST_F(MessageStatusLogDaoTest, NothingFoundIsAnEmptyValue)
{
    const MessageStatusLog none = MessageStatusLogDao::selectOneById(123, db());
    // The log of an unknown message still carries the id asked for, so emptiness has to be judged
    // by its entries.
    EXPECT_EQ(none.messageId, 123);
    EXPECT_TRUE(none.entries.isEmpty());
    const Entry unknown = MessageStatusLogDao::selectOneEntryById(123, db());
    EXPECT_TRUE(unknown.isEmpty());
    EXPECT_EQ(unknown.status, 0);
    EXPECT_TRUE(unknown.kivoId.isEmpty());
    EXPECT_TRUE(unknown.text.isEmpty());
    // Deleting where there is nothing to delete counts as success.
    EXPECT_TRUE(MessageStatusLogDao::delete_(123, db()));
}

TEST_F(MessageStatusLogDaoTest, EntryIdsStayTheirsAcrossDeletionAndVacuum)
{
    std::vector<int> kept;
    // Messages 0 to 4 get ten entries each, and the text holds i, so text modulo 5 gives back the
    // message: entry 23 belongs to message 3.
    for (int i = 0; i < 50; ++i) {
        const int messageId = i % 5;
        const int id = add(messageId, 1000 + i, MessageStatusLog::Sent, "", qPrintable(QString::number(i)));
        if (messageId != 0)
            kept.push_back(id);
    }
    // SQLite without AUTOINCREMENT hands out the highest rowid plus one, so deleting the newest
    // entry is the case where an id could come back.
    const int last = add(9, 5000, MessageStatusLog::Read);
    // The gaps the clean-up leaves, and the newest entry, gone before VACUUM.
    ASSERT_TRUE(MessageStatusLogDao::delete_(0, db()));
    ASSERT_TRUE(MessageStatusLogDao::delete_(9, db()));
    // VACUUM may renumber the rows of a table that has no INTEGER PRIMARY KEY.
    sql(QStringLiteral("VACUUM"));

    std::vector<int> after;
    for (int messageId = 1; messageId < 5; ++messageId) {
        for (const Entry& entry : MessageStatusLogDao::selectOneById(messageId, db()).entries) {
            after.push_back(entry.id);
            // The entry under each id is the one written under it.
            EXPECT_EQ(entry.text.toInt() % 5, messageId);
        }
    }
    // The entries were collected message by message, while kept is in writing order.
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, kept);
    for (const int id : kept)
        EXPECT_EQ(MessageStatusLogDao::selectOneEntryById(id, db()).status, MessageStatusLog::Sent);
    // A deleted entry's id is never handed out again.
    EXPECT_GT(add(9, 6000, MessageStatusLog::Read), last);
    EXPECT_TRUE(MessageStatusLogDao::selectOneEntryById(last, db()).isEmpty());
}

} // namespace
