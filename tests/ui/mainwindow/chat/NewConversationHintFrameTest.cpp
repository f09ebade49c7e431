// The hint frame before a new conversation: the ages, the topics as text,
// broadcasts, and the links that open a listed conversation.
#include "ChatPaneFixture.h"

#include "ui/mainwindow/chat/NewConversationHintFrame.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocument>
#include <QVBoxLayout>

namespace kivo::test {
namespace {

// Stores conversations, users and groups through the fixture, points a frame at one id with
// setToKivoId, and compares the resulting button, labels and layout with the stored rows. The
// second argument selects between plain conversations and broadcasts, and a further call on the
// same frame replaces what it showed. The age wording is tested apart, without fixture or frame,
// because ageText can be called on the class alone.
class NewConversationHintFrameTest : public ChatPaneFixture
{
protected:
    // Renders the label's rich text and returns what a reader would see. Markup that was not
    // escaped disappears here, so tags still present in the result prove that the topic was
    // escaped.
    static QString shownText(const QLabel* label)
    {
        QTextDocument document;
        document.setHtml(label->text());
        return document.toPlainText();
    }

    NewConversationHintFrame frame;
};

TEST(NewConversationHintAge, WholeDaysBecomeDaysMonthsOrMoreThanAYear)
{
    // The rows sit on both sides of each change of wording. A month counts as 30 days, rounded
    // down: 59 days give 1 month, 60 give 2 and 359 give 11, while 360 would make 12 and becomes
    // "more than a year ago". A negative age, from a time in the future, reads as today.
    const struct
    {
        int days;
        const char* text;
    } cases[] = {
        {-3, "Today"},         {0, "Today"},          {1, "1 day ago"},
        {2, "2 days ago"},     {29, "29 days ago"},   {30, "1 month ago"},
        {59, "1 month ago"},   {60, "2 months ago"},  {359, "11 months ago"},
        {360, "more than a year ago"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NewConversationHintFrame::ageText(c.days), QLatin1String(c.text)) << c.days;
}

TEST_F(NewConversationHintFrameTest, ConversationsAreListedNewestFirstWithTheirTopicsAsText)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Times are in seconds, so 3 * 86400 puts this conversation three days back. Its topic carries
    // a link of its own, which must come out as text.
    const int crafted = conversation(QStringLiteral("B2"), QStringLiteral("<a href='1'>Open</a> & <b>go</b>"),
                                     now - 3 * 86400);
    // A topic of nothing but spaces counts as no topic.
    const int blank = conversation(QStringLiteral("B2"), QStringLiteral("   "), now);

    frame.setToKivoId(QStringLiteral("B2"), Conversation::NotBroadcast);
    EXPECT_EQ(frame.form()->newConversationButton->text(), QStringLiteral("Start New Conversation"));
    EXPECT_EQ(frame.form()->secondRowLabel->text(),
              QStringLiteral("\nThere are existing conversations you may want to continue:"));
    const QList<QLabel*>& labels = frame.conversationLabels();
    // Two conversations were stored above and the third comes from the fixture. The size is
    // asserted because the lines below index the list.
    ASSERT_EQ(labels.size(), 3);
    EXPECT_EQ(shownText(labels[0]), QStringLiteral("\u2022 (no topic) Today "));
    EXPECT_EQ(shownText(labels[1]), QStringLiteral("\u2022 <a href='1'>Open</a> & <b>go</b> 3 days ago "));
    EXPECT_EQ(labels[2]->text().count(QStringLiteral("<a href=")), 1);
    // The only link of a crafted topic still leads to its own conversation.
    EXPECT_EQ(labels[1]->text().count(QStringLiteral("<a href=")), 1);
    // The link target is the conversation's id; the '1' inside the topic must not take its place.
    EXPECT_TRUE(labels[1]->text().contains(QStringLiteral("<a href='%1'>").arg(crafted)));

    // Below the button, in the layout, in the listed order.
    const int first = frame.form()->verticalLayout->indexOf(frame.form()->secondRowLabel) + 1;
    EXPECT_EQ(frame.form()->verticalLayout->indexOf(labels[0]), first);
    EXPECT_EQ(frame.form()->verticalLayout->indexOf(labels[2]), first + 2);

    QSignalSpy open(&frame, &NewConversationHintFrame::openConversationRequested);
    // Emitting the label's signal stands in for a click. The id travels as the link's text and has
    // to arrive as a number in the frame's own signal.
    emit labels[0]->linkActivated(QString::number(blank));
    ASSERT_EQ(open.count(), 1);
    EXPECT_EQ(open.at(0).at(0).toInt(), blank);
}

TEST_F(NewConversationHintFrameTest, BroadcastsSpeakOfBroadcastsAndAnEmptyListSaysSo)
{
    // A plain conversation with B2 exists, so the empty broadcast list below shows that the two
    // kinds are kept apart.
    conversation(QStringLiteral("B2"), QStringLiteral("Plain"), 1000);
    frame.setToKivoId(QStringLiteral("B2"), Conversation::SentBroadcast);
    EXPECT_EQ(frame.form()->newConversationButton->text(), QStringLiteral("Start New Broadcast"));
    EXPECT_EQ(frame.form()->secondRowLabel->text(), QStringLiteral("There are no existing broadcasts to continue."));
    EXPECT_TRUE(frame.conversationLabels().isEmpty());

    frame.setToKivoId(QStringLiteral("B2"), Conversation::NotBroadcast);
    // The one stored above and the fixture's own.
    EXPECT_EQ(frame.conversationLabels().size(), 2);
    frame.clear();
    EXPECT_TRUE(frame.conversationLabels().isEmpty());
    EXPECT_TRUE(frame.toKivoId().isEmpty());
}

TEST_F(NewConversationHintFrameTest, OnlyAContactInNoGroupOffersToBeDeleted)
{
    ASSERT_NO_FATAL_FAILURE(group(QStringLiteral("G1"), QStringLiteral("Ward")));
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(user(QStringLiteral("C3"), QStringLiteral("Cy"), QStringLiteral("Cole")),
                                            db()));
    // Membership in G1 is the difference that matters between C3 and B2, who is in no group.
    sql(QStringLiteral("INSERT INTO user_group (group_kivo_id, user_kivo_id) VALUES ('G1', 'C3')"));
    frame.setToKivoId(QStringLiteral("B2"), Conversation::NotBroadcast);
    // The frame is never shown in this test, so isVisible() would be false in each case;
    // isHidden() still tells whether the widget itself was hidden.
    EXPECT_FALSE(frame.form()->invitedContactWidget->isHidden());
    frame.setToKivoId(QStringLiteral("C3"), Conversation::NotBroadcast);
    EXPECT_TRUE(frame.form()->invitedContactWidget->isHidden());
    // G1 is itself a group rather than a person, so there is no contact to delete.
    frame.setToKivoId(QStringLiteral("G1"), Conversation::NotBroadcast);
    EXPECT_TRUE(frame.form()->invitedContactWidget->isHidden());
}

} // namespace
} // namespace kivo::test
