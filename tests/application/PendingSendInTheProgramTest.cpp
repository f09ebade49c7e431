// A send that waits for the service, in the program's own main window: Alice
// starts a new conversation from the roster's "New Conversation" button,
// addresses a person without an account, types and presses Send; while the
// service holds the invitation she clicks Bob's conversation in her recent
// list. Whatever the service then answers, the text goes only to the person
// it was typed for, or comes back in that person's draft; Bob's conversation
// and draft are untouched.

#include "SignedInProgram.h"

#include "ChatPageTexts.h"
#include "Fault.h"
#include "ProgramWindows.h"
#include "StoredMessages.h"

#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "ui/mainwindow/roster/RecentItemRole.h"
#include "ui/mainwindow/roster/RecentListWidget.h"
#include "ui/mainwindow/roster/RosterWidget.h"

#include <QTextEdit>
#include <QUuid>

namespace {

using kivo::test::conversationRow;
using kivo::test::Fault;
using kivo::test::messagesWithText;
using kivo::test::pageTexts;
using kivo::test::processEventsUntil;

enum class Answer { Yes, No };

class PendingSendInTheProgram : public kivo::test::SignedInProgram,
                                public ::testing::WithParamInterface<Answer>
{
};

TEST_P(PendingSendInTheProgram, TheTextGoesOnlyWhereItWasTypedWhileTheUserOpensAnotherConversation)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    auto* window = qobject_cast<MainWindow*>(application->mainWindow());
    ASSERT_TRUE(window);
    auto* roster = window->findChild<RosterWidget*>(QStringLiteral("rosterFrame"));
    auto* chat = window->findChild<ChatWidget*>(QStringLiteral("chatWidget"));
    ASSERT_TRUE(roster && chat);
    SpellTextEdit* input = chat->form()->textEdit;

    // Bob's conversation, with a draft of Alice's.
    bobSession = startSession(bob);
    ASSERT_TRUE(bobSession);
    const QString hello = QStringLiteral("Hello Alice ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    send(*bobSession, alice.kivoId, hello);
    ASSERT_TRUE(processEventsUntil([&] { return received.contains(hello); }, 30000))
        << bobSession->transcript().toStdString();
    QTest::mouseClick(roster->findChild<QPushButton*>(QStringLiteral("recentButton")), Qt::LeftButton);
    QListWidgetItem* bobsRow = nullptr;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            bobsRow = conversationRow(roster);
            return bobsRow && !roster->recentList()->visualItemRect(bobsRow).isEmpty();
        },
        10000));
    const int bobsConversation = bobsRow->data(ConversationIdRole).toInt();
    const auto clickBobsRow = [&] {
        QListWidgetItem* row = conversationRow(roster);
        ASSERT_TRUE(row);
        ASSERT_EQ(row->data(ConversationIdRole).toInt(), bobsConversation);
        QTest::mouseClick(roster->recentList()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          roster->recentList()->visualItemRect(row).center());
        ASSERT_TRUE(processEventsUntil(
            [&] { return chat->isVisible() && chat->currentConversation().id == bobsConversation; }, 10000));
    };
    ASSERT_NO_FATAL_FAILURE(clickBobsRow());
    const QString bobsDraft = QStringLiteral("Draft for Bob: call me after rounds");
    input->setPlainText(bobsDraft);

    // A new conversation with a person who has no account yet.
    QTest::mouseClick(roster->findChild<QPushButton*>(QStringLiteral("newConversationButton")), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return chat->currentConversation().id == 0; }, 10000));
    const QString address = QStringLiteral("new.person@example.org");
    ASSERT_TRUE(chat->addContact(address));
    const QString text = QStringLiteral("Potassium 5.9, repeat at noon ") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces);
    input->setFocus();
    QTest::keyClicks(input, text);
    const int before = service.requestCount(QStringLiteral("create_invitation"));
    if (GetParam() == Answer::Yes)
        service.addFault(QStringLiteral("create_invitation"), Fault::hold());
    else
        service.addFault(QStringLiteral("create_invitation"), Fault::jsonError(500, QStringLiteral("Not today")));
    QTest::mouseClick(chat->form()->sendButton, Qt::LeftButton);
    ASSERT_EQ(chat->pendingSends().size(), 1);

    // She moves on to Bob before the answer: nothing is sent, and the
    // composer holds Bob's draft, not the waiting text.
    ASSERT_NO_FATAL_FAILURE(clickBobsRow());
    EXPECT_EQ(input->toPlainText(), bobsDraft);
    EXPECT_TRUE(messagesWithText(text).isEmpty());

    ASSERT_TRUE(processEventsUntil(
        [&] { return service.requestCount(QStringLiteral("create_invitation")) > before; }, 15000));
    if (GetParam() == Answer::Yes) {
        EXPECT_EQ(service.releaseHeld(QStringLiteral("create_invitation")), 1);
    }
    ASSERT_TRUE(processEventsUntil([&] { return chat->pendingSends().isEmpty(); }, 15000));

    EXPECT_EQ(chat->currentConversation().id, bobsConversation);
    EXPECT_EQ(input->toPlainText(), bobsDraft);
    EXPECT_EQ(chat->draft(bob.kivoId), bobsDraft);
    EXPECT_FALSE(pageTexts(chat->form()->webView2).contains(text));
    if (GetParam() == Answer::No) {
        // Back in the draft of the person it was typed for, sent nowhere.
        EXPECT_EQ(chat->draft(address), text);
        EXPECT_TRUE(messagesWithText(text).isEmpty());
        return;
    }
    ASSERT_TRUE(processEventsUntil([&] { return !messagesWithText(text).isEmpty(); }, 15000));
    const QList<QPair<QString, int>> stored = messagesWithText(text);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored.first().first.startsWith(QStringLiteral("inv"))) << stored.first().first.toStdString();
    EXPECT_NE(stored.first().second, bobsConversation);
    EXPECT_TRUE(chat->draft(address).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(TheServiceAnswers, PendingSendInTheProgram, ::testing::Values(Answer::Yes, Answer::No),
                         [](const ::testing::TestParamInfo<Answer>& info) {
                             return info.param == Answer::Yes ? "Yes" : "No";
                         });

} // namespace
