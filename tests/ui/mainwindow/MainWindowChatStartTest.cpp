// The main road from the roster to a conversation: a contact clicked in the
// roster reaches the chat pane in the main window, which shows the hint frame
// and then a new conversation with that contact.
#include "SignedInUiTest.h"

#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "util/Settings.h"
#include "widget/NotificationsManager.h"

#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>

namespace kivo::test {
namespace {

class MainWindowChatStartTest : public SignedInUiTest
{
protected:
    void SetUp() override
    {
        SignedInUiTest::SetUp();
        settings = std::make_unique<Settings>();
        notifications = std::make_unique<NotificationsManager>();
        window = std::make_unique<MainWindow>(client.get(), nullptr);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        window.reset();
        notifications.reset();
        settings.reset();
        SignedInUiTest::TearDown();
    }

    std::unique_ptr<Settings> settings;
    std::unique_ptr<NotificationsManager> notifications;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowChatStartTest, AContactClickedInTheRosterStartsAChatInThePane)
{
    auto* roster = window->findChild<RosterWidget*>(QStringLiteral("rosterFrame"));
    auto* pane = window->findChild<ChatWidget*>(QStringLiteral("chatWidget"));
    auto* pages = window->findChild<QStackedWidget*>(QStringLiteral("contentStackedWidget"));
    ASSERT_TRUE(roster && pane && pages);
    EXPECT_NE(pages->currentWidget(), pane->parentWidget());

    emit roster->contactClicked(QStringLiteral("u101"), false);
    EXPECT_EQ(pane->state(), ChatWidget::StateDisplayingInfo);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_TRUE(pane->form()->newConversationFrame->isVisible());

    pane->form()->newConversationFrame->form()->newConversationButton->click();
    EXPECT_EQ(pane->state(), ChatWidget::StateEditing);
    EXPECT_EQ(pane->selectedContactIds(), QSet<QString>{QStringLiteral("u101")});
    EXPECT_TRUE(pane->form()->textEdit->isVisible());

    // The user's own id is not a chat partner.
    emit roster->contactClicked(QStringLiteral("u100"), false);
    EXPECT_EQ(pane->state(), ChatWidget::StateEditing);
}

} // namespace
} // namespace kivo::test
