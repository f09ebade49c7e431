// Reaching people who are not contacts yet, in the program: the main menu's
// "Invite Contact" and "Text Non-Kivo User" open their dialogs, which work
// against the local test service; a member addressed by mobile gets the text
// as a chat message in Bob's session through Kamailio, a person without an
// account through the service.

#include "SignedInProgram.h"

#include "ProgramWindows.h"
#include "WidgetTesting.h"

#include "dao/InvitationDao.h"
#include "dao/KivoUserDao.h"
#include "ui/invite/InviteDialog.h"
#include "ui/invite/SendToNonKivoContactDialog.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "widget/PlaceHolderTextEdit.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTest>

namespace {

using kivo::test::processEventsUntil;

// Returns the first visible top-level window of the given class, or null when none is shown.
// Visibility is what counts: a closed dialog may still exist until its deferred deletion runs, and
// it must read as gone to the waits that poll this.
template <typename Dialog> Dialog* shownDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Finds the input by its object name and sends it real key events, so the dialog's own input
// handling runs as it would for a user. The name must match a child of the dialog, since the
// result of findChild is used unchecked.
void type(QWidget* dialog, const char* field, const QString& text)
{
    QTest::keyClicks(dialog->findChild<QWidget*>(QLatin1String(field)), text);
}

// Clicks the standard OK button, found by its role rather than by its label. The dialog must have
// a button box with the object name "buttonBox".
void pressOk(QWidget* dialog)
{
    QTest::mouseClick(
        dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok),
        Qt::LeftButton);
}

// Gives the first column of the first row from the default database connection. A failed statement
// and an empty result both give an invalid QVariant, which the callers see as 0 or as an empty
// string.
QVariant value(const QString& statement)
{
    QSqlQuery query(QSqlDatabase::database());
    return query.exec(statement) && query.next() ? query.value(0) : QVariant();
}

class InviteInTheProgramTest : public kivo::test::SignedInProgram
{
protected:
    // A fatal assertion leaves only the function it stands in, so ASSERT_NO_FATAL_FAILURE is what
    // stops this helper when the nested check fails.
    void signIn()
    {
        typeAndLogIn(alice);
        ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    }


    // Opens "Text Non-Kivo User", types the recipient and the text and
    // presses OK once the dialog shows; true once it has closed.
    bool textFromTheMenu(const QString& recipient, const QString& text)
    {
        // Set only by the callback below. It tells a dialog that was filled and closed from one
        // that was not shown at all.
        bool typed = false;
        // The callback is arranged before the menu entry is chosen, so the dialog gets its input
        // even if choosing the entry does not return until the dialog has closed.
        kivo::test::whenReady([] { return shownDialog<SendToNonKivoContactDialog>() != nullptr; },
                              [&] {
                                  SendToNonKivoContactDialog* dialog = shownDialog<SendToNonKivoContactDialog>();
                                  type(dialog, "emailOrMobileLineEdit", recipient);
                                  type(dialog, "messagePlainTextEdit", text);
                                  typed = true;
                                  pressOk(dialog);
                              },
                              10000);
        EXPECT_TRUE(kivo::test::chooseFromMainMenu(roster(), QStringLiteral("Text Non-Kivo User")));
        // The flag is tested first because "no visible dialog" is also true when the menu entry
        // opened nothing; without it that case would count as success.
        return typed && processEventsUntil([] { return !shownDialog<SendToNonKivoContactDialog>(); }, 20000);
    }
};

TEST_F(InviteInTheProgramTest, InviteContactSendsTheInvitationAndStoresIt)
{
    signIn();
    const QString email = QStringLiteral("nina@nowhere.test");
    // Both helpers are armed before the menu is used: this one closes the success message, the
    // next one fills the dialog. The shared flag turns true once the message has been seen.
    const std::shared_ptr<bool> success = kivo::test::closeSheetWhenShown(QStringLiteral("The invitation was sent"));
    kivo::test::whenReady([] { return shownDialog<InviteDialog>() != nullptr; },
                          [&] {
                              InviteDialog* dialog = shownDialog<InviteDialog>();
                              type(dialog, "emailLineEdit", email);
                              type(dialog, "firstNameLineEdit", QStringLiteral("Nina"));
                              type(dialog, "lastNameLineEdit", QStringLiteral("Ng"));
                              pressOk(dialog);
                          },
                          10000);
    ASSERT_TRUE(kivo::test::chooseFromMainMenu(roster(), QStringLiteral("Invite Contact")));
    // Waits for both ends of the flow, the confirmation and the closed dialog, before the service
    // and the database are read.
    ASSERT_TRUE(processEventsUntil([&] { return *success && !shownDialog<InviteDialog>(); }, 20000));

    // Exactly one request is expected, so a double submission fails here. The size is asserted
    // fatally because the first element is read next.
    const QList<kivo::test::HttpRequest> created = service.requests(QStringLiteral("create_invitation"));
    ASSERT_EQ(created.size(), 1);
    const QVariantMap details = created[0].data.value(QStringLiteral("recipient_details")).toMap();
    EXPECT_EQ(details.value(QStringLiteral("email")).toString(), email);
    EXPECT_EQ(details.value(QStringLiteral("first_name")).toString(), QStringLiteral("Nina"));
    EXPECT_EQ(details.value(QStringLiteral("last_name")).toString(), QStringLiteral("Ng"));
    EXPECT_EQ(InvitationDao::selectOneBy(InvitationDao::Email, email, QSqlDatabase::database()).status,
              Invitation::SentPending);
}

// With personal contacts turned off by the server, the entry explains and
// opens nothing.
TEST_F(InviteInTheProgramTest, InviteContactIsRefusedWhileTheAdministratorTurnedItOff)
{
    // The policy is changed before signing in, so the session starts under it.
    service.withState([&](kivo::test::ServiceState& state) {
        // The service's usual policy, with personal contacts off.
        state.userById(alice.kivoId)->securitySettings = {{QStringLiteral("inactivity_time"), 30},
                                                          {QStringLiteral("enforce_pin"), false},
                                                          {QStringLiteral("login_failure_attempts"), 5},
                                                          {QStringLiteral("lock_out_time"), 15},
                                                          {QStringLiteral("personal_contacts"), false}};
        return 0;
    });
    signIn();
    const std::shared_ptr<bool> told =
        kivo::test::closeSheetWhenShown(QStringLiteral("The Administrator has temporarily turned off this feature"));
    ASSERT_TRUE(kivo::test::chooseFromMainMenu(roster(), QStringLiteral("Invite Contact")));
    ASSERT_TRUE(processEventsUntil([&] { return *told; }, 10000));
    // A dialog that had opened would still be there, to be deleted later.
    EXPECT_TRUE(roster()->findChildren<InviteDialog*>().isEmpty());
}

TEST_F(InviteInTheProgramTest, ATextReachesAMemberByMobileAndAPersonWithoutAnAccount)
{
    const QString bobsMobile = QStringLiteral("+15550100");
    service.withState([&](kivo::test::ServiceState& state) {
        state.userById(bob.kivoId)->mobile = bobsMobile;
        return 0;
    });
    // Bob is connected before Alice signs in, so he is there to receive the chat message as it is
    // sent.
    bobSession = startSession(bob);
    ASSERT_TRUE(bobSession);
    signIn();
    // The mobile number has to lead to Bob in Alice's own database before the text is sent, as
    // this test is about a recipient who is known by number.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return KivoUserDao::selectOneBy(KivoUserDao::Mobile, bobsMobile, QSqlDatabase::database()).kivoId ==
                   bob.kivoId;
        },
        20000));

    // Bob by his mobile number: a chat message, which the chat view opens.
    ASSERT_TRUE(textFromTheMenu(bobsMobile, QStringLiteral("Member by mobile")));
    // An empty result means that no matching event came in time; Bob's transcript is then printed
    // to show what did arrive.
    EXPECT_FALSE(
        bobSession->waitFor(QStringLiteral("message-received"), withText(QStringLiteral("Member by mobile")), 30000)
            .isEmpty())
        << bobSession->transcript().toStdString();
    // A message that was not stored gives 0 here, which the next check turns into a failure.
    const int conversationId =
        value(QStringLiteral("SELECT conversation_id FROM message WHERE message = 'Member by mobile'")).toInt();
    EXPECT_NE(conversationId, 0);
    auto* chat = mainWindow()->findChild<ChatWidget*>();
    ASSERT_TRUE(chat);
    EXPECT_TRUE(processEventsUntil([&] { return chat->currentConversation().id == conversationId; }, 10000));
    // Shows that the member's text did not go through the service call for outsiders. It also sets
    // the base for the count of 1 after the second text.
    EXPECT_EQ(service.requestCount(QStringLiteral("kivo_message_to_nonkivo_user")), 0);

    // Someone without an account: the service's message, stored here as
    // waiting for its recipient.
    ASSERT_TRUE(textFromTheMenu(QStringLiteral("pat@nowhere.test"), QStringLiteral("Outside text")));
    ASSERT_EQ(service.requestCount(QStringLiteral("kivo_message_to_nonkivo_user")), 1);
    // The recipient without an account is stored under an id of its own kind, recognised by the
    // prefix "nm-"; a missing row gives an empty string and fails the check.
    const QString person = value(QStringLiteral("SELECT to_user_id FROM message WHERE message = 'Outside text'")).toString();
    EXPECT_TRUE(person.startsWith(QStringLiteral("nm-"))) << person.toStdString();
    EXPECT_EQ(value(QStringLiteral("SELECT delivery_status FROM message WHERE message = 'Outside text'")).toInt(), 202);
}

} // namespace
