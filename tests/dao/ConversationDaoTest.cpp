/*
 * Pins how conversations are stored, looked up, paged, counted and deleted, by running the table
 * access against a small known set of rows. The fixture keeps the ids of four conversations whose
 * update times rise from 1000 to 4000, so newest first reads careChannel, group, broadcast,
 * single. A test adds or alters rows, calls a method and compares ids, raw column values, log text
 * or the number of statements run. The deletion tests build on the same fixture and attach
 * messages and dependent rows to two conversations, which tells a complete delete from a partial
 * one and from one that reaches too far.
 */
#include "dao/ConversationDao.h"
#include "dao/ConversationEventDao.h"
#include "dao/MessageStatusLogDao.h"
#include "duvoz/duvoz/dao/KxMultipartyDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/util/KxQtConversions.h"

#include "ChatDaoTest.h"

#include <QFile>
#include <QMap>

#include <algorithm>

using namespace kivo::test;

namespace {

// The acceptance fixture: a single conversation, a group broadcast, a
// multiparty chat and a care channel, with unread and read messages.
class ConversationDaoTest : public ChatDaoTest
{
protected:
    // The base set-up runs first because the rows below need its database. The contacts are stored
    // because lists and record reads leave out a conversation whose contact has no key row, as the
    // test with X9 shows.
    void SetUp() override
    {
        ChatDaoTest::SetUp();
        contact(QStringLiteral("A1"), SipContact::User);
        contact(QStringLiteral("A12"), SipContact::User);
        contact(QStringLiteral("G1"), SipContact::Group);
        contact(QStringLiteral("M1"), SipContact::Multiparty);
        contact(QStringLiteral("M2"), SipContact::Multiparty);
        // The empty second text is a participant without a role. B2 takes part in both chats but
        // has no contact row of its own.
        multiparty(QStringLiteral("M1"), {{"A1", ""}, {"B2", ""}});
        // A12 is a participant of M2; A1 is not.
        multiparty(QStringLiteral("M2"), {{"A12", "nurse"}, {"B2", ""}});

        // This one is stored without a uuid, unlike the three after it; the lookup for
        // conversations without uuid depends on that.
        single = conversation(QStringLiteral("A1"), QStringLiteral("Ward round"), 1000);
        broadcast = conversation(QStringLiteral("G1"), QStringLiteral("All staff"), 2000,
                                 QStringLiteral("u-b"), Conversation::SentBroadcast);
        group = conversation(QStringLiteral("M1"), QString(), 3000, QStringLiteral("u-m"));
        careChannel =
            conversation(QStringLiteral("M2"), QStringLiteral("Bed 4"), 4000, QStringLiteral("u-care"));
        // An encounter with the conversation's uuid is what sets a care channel apart from an
        // ordinary conversation.
        encounter(QStringLiteral("u-care"));
    }

    // Writes the participants column through the chat engine's own formatter, so that the searches
    // for a participant run on text in the form the engine stores, roles included.
    void multiparty(const QString& kivoId, std::initializer_list<std::pair<const char*, const char*>> people)
    {
        kx::Multiparty chat;
        chat.kivoId = kx::toStd(kivoId);
        chat.name = "chat " + chat.kivoId;
        for (const auto& person : people)
            chat.participants.emplace(person.first, person.second);
        sql(QStringLiteral("INSERT INTO multiparty (kivo_id, name, participants) VALUES (?, ?, ?)"),
            {kivoId, kx::toQt(chat.name), kx::toQt(kx::MultipartyDao::participantsText(chat))});
    }

    // Ids of the stored conversations, 0 until SetUp has run. They rise in this order, which the
    // tests that sort ids before comparing rely on.
    int single = 0;
    int broadcast = 0;
    int group = 0;
    int careChannel = 0;
};

// Takes a record through insert, read and update. The insert picks its own id and returns it, so
// the 999 set here must have no effect.
TEST_F(ConversationDaoTest, StoresEveryFieldAndReadsItBackWithTheContactsKind)
{
    Conversation c;
    c.id = 999; // not written
    c.subject = QStringLiteral("Post-op 'check' %_");
    c.createdAt = QDateTime::fromSecsSinceEpoch(1600000000);
    c.lastUpdated = QDateTime::fromSecsSinceEpoch(1600000500);
    c.status = Conversation::Active;
    c.contactKivoId = QStringLiteral("G1");
    c.conversationUuid = QStringLiteral("9b1c");
    c.broadcastType = Conversation::ReceivedBroadcast;
    c.redirectKivoId = QStringLiteral("A12");
    c.isMuted = true;
    const int id = ConversationDao::insert(c, db());
    // A new id has to lie above those the fixture already used, which also rules out 0 for a
    // failed insert.
    ASSERT_GT(id, careChannel);

    const Conversation read = ConversationDao::selectOneBy(ConversationDao::Id, id, db());
    EXPECT_EQ(read.id, id);
    EXPECT_EQ(read.subject, c.subject);
    EXPECT_EQ(read.createdAt, c.createdAt);
    EXPECT_EQ(read.lastUpdated, c.lastUpdated);
    EXPECT_EQ(read.status, Conversation::Active);
    EXPECT_EQ(read.contactKivoId, c.contactKivoId);
    // The record written had no contact type; this one comes from the stored contact G1.
    EXPECT_EQ(read.contactType, SipContact::Group);
    EXPECT_EQ(read.conversationUuid, c.conversationUuid);
    EXPECT_EQ(read.broadcastType, Conversation::ReceivedBroadcast);
    EXPECT_EQ(read.redirectKivoId, c.redirectKivoId);
    EXPECT_TRUE(read.isMuted);
    // -1 means not counted yet, as distinct from a count of 0; the count is filled in by a
    // separate call.
    EXPECT_EQ(read.unreadCount, -1);

    // The update finds its row by the record's id, so the ignored 999 has to be replaced by the
    // real one first.
    c.id = id;
    c.subject = QStringLiteral("Changed");
    c.isMuted = false;
    EXPECT_TRUE(ConversationDao::update(c, db()));
    EXPECT_EQ(ConversationDao::selectOneBy(ConversationDao::Id, id, db()).subject, QStringLiteral("Changed"));
    EXPECT_FALSE(ConversationDao::muted(id, db()));
}

// Both times are left unset in the record. The raw columns are read as well as the record, because
// a NULL could also read back as an invalid time.
TEST_F(ConversationDaoTest, AnInvalidTimeIsStoredAsZeroAndReadBackInvalid)
{
    Conversation c;
    c.contactKivoId = QStringLiteral("A1");
    const int id = ConversationDao::insert(c, db());
    ASSERT_GT(id, 0);
    EXPECT_EQ(value(QStringLiteral("SELECT created_at || '/' || last_updated FROM conversation WHERE id = ?"),
                    {id}),
              QStringLiteral("0/0"));
    const Conversation read = ConversationDao::selectOneBy(ConversationDao::Id, id, db());
    EXPECT_FALSE(read.createdAt.isValid());
    EXPECT_FALSE(read.lastUpdated.isValid());
    // Undated conversations sort last.
    EXPECT_EQ(idsOf(ConversationDao::conversationsByLastUpdated(-1, 0, db())).last(), id);

    // An invalid time is accepted here too. Moving single from 1000 to 9000 then puts it ahead of
    // careChannel at 4000, so a page of one holds just single.
    EXPECT_TRUE(ConversationDao::setLastUpdated(id, QDateTime(), db()));
    EXPECT_TRUE(ConversationDao::setLastUpdated(single, QDateTime::fromSecsSinceEpoch(9000), db()));
    EXPECT_EQ(idsOf(ConversationDao::conversationsByLastUpdated(1, 0, db())), QList<int>{single});
}

TEST_F(ConversationDaoTest, SubjectsMatchTrimmedAndCaseFoldedAndNullIsEmpty)
{
    // Stored with blanks on both sides, so a match needs the stored subject trimmed as well as the
    // one asked for.
    const int spaced = conversation(QStringLiteral("A12"), QStringLiteral("  Hello  "), 500);
    struct Case
    {
        const char* contact;
        QString subject;
        int expected;
    };
    // An expected 0 means no conversation found. The last case adds a quote and dashes to a
    // subject that does exist: treated as plain text it matches nothing, whereas inside the SQL
    // text it would end the string early.
    const Case cases[] = {
        {"A12", QStringLiteral("hello"), spaced},
        {"A12", QStringLiteral(" HELLO"), spaced},
        {"A12", QStringLiteral("hello world"), 0},
        {"A1", QStringLiteral("WARD ROUND "), single},
        {"M1", QString(), group},             // NULL matches NULL
        {"M1", QStringLiteral(""), group},    // and the empty text
        {"M1", QStringLiteral("   "), group}, // and blanks
        {"G1", QStringLiteral("ALL STAFF"), broadcast},
        {"G1", QStringLiteral("all staff'--"), 0},
    };
    // Both lookups must agree in every case, as no contact here has two conversations with the
    // same subject.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.contact) + " / '" + c.subject.toStdString() + "'");
        EXPECT_EQ(ConversationDao::conversationId(QLatin1String(c.contact), c.subject, db()), c.expected);
        EXPECT_EQ(ConversationDao::lastUpdatedConversationId(QLatin1String(c.contact), c.subject, db()),
                  c.expected);
    }

    // Only conversations without a uuid.
    EXPECT_EQ(
        ConversationDao::conversationIdWithoutUuid(QStringLiteral("A1"), QStringLiteral("ward round"), db()),
        single);
    // The empty subject does match this conversation, but it has the uuid u-m and is therefore
    // passed over.
    EXPECT_EQ(ConversationDao::conversationIdWithoutUuid(QStringLiteral("M1"), QString(), db()), 0);
    EXPECT_EQ(ConversationDao::conversationIdWithBroadcastFlag(
                  QStringLiteral("G1"), QStringLiteral("all staff"), Conversation::SentBroadcast, db()),
              broadcast);
    // The same contact and subject with another broadcast kind finds nothing, so the kind is part
    // of the key.
    EXPECT_EQ(ConversationDao::conversationIdWithBroadcastFlag(
                  QStringLiteral("G1"), QStringLiteral("all staff"), Conversation::NotBroadcast, db()),
              0);
    EXPECT_EQ(ConversationDao::conversationIdWithUuid(QStringLiteral("u-care"), db()), careChannel);
    // The uuid is compared as a whole: % is no wildcard here, or u-care would be among the
    // matches.
    EXPECT_EQ(ConversationDao::conversationIdWithUuid(QStringLiteral("u-%"), db()), 0);
}

TEST_F(ConversationDaoTest, TheContactOnlyLookupSkipsDeletedConversationsTheSubjectOneDoesNot)
{
    // Same contact and subject as single but updated later, 5000 against 1000, so it wins wherever
    // deleted conversations are not filtered out.
    const int newer = conversation(QStringLiteral("A1"), QStringLiteral("Ward round"), 5000);
    ASSERT_TRUE(ConversationDao::setStatus(newer, Conversation::Deleted, db()));
    EXPECT_EQ(ConversationDao::lastUpdatedConversationId(QStringLiteral("A1"), db()), single);
    EXPECT_EQ(
        ConversationDao::lastUpdatedConversationId(QStringLiteral("A1"), QStringLiteral("ward round"), db()),
        newer);
    EXPECT_EQ(ConversationDao::lastUpdatedConversationWithBroadcastFlagId(QStringLiteral("G1"),
                                                                          Conversation::SentBroadcast, db()),
              broadcast);
}

TEST_F(ConversationDaoTest, AConversationWithoutKeyRowIsFoundOnlyByTheIdLookups)
{
    // X9 is stored as no contact. With an update time of 9000 the conversation would come first in
    // the lists below if they let it in.
    const int orphan =
        conversation(QStringLiteral("X9"), QStringLiteral("Orphan"), 9000, QStringLiteral("u-x"));
    EXPECT_EQ(ConversationDao::conversationId(QStringLiteral("X9"), QStringLiteral("orphan"), db()), orphan);
    EXPECT_EQ(ConversationDao::conversationIdWithUuid(QStringLiteral("u-x"), db()), orphan);
    EXPECT_TRUE(ConversationDao::existsWith(ConversationDao::ContactKivoId, QStringLiteral("X9"), db()));
    EXPECT_EQ(ConversationDao::subjectsForKivoIdByLastUpdated(QStringLiteral("X9"), 0, 0, db()).size(), 1);

    // A record with id 0 is how a read reports that it found nothing.
    EXPECT_EQ(ConversationDao::selectOneBy(ConversationDao::Id, orphan, db()).id, 0);
    EXPECT_FALSE(idsOf(ConversationDao::all(db())).contains(orphan));
    EXPECT_FALSE(idsOf(ConversationDao::conversationsByLastUpdated(-1, 0, db())).contains(orphan));
    EXPECT_FALSE(idsOf(ConversationDao::conversationsByLastUpdatedOfType(Conversation::Ordinary, 0, 0, db()))
                     .contains(orphan));
    EXPECT_FALSE(idsOf(ConversationDao::conversationsWithoutMessages(db())).contains(orphan));

    // Updating it keeps the one row rather than adding a second.
    Conversation c;
    // Since the read by id does not see this row, insertOrUpdate must not conclude from such a
    // read that the row is missing.
    c.id = orphan;
    c.contactKivoId = QStringLiteral("X9");
    c.subject = QStringLiteral("Renamed");
    EXPECT_TRUE(ConversationDao::insertOrUpdate(c, db()));
    // Four conversations of the fixture and the orphan make 5; a second row for the orphan would
    // make 6.
    EXPECT_EQ(ConversationDao::count(db()), 5);
    EXPECT_EQ(value(QStringLiteral("SELECT subject FROM conversation WHERE id = ?"), {orphan}),
              QStringLiteral("Renamed"));
    // With id 0 the same record names no stored row, so it is inserted and the count rises to 6.
    c.id = 0;
    EXPECT_TRUE(ConversationDao::insertOrUpdate(c, db()));
    EXPECT_EQ(ConversationDao::count(db()), 6);
}

TEST_F(ConversationDaoTest, RosterPagesAreOrderedByLastUpdateAndSplitByCareChannel)
{
    // Deleted, yet newer than the rest: if a page failed to filter it out, it would stand first.
    const int deleted = conversation(QStringLiteral("A1"), QStringLiteral("Gone"), 9000);
    ASSERT_TRUE(ConversationDao::setStatus(deleted, Conversation::Deleted, db()));

    // Ordinary conversations include those without a uuid, whatever encounters exist.
    EXPECT_EQ(idsOf(ConversationDao::conversationsByLastUpdatedOfType(Conversation::Ordinary, 0, 0, db())),
              (QList<int>{group, broadcast, single}));
    EXPECT_EQ(idsOf(ConversationDao::conversationsByLastUpdatedOfType(Conversation::CareChannel, 0, 0, db())),
              QList<int>{careChannel});
    // A limit of 2 after an offset of 1: of group, broadcast and single the first is skipped and
    // the other two remain.
    EXPECT_EQ(idsOf(ConversationDao::conversationsByLastUpdatedOfType(Conversation::Ordinary, 2, 1, db())),
              (QList<int>{broadcast, single}));
    EXPECT_EQ(idsOf(ConversationDao::conversationsByLastUpdatedOfType(Conversation::Ordinary, 2, 0, db())),
              (QList<int>{group, broadcast}));
    // An offset without a limit is no SQL error; it needs a limit to count.
    EXPECT_EQ(ConversationDao::conversationsByLastUpdatedOfType(Conversation::Ordinary, 0, 2, db()).size(),
              3);
    // The call above returns all three rows, and the log confirms that it did not get there by way
    // of a rejected statement.
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("syntax error")));

    EXPECT_EQ(idsOf(ConversationDao::conversationsByLastUpdated(-1, 0, db())),
              (QList<int>{careChannel, group, broadcast, single}));
    // In this method a limit of 0 gives an empty page and -1 means no limit, while the method by
    // type treats 0 as no limit.
    EXPECT_TRUE(ConversationDao::conversationsByLastUpdated(0, 0, db()).isEmpty());
    EXPECT_EQ(idsOf(ConversationDao::conversationsByLastUpdated(-1, 3, db())), QList<int>{single});
}

TEST_F(ConversationDaoTest, UnreadCountsComeInOneStatementAndCountOnlyUndeletedUnreadMessages)
{
    // Of the four messages stored in single, two count: the third is read and the fourth deleted.
    storeUnread(single, QStringLiteral("one"));
    storeUnread(single, QStringLiteral("two"));
    storeRead(single, QStringLiteral("seen"));
    core::connect::ChatMessage gone = message(single, QStringLiteral("deleted"));
    gone.deleted = 1;
    store(gone);
    core::connect::ChatMessage event = message(group, QStringLiteral("event"));
    event.type = core::connect::ChatMessage::Event;
    store(event);
    storeRead(broadcast, QStringLiteral("seen"));

    QList<Conversation> page = ConversationDao::conversationsByLastUpdated(-1, 0, db());
    page.append(page.first()); // the same conversation twice
    {
        // The spy lives in its own block so that it covers this one call. The page has five
        // entries, and a query per conversation would show up as more than one statement.
        StatementSpy spy;
        ConversationDao::populateUnreadCountForConversations(&page, db());
        EXPECT_EQ(spy.executed(), 1u);
    }
    // The map keeps one count per id, so the repeated conversation is checked separately below, by
    // comparing the first and last entries of the page.
    QMap<int, int> counts;
    for (const Conversation& c : page)
        counts.insert(c.id, c.unreadCount);
    EXPECT_EQ(counts.value(single), 2);
    EXPECT_EQ(counts.value(group), 1);     // every type counts
    EXPECT_EQ(counts.value(broadcast), 0); // counted: none, not -1
    EXPECT_EQ(counts.value(careChannel), 0);
    EXPECT_EQ(page.first().unreadCount, page.last().unreadCount);

    // An empty list must not reach the database at all, where a list of ids with nothing in it
    // would have to be put into a statement.
    QList<Conversation> none;
    StatementSpy spy;
    ConversationDao::populateUnreadCountForConversations(&none, db());
    EXPECT_EQ(spy.executed(), 0u);

    // These are single and group. Broadcast has just a read message, and careChannel has none yet.
    EXPECT_EQ(idsOf(ConversationDao::conversationsWithUnreadMessages(db())).size(), 2);
    EXPECT_TRUE(ConversationDao::conversationsWithEncounterWithUnreadMessages(db()).isEmpty());
    storeUnread(careChannel, QStringLiteral("care"));
    EXPECT_EQ(idsOf(ConversationDao::conversationsWithEncounterWithUnreadMessages(db())),
              QList<int>{careChannel});
    QList<int> ordinary = idsOf(ConversationDao::conversationsWithoutEncounterWithUnreadMessages(db()));
    // The order of this list is not part of the check, so the ids are sorted into the order in
    // which they were stored.
    std::sort(ordinary.begin(), ordinary.end());
    EXPECT_EQ(ordinary, (QList<int>{single, group}));
}

// Participants are stored as one text per chat, so a plain substring search for A1 would also find
// A12 in M2. The expected lists show that whole ids are compared, with or without a role.
TEST_F(ConversationDaoTest, AContactsConversationsIncludeOnlyChatsWithThatWholeKivoId)
{
    const int other = conversation(QStringLiteral("A12"), QStringLiteral("With A12"), 6000);
    EXPECT_EQ(idsOf(ConversationDao::selectForKivoIdByLastUpdated(QStringLiteral("A1"),
                                                                  Conversation::NotBroadcast, 0, 0, db())),
              (QList<int>{group, single}));
    // A12 is in M2 with a role.
    EXPECT_EQ(idsOf(ConversationDao::selectForKivoIdByLastUpdated(QStringLiteral("A12"),
                                                                  Conversation::NotBroadcast, 0, 0, db())),
              (QList<int>{other, careChannel}));
    // Case counts, and a prefix of an id is no id.
    for (const char* id : {"a1", "A", "1", "B", "'", "%", "A1;B2"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(ConversationDao::selectForKivoIdByLastUpdated(QLatin1String(id),
                                                                  Conversation::NotBroadcast, 0, 0, db())
                        .isEmpty());
    }
    // B2 is in both chats, newest first careChannel and then group; a limit of 1 after an offset
    // of 1 leaves group.
    EXPECT_EQ(idsOf(ConversationDao::selectForKivoIdByLastUpdated(QStringLiteral("B2"),
                                                                  Conversation::NotBroadcast, 1, 1, db())),
              QList<int>{group});
    // The broadcast kind filters as well: this contact's conversation is listed when its own kind
    // is asked for.
    EXPECT_EQ(idsOf(ConversationDao::selectForKivoIdByLastUpdated(QStringLiteral("G1"),
                                                                  Conversation::SentBroadcast, 0, 0, db())),
              QList<int>{broadcast});
}

// In SQL, x NOT IN (1, NULL) is not true for any x, so one message with a NULL conversation id
// could empty a list that is built that way.
TEST_F(ConversationDaoTest, MaintenanceListsSeeThroughNullIds)
{
    storeUnread(single, QStringLiteral("hello"));
    core::connect::ChatMessage gone = message(group, QStringLiteral("gone"));
    gone.deleted = 2;
    store(gone);
    // A message of no conversation must not hide every conversation.
    sql(QStringLiteral("INSERT INTO message (conversation_id, message) VALUES (NULL, 'stray')"));

    // Group is absent because its deleted message is still a row, and a conversation with such a
    // row is not without messages.
    QList<int> without = idsOf(ConversationDao::conversationsWithoutMessages(db()));
    std::sort(without.begin(), without.end());
    EXPECT_EQ(without, (QList<int>{broadcast, careChannel}));

    // Marking careChannel as deleted takes it out of the next list, which it would otherwise join
    // for having no messages, as broadcast does.
    ASSERT_TRUE(ConversationDao::setStatus(careChannel, Conversation::Deleted, db()));
    QList<int> onlyDeleted = idsOf(ConversationDao::conversationsWithOnlyDeletedMessages(db()));
    std::sort(onlyDeleted.begin(), onlyDeleted.end());
    EXPECT_EQ(onlyDeleted, (QList<int>{broadcast, group}));

    // M1's chat row goes, its key row stays.
    sql(QStringLiteral("DELETE FROM multiparty WHERE kivo_id = 'M1'"));
    EXPECT_EQ(idsOf(ConversationDao::conversationsWithMissingContacts(db())), QList<int>{group});
}

TEST_F(ConversationDaoTest, SelectorsPastTheContactKindAreRefusedWithoutAStatement)
{
    // These selectors are accepted and give results, which shows that the refusals below come from
    // the column and not from the methods.
    EXPECT_TRUE(ConversationDao::existsWith(ConversationDao::IsBroadcast, QStringLiteral("1"), db()));
    EXPECT_EQ(ConversationDao::selectBy(ConversationDao::ContactKivoId, QStringLiteral("A1"), db()).size(),
              1);
    EXPECT_EQ(ConversationDao::selectOneBy(ConversationDao::ConversationUuid, QStringLiteral("u-m"), db()).id,
              group);
    // The columns tried here include a number outside the enum. Counting statements tells a
    // refusal from a query that ran and happened to match nothing.
    StatementSpy spy;
    for (const ConversationDao::Column column :
         {ConversationDao::RedirectKivoId, ConversationDao::IsMuted, ConversationDao::BroadcastSenderKivoId,
          static_cast<ConversationDao::Column>(-1)}) {
        EXPECT_FALSE(ConversationDao::existsWith(column, QStringLiteral("0"), db()));
        EXPECT_EQ(ConversationDao::selectOneBy(column, 0, db()).id, 0);
        EXPECT_TRUE(ConversationDao::selectBy(column, 0, db()).isEmpty());
    }
    EXPECT_EQ(spy.executed(), 0u);
}

TEST_F(ConversationDaoTest, MutedIsTrueOnlyForAStoredOne)
{
    EXPECT_TRUE(ConversationDao::setMuted(single, true, db()));
    EXPECT_TRUE(ConversationDao::muted(single, db()));
    // Neither a number other than 1 nor NULL reads as muted, and the id 12345, which has no row,
    // gives false as well.
    sql(QStringLiteral("UPDATE conversation SET is_muted = 2 WHERE id = ?"), {group});
    sql(QStringLiteral("UPDATE conversation SET is_muted = NULL WHERE id = ?"), {broadcast});
    EXPECT_FALSE(ConversationDao::muted(group, db()));
    EXPECT_FALSE(ConversationDao::muted(broadcast, db()));
    EXPECT_FALSE(ConversationDao::muted(12345, db()));
}

// The chat engine's own kinds read back as they are; a number no version
// writes is logged and the conversation reads as an ordinary one.
TEST_F(ConversationDaoTest, StoredBroadcastKindsReadBackOnlyWhenTheRecordNamesThem)
{
    // Each case gives the stored number, the kind it must read as, and whether an error is logged.
    // For example 5 reads as WebTaskBroadcast in silence, while 9 reads as NotBroadcast and is
    // reported with its number.
    const struct
    {
        int stored;
        Conversation::BroadcastType read;
        bool refused;
    } cases[] = {
        {4, Conversation::RoleBroadcast, false},
        {5, Conversation::WebTaskBroadcast, false},
        {9, Conversation::NotBroadcast, true},
        {-1, Conversation::NotBroadcast, true},
    };
    for (const auto& c : cases) {
        // Cleared for each case so that a match can come only from the read that follows.
        LogCapture::instance().clear();
        sql(QStringLiteral("UPDATE conversation SET is_broadcast = ? WHERE id = ?"), {c.stored, single});
        EXPECT_EQ(ConversationDao::selectOneBy(ConversationDao::Id, single, db()).broadcastType, c.read)
            << c.stored;
        EXPECT_EQ(LogCapture::instance().contains(
                      QsLogging::ErrorLevel,
                      QStringLiteral("Refusing an unknown conversation broadcast type value: %1").arg(c.stored)),
                  c.refused)
            << c.stored;
    }
}

TEST_F(ConversationDaoTest, SubjectsOfAContactArePagedNewestFirstWithoutBlankOnes)
{
    // The two conversations added after this one have a blank and a null subject and later times,
    // so they would lead the list if they were not left out.
    const int second = conversation(QStringLiteral("A1"), QStringLiteral("Discharge"), 7000);
    conversation(QStringLiteral("A1"), QStringLiteral("   "), 8000);
    conversation(QStringLiteral("A1"), QString(), 8500);
    const auto subjects = ConversationDao::subjectsForKivoIdByLastUpdated(QStringLiteral("A1"), 0, 0, db());
    ASSERT_EQ(subjects.size(), 2);
    EXPECT_EQ(subjects.at(0), qMakePair(second, QStringLiteral("Discharge")));
    EXPECT_EQ(subjects.at(1), qMakePair(single, QStringLiteral("Ward round")));
    // Newest first, the offset of 1 skips Discharge at 7000 and leaves Ward round at 1000.
    EXPECT_EQ(ConversationDao::subjectsForKivoIdByLastUpdated(QStringLiteral("A1"), 1, 1, db()).first().first,
              single);
}

// The conversation, its messages and every row that refers to them go
// together, or nothing does.
class DeleteWithRelatedTablesTest : public ConversationDaoTest
{
protected:
    // Gives single and group two messages each, and every message a status log row, an attachment
    // and a kivostor status. One event per conversation completes the set. Group is the control:
    // deleting single must leave its rows as they are.
    void SetUp() override
    {
        ConversationDaoTest::SetUp();
        for (const int conversationId : {single, group}) {
            for (int i = 0; i < 2; ++i) {
                core::connect::ChatMessage m = message(conversationId, QStringLiteral("text %1").arg(i));
                const int id = store(m);
                MessageStatusLogDao::insert(id, 1600000000, MessageStatusLog::Created, QString(), QString(),
                                            db());
                sql(QStringLiteral("INSERT INTO message_attachment (uuid, file_name) VALUES (?, 'a.pdf')"),
                    {m.metadata.uuid});
                sql(QStringLiteral(
                        "INSERT INTO message_kivostor_status (message_id, kivostor_kivo_id, status) "
                        "VALUES (?, 'K1', 1)"),
                    {id});
            }
            ConversationEvent event;
            event.conversationId = conversationId;
            event.timestamp = QDateTime::fromSecsSinceEpoch(1600000000);
            ASSERT_GT(ConversationEventDao::insert(event, db()), 0);
        }
    }

    // Rows of each related table that belong to the conversation.
    QList<int> related(int conversationId)
    {
        // The status log, attachment and kivostor counts go through the message table, so they
        // fall to 0 once the messages are gone, even if dependent rows were left behind. Tests
        // that must rule this out count whole tables as well.
        const QVariantList id{conversationId};
        return {
            value(QStringLiteral("SELECT COUNT(*) FROM conversation WHERE id = ?"), id).toInt(),
            value(QStringLiteral("SELECT COUNT(*) FROM message WHERE conversation_id = ?"), id).toInt(),
            value(QStringLiteral("SELECT COUNT(*) FROM message_status_log WHERE message_id IN "
                                 "(SELECT id FROM message WHERE conversation_id = ?)"),
                  id)
                .toInt(),
            value(QStringLiteral("SELECT COUNT(*) FROM message_attachment WHERE uuid IN "
                                 "(SELECT uuid FROM message WHERE conversation_id = ?)"),
                  id)
                .toInt(),
            value(QStringLiteral("SELECT COUNT(*) FROM message_kivostor_status WHERE message_id IN "
                                 "(SELECT id FROM message WHERE conversation_id = ?)"),
                  id)
                .toInt(),
            value(QStringLiteral("SELECT COUNT(*) FROM conversation_event WHERE conversation_id = ?"), id)
                .toInt(),
        };
    }

    // What related() returns after SetUp, in its order: conversation, messages, status log,
    // attachments, kivostor status, events.
    const QList<int> full{1, 2, 2, 2, 2, 1};
};

TEST_F(DeleteWithRelatedTablesTest, RemovesTheConversationWithEveryRelatedRowAndNothingElse)
{
    ASSERT_EQ(related(single), full);
    // Counted over the whole table, so that rows left without a message still show.
    const int statusRows = rows(QStringLiteral("message_status_log"));
    EXPECT_TRUE(ConversationDao::deleteWithRelatedTables(single, db()));
    EXPECT_EQ(related(single), (QList<int>{0, 0, 0, 0, 0, 0}));
    // Two messages with one status row each are gone. Of the four attachments two remain, those of
    // group.
    EXPECT_EQ(rows(QStringLiteral("message_status_log")), statusRows - 2);
    EXPECT_EQ(rows(QStringLiteral("message_attachment")), 2);
    EXPECT_EQ(related(group), full);
    // The index forgets the messages too.
    EXPECT_EQ(
        value(QStringLiteral("SELECT COUNT(*) FROM chat_message_fts WHERE chat_message_fts MATCH 'text'"))
            .toInt(),
        2);
    // No such conversation: nothing to do, done.
    EXPECT_TRUE(ConversationDao::deleteWithRelatedTables(single, db()));
}

// A message copied into another conversation keeps its uuid there: its
// attachments stay with the copy. The deleted conversation's own attachment
// files go once their rows are gone, unless a remaining row names them.
TEST_F(DeleteWithRelatedTablesTest, AttachmentsGoWithTheirMessagesAndTheirFilesAfterTheCommit)
{
    // Creates a real file under the test's home directory and returns its path. The QFile closes
    // when the lambda returns, so the bytes are written before the delete runs.
    const auto file = [&](const char* name) {
        const QString path = home.filePath(QString::fromLatin1(name));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("attachment bytes");
        return path;
    };
    const QString sharedUuid = value(QStringLiteral("SELECT uuid FROM message WHERE conversation_id = ? ORDER BY id"),
                                     {single})
                                   .toString();
    // Group now holds a message with the same uuid as one in single. Attachments refer to messages
    // by uuid, so that attachment row belongs to both.
    core::connect::ChatMessage copy = message(group, QStringLiteral("copy"));
    copy.metadata.uuid = sharedUuid;
    store(copy);
    const QString encrypted = file("own.enc");
    const QString decrypted = file("own.pdf");
    const QString sharedFile = file("shared.enc");
    const QString alsoElsewhere = file("elsewhere.enc");
    sql(QStringLiteral("UPDATE message_attachment SET local_path = ? WHERE uuid = ?"), {sharedFile, sharedUuid});
    // The uuid of the other message in single, which has no copy; its attachments are the ones
    // that must go.
    const QString ownUuid =
        value(QStringLiteral("SELECT uuid FROM message WHERE conversation_id = ? AND uuid != ?"), {single, sharedUuid})
            .toString();
    // One row names two files, the encrypted and the decrypted one, and both have to be removed
    // with it.
    sql(QStringLiteral("UPDATE message_attachment SET local_path = ?, decrypted_path = ? WHERE uuid = ?"),
        {encrypted, decrypted, ownUuid});
    // A second attachment of the same message. Its file is also named by the row inserted next,
    // whose uuid belongs to no message of single, so this row goes and the file stays.
    sql(QStringLiteral("INSERT INTO message_attachment (uuid, file_name, local_path) VALUES (?, 'b.pdf', ?)"),
        {ownUuid, alsoElsewhere});
    sql(QStringLiteral("INSERT INTO message_attachment (uuid, file_name, local_path) VALUES ('elsewhere', 'c.pdf', ?)"),
        {alsoElsewhere});
    const int attachments = rows(QStringLiteral("message_attachment"));

    EXPECT_TRUE(ConversationDao::deleteWithRelatedTables(single, db()));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM message_attachment WHERE uuid = ?"), {sharedUuid}), 1)
        << "the copy's attachment stays";
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM message_attachment WHERE uuid = ?"), {ownUuid}), 0);
    // Exactly the two rows with ownUuid are gone.
    EXPECT_EQ(rows(QStringLiteral("message_attachment")), attachments - 2);
    EXPECT_FALSE(QFile::exists(encrypted));
    EXPECT_FALSE(QFile::exists(decrypted));
    EXPECT_TRUE(QFile::exists(sharedFile));
    EXPECT_TRUE(QFile::exists(alsoElsewhere)) << "another row still names it";
}

TEST_F(DeleteWithRelatedTablesTest, AFailingDeleteKeepsTheAttachmentFiles)
{
    const QString path = home.filePath(QStringLiteral("kept.enc"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.close();
    // Both attachments of single name this one file, and no row of another conversation does, so a
    // successful delete would remove it.
    sql(QStringLiteral("UPDATE message_attachment SET local_path = ? WHERE uuid IN "
                       "(SELECT uuid FROM message WHERE conversation_id = ?)"),
        {path, single});
    sql(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE DELETE ON conversation BEGIN "
                       "SELECT RAISE(ABORT, 'refused by the test'); END"));
    // The files can be removed once the rows are gone for good: a rollback brings rows back but
    // not files, and a restored row would then name a file that no longer exists.
    EXPECT_FALSE(ConversationDao::deleteWithRelatedTables(single, db()));
    EXPECT_EQ(related(single), full);
    EXPECT_TRUE(QFile::exists(path));
}

TEST_F(DeleteWithRelatedTablesTest, AFailingStatementReportsFailureAndLeavesEveryRow)
{
    // Refuses the delete of the conversation row itself. Whatever related rows were deleted before
    // it in the same transaction have to come back, which the full counts below confirm.
    sql(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE DELETE ON conversation BEGIN "
                       "SELECT RAISE(ABORT, 'refused by the test'); END"));
    EXPECT_FALSE(ConversationDao::deleteWithRelatedTables(single, db()));
    EXPECT_EQ(related(single), full);
    // The engine's own message has to be in the log, since the caller gets no more than false.
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("refused by the test")));
}

TEST_F(DeleteWithRelatedTablesTest, RunsOnTheConnectionGivenInATransactionOfItsOwn)
{
    // Inside a transaction the caller holds it cannot be all or nothing by
    // itself: refused, and nothing is deleted.
    ASSERT_TRUE(db().transaction());
    // SQLite does not nest transactions begun with BEGIN, so the method cannot start its own here.
    // The counts are taken before the rollback, which would otherwise hide a partial delete.
    EXPECT_FALSE(ConversationDao::deleteWithRelatedTables(single, db()));
    EXPECT_EQ(related(single), full);
    ASSERT_TRUE(db().rollback());

    // Another connection of this thread: its work is seen on the main one.
    Database::OwnedConnection clone = m_database->clone2(QStringLiteral("Delete"), QString());
    ASSERT_TRUE(clone->isOpen());
    // Runs on the clone, while the counts below are read through the main connection. They drop to
    // 0 there only if the clone's transaction was committed.
    EXPECT_TRUE(ConversationDao::deleteWithRelatedTables(group, *clone));
    EXPECT_EQ(related(group), (QList<int>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(related(single), full);
}

} // namespace
