// The recipient side of the pane offscreen: Done and Cancel with their
// checks, applying a participant change, changes of a multiparty chat, and
// contacts or groups dragged onto the pane.
#include "ChatPaneFixture.h"

#include "SheetRecorder.h"

#include "dao/KivoUserDao.h"
#include "widget/ContactTextEdit.h"
#include "widget/ContactLineEdit.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace kivo::test {
namespace {

class ChatRecipientsTest : public ChatPaneFixture
{
protected:
    void SetUp() override
    {
        ChatPaneFixture::SetUp();
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(user(myId, QStringLiteral("Me"), QStringLiteral("Myself")), db()));
        ASSERT_NO_FATAL_FAILURE(contact(QStringLiteral("C3"), SipContact::User));
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(
            user(QStringLiteral("C3"), QStringLiteral("Carol"), QStringLiteral("Cole")), db()));
        ASSERT_NO_FATAL_FAILURE(group(QStringLiteral("G1"), QStringLiteral("Ward 4")));
    }

    // Types into the participants field as the user would, without chips.
    void typeParticipants(const QString& text)
    {
        ui().participantsEdit->lineEdit()->setText(text);
    }

    QStringList recipients() const
    {
        QStringList ids = pane->selectedContactIds().values();
        ids.sort();
        return ids;
    }

    QStringList chipIds() const
    {
        QStringList ids = ui().participantsEdit->kivoIds().values();
        ids.sort();
        return ids;
    }

    bool drop(const QString& format, const QByteArray& id)
    {
        QMimeData data;
        data.setData(format, id);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane.get(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane.get(), &dropped);
        return dropped.isAccepted();
    }
};

TEST_F(ChatRecipientsTest, DoneRefusesWhatCannotBeARecipientWithTheRightWarning)
{
    struct Case
    {
        const char* typed;
        bool existingConversation;
        const char* warning;
    };
    const Case cases[] = {
        {"", false, "You need to specify at least one participant or an e-mail address"},
        {"nobody", false, "You need to specify at least one participant or an e-mail address"},
        {"a@b.com, c@d.com", false, "Only one e-mail address is allowed"},
        {"a@b.com;c@d.com", false, "Only one e-mail address is allowed"},
        {"a@b.com c@d.com", false, "Only one e-mail address is allowed"},
        {"a@b", false, "Not a valid e-mail address"},
        {"new.person@example.org", true, "An e-mail address can be used only to create a new conversation."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        if (c.existingConversation) {
            pane->openConversation(conversationId);
            pane->editParticipantsAndTopic(false);
            // The chip of the conversation's contact is taken away first.
            ui().participantsEdit->clear();
        } else {
            pane->startNewConversation();
        }
        typeParticipants(QLatin1String(c.typed));
        SheetRecorder sheets;
        EXPECT_FALSE(pane->onDoneEditParticipantsClicked());
        EXPECT_EQ(sheets.texts, QStringList{QLatin1String(c.warning)});
        EXPECT_EQ(pane->state(), ChatWidget::StateChating);
        EXPECT_EQ(recipients(), c.existingConversation ? QStringList{QStringLiteral("B2")} : QStringList());
    }
}

TEST_F(ChatRecipientsTest, DoneTakesAMembersAddressAsTheMemberAndAStrangersAsAnInvitation)
{
    pane->startNewConversation();
    typeParticipants(QStringLiteral("carol@example.test"));
    SheetRecorder sheets;
    EXPECT_TRUE(pane->onDoneEditParticipantsClicked());
    EXPECT_EQ(recipients(), QStringList{QStringLiteral("C3")});
    EXPECT_EQ(chipIds(), QStringList{QStringLiteral("C3")});

    pane->startNewConversation();
    typeParticipants(QStringLiteral("new.person@example.org"));
    EXPECT_TRUE(pane->onDoneEditParticipantsClicked());
    EXPECT_EQ(recipients(), QStringList{QStringLiteral("new.person@example.org")});
    EXPECT_TRUE(sheets.texts.isEmpty()) << sheets.texts.join(QLatin1Char('|')).toStdString();
}

TEST_F(ChatRecipientsTest, AddingAUserToAOneToOneConversationAsksAndCreateNewLeavesIt)
{
    pane->openConversation(conversationId);
    QSignalSpy opened(pane.get(), &ChatWidget::conversationOpen);
    pane->editParticipantsAndTopic(false);
    ui().participantsEdit->addContact(KivoContact(
        KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("C3"), db())));
    SheetRecorder sheets;
    sheets.answer = true;
    EXPECT_TRUE(pane->onDoneEditParticipantsClicked());
    EXPECT_EQ(sheets.texts, QStringList{QStringLiteral(
                                "Do you want to modify the existing conversation or create a new one?")});
    EXPECT_EQ(recipients(), (QStringList{QStringLiteral("B2"), QStringLiteral("C3")}));
    EXPECT_EQ(pane->currentConversation().id, 0);
    ASSERT_FALSE(opened.isEmpty());
    EXPECT_EQ(opened.last().at(0).toInt(), -1);

    // Done again without a change asks nothing.
    sheets.texts.clear();
    pane->editParticipantsAndTopic(false);
    EXPECT_TRUE(pane->onDoneEditParticipantsClicked());
    EXPECT_TRUE(sheets.texts.isEmpty());
}

TEST_F(ChatRecipientsTest, CancelPutsTheChipsBackAndAnsweringCancelKeepsTheConversation)
{
    pane->openConversation(conversationId);
    pane->editParticipantsAndTopic(false);
    ui().participantsEdit->clear();
    QTest::mouseClick(ui().cancelParticipantsEditButton, Qt::LeftButton);
    EXPECT_EQ(pane->state(), ChatWidget::StateChating);
    EXPECT_EQ(chipIds(), QStringList{QStringLiteral("B2")});
    EXPECT_EQ(pane->currentConversation().id, conversationId);

    // "Cancel" in the question undoes the edit as the Cancel button does.
    pane->editParticipantsAndTopic(false);
    ui().participantsEdit->addContact(KivoContact(
        KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("C3"), db())));
    SheetRecorder sheets;
    EXPECT_TRUE(pane->onDoneEditParticipantsClicked());
    EXPECT_EQ(sheets.texts.size(), 1);
    EXPECT_EQ(chipIds(), QStringList{QStringLiteral("B2")});
    EXPECT_EQ(pane->currentConversation().id, conversationId);
}

TEST_F(ChatRecipientsTest, AGroupConversationTakesNoUsersBesideTheGroup)
{
    const int groupConversation = conversation(QStringLiteral("G1"), QStringLiteral("Ward news"), 2000);
    pane->openConversation(groupConversation);
    ASSERT_EQ(recipients(), QStringList{QStringLiteral("G1")});
    pane->editParticipantsAndTopic(false);
    ui().participantsEdit->addContact(KivoContact(
        KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("C3"), db())));
    SheetRecorder sheets;
    EXPECT_FALSE(pane->onDoneEditParticipantsClicked());
    EXPECT_EQ(sheets.texts,
              QStringList{QStringLiteral("Participants list cannot contain a group and users at the same time.")});
    EXPECT_EQ(recipients(), QStringList{QStringLiteral("G1")});
}

TEST_F(ChatRecipientsTest, ModifyOperationsAddFirstThenRemoveInIdOrder)
{
    const auto ops = [](const QSet<QString>& baseline, const QSet<QString>& wanted) {
        QStringList out;
        for (const ModifyMultipartyOperation& op : ChatWidget::modifyOperations(baseline, wanted)) {
            out << (op.isRemove() ? QStringLiteral("-") : QStringLiteral("+")) + op.kivoId;
            EXPECT_TRUE(op.role.isEmpty());
        }
        return out;
    };
    const QString a = QStringLiteral("A"), b = QStringLiteral("B"), c = QStringLiteral("C"), d = QStringLiteral("D");
    EXPECT_EQ(ops({a, b}, {b, c}), (QStringList{QStringLiteral("+C"), QStringLiteral("-A")}));
    EXPECT_EQ(ops({a, b}, {b, a}), QStringList());
    EXPECT_EQ(ops({}, {d, c}), (QStringList{QStringLiteral("+C"), QStringLiteral("+D")}));
    EXPECT_EQ(ops({d, a, c}, {}), (QStringList{QStringLiteral("-A"), QStringLiteral("-C"), QStringLiteral("-D")}));
}

TEST_F(ChatRecipientsTest, AChangeReplyAboutAnotherChatOnlyGivesThePaneBack)
{
    pane->openConversation(conversationId);
    pane->setEnabled(false);
    ui().textEdit->setPlainText(QStringLiteral(" "));
    QSignalSpy changed(pane.get(), &ChatWidget::conversationParticipantsChanged);
    // A reply about some other chat only gives the pane back.
    pane->onModifyMultipartyChatFinished(7, QStringLiteral("OTHER"), QString());
    EXPECT_TRUE(pane->isEnabled());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(recipients(), QStringList{QStringLiteral("B2")});
}

TEST_F(ChatRecipientsTest, UnknownIdsAreNoRecipientsButAnAddressIs)
{
    pane->startNewConversation();
    EXPECT_FALSE(pane->addContact(QStringLiteral("NOBODY")));
    EXPECT_TRUE(recipients().isEmpty());
    EXPECT_TRUE(chipIds().isEmpty());
    EXPECT_TRUE(pane->addContact(QStringLiteral("C3")));
    EXPECT_FALSE(pane->addContact(QStringLiteral("C3")));
    EXPECT_TRUE(pane->addContact(QStringLiteral("G1")));
    EXPECT_TRUE(pane->addContact(QStringLiteral("x@example.org")));
    EXPECT_EQ(recipients(),
              (QStringList{QStringLiteral("C3"), QStringLiteral("G1"), QStringLiteral("x@example.org")}));
    EXPECT_TRUE(pane->hasContact(QStringLiteral("G1")));
    pane->removeContact(QStringLiteral("G1"));
    EXPECT_FALSE(pane->hasContact(QStringLiteral("G1")));
}

TEST_F(ChatRecipientsTest, AContactDroppedOnAOneToOneConversationPreparesANewOne)
{
    pane->openConversation(conversationId);
    QSignalSpy opened(pane.get(), &ChatWidget::conversationOpen);
    QByteArray id("C3");
    id.append('\0').append("garbage");
    ASSERT_TRUE(drop(QStringLiteral("application/contact"), id));
    EXPECT_EQ(recipients(), (QStringList{QStringLiteral("B2"), QStringLiteral("C3")}));
    EXPECT_EQ(pane->currentConversation().id, 0);
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.last().at(0).toInt(), -1);

    // The same contact again, or one nobody knows, changes nothing.
    ASSERT_TRUE(drop(QStringLiteral("application/contact"), "C3"));
    ASSERT_TRUE(drop(QStringLiteral("application/contact"), "NOBODY"));
    EXPECT_EQ(recipients(), (QStringList{QStringLiteral("B2"), QStringLiteral("C3")}));
    EXPECT_EQ(opened.count(), 1);
}

TEST_F(ChatRecipientsTest, ADroppedGroupBecomesTheOnlyRecipientOfAGroupChat)
{
    pane->openConversation(conversationId);
    ASSERT_TRUE(drop(QStringLiteral("application/group"), "G1"));
    EXPECT_EQ(recipients(), QStringList{QStringLiteral("G1")});
    EXPECT_EQ(pane->chatType(), ChatWidget::ChatTypeGroup);
    EXPECT_EQ(pane->currentConversation().id, 0);

    // A group not stored here changes nothing; other drags are not taken.
    ASSERT_TRUE(drop(QStringLiteral("application/group"), "G404"));
    EXPECT_EQ(recipients(), QStringList{QStringLiteral("G1")});
    EXPECT_FALSE(drop(QStringLiteral("text/plain"), "G1"));
}

TEST_F(ChatRecipientsTest, OwnMessagesSentInTheBackgroundCountAsSent)
{
    core::connect::RiruDodevar& engine = attachOfflineEngine();
    const int mine = addChat(QStringLiteral("sent for me"), myId);
    const int theirs = addChat(QStringLiteral("from Bob"));
    QSignalSpy sent(pane.get(), &ChatWidget::chatMessageSent);
    emit engine.chatMessageSentByBackend(mine, conversationId);
    emit engine.chatMessageSentByBackend(theirs, conversationId);
    emit engine.chatMessageSentByBackend(999999, conversationId);
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent.at(0).at(0).value<core::connect::ChatMessage>().text, QStringLiteral("sent for me"));
}

} // namespace
} // namespace kivo::test
