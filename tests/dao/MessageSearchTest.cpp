// The bounded message search against FTS5 itself as the oracle: for every
// query, whole words, phrases and prefixes, in any letter case, with
// diacritics, signs and scripts FTS5's tokenizer folds or splits, it finds
// exactly the messages FTS5's own MATCH finds, newest first; each step reads
// at most its share of messages, and the steps together find them all.
#include "dao/MessageSearch.h"

#include "dao/FullTextQuery.h"

#include "ChatDaoTest.h"

#include <climits>

using namespace kivo::test;

namespace {

class MessageSearchTest : public ChatDaoTest
{
protected:
    void SetUp() override
    {
        ChatDaoTest::SetUp();
        contact(QStringLiteral("A1"), SipContact::User);
        contact(QStringLiteral("M2"), SipContact::Multiparty);
        single = conversation(QStringLiteral("A1"), QStringLiteral("Ward round"), 1000);
        careChannel =
            conversation(QStringLiteral("M2"), QStringLiteral("Bed 2"), 2000, QStringLiteral("u-c"));
        encounter(QStringLiteral("u-c"));
    }

    // What FTS5 finds for the query, newest first.
    QList<int> oracle(const QString& text, bool startsWith)
    {
        const QString pattern = startsWith ? FullTextQuery::startsWith(text) : FullTextQuery::allTerms(text);
        if (pattern.isEmpty())
            return {};
        QList<int> ids;
        QSqlQuery query(db());
        query.prepare(QStringLiteral(
            "SELECT rowid FROM chat_message_fts WHERE chat_message_fts MATCH ? ORDER BY rowid DESC"));
        query.addBindValue(pattern);
        EXPECT_TRUE(query.exec()) << pattern.toStdString();
        while (query.next())
            ids << query.value(0).toInt();
        return ids;
    }

    // Every hit of the search, step by step; the steps taken.
    QList<int> search(const QString& text, bool startsWith, int* steps = nullptr,
                      ChatMessageDao::ConversationType filter = ChatMessageDao::AllConversations)
    {
        const MessageSearch::Query query{text, startsWith, filter, QStringLiteral("<b>"),
                                         QStringLiteral("</b>")};
        QList<int> ids;
        int below = INT_MAX;
        int taken = 0;
        for (;;) {
            const MessageSearch::Step step = MessageSearch::step(query, below, 1000, db());
            ++taken;
            EXPECT_LE(step.read, MessageSearch::messagesPerStep);
            for (const ChatMessageDao::Result& hit : step.hits) {
                EXPECT_TRUE(hit.text.contains(QStringLiteral("<b>"))) << hit.text.toStdString();
                ids << hit.messageId;
            }
            if (step.finished || taken > 100)
                break;
            EXPECT_LT(step.below, below) << "each step goes on below the last";
            below = step.below;
        }
        if (steps)
            *steps = taken;
        return ids;
    }

    int single = 0;
    int careChannel = 0;
};

TEST_F(MessageSearchTest, FindsWhatTheIndexFindsNewestFirst)
{
    const QStringList texts{
        QStringLiteral("bed 4 is free, patient moved to 7"),
        QStringLiteral("Patient in BED 4 needs a doctor"),
        QStringLiteral("the patients' beds are ready"),
        QStringLiteral("pathology results for bed 12"),
        QStringLiteral("Café au lait, crème brûlée for the ward"),
        QStringLiteral("CAFE closed; creme caramel only"),
        QStringLiteral("naïve coöperation über alles"),
        QStringLiteral("x-ray at 10:30 (room 4b) \"urgent\""),
        QStringLiteral("患者は4番ベッドにいます"),
        QStringLiteral("emoji 😀 patient 😀 done"),
        QStringLiteral("bed bed bed 4 4 is is free"),
        QStringLiteral("free bed 4 is"),
        QStringLiteral("a_b c-d e.f g'h"),
        QStringLiteral("OR AND NOT NEAR"),
    };
    QList<int> stored;
    for (int round = 0; round < 3; ++round) {
        for (const QString& text : texts)
            stored << storeRead(round == 1 ? careChannel : single, text);
    }
    // Deleted and recalled messages are in no index and found by no search.
    core::connect::ChatMessage gone = message(single, QStringLiteral("bed 4 is free, deleted"));
    gone.deleted = 1;
    store(gone);
    core::connect::ChatMessage recalled = message(single, QStringLiteral("bed 4 is free, recalled"));
    recalled.recallStatus = 1;
    store(recalled);

    const struct
    {
        const char* typed;
        bool startsWith;
    } queries[] = {
        {"pat", true},         {"pati", true},        {"patie", true},     {"patient", true},
        {"PATIENT", true},     {"patients", false},   {"patient", false},  {"bed 4 is f", true},
        {"bed 4 is fr", true}, {"bed 4", true},       {"4 is", false},     {"\"bed 4\" free", false},
        {"free bed", false},   {"caf", true},         {"café", false},     {"cafe", false},
        {"creme", false},      {"crè", true},         {"naive", false},    {"uber", false},
        {"coop", true},        {"x-ray", false},      {"x-r", true},       {"10:3", true},
        {"room 4", true},      {"\"urgent\"", false}, {"患者", true},      {"😀", false},
        {"emoji", true},       {"pat*", false},       {"pat* bed", false}, {"be* fr*", false},
        {"a_b", false},        {"c-d", false},        {"g'h", false},      {"OR", false},
        {"NEAR", true},        {"AND NOT", false},    {"zzz", true},       {"bed zzz", false},
        {"*", true},           {"\"", false},         {"- ^ :", false},    {"bed bed bed 4", true},
    };
    for (const auto& q : queries) {
        const QString typed = QString::fromUtf8(q.typed);
        SCOPED_TRACE(std::string(q.typed) + (q.startsWith ? " (starts with)" : ""));
        EXPECT_EQ(search(typed, q.startsWith), oracle(typed, q.startsWith));
    }
    QStringList repeated;
    for (int i = 0; i < 500; ++i)
        repeated << QStringLiteral("bed");
    for (const QString& hostile :
         {QStringLiteral("<b>bed</b> & <script>x=1</script>"), QStringLiteral("')) OR 1=1 --"),
          QStringLiteral("\"bed 4\" \"is"), QString(20000, QLatin1Char('p')), repeated.join(QLatin1Char(' ')),
          QStringLiteral("bed\tfree\npatient")}) {
        SCOPED_TRACE(hostile.left(40).toStdString());
        EXPECT_EQ(search(hostile, true), oracle(hostile, true));
        EXPECT_EQ(search(hostile, false), oracle(hostile, false));
    }
    // A NUL ends FTS5's reading of a query; here it separates words as any sign does.
    const QString withNul = QStringLiteral("bed") + QChar(0) + QStringLiteral("4");
    EXPECT_EQ(search(withNul, true), oracle(QStringLiteral("bed 4"), true));
}

TEST_F(MessageSearchTest, EachStepReadsItsShareAndTheStepsTogetherFindEveryHit)
{
    const int messages = 3 * MessageSearch::messagesPerStep + 10;
    ASSERT_TRUE(db().transaction());
    QList<int> care;
    for (int i = 0; i < messages; ++i) {
        const bool inCare = i % 5 == 0;
        const int id = storeRead(inCare ? careChannel : single,
                                 i % 97 == 0 ? QStringLiteral("rare patella note %1").arg(i)
                                             : QStringLiteral("handover note %1").arg(i));
        if (inCare && i % 97 == 0)
            care.prepend(id);
    }
    ASSERT_TRUE(db().commit());

    // A prefix without a whole word reads the newest messages first; the
    // steps after it ask the index's vocabulary for the tokens it stands
    // for and read only the messages that hold one, so a prefix found
    // nowhere ends at the second step, not at the end of the history. A
    // prefix of more tokens than are asked for one by one (every number
    // from 1) goes on reading the messages, a step's share at a time.
    const struct
    {
        const char* prefix;
        int steps;
    } prefixes[] = {{"pate", 2}, {"patellaz", 2}, {"zyx", 2}, {"1", 4}};
    for (const auto& p : prefixes) {
        SCOPED_TRACE(p.prefix);
        int steps = 0;
        EXPECT_EQ(search(QLatin1String(p.prefix), true, &steps), oracle(QLatin1String(p.prefix), true));
        EXPECT_EQ(steps, p.steps);
    }
    const MessageSearch::Query nowhere{QStringLiteral("zyx"), true, ChatMessageDao::AllConversations,
                                       QString(), QString()};
    const MessageSearch::Step second = MessageSearch::step(nowhere, messages, 1000, db());
    EXPECT_EQ(second.read, 0);
    EXPECT_TRUE(second.finished);
    // A first step asked for a page stops at the page.
    const MessageSearch::Query common{QStringLiteral("hand"), true, ChatMessageDao::AllConversations,
                                      QString(), QString()};
    const MessageSearch::Step first = MessageSearch::step(common, INT_MAX, 20, db());
    EXPECT_EQ(first.hits.size(), 20);
    EXPECT_EQ(first.read, 20) << "the newest twenty all match";
    EXPECT_FALSE(first.finished);
    // A whole word is asked of the index: the step reads its hits only.
    const MessageSearch::Query word{QStringLiteral("patella"), false, ChatMessageDao::AllConversations,
                                    QString(), QString()};
    const MessageSearch::Step rare = MessageSearch::step(word, INT_MAX, 1000, db());
    EXPECT_EQ(rare.read, rare.hits.size());
    EXPECT_TRUE(rare.finished);
    // The filter: care channels only, newest first, over several steps.
    EXPECT_EQ(search(QStringLiteral("patel"), true, nullptr, ChatMessageDao::CareChannels), care);
}

} // namespace
