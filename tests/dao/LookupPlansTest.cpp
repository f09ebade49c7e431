// The lookups a peer can grow, as the table access runs them: each reads
// through an index the rows it answers with, never every conversation (a
// sender's conversations by subject, the recent list's first fill, a topic
// search's care-channel filter) and, past its first step, a prefix searched
// for is asked of the message index rather than of every message.
#include "dao/MessageSearch.h"

#include "ChatDaoTest.h"
#include "StatementPlans.h"

#include <QRegularExpression>

#include <functional>

using namespace kivo::test;

namespace {

// Fills a store large enough for realistic query plans and gives a few rows the traits the lookups
// search for: blanks around a subject, an id in another case, one unread message and one rare
// word.
class LookupPlansTest : public ChatDaoTest
{
protected:
    void SetUp() override
    {
        ChatDaoTest::SetUp();
        contact(QStringLiteral("A1"), SipContact::User);
        contact(QStringLiteral("A2"), SipContact::User);
        // Enough of them that SQLite's choice is the one a large store gets.
        ASSERT_TRUE(db().transaction());
        // Odd rounds go to A1 and even ones to A2, with rising times. Ids follow the order of
        // creation, so round 0 is conversation 1 and round 299 is conversation 300, as the
        // expected answers assume.
        for (int i = 0; i < 300; ++i)
            conversation(i % 2 ? QStringLiteral("A1") : QStringLiteral("A2"),
                         QStringLiteral("Round %1").arg(i), 1600000000 + i, QStringLiteral("c-%1").arg(i));
        // The blanks belong to the stored subject. The lookups ask for it without them and in
        // another case, so they match only if both are ignored.
        night = conversation(QStringLiteral("A1"), QStringLiteral(" Night Shift "), 1700000000);
        // This conversation is newer than "night", yet it must not show in the ordinary list. Its
        // uuid is in lower case while the encounter's is in capitals, so linking them has to
        // ignore case.
        care = conversation(QStringLiteral("A2"), QStringLiteral("Night ward"), 1700000100,
                            QStringLiteral("u-care"));
        encounter(QStringLiteral("U-CARE"));
        storeRead(night, QStringLiteral("patella moved"));
        storeRead(care, QStringLiteral("bed 4"));
        // The unread message goes to conversation 1, the oldest, which a list of the newest alone
        // would not reach.
        storeUnread(1, QStringLiteral("still there?"));
        // More messages than one step reads now follow "patella moved", so it lies beyond the
        // newest stretch of that size.
        for (int i = 0; i < MessageSearch::messagesPerStep + 10; ++i)
            storeRead(night, QStringLiteral("handover %1").arg(i));
        ASSERT_TRUE(db().commit());
    }

    int night = 0;
    int care = 0;
};

TEST_F(LookupPlansTest, EachLookupReadsThroughAnIndexNotEveryConversation)
{
    const struct
    {
        // Besides labelling failures, the name selects a check: one starting with "a next page"
        // must also do without a sort, so renaming that case would switch the check off.
        const char* name;
        // Each lookup turns its result into text, so one loop can compare numbers, lists and hits
        // alike.
        std::function<QString()> lookup;
        QString answer;
        // Text the recorded plan has to contain. For the searches it is the name of a table rather
        // than of an index.
        const char* index;
    } cases[] = {
        {"sender and subject",
         [&] {
             return QString::number(ConversationDao::lastUpdatedConversationId(
                 QStringLiteral("A1"), QStringLiteral("NIGHT shift"), db()));
         },
         QString::number(night), "conversation_contact_subject_idx"},
        {"sender and subject without a uuid",
         [&] {
             return QString::number(ConversationDao::conversationIdWithoutUuid(
                 QStringLiteral("A1"), QStringLiteral("night shift  "), db()));
         },
         QString::number(night), "conversation_contact_subject_idx"},
        {"sender, subject and broadcast kind",
         [&] {
             return QString::number(ConversationDao::conversationIdWithBroadcastFlag(
                 QStringLiteral("A1"), QStringLiteral("Night Shift"), Conversation::NotBroadcast, db()));
         },
         QString::number(night), "conversation_contact_subject_idx"},
        {"sender's newest",
         [&] {
             return QString::number(ConversationDao::lastUpdatedConversationId(QStringLiteral("A1"), db()));
         },
         QString::number(night), "conversation_contact_subject_idx"},
        {"recent list's first fill",
         [&] {
             // A limit of 2 yields "night" and conversation 300. Conversation 1 comes on top
             // because it is unread, although it is the oldest.
             QStringList ids;
             for (const Conversation& c :
                  ConversationDao::latestAndUnreadOfType(Conversation::Ordinary, 2, db()))
                 ids << QString::number(c.id);
             return ids.join(QLatin1Char(' '));
         },
         QStringLiteral("%1 300 1").arg(night), "conversation_last_updated_idx"},
        {"a next page of the recent list",
         [&] {
             // Two entries after skipping one: "night" is passed over, which leaves 300 and 299.
             QStringList ids;
             for (const Conversation& c :
                  ConversationDao::conversationsByLastUpdatedOfType(Conversation::Ordinary, 2, 1, db()))
                 ids << QString::number(c.id);
             return ids.join(QLatin1Char(' '));
         },
         QStringLiteral("300 299"), "conversation_last_updated_idx"},
        {"topic search among ordinary conversations",
         [&] {
             // The prefix "nigh" matches both "Night Shift" and "Night ward", so only the filter
             // on the kind of conversation decides which is found.
             QStringList ids;
             for (const ChatMessageDao::Result& hit : ChatMessageDao::conversationFullTextSearch(
                      QStringLiteral("nigh"), true, ChatMessageDao::RegularConversations, QString(),
                      QString(), 20, 0, db()))
                 ids << QString::number(hit.conversationId);
             return ids.join(QLatin1Char(' '));
         },
         QString::number(night), "fhir_encounter"},
        {"topic search among care channels",
         [&] {
             QStringList ids;
             for (const ChatMessageDao::Result& hit : ChatMessageDao::conversationFullTextSearch(
                      QStringLiteral("nigh"), true, ChatMessageDao::CareChannels, QString(), QString(), 20, 0,
                      db()))
                 ids << QString::number(hit.conversationId);
             return ids.join(QLatin1Char(' '));
         },
         QString::number(care), "fhir_encounter"},
        {"a later step of a prefix",
         [&] {
             const MessageSearch::Query query{QStringLiteral("patel"), true, ChatMessageDao::AllConversations,
                                              QString(), QString()};
             // The large starting point makes this a later step rather than the first. One hit
             // with one message read shows that the filler messages were not gone through to find
             // the word.
             const MessageSearch::Step step = MessageSearch::step(query, INT_MAX - 1, 20, db());
             return QStringLiteral("%1 hit(s), %2 read").arg(step.hits.size()).arg(step.read);
         },
         QStringLiteral("1 hit(s), 1 read"), "chat_message_fts"},
    };
    // A walk of a whole table rather than of an index in its order.
    static const QRegularExpression wholeTable(QStringLiteral("SCAN (conversation|message)\\b(?! USING)"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created before the lookup and anew for each case, so the plans of one case cannot
        // satisfy the checks of another.
        StatementPlans recorded(db());
        EXPECT_EQ(c.lookup(), c.answer);
        const QString plans = recorded.plans();
        // Guards the negative checks below: with nothing recorded, they would pass without proving
        // anything.
        EXPECT_FALSE(recorded.statements().isEmpty());
        EXPECT_TRUE(plans.contains(QLatin1String(c.index))) << plans.toStdString();
        // The pattern refuses "SCAN conversation" but allows "SCAN conversation USING INDEX ...",
        // a walk in index order. The word boundary keeps longer table names that merely begin the
        // same way from matching.
        EXPECT_FALSE(plans.contains(wholeTable)) << plans.toStdString();
        // A page walks the index in its order and stops at the page's end.
        if (QLatin1String(c.name).startsWith(QLatin1String("a next page")))
            EXPECT_FALSE(plans.contains(QLatin1String("TEMP B-TREE"))) << plans.toStdString();
    }
}

} // namespace
