// Starting a chat with a contact picked in the roster: the kind of
// conversation and the questions it needs, personal groups, the newest
// existing conversation, and drafts that stay with their own recipient.
#include "ChatPaneFixture.h"

#include "SheetAnswers.h"

#include "dao/KivoUserDao.h"
#include "duvoz/duvoz/dao/KxPersonalGroupDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "models/Conversation.h"
#include "ui/mainwindow/chat/NewConversationHintFrame.h"
#include "widget/ContactTextEdit.h"
#include "widget/PopupSheet.h"

#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <functional>

namespace kivo::test {
namespace {

// The three ways a sheet can be answered, one per button. For the large-group question primary
// goes on and secondary declines; for the conversation type primary takes the broadcast, extra the
// group chat and secondary declines.
const auto primary = [](PopupSheet* s) { s->performPrimaryAction(); };
const auto secondary = [](PopupSheet* s) { s->performSecondaryAction(); };
const auto extra = [](PopupSheet* s) { s->performExtraAction(); };

class ChatStartTest : public ChatPaneFixture
{
protected:
    // Stores the contact, the group record and the members with their links; the id serves as the
    // name too. The assertions in here leave only this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void broadcastGroup(const QString& kivoId, int members, bool canBroadcast, bool canMessage,
                        int type = KivoGroup::Regular)
    {
        ASSERT_NO_FATAL_FAILURE(contact(kivoId, SipContact::Group));
        KivoGroup g;
        g.kivoId = kivoId;
        g.name = kivoId;
        g.groupType = type;
        g.canBroadcast = canBroadcast;
        g.canMessage = canMessage;
        ASSERT_TRUE(KivoGroupDao::insertOrUpdate(g, db()));
        for (int i = 0; i < members; ++i) {
            // Numbering starts at M0 for each group, so groups share members: G10 has M0 to M9 and
            // G11 has M0 to M10. Storing the same user again is an update.
            const QString member = QStringLiteral("M%1").arg(i);
            ASSERT_TRUE(KivoUserDao::insertOrUpdate(user(member, QStringLiteral("Member"), member), db()));
            // These rows give the group its size: no member count is set on the group record
            // itself.
            sql(QStringLiteral("INSERT INTO user_group (group_kivo_id, user_kivo_id) VALUES (?, ?)"),
                {kivoId, member});
        }
    }

    QString composer() const { return ui().textEdit->toPlainText(); }
    NewConversationHintFrame* hint() const { return ui().newConversationFrame; }
};

TEST_F(ChatStartTest, TheKindOfConversationFollowsTheContactAndTheUsersAnswers)
{
    ASSERT_NO_FATAL_FAILURE(contact(QStringLiteral("R4"), SipContact::Role));
    // A role group that may be both messaged and broadcast to still starts as type 5 with no
    // question, so being a role comes before the choice between chat and broadcast.
    ASSERT_NO_FATAL_FAILURE(broadcastGroup(QStringLiteral("ROLE"), 0, true, true, KivoGroup::RoleGroup));
    // G10 and G11 stand on both sides of the limit: 10 members start a chat without a question, 11
    // bring up the warning. Neither can broadcast, so the type question stays out of it.
    ASSERT_NO_FATAL_FAILURE(broadcastGroup(QStringLiteral("G10"), 10, false, true));
    ASSERT_NO_FATAL_FAILURE(broadcastGroup(QStringLiteral("G11"), 11, false, true));
    // Two members keep the size warning away. A group that can only be broadcast to leaves nothing
    // to choose, so BONLY asks nothing, while BOTH has to ask unless a pager broadcast was
    // requested.
    ASSERT_NO_FATAL_FAILURE(broadcastGroup(QStringLiteral("BONLY"), 2, true, false));
    ASSERT_NO_FATAL_FAILURE(broadcastGroup(QStringLiteral("BOTH"), 2, true, true));

    const QString large = QStringLiteral(
        "You selected a group with 11 members. Are you sure you want to send a message to so many recipients?");
    const QString choose = QStringLiteral(
        "<html>Choose the conversation type:<br><br/>Send <strong>Broadcast Message</strong> - Only you will "
        "receive responses<br><br/>Start <strong>Group Chat</strong> - Everyone will receive all the "
        "responses</html>");
    const struct
    {
        const char* kivoId;
        // Asks for a pager broadcast. BOTH with true becomes type 2 without the type question; B2,
        // a single user, stays type 0 whatever the flag says.
        bool pager;
        // Each lambda has a type of its own, so the table needs std::function to hold any of the
        // three.
        std::function<void(PopupSheet*)> answer;
        int type; // -1: nothing changed
        // The full list of expected sheet texts. An empty list means that no sheet may come up, so
        // the answer in such a row is never used.
        QStringList asked;
    } cases[] = {
        {"R4", false, primary, 5, {}},
        {"ROLE", false, primary, 5, {}},
        {"G10", false, primary, 0, {}},
        {"G11", false, secondary, -1, {large}},
        {"G11", false, primary, 0, {large}},
        {"BONLY", false, primary, 1, {}},
        {"BONLY", true, primary, 2, {}},
        {"BOTH", true, primary, 2, {}},
        {"BOTH", false, primary, 1, {choose}},
        {"BOTH", false, extra, 0, {choose}},
        {"BOTH", false, secondary, -1, {choose}},
        {"B2", true, primary, 0, {}},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(row++);
        // Each row starts from the same open conversation with the same text, whatever state the
        // row before left behind. A declined row must keep that text and an accepted one must
        // clear it.
        pane->openConversation(conversationId);
        ui().textEdit->setPlainText(QStringLiteral("kept"));
        // Has to exist before the chat is started: the sheets come up and are answered during that
        // call, and their texts are compared right after it.
        SheetAnswers sheets(c.answer);
        pane->startChatWithContact(QLatin1String(c.kivoId), c.pager);
        EXPECT_EQ(sheets.texts, c.asked);
        if (c.type < 0) {
            // Declined: the open conversation and its text stay as they were.
            EXPECT_EQ(pane->state(), ChatWidget::StateChating);
            EXPECT_EQ(pane->currentConversation().id, conversationId);
            EXPECT_EQ(composer(), QStringLiteral("kept"));
            continue;
        }
        // The type and the recipient are only pending while the hint frame shows; its button turns
        // them into the pane's own.
        EXPECT_EQ(pane->pendingChatBroadcastType(), c.type);
        EXPECT_EQ(pane->pendingChatKivoId(), QLatin1String(c.kivoId));
        EXPECT_EQ(pane->state(), ChatWidget::StateDisplayingInfo);
        // Types 1 and 2 are the broadcasts and share a caption; 0 and 5 are conversations.
        EXPECT_EQ(hint()->form()->newConversationButton->text(),
                  c.type == 1 || c.type == 2 ? QStringLiteral("Start New Broadcast")
                                             : QStringLiteral("Start New Conversation"));
        EXPECT_EQ(pane->selectedContactIds(), QSet<QString>{QLatin1String(c.kivoId)});
        EXPECT_TRUE(composer().isEmpty());
    }
}

TEST_F(ChatStartTest, APagerBroadcastStartsInPagerModeToTheBroadcastAddress)
{
    ASSERT_NO_FATAL_FAILURE(broadcastGroup(QStringLiteral("BOTH"), 2, true, true));
    // No answers are prepared, because the pager flag settles the type and no sheet comes up.
    pane->startChatWithContact(QStringLiteral("BOTH"), true);
    // The click takes the pane from the hint frame to the header and composer, and the pending
    // type 2 becomes its broadcast type.
    hint()->form()->newConversationButton->click();
    EXPECT_EQ(pane->state(), ChatWidget::StateEditing);
    EXPECT_EQ(pane->broadcastType(), 2);
    EXPECT_TRUE(pane->isPagerMode());
    // The limit of 160 characters comes with pager mode.
    EXPECT_EQ(pane->charLimit(), 160);
    EXPECT_TRUE(ui().pagerNumberLabel->text().isEmpty());
    EXPECT_EQ(pane->chatType(), ChatWidget::ChatTypeGroup);
    EXPECT_EQ(ui().participantsTitleLabel->text(), QStringLiteral("Broadcast to:"));
}

// The user sends to the group's members: she is not listed among them, even
// when the group names her.
TEST_F(ChatStartTest, APersonalGroupStartsANewConversationWithItsMembersButNotTheUser)
{
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(user(QStringLiteral("C3"), QStringLiteral("Cy"), QStringLiteral("Cole")),
                                            db()));
    // The second list puts the user between the two others; both lists must give the same
    // recipients, B2 and C3.
    const std::vector<std::string> memberLists[] = {{"B2", "C3"}, {"B2", myId.toStdString(), "C3"}};
    for (const std::vector<std::string>& members : memberLists) {
        kx::PersonalGroup group;
        group.name = "Night shift";
        {
            // The braces give the connection back before the pane starts to read the group.
            const KxDatabase::Connection connection = KxDatabase::database();
            // The group is passed by pointer and has its id after the insert; the members and the
            // start below both need that id.
            ASSERT_GT(KxBaseDao<kx::PersonalGroup>::insert(&group, *connection), 0);
            ASSERT_TRUE(kx::PersonalGroupDao::updateMembers(group.id, members, *connection));
        }
        const QString id = QString::number(group.id);
        // The id of a personal group goes in as decimal text. With the last argument true the pane
        // passes over the hint frame and is in StateEditing at once.
        pane->startChatWithContact(id, false, true);
        EXPECT_EQ(pane->state(), ChatWidget::StateEditing);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(pane->selectedContactIds(), (QSet<QString>{QStringLiteral("B2"), QStringLiteral("C3")}));
        EXPECT_EQ(ui().participantsEdit->kivoIds(), (QSet<QString>{QStringLiteral("B2"), QStringLiteral("C3")}));
        EXPECT_TRUE(pane->createsNewConversationOnSend());
        EXPECT_EQ(pane->currentConversation().id, 0);
    }
}

TEST_F(ChatStartTest, TheNewestConversationOpensOrAnEmptyOneIsPrepared)
{
    // Stored after the fixture's conversation but with an earlier time, so choosing the last
    // inserted row instead of the newest one would fail here.
    const int older = conversation(QStringLiteral("B2"), QStringLiteral("Old"), 500);
    ASSERT_GT(older, 0);
    QSignalSpy opened(pane.get(), &ChatWidget::conversationOpen);
    pane->startChatWithContact(QStringLiteral("B2"), false, true);
    EXPECT_EQ(pane->state(), ChatWidget::StateChating);
    EXPECT_EQ(pane->currentConversation().id, conversationId);
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toInt(), conversationId);

    ASSERT_TRUE(KivoUserDao::insertOrUpdate(user(QStringLiteral("C3"), QStringLiteral("Cy"), QStringLiteral("Cole")),
                                            db()));
    // C3 has no conversation yet, so the same call prepares an empty one, with id 0 and the
    // subject open for editing.
    pane->startChatWithContact(QStringLiteral("C3"), false, true);
    EXPECT_EQ(pane->state(), ChatWidget::StateEditing);
    EXPECT_EQ(pane->currentConversation().id, 0);
    EXPECT_EQ(pane->selectedContactIds(), QSet<QString>{QStringLiteral("C3")});
    EXPECT_TRUE(pane->isNewConversationMode());
    EXPECT_FALSE(ui().subjectLineEdit->isHidden());
    EXPECT_EQ(opened.count(), 2);
    // The spy still holds the first opening, so the second entry is this one; -1 reports that no
    // stored conversation is open.
    EXPECT_EQ(opened.at(1).at(0).toInt(), -1);
    EXPECT_TRUE(pane->isVisible());
}

TEST_F(ChatStartTest, ADraftStaysWithItsRecipientWhenAChatWithAnotherStarts)
{
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(user(QStringLiteral("C3"), QStringLiteral("Cy"), QStringLiteral("Cole")),
                                            db()));

    // Bob's conversation, then Cy from the roster: the hint frame and then
    // an empty composer for Cy.
    pane->openConversation(conversationId);
    ui().textEdit->setPlainText(QStringLiteral("Bob: labs pending"));
    pane->startChatWithContact(QStringLiteral("C3"), false);
    EXPECT_TRUE(composer().isEmpty());
    hint()->form()->newConversationButton->click();
    EXPECT_EQ(pane->selectedContactIds(), QSet<QString>{QStringLiteral("C3")});
    EXPECT_TRUE(composer().isEmpty());

    // Typed for Cy, then Bob from the roster, cancelled in the hint frame.
    ui().textEdit->setPlainText(QStringLiteral("Cy: call me"));
    // Cy's text is unsent and has no stored conversation behind it. Leaving it must still keep it
    // under Cy, which the later return to C3 checks.
    pane->startChatWithContact(QStringLiteral("B2"), false);
    EXPECT_TRUE(composer().isEmpty());
    // Cancelling returns to neither conversation, so neither Bob's nor Cy's text may show up in
    // the composer.
    emit hint()->closeClicked();
    EXPECT_TRUE(composer().isEmpty());

    // Each draft is back with its own recipient only.
    pane->openConversation(conversationId);
    EXPECT_EQ(composer(), QStringLiteral("Bob: labs pending"));
    pane->startChatWithContact(QStringLiteral("C3"), false);
    hint()->form()->newConversationButton->click();
    EXPECT_EQ(composer(), QStringLiteral("Cy: call me"));

    // A listed conversation opened from the hint frame brings its own draft.
    pane->startChatWithContact(QStringLiteral("B2"), false);
    // Stops the test on an empty list, where first() would have nothing to return.
    ASSERT_EQ(hint()->conversationLabels().size(), 1);
    emit hint()->conversationLabels().first()->linkActivated(QString::number(conversationId));
    EXPECT_EQ(pane->currentConversation().id, conversationId);
    EXPECT_EQ(composer(), QStringLiteral("Bob: labs pending"));
}

TEST_F(ChatStartTest, TheHintFrameFinishesIntoANewConversationOrAClosedPane)
{
    pane->startChatWithContact(QStringLiteral("B2"), false);
    // Called by name, on the same thread, so the slot has run when the next line checks. If the
    // name no longer matched, the call would merely return false and the state checks would fail.
    QMetaObject::invokeMethod(pane.get(), "onNewConversationHintDialogFinished", Q_ARG(int, 1));
    EXPECT_EQ(pane->state(), ChatWidget::StateEditing);
    EXPECT_EQ(pane->selectedContactIds(), QSet<QString>{QStringLiteral("B2")});

    pane->startChatWithContact(QStringLiteral("B2"), false);
    QSignalSpy opened(pane.get(), &ChatWidget::conversationOpen);
    // A result of 0 closes the pane: it is hidden, has no recipients and reports -1, yet its state
    // is StateChating, the one it rests in.
    QMetaObject::invokeMethod(pane.get(), "onNewConversationHintDialogFinished", Q_ARG(int, 0));
    EXPECT_EQ(pane->state(), ChatWidget::StateChating);
    EXPECT_TRUE(pane->selectedContactIds().isEmpty());
    EXPECT_FALSE(pane->isVisible());
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toInt(), -1);
}

} // namespace
} // namespace kivo::test
