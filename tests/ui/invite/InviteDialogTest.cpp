// The invitation dialog against the local test service: Alice signed in (the
// web client tests' fixture), her own database for the local checks, every
// sheet answered by a script on the window the dialog stands on.

#include "ui/invite/InviteDialog.h"

#include "SheetScript.h"
#include "SignedInWebTest.h"

#include "Fault.h"
#include "dao/InvitationDao.h"
#include "dao/KivoUserDao.h"
#include "widget/PopupSheet.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

namespace {

using namespace kivo::test;

// Gives back a callable rather than acting at once, as the sheet does not exist yet when the
// script is set up.
SheetScript::Step closeSheet()
{
    return [](PopupSheet* sheet) { sheet->performPrimaryAction(); };
}

// Keeps one dialog at a time on a visible window. Tests fill it through open(), press ok() and
// then compare three views of the outcome: the dialog's page and request number, the requests
// counted by the service, and the rows in the database. Client, service and database come from the
// base fixture.
class InviteDialogTest : public SignedInWebTest
{
protected:
    void SetUp() override
    {
        // The base comes first, since open() hands its client to the dialog.
        SignedInWebTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(600, 400);
        window->show();
    }

    void TearDown() override
    {
        // The dialog was built with the window and the client, so it goes before both; the base
        // fixture is taken down last.
        dialog.reset();
        window.reset();
        SignedInWebTest::TearDown();
    }

    // Replaces the dialog of an earlier call, so a pointer returned before is dead afterwards. The
    // fields are filled before the dialog shows, and nothing is sent until OK is clicked.
    InviteDialog* open(const QString& email, const QString& mobile, const QString& first = QString(),
                       const QString& last = QString())
    {
        dialog = std::make_unique<InviteDialog>(client.get(), nullptr, window.get());
        field("emailLineEdit")->setText(email);
        field("mobileLineEdit")->setText(mobile);
        field("firstNameLineEdit")->setText(first);
        field("lastNameLineEdit")->setText(last);
        dialog->show();
        return dialog.get();
    }

    // Widgets are found by object name: a renamed widget in the form still compiles, but gives
    // null here and crashes the test.
    QLineEdit* field(const char* name) const { return dialog->findChild<QLineEdit*>(QLatin1String(name)); }
    QPushButton* ok() const
    {
        return dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
    }
    // Tells the form (fieldsPage) from the waiting state (progressPage).
    QString page() const
    {
        return dialog->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentWidget()->objectName();
    }

    // A failed ASSERT in a helper ends the helper alone; the test is marked as failed but runs on.
    void storeUser(const QString& kivoId, const QString& email, const QString& mobile, KivoUser::AccountStatus status)
    {
        KivoUser user;
        user.kivoId = kivoId;
        user.email = email;
        user.mobile = mobile;
        user.accountStatus = status;
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(user, db()));
    }

    // Sets just what the local checks compare, the status and the two contact values. An empty
    // e-mail or mobile makes sure that a match can only come from the other one.
    void storeInvitation(const QString& uuid, Invitation::Status status, const QString& email, const QString& mobile)
    {
        Invitation invitation;
        invitation.uuid = uuid;
        invitation.status = status;
        invitation.invitedAt = QDateTime::currentDateTime();
        invitation.contact.email = email;
        invitation.contact.mobile = mobile;
        ASSERT_TRUE(InvitationDao::insertOrUpdate(invitation, db()));
    }

    std::unique_ptr<QWidget> window;
    // Declared after the window so that, even without TearDown(), it would be destroyed first.
    std::unique_ptr<InviteDialog> dialog;
};

// What stops an invitation here, before the server is asked; and what does not.
TEST_F(InviteDialogTest, LocalChecksStopAKnownPersonBeforeTheServerIsAsked)
{
    // Carol has both an e-mail and a mobile number, so that the rows can reach her by either one,
    // and so that Dave's address can be combined with her number.
    storeUser(QStringLiteral("u501"), QStringLiteral("carol@example.test"), QStringLiteral("+15550001"),
              KivoUser::Active);
    storeUser(QStringLiteral("u502"), QStringLiteral("dave@example.test"), QString(), KivoUser::Inactive);
    storeUser(QStringLiteral("u503"), QString(), QStringLiteral("+15550003"), KivoUser::Deleted);
    storeInvitation(QStringLiteral("i1"), Invitation::ReceivedRejected, QString(), QStringLiteral("+15550009"));
    storeInvitation(QStringLiteral("i2"), Invitation::SentAccepted, QStringLiteral("erin@example.test"), QString());
    const QString noSheet;
    // The row with Dave's e-mail and Carol's number fixes the order of the checks: the user found
    // by e-mail decides, and as he is inactive the lookup goes out, although the number alone
    // would have been refused as Carol's.
    const struct
    {
        const char* name;
        QString email, mobile;
        QString title, text; // empty: the lookup goes out
    } cases[] = {
        {"blanks only", QStringLiteral("   "), QString(), QStringLiteral("Missing values"),
         QStringLiteral("You need to enter at least an email or a mobile number")},
        {"an active user's e-mail, in other letters", QStringLiteral(" CAROL@example.test "), QString(),
         QStringLiteral("Already a contact"), QStringLiteral("User with this email is already in your contact list")},
        {"an active user's mobile", QString(), QStringLiteral("+15550001"), QStringLiteral("Already a contact"),
         QStringLiteral("User with this mobile is already in your contact list")},
        {"an inactive user's e-mail hides an active user's mobile", QStringLiteral("dave@example.test"),
         QStringLiteral("+15550001"), noSheet, noSheet},
        {"a deleted user's mobile", QString(), QStringLiteral("+15550003"), noSheet, noSheet},
        {"a received and rejected invitation's mobile", QString(), QStringLiteral("+15550009"),
         QStringLiteral("Invitation exists"), QStringLiteral("An invitation for this user has been sent already")},
        {"an accepted invitation's e-mail", QStringLiteral("erin@example.test"), QString(),
         QStringLiteral("Invitation exists"), QStringLiteral("An invitation for this user has been sent already")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The service counts over all rows of the test, so each row compares with the count at its
        // own start.
        const int lookupsBefore = service.requestCount(QStringLiteral("get_contact_info"));
        open(c.email, c.mobile);
        // Has to stand before the click: a refusal opens its sheet and has it answered within the
        // click, which is why the checks further down read it without waiting.
        SheetScript script(window.get(), {closeSheet()});
        QTest::mouseClick(ok(), Qt::LeftButton);
        if (c.title.isEmpty()) {
            EXPECT_EQ(page(), QStringLiteral("progressPage"));
            // With OK disabled, a second click cannot start another lookup while this one is open.
            EXPECT_FALSE(ok()->isEnabled());
            EXPECT_EQ(dialog->requestNumber(), InviteDialog::LookingUp);
            // The request leaves through the event loop, so its arrival has to be waited for,
            // unlike the change of page.
            ASSERT_TRUE(
                waitFor([&] { return service.requestCount(QStringLiteral("get_contact_info")) == lookupsBefore + 1; }));
            // Closing the dialog keeps the lookup's reply from leading on to an invitation, and
            // waiting for idle keeps this row's traffic out of the next one.
            dialog->reject();
            ASSERT_TRUE(waitUntilIdle());
            continue;
        }
        ASSERT_EQ(script.seen().size(), 1u);
        EXPECT_EQ(script.seen()[0].title, c.title);
        EXPECT_EQ(script.seen()[0].info, c.text);
        EXPECT_EQ(page(), QStringLiteral("fieldsPage"));
        EXPECT_TRUE(ok()->isEnabled());
        EXPECT_EQ(dialog->requestNumber(), InviteDialog::NoRequest);
        // An unchanged count shows that the refusal was decided locally.
        EXPECT_EQ(service.requestCount(QStringLiteral("get_contact_info")), lookupsBefore);
    }
}

// A person the server does not know (103) or will not list (104) is invited
// as typed: the trimmed address and number, the form's names; the web client
// stores them with the pending invitation.
TEST_F(InviteDialogTest, AnUnknownPersonIsInvitedWithTheFormsNamesAndStored)
{
    for (const int code : {103, 104}) {
        SCOPED_TRACE(code);
        const QString email = QStringLiteral("new%1@example.test").arg(code);
        // Only 104 has to be provoked; 103 is the service's own answer to an address it does not
        // know.
        if (code == 104)
            service.addFault(QStringLiteral("get_contact_info"), Fault::jsonError(104, QStringLiteral("Not listed")));
        // The blanks around both values have to be gone in the request: " +1555103 " is expected
        // there as "+1555103".
        open(QStringLiteral("  ") + email + QStringLiteral(" "), QStringLiteral(" +1555%1 ").arg(code),
             QStringLiteral("Nia"), QStringLiteral("<b>Ode</b>"));
        SheetScript script(window.get(), {closeSheet()});
        QTest::mouseClick(ok(), Qt::LeftButton);
        // The dialog closes after a whole chain: lookup, its refusal, creation, and the success
        // sheet answered by the script.
        ASSERT_TRUE(waitFor([&] { return !dialog->isVisible(); }));
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        ASSERT_EQ(script.seen().size(), 1u);
        EXPECT_EQ(script.seen()[0].title, QStringLiteral("Success"));
        EXPECT_EQ(script.seen()[0].info, QStringLiteral("The invitation was sent"));

        const QList<HttpRequest> created = service.requests(QStringLiteral("create_invitation"));
        ASSERT_FALSE(created.isEmpty());
        // The second round still finds the first one's request in the list, so the last entry is
        // the one to read.
        const QVariantMap details = created.last().data.value(QStringLiteral("recipient_details")).toMap();
        EXPECT_EQ(details.value(QStringLiteral("email")).toString(), email);
        EXPECT_EQ(details.value(QStringLiteral("mobile")).toString(), QStringLiteral("+1555%1").arg(code));
        EXPECT_EQ(details.value(QStringLiteral("first_name")).toString(), QStringLiteral("Nia"));
        // The name travels as typed, tags included; escaping is a matter of display and must not
        // reach the data.
        EXPECT_EQ(details.value(QStringLiteral("last_name")).toString(), QStringLiteral("<b>Ode</b>"));

        const Invitation stored = InvitationDao::selectOneBy(InvitationDao::Email, email, db());
        EXPECT_FALSE(stored.uuid.isEmpty());
        EXPECT_EQ(stored.status, Invitation::SentPending);
        // The invitee is stored as a user as well, not just as an invitation, and has a kivo id
        // already.
        const KivoUser invitee = KivoUserDao::selectOneByEmailNotDeleted(email, db());
        EXPECT_FALSE(invitee.kivoId.isEmpty());
        EXPECT_EQ(invitee.firstName, QStringLiteral("Nia"));
        // The reason names the request whose reply wrote the row, so a row written by the lookup
        // would not pass.
        EXPECT_TRUE(invitee.lastUpdateReason.endsWith(QStringLiteral("/services/create_invitation")))
            << invitee.lastUpdateReason.toStdString();
    }
}

// A lookup that fails without a code of the server, and a creation the
// server refuses: said, and the form is back for another try.
TEST_F(InviteDialogTest, FailuresAreSaidAndTheFormComesBack)
{
    // The first row fails at the lookup. In the second the lookup runs without a fault, finds
    // nobody and leads on to the creation, which is refused. Both rows can use the same address,
    // since neither leaves an invitation behind.
    const struct
    {
        const char* name;
        const char* operation;
        Fault fault;
        QString title, text;
    } cases[] = {
        {"lookup over HTTP 503", "get_contact_info", Fault::httpStatus(503), QStringLiteral("Error"),
         QStringLiteral("Cannot get contact's details, error: -1")},
        {"creation refused", "create_invitation", Fault::jsonError(105, QStringLiteral("No <recipient>")),
         QStringLiteral("Server error"), QStringLiteral("Cannot create invitation: No <recipient>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fault is used up by one request, so the first row's does not disturb the lookup of the
        // second.
        service.addFault(QLatin1String(c.operation), c.fault);
        open(QStringLiteral("fay@example.test"), QString());
        SheetScript script(window.get(), {closeSheet()});
        QTest::mouseClick(ok(), Qt::LeftButton);
        // Waits for both, as the sheet is recorded before the form is necessarily back.
        ASSERT_TRUE(waitFor([&] { return script.seen().size() == 1 && page() == QStringLiteral("fieldsPage"); }));
        EXPECT_EQ(script.seen()[0].title, c.title);
        EXPECT_TRUE(script.seen()[0].info.contains(c.text)) << script.seen()[0].info.toStdString();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(ok()->isEnabled());
        // Back at NoRequest, the dialog is ready to start over with a new lookup.
        EXPECT_EQ(dialog->requestNumber(), InviteDialog::NoRequest);
        ASSERT_TRUE(waitUntilIdle());
        dialog->reject();
    }
}

// Replies are taken only for this dialog's own lookup and creation.
TEST_F(InviteDialogTest, OnlyRepliesToItsOwnRequestsAreTaken)
{
    // With the real reply held back, the test can play the replies itself by calling the dialog's
    // slots.
    service.addFault(QStringLiteral("get_contact_info"), Fault::hold());
    open(QStringLiteral("Gus@Example.test"), QString());
    QTest::mouseClick(ok(), Qt::LeftButton);
    ASSERT_EQ(dialog->requestNumber(), InviteDialog::LookingUp);
    const int created = service.requestCount(QStringLiteral("create_invitation"));
    // Someone else's reply, without a mobile number like the request.
    dialog->onGotContactInfo(QString(), QStringLiteral("hal@example.test"), QString(), KivoUser(), 103);
    EXPECT_EQ(dialog->requestNumber(), InviteDialog::LookingUp);
    // The server's spelling of the same address is this lookup's.
    dialog->onGotContactInfo(QString(), QStringLiteral("gus@example.test"), QString(), KivoUser(), 103);
    // Once the lookup is matched, the request number changes from LookingUp to the positive number
    // of the creation, which is already started inside the slot. Replies to the creation are told
    // apart by this number.
    const int number = dialog->requestNumber();
    EXPECT_GT(number, 0);
    ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("create_invitation")) == created + 1; }));
    // Another creation's outcome leaves this one waiting.
    dialog->onInvitationCreationFailed(number + 1, QString(), QStringLiteral("not yours"));
    // Tried with a success too, because taking it would close the dialog as if its own invitation
    // had been sent.
    dialog->onInvitationCreated(number + 1, KivoUser(), QString(), QString());
    EXPECT_EQ(dialog->requestNumber(), number);
    EXPECT_TRUE(dialog->isVisible());
    // From here the genuine reply to the creation is awaited, and its success sheet needs an
    // answer before the dialog can close.
    SheetScript script(window.get(), {closeSheet()});
    ASSERT_TRUE(waitFor([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(script.seen().size(), 1u);
    // The held lookup's own answer, now, reaches a closed dialog.
    EXPECT_EQ(service.releaseHeld(QStringLiteral("get_contact_info")), 1);
    ASSERT_TRUE(waitUntilIdle());
    // Still one creation: the released lookup answer did not start a second invitation.
    EXPECT_EQ(service.requestCount(QStringLiteral("create_invitation")), created + 1);
}

// Cancel on "Sending..." closes at once; the lookup's late answer changes
// nothing and creates nothing.
TEST_F(InviteDialogTest, CancelWhileSendingIgnoresTheLateReply)
{
    open(QStringLiteral("ivy@example.test"), QString());
    // Listens to the client rather than the dialog, so the test knows when the late reply has come
    // in even though the dialog no longer reacts.
    SignalLog replies(client.get(), &WebClient::gotContactInfo);
    // No step is given, so a sheet that shows would be counted as unexpected and fail the last
    // check.
    SheetScript script(window.get(), {});
    QTest::mouseClick(ok(), Qt::LeftButton);
    ASSERT_EQ(page(), QStringLiteral("progressPage"));
    QPushButton* cancel =
        dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Cancel);
    ASSERT_TRUE(cancel->isEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Checked without any waiting: the cancel must not depend on the reply.
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    ASSERT_TRUE(waitFor([&] { return replies.count() == 1; }));
    // The dialog hears it queued, after the signal.
    QCoreApplication::processEvents();
    ASSERT_TRUE(waitUntilIdle());
    // The address is unknown to the service, so a dialog still listening would have gone on to
    // create an invitation here.
    EXPECT_EQ(service.requestCount(QStringLiteral("create_invitation")), 0);
    EXPECT_EQ(dialog->requestNumber(), InviteDialog::NoRequest);
    EXPECT_EQ(script.unexpected(), 0);
}

} // namespace
