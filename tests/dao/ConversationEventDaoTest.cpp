/*
 * Checks how conversation events are stored, found, changed and deleted through
 * ConversationEventDao. Each test runs on the database copy that DaoTest opens for it and builds
 * its rows, where it needs some, with one shared helper. Results are read back through the DAO,
 * and the stored timestamp text and the row counts also through plain SQL, so an error made alike
 * in writing and reading still shows.
 */
#include "dao/ConversationEventDao.h"

#include "DaoTest.h"

using namespace kivo::test;

namespace {

class ConversationEventDaoTest : public DaoTest
{
protected:
    // Leaves the id as the model sets it; the tests take the real id from what insert returns.
    static ConversationEvent event(int conversationId, int type, const char* payload)
    {
        ConversationEvent event;
        event.conversationId = conversationId;
        event.type = type;
        // The apostrophe would end a string literal if the value were pasted into the SQL text, so
        // reading it back intact shows that it is passed properly.
        event.originatorKivoId = QStringLiteral("A'1");
        event.payload = QString::fromUtf8(payload);
        event.timestamp = QDateTime(QDate(2024, 3, 10), QTime(8, 30, 15));
        return event;
    }
};

TEST_F(ConversationEventDaoTest, EventsAreStoredAndReadInTheOrderWritten)
{
    const int added =
        ConversationEventDao::insert(event(5, ConversationEvent::ParticipantsAdded, "B2;C3"), db());
    const int removed =
        ConversationEventDao::insert(event(5, ConversationEvent::ParticipantsRemoved, "C3"), db());
    ConversationEventDao::insert(event(6, ConversationEvent::ParticipantsAdded, "D4"), db());
    ASSERT_GT(added, 0);
    ASSERT_GT(removed, added);

    const ConversationEvent read = ConversationEventDao::selectOneBy(ConversationEventDao::Id, added, db());
    EXPECT_EQ(read.id, added);
    EXPECT_EQ(read.conversationId, 5);
    EXPECT_EQ(read.type, ConversationEvent::ParticipantsAdded);
    EXPECT_EQ(read.originatorKivoId, QStringLiteral("A'1"));
    EXPECT_EQ(read.payload, QStringLiteral("B2;C3"));
    EXPECT_EQ(read.timestamp, QDateTime(QDate(2024, 3, 10), QTime(8, 30, 15)));
    EXPECT_EQ(value(QStringLiteral("SELECT timestamp FROM conversation_event WHERE id = ?"), {added}),
              QStringLiteral("2024-03-10 08:30:15"));

    const QList<ConversationEvent> ofFive =
        ConversationEventDao::selectBy(ConversationEventDao::ConversationId, 5, db());
    // The event of conversation 6 is left out, and the two others come in the order of their ids.
    ASSERT_EQ(ofFive.size(), 2);
    EXPECT_EQ(ofFive.at(0).id, added);
    EXPECT_EQ(ofFive.at(1).id, removed);
    EXPECT_EQ(ConversationEventDao::selectOneBy(ConversationEventDao::ConversationId, 5, db()).id, added);
    EXPECT_TRUE(ConversationEventDao::existsWith(ConversationEventDao::Payload, QStringLiteral("D4"), db()));
    // "D" is only the start of the stored "D4", so this fails if the payload is matched by prefix
    // instead of as a whole.
    EXPECT_FALSE(ConversationEventDao::existsWith(ConversationEventDao::Payload, QStringLiteral("D"), db()));
}

TEST_F(ConversationEventDaoTest, InsertOrUpdateChangesAKnownEventAndAddsANewOne)
{
    ConversationEvent e = event(5, ConversationEvent::ParticipantsAdded, "B2");
    e.id = ConversationEventDao::insert(e, db());
    e.payload = QStringLiteral("B2;C3");
    // An invalid timestamp has to come back invalid, not as some default date.
    e.timestamp = QDateTime();
    EXPECT_TRUE(ConversationEventDao::insertOrUpdate(e, db()));
    const ConversationEvent read = ConversationEventDao::selectOneBy(ConversationEventDao::Id, e.id, db());
    EXPECT_EQ(read.payload, QStringLiteral("B2;C3"));
    EXPECT_FALSE(read.timestamp.isValid());

    e.id = 0;
    EXPECT_TRUE(ConversationEventDao::insertOrUpdate(e, db()));
    e.id = 999; // unknown: a new row, with its own id
    EXPECT_TRUE(ConversationEventDao::insertOrUpdate(e, db()));
    // One updated row, one added for id 0 and one added for id 999 make three.
    EXPECT_EQ(rows(QStringLiteral("conversation_event")), 3);
    EXPECT_FALSE(ConversationEventDao::existsWith(ConversationEventDao::Id, QStringLiteral("999"), db()));

    EXPECT_TRUE(ConversationEventDao::delete_(read.id, db()));
    EXPECT_EQ(rows(QStringLiteral("conversation_event")), 2);
    EXPECT_TRUE(ConversationEventDao::deleteAll(db()));
    EXPECT_EQ(rows(QStringLiteral("conversation_event")), 0);
}

TEST_F(ConversationEventDaoTest, NothingFoundAndUnknownSelectorsGiveEmptyValues)
{
    EXPECT_EQ(ConversationEventDao::selectOneBy(ConversationEventDao::Id, 1, db()).id, 0);
    EXPECT_FALSE(ConversationEventDao::selectOneBy(ConversationEventDao::Id, 1, db()).timestamp.isValid());
    StatementSpy spy;
    // The value 6 must stay outside the columns the DAO knows; a new column with that value would
    // make this a valid selector.
    const auto past = static_cast<ConversationEventDao::Column>(6);
    EXPECT_EQ(ConversationEventDao::selectOneBy(past, 1, db()).id, 0);
    EXPECT_TRUE(ConversationEventDao::selectBy(past, 1, db()).isEmpty());
    EXPECT_FALSE(ConversationEventDao::existsWith(past, QStringLiteral("1"), db()));
    // The empty results must come from refusing the selector, not from running a query that finds
    // nothing.
    EXPECT_EQ(spy.executed(), 0u);
}

} // namespace
