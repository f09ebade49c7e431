// Full-text searches of messages and subjects, and the unread queries, on
// the migrated schema's FTS5 indexes.
#include "dao/ChatMessageDao.h"

#include "ChatDaoTest.h"

#include <QSet>

using namespace kivo::test;
using core::connect::ChatMessage;

namespace {

// The markers handed to each search, which puts them around the matched words in the text or
// subject it returns.
const QString B = QStringLiteral("<b>");
const QString E = QStringLiteral("</b>");

// Every test starts from the same four conversations and ten messages, chosen so that words
// overlap between them while read state, deletion, recall and conversation kind differ. The
// expected sets in the tests are worked out from these rows, so adding or rewording one can change
// many of them.
class ChatMessageSearchTest : public ChatDaoTest
{
protected:
    void SetUp() override
    {
        ChatDaoTest::SetUp();
        // A new recorder for each test, installed before any search runs. The tests check that it
        // stays empty, meaning that no odd search text was reported as database corruption.
        m_handler = std::make_shared<RecordingHandler>();
        DatabaseCorruptionHandler::setInstance(m_handler);

        contact(QStringLiteral("A1"), SipContact::User);
        contact(QStringLiteral("G1"), SipContact::Group);
        contact(QStringLiteral("M1"), SipContact::Multiparty);
        contact(QStringLiteral("M2"), SipContact::Multiparty);
        single = conversation(QStringLiteral("A1"), QStringLiteral("Ward round"), 1000);
        broadcast = conversation(QStringLiteral("G1"), QStringLiteral("Staff notice"), 2000,
                                 QStringLiteral("u-b"), Conversation::SentBroadcast);
        group =
            conversation(QStringLiteral("M1"), QStringLiteral("Night shift"), 3000, QStringLiteral("u-m"));
        careChannel =
            conversation(QStringLiteral("M2"), QStringLiteral("Ward 4 bed 2"), 4000, QStringLiteral("u-c"));
        // Only this conversation gets an encounter. The night shift is also a multiparty
        // conversation with a uuid but stays an ordinary one, so the filter tests tell the two
        // apart by the encounter alone.
        encounter(QStringLiteral("u-c"));

        // Timestamps rise with each message built, so the order of these lines is the age order
        // that the newest-first checks expect.
        helloWorld = storeUnread(single, QStringLiteral("hello world"));
        helpDesk = storeRead(single, QStringLiteral("help desk call"));
        worldSaysHello = storeRead(single, QStringLiteral("the world says hello"));
        quoted = storeRead(single, QStringLiteral("quoted \"text\" here, it's fine"));
        // This message and the recalled one hold "hello" and are unread, so they would show up in
        // the results if a query forgot to leave them out.
        ChatMessage gone = message(single, QStringLiteral("deleted hello"));
        gone.deleted = 1;
        store(gone);
        ChatMessage recalled = message(single, QStringLiteral("recalled hello"));
        recalled.recallStatus = 2;
        store(recalled);
        helloTeam = storeUnread(group, QStringLiteral("hello team"));
        nearWard = storeUnread(group, QStringLiteral("meet NEAR the ward at nine"));
        helloPatient = storeUnread(careChannel, QStringLiteral("hello patient"));
        notice = storeRead(broadcast, QStringLiteral("fire drill at noon"));
    }

    // A limit of 0 means no limit, and the offset then has no effect.
    QVector<ChatMessageDao::Result>
    messages(const QString& text, bool startsWith = false,
             ChatMessageDao::ConversationType filter = ChatMessageDao::AllConversations, int limit = 0,
             int offset = 0)
    {
        return ChatMessageDao::fullTextSearch(text, startsWith, filter, B, E, limit, offset, db());
    }

    // Searches conversation subjects rather than message texts, without paging; each hit stands
    // for one conversation.
    QVector<ChatMessageDao::Result>
    subjects(const QString& text, bool startsWith = false,
             ChatMessageDao::ConversationType filter = ChatMessageDao::AllConversations)
    {
        return ChatMessageDao::conversationFullTextSearch(text, startsWith, filter, B, E, 0, 0, db());
    }

    // The set drops order and repeats, so tests about order or counts read the list itself.
    static QSet<int> ids(const QVector<ChatMessageDao::Result>& hits)
    {
        QSet<int> set;
        for (const ChatMessageDao::Result& hit : hits)
            set.insert(hit.messageId);
        return set;
    }

    std::shared_ptr<RecordingHandler> m_handler;
    int single = 0, broadcast = 0, group = 0, careChannel = 0;
    int helloWorld = 0, helpDesk = 0, worldSaysHello = 0, quoted = 0, helloTeam = 0, nearWard = 0,
        helloPatient = 0, notice = 0;
};

TEST_F(ChatMessageSearchTest, WordsFindEveryMessageHoldingThemButDeletedAndRecalledOnes)
{
    EXPECT_EQ(ids(messages(QStringLiteral("hello"))),
              (QSet<int>{helloWorld, worldSaysHello, helloTeam, helloPatient}));
    // Every word must occur, in any order and any case, so "the world says hello" matches too.
    EXPECT_EQ(ids(messages(QStringLiteral("HELLO world"))), (QSet<int>{helloWorld, worldSaysHello}));
    // Words match whole: "hel" finds nothing, while a trailing star makes it a prefix that also
    // takes in "help".
    EXPECT_EQ(ids(messages(QStringLiteral("hel"))), QSet<int>());
    EXPECT_EQ(ids(messages(QStringLiteral("hel*"))),
              (QSet<int>{helloWorld, helpDesk, worldSaysHello, helloTeam, helloPatient}));
}

TEST_F(ChatMessageSearchTest, APhraseKeepsItsWordOrder)
{
    EXPECT_EQ(ids(messages(QStringLiteral("\"hello world\""))), QSet<int>{helloWorld});
    // Quoted words must stand next to each other in that order; the word outside the quotes may be
    // anywhere in the message.
    EXPECT_EQ(ids(messages(QStringLiteral("\"world says\" hello"))), QSet<int>{worldSaysHello});
    // With startsWith the whole text becomes one phrase, which drops "the world says hello".
    EXPECT_EQ(ids(messages(QStringLiteral("hello world"), true)), QSet<int>{helloWorld});
}

TEST_F(ChatMessageSearchTest, StartsWithMarksTheMatchInASnippet)
{
    // Only the last word of the phrase is a prefix: "hello" must match whole, and "wor" is
    // completed to "world". The phrase need not open the message, as "it's fi" in a later test
    // matches at the end of one.
    const QVector<ChatMessageDao::Result> hits = messages(QStringLiteral("hello wor"), true);
    ASSERT_EQ(hits.size(), 1);
    const ChatMessageDao::Result& hit = hits.first();
    // The phrase is marked as one span.
    EXPECT_EQ(hit.text, B + QStringLiteral("hello world") + E);
    EXPECT_EQ(messages(QStringLiteral("says")).first().text,
              QStringLiteral("the world ") + B + QStringLiteral("says") + E + QStringLiteral(" hello"));
    // Newest first.
    EXPECT_EQ(messages(QStringLiteral("hello")).first().messageId, helloPatient);
    EXPECT_EQ(hit.messageId, helloWorld);
    EXPECT_EQ(hit.conversationId, single);
    EXPECT_EQ(hit.contactKivoId, QStringLiteral("A1"));
    EXPECT_EQ(hit.subject, QStringLiteral("Ward round"));
    EXPECT_EQ(hit.fromUserId, QStringLiteral("A1"));
    EXPECT_FALSE(hit.messageUuid.isEmpty());
    EXPECT_GT(hit.timestamp, 0u);
    // In a message hit this field is a flag rather than a count: -1 for an unread message and 0
    // for a read one. Subject hits use the same field for a real count.
    EXPECT_EQ(hit.unreadCount, -1);                                           // unread
    EXPECT_EQ(messages(QStringLiteral("help"), true).first().unreadCount, 0); // read

    const QVector<ChatMessageDao::Result> broadcastHit = messages(QStringLiteral("fire"));
    ASSERT_EQ(broadcastHit.size(), 1);
    EXPECT_EQ(broadcastHit.first().isBroadcast, Conversation::SentBroadcast);
    EXPECT_EQ(broadcastHit.first().conversationUuid, QStringLiteral("u-b"));
}

TEST_F(ChatMessageSearchTest, QuotesAndOperatorsAreTextNeverSyntax)
{
    // The expected set here is only a fallback. Each text is first looked up in the map below, and
    // the set from the table counts when the map has no entry, so a text that should find
    // something needs an entry there.
    struct Case
    {
        const char* typed;
        bool startsWith;
        QSet<int> expected;
    };
    const Case cases[] = {
        {"\"", false, {}},
        {"\"", true, {}},
        {"*", false, {}},
        {"*", true, {}},
        {"'", false, {}},
        {"'", true, {}},
        {"-", false, {}},
        {":", true, {}},
        {"foo:", false, {}},
        {"foo:", true, {}},
        {"hello:", false, {}}, // as a word it is "hello"... below
        {"message:hello", false, {}},
        {"NEAR", false, {}},
        {"NEAR(hello world)", false, {}},
        {"hello -world", false, {}},
        {"\"text\"", false, {}},
        {"quoted \"text", true, {}},
        {"it's", false, {}},
        {"it's fi", true, {}},
        {"hello OR team", false, {}},
        {"AND", false, {}},
        {"hello NOT world", false, {}},
        {"^hello", false, {}},
        {"{hello}", false, {}},
        {"')) OR 1=1 --", false, {}},
        {"'; DROP TABLE message; --", true, {}},
    };
    // What each text means as plain words.
    QMap<QString, QSet<int>> expected;
    // The key is the typed text alone, so the same text listed with and without startsWith would
    // share one expectation.
    expected.insert(QStringLiteral("hello:"), {helloWorld, worldSaysHello, helloTeam, helloPatient});
    expected.insert(QStringLiteral("NEAR"), {nearWard});
    // As plain words this needs "near", "hello" and "world" in one message, and no message has all
    // three.
    expected.insert(QStringLiteral("NEAR(hello world)"), {});
    // Read as an exclusion this would drop the messages with "world"; as plain words it requires
    // it.
    expected.insert(QStringLiteral("hello -world"), {helloWorld, worldSaysHello});
    expected.insert(QStringLiteral("\"text\""), {quoted});
    expected.insert(QStringLiteral("quoted \"text"), {quoted});
    expected.insert(QStringLiteral("it's"), {quoted});
    expected.insert(QStringLiteral("it's fi"), {quoted});
    // As an operator OR would find every message with either word. As a plain word it is required,
    // and "hello team" lacks it.
    expected.insert(QStringLiteral("hello OR team"), {});
    expected.insert(QStringLiteral("^hello"), {helloWorld, worldSaysHello, helloTeam, helloPatient});
    expected.insert(QStringLiteral("{hello}"), {helloWorld, worldSaysHello, helloTeam, helloPatient});

    for (const Case& c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        SCOPED_TRACE(std::string(c.typed) + (c.startsWith ? " (starts with)" : ""));
        // Cleared for each case, so that an error found in the log belongs to the text being
        // tried.
        LogCapture::instance().clear();
        EXPECT_EQ(ids(messages(typed, c.startsWith)), expected.value(typed, c.expected));
        // The hits don't matter here; the subject search only has to run each text without logging
        // an error.
        subjects(typed, c.startsWith);
        // SQLite reports a malformed full-text query with "fts5" in the message, and an unknown
        // column filter such as "foo:" as "no such column". Either one means that typed text
        // reached the query as syntax.
        EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("fts5")));
        EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("no such column")));
    }
    EXPECT_TRUE(m_handler->taken().empty());
    // The ten messages from SetUp are still there, so the DROP TABLE text was not run.
    EXPECT_EQ(rows(QStringLiteral("message")), 10);
}

TEST_F(ChatMessageSearchTest, AnyLengthOfTextIsASearch)
{
    QStringList words;
    // Repeating a required word adds no condition, so 2000 of them find the same messages as one.
    // With startsWith they form a phrase of 2000 in a row, which no message holds.
    for (int i = 0; i < 2000; ++i)
        words << QStringLiteral("hello");
    EXPECT_EQ(ids(messages(words.join(QLatin1Char(' ')))),
              (QSet<int>{helloWorld, worldSaysHello, helloTeam, helloPatient}));
    EXPECT_TRUE(messages(words.join(QLatin1Char(' ')), true).isEmpty());
    EXPECT_TRUE(messages(QString(100000, QLatin1Char('x'))).isEmpty());
    EXPECT_TRUE(m_handler->taken().empty());
}

TEST_F(ChatMessageSearchTest, TheFilterSplitsCareChannelsFromOrdinaryConversations)
{
    const QString hello = QStringLiteral("hello");
    EXPECT_EQ(ids(messages(hello, false, ChatMessageDao::RegularConversations)),
              (QSet<int>{helloWorld, worldSaysHello, helloTeam}));
    EXPECT_EQ(ids(messages(hello, false, ChatMessageDao::CareChannels)), QSet<int>{helloPatient});
    // A filter value outside the enum behaves like CareChannels, not like no filter.
    EXPECT_EQ(ids(messages(hello, false, static_cast<ChatMessageDao::ConversationType>(7))),
              QSet<int>{helloPatient});
}

// Many hits, more than a step of the search reads: the filter splits them
// as it splits a few, and a page is a slice of the whole list.
TEST_F(ChatMessageSearchTest, ManyHitsAreFilteredAsFewAre)
{
    // One transaction around all inserts spares a commit per row, and it must be committed before
    // the searches below are judged.
    ASSERT_TRUE(db().transaction());
    QSet<int> regular;
    QSet<int> care;
    for (int i = 0; i < 1200; ++i) {
        // Every third message goes to the care channel, 400 in all, and the other 800 alternate
        // between two ordinary conversations: 3 is care, 4 goes to the group and 5 to the single
        // one.
        const bool inCare = i % 3 == 0;
        const int id = storeUnread(
            inCare ? careChannel : (i % 2 ? single : group),
            QStringLiteral("bulk %1 filler").arg(i % 7 ? QStringLiteral("common") : QStringLiteral("rare")));
        (inCare ? care : regular).insert(id);
    }
    ASSERT_TRUE(db().commit());

    EXPECT_EQ(ids(messages(QStringLiteral("bulk"), false, ChatMessageDao::RegularConversations)), regular);
    EXPECT_EQ(ids(messages(QStringLiteral("bulk"), false, ChatMessageDao::CareChannels)), care);
    EXPECT_EQ(messages(QStringLiteral("bulk")).size(), 1200);

    // A page of many hits is the same slice of the whole ordered list.
    const QVector<ChatMessageDao::Result> all =
        messages(QStringLiteral("bulk"), false, ChatMessageDao::CareChannels);
    const QVector<ChatMessageDao::Result> page =
        messages(QStringLiteral("bulk"), false, ChatMessageDao::CareChannels, 20, 30);
    // A short page would end the loop early and hide missing hits, so the size is asserted first.
    // Entry 0 of the page is entry 30 of the full list, and entry 19 is entry 49.
    ASSERT_EQ(page.size(), 20);
    for (int i = 0; i < page.size(); ++i)
        EXPECT_EQ(page.at(i).messageId, all.at(30 + i).messageId) << i;
    // Fewer hits, found across the steps.
    EXPECT_EQ(messages(QStringLiteral("bulk rare")).size(), 172);
    // Of the numbers 0 to 1199, 172 are divisible by 7 and so "rare". Of these, 58 are also
    // divisible by 3 and lie in the care channel, which leaves 114 for the ordinary conversations.
    EXPECT_EQ(messages(QStringLiteral("bulk rare"), false, ChatMessageDao::CareChannels).size(), 58);
    EXPECT_EQ(messages(QStringLiteral("bulk rare"), false, ChatMessageDao::RegularConversations).size(), 114);
    EXPECT_TRUE(m_handler->taken().empty());
}

TEST_F(ChatMessageSearchTest, PagesNeedALimitAndComeNewestFirst)
{
    // Shows that no message from SetUp holds the word, so the three stored next are the only hits.
    const QVector<ChatMessageDao::Result> all = messages(QStringLiteral("zz"));
    EXPECT_TRUE(all.isEmpty());
    const int a = storeUnread(single, QStringLiteral("zz one"));
    const int b = storeUnread(single, QStringLiteral("zz two"));
    const int c = storeUnread(single, QStringLiteral("zz six"));
    QVector<int> order;
    for (const auto& hit : messages(QStringLiteral("zz")))
        order << hit.messageId;
    EXPECT_EQ(order, (QVector<int>{c, b, a}));
    // The full order is c, b, a; skipping one and taking two leaves b and a.
    EXPECT_EQ(messages(QStringLiteral("zz"), false, ChatMessageDao::AllConversations, 2, 1).size(), 2);
    EXPECT_EQ(messages(QStringLiteral("zz"), false, ChatMessageDao::AllConversations, 2, 1).first().messageId,
              b);
    // No limit: the offset is ignored rather than an SQL error.
    EXPECT_EQ(messages(QStringLiteral("zz"), false, ChatMessageDao::AllConversations, 0, 2).size(), 3);
}

TEST_F(ChatMessageSearchTest, SubjectsFindTheirConversationWithItsNewestOrdinaryMessage)
{
    // The newest message of the ward round is a recalled one, then an event:
    // neither stands for the conversation, both count as unread.
    ChatMessage event = message(single, QStringLiteral("joined"));
    event.type = ChatMessage::Event;
    store(event);
    const QVector<ChatMessageDao::Result> hits = subjects(QStringLiteral("ward"));
    ASSERT_EQ(hits.size(), 2);
    // Keyed by conversation because the order of the subject hits is not part of this check.
    QMap<int, ChatMessageDao::Result> byConversation;
    for (const auto& hit : hits)
        byConversation.insert(hit.conversationId, hit);
    const ChatMessageDao::Result round = byConversation.value(single);
    EXPECT_EQ(round.messageId, quoted);
    // The text comes without markers, since the match is in the subject.
    EXPECT_EQ(round.text, QStringLiteral("quoted \"text\" here, it's fine"));
    EXPECT_EQ(round.subject, B + QStringLiteral("Ward") + E + QStringLiteral(" round"));
    // hello world, recalled hello and the event: unread and not deleted.
    EXPECT_EQ(round.unreadCount, 3);
    EXPECT_EQ(byConversation.value(careChannel).unreadCount, 1);

    // Both matching subjects begin with "Ward", but only the ward round has no encounter.
    EXPECT_EQ(subjects(QStringLiteral("ward"), false, ChatMessageDao::RegularConversations).size(), 1);
    EXPECT_EQ(subjects(QStringLiteral("wa"), true, ChatMessageDao::CareChannels).first().conversationId,
              careChannel);

    // A conversation without a message to show, or marked deleted, is not found.
    sql(QStringLiteral("UPDATE message SET deleted = 1 WHERE conversation_id = ?"), {group});
    // The subject still matches, but all messages of the group are now deleted, so the
    // conversation has nothing to show.
    EXPECT_TRUE(subjects(QStringLiteral("night")).isEmpty());
    ASSERT_TRUE(ConversationDao::setStatus(single, Conversation::Deleted, db()));
    // Only the care channel is left, now that the ward round is marked deleted.
    EXPECT_EQ(subjects(QStringLiteral("ward")).size(), 1);
}

TEST_F(ChatMessageSearchTest, UnreadListsOrdinaryUnreadMessagesNewestFirst)
{
    ChatMessage event = message(group, QStringLiteral("joined"));
    event.type = ChatMessage::Event;
    store(event);
    ChatMessage recalled = message(group, QStringLiteral("oops"));
    // SetUp uses recall status 2 and this one is 1; both keep a message out of the unread list.
    recalled.recallStatus = 1;
    store(recalled);

    QVector<int> order;
    for (const auto& hit : ChatMessageDao::searchUnread(ChatMessageDao::AllConversations, 0, 0, db())) {
        order << hit.messageId;
        EXPECT_EQ(hit.unreadCount, -1);
    }
    // The event and the recalled message are newer than all four, so they would come first if they
    // were let through.
    EXPECT_EQ(order, (QVector<int>{helloPatient, nearWard, helloTeam, helloWorld}));

    const auto regular = ChatMessageDao::searchUnread(ChatMessageDao::RegularConversations, 2, 1, db());
    // Without the care channel the order is nearWard, helloTeam, helloWorld; skipping one and
    // taking two starts the page at helloTeam.
    ASSERT_EQ(regular.size(), 2);
    EXPECT_EQ(regular.at(0).messageId, helloTeam);
    EXPECT_EQ(regular.at(0).text, QStringLiteral("hello team"));
    EXPECT_EQ(regular.at(0).subject, QStringLiteral("Night shift"));
    EXPECT_EQ(ChatMessageDao::searchUnread(ChatMessageDao::CareChannels, 0, 0, db()).size(), 1);
}

TEST_F(ChatMessageSearchTest, UnreadPrioritiesAreEachListedOnce)
{
    EXPECT_EQ(ChatMessageDao::unreadMessagesPriorities(db()), QVector<int>{ChatMessage::Normal});
    ChatMessage urgent = message(group, QStringLiteral("now"));
    urgent.priority = ChatMessage::Urgent;
    store(urgent);
    // Storing the same record twice makes two rows, because the id comes from the database. The
    // priority must still be listed once.
    store(urgent);
    ChatMessage readAsap = message(group, QStringLiteral("later"));
    readAsap.priority = ChatMessage::Asap;
    // Any nonzero time counts as read, so Asap must not appear in the result.
    readAsap.readAt = 1;
    store(readAsap);
    EXPECT_EQ(ChatMessageDao::unreadMessagesPriorities(db()),
              (QVector<int>{ChatMessage::Normal, ChatMessage::Urgent}));
}

} // namespace
