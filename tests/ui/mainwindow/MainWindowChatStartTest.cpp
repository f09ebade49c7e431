// The main road from the roster to a conversation: a contact clicked in the
// roster reaches the chat pane in the main window, which shows the hint frame
// and then a new conversation with that contact.
#include "SignedInUiTest.h"

#include "ui/mainwindow/ContactInfoWidget.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/QuickMessagePopupView.h"
#include "ui/mainwindow/chat/QuickMessageModel.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "util/Settings.h"
#include "widget/ElidedLabel.h"
#include "widget/NotificationsManager.h"

#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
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

// The picked contact's details stand in the hint frame, and the panel's close
// control closes the frame like its cancel button.
TEST_F(MainWindowChatStartTest, TheHintFrameShowsThePickedContactsDetails)
{
    auto* roster = window->findChild<RosterWidget*>(QStringLiteral("rosterFrame"));
    auto* pane = window->findChild<ChatWidget*>(QStringLiteral("chatWidget"));
    ASSERT_TRUE(roster && pane);
    QWidget* holder = pane->form()->newConversationFrame->form()->contactInfoWidget;

    emit roster->contactClicked(QStringLiteral("u101"), false);
    ASSERT_EQ(pane->state(), ChatWidget::StateDisplayingInfo);
    EXPECT_TRUE(holder->isVisible());
    auto* details = holder->findChild<ContactInfoWidget*>();
    ASSERT_TRUE(details);
    EXPECT_EQ(details->kivoId(), QStringLiteral("u101"));
    const ContactInfoWidget::RowTuple email = details->row(QStringLiteral("E-mail"));
    ASSERT_TRUE(email.value);
    EXPECT_EQ(email.value->text(), QStringLiteral("bob@example.test"));

    emit details->closeClicked();
    EXPECT_NE(pane->state(), ChatWidget::StateDisplayingInfo);
}

// The composer's button opens the quick messages popup over the real table;
// "Save as Quick Message" adds to it, and a message picked from it lands in
// the composer as the user wrote it, its "&" not turned into "&amp;".
TEST_F(MainWindowChatStartTest, TheQuickMessageButtonOpensThePopupOverTheStoredMessages)
{
    auto* roster = window->findChild<RosterWidget*>(QStringLiteral("rosterFrame"));
    auto* pane = window->findChild<ChatWidget*>(QStringLiteral("chatWidget"));
    ASSERT_TRUE(roster && pane);
    emit roster->contactClicked(QStringLiteral("u101"), false);
    pane->form()->newConversationFrame->form()->newConversationButton->click();
    ASSERT_TRUE(pane->form()->quickMessageButton->isVisible());

    emit pane->saveAsQuickMessageTriggered(QStringLiteral("Tom & <b>Jerry</b>"));
    pane->form()->quickMessageButton->click();
    auto* view = dynamic_cast<QuickMessagePopupView*>(pane->quickMessageView());
    ASSERT_TRUE(view);
    QuickMessagePopup* popup = view->popup();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    auto* model = qobject_cast<QuickMessageModel*>(popup->model());
    ASSERT_TRUE(model);
    ASSERT_GE(model->rowCount(), 1);
    EXPECT_EQ(model->message(0).message, QStringLiteral("Tom & <b>Jerry</b>"));

    pane->form()->textEdit->clear();
    QTableView* table = popup->tableView();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(model->index(0, 0)).center());
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(pane->form()->textEdit->toPlainText(), QStringLiteral("Tom & <b>Jerry</b> "));
    EXPECT_FALSE(pane->form()->textEdit->toHtml().contains(QStringLiteral("&amp;amp;")));

    // The web client's fresh list reloads the open popup's table. The new
    // model may take the old one's address, so the old one is watched.
    QPointer<QAbstractItemModel> before = popup->model();
    emit client->gotQuickMessages();
    EXPECT_TRUE(before.isNull()) << "the old model was replaced";
    ASSERT_TRUE(popup->model());
    EXPECT_EQ(popup->tableView()->model(), popup->model());
}

} // namespace
} // namespace kivo::test
