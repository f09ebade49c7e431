// The invitation details pane offscreen: its buttons by status, the date's
// age on a fixed clock, and its actions through the web client to the test
// service, a refusal shown in the pane.
#include "SignedInUiTest.h"

#include "dao/InvitationDao.h"
#include "ui/mainwindow/InvitationDetailsWidget.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace kivo::test {
namespace {

// The clock every expected date is counted from. At 10:00, an hour earlier is still the same
// calendar day, which the age test relies on.
const QDateTime now(QDate(2024, 3, 15), QTime(10, 0));

class InvitationDetailsWidgetTest : public SignedInUiTest
{
protected:
    void SetUp() override
    {
        // The base goes first because the pane is built on the client it provides.
        SignedInUiTest::SetUp();
        pane = std::make_unique<InvitationDetailsWidget>(client.get());
        pane->setClock([] { return now; });
        pane->show();
    }

    void TearDown() override
    {
        // The pane holds a plain pointer to the client, so it goes before the base tears down.
        pane.reset();
        SignedInUiTest::TearDown();
    }

    // Stores a received or sent invitation with u101 in the local table and, unless knownToService
    // is false, registers the same uuid with the test service. With false the row exists only
    // locally, so the service refuses an action on it. The returned value is what the tests hand
    // to setInvitation().
    Invitation invitation(const QString& uuid, Invitation::Status status, bool knownToService = true)
    {
        Invitation invitation;
        invitation.uuid = uuid;
        invitation.url = QStringLiteral("https://invite.example.test/") + uuid;
        invitation.invitedAt = now.addDays(-5);
        invitation.status = status;
        invitation.contact = stored(QStringLiteral("u101"));
        invitation.contact.profession = QStringLiteral("Physician");
        invitation.contact.mobile = QStringLiteral("555 0101");
        EXPECT_TRUE(InvitationDao::insert(invitation, db()));
        if (knownToService) {
            service.withState([uuid](ServiceState& state) {
                state.chats.invitations.insert(uuid, TestInvitation{uuid, QStringLiteral("u101"),
                                                                    QStringLiteral("u100"), {}});
            });
        }
        return invitation;
    }

    // findChild() gives null for an unknown name and the callers use the result directly, so the
    // names must match the pane's object names.
    QPushButton* button(const char* name) { return pane->findChild<QPushButton*>(QLatin1String(name)); }
    QLabel* label(const char* name) { return pane->findChild<QLabel*>(QLatin1String(name)); }

    // Collects the names in the order of this list, not in layout order, so expected lists must
    // keep accept, reject, remind, cancel, clear. isVisible() also needs the pane itself to be
    // shown, which SetUp() does.
    QStringList visibleActions()
    {
        QStringList names;
        for (const char* name : {"acceptButton", "rejectButton", "remindButton", "cancelButton", "clearButton"}) {
            if (button(name)->isVisible())
                names << QLatin1String(name);
        }
        return names;
    }

    QStringList serviceActions(const QString& uuid)
    {
        QStringList actions;
        // value() yields a default entry for an unknown uuid, so the result is then an empty list
        // and nothing is inserted into the state.
        service.withState([&](ServiceState& state) { actions = state.chats.invitations.value(uuid).actions; });
        return actions;
    }

    std::unique_ptr<InvitationDetailsWidget> pane;
};

TEST_F(InvitationDetailsWidgetTest, TheButtonsFollowTheStatusAndCloseIsAlwaysThere)
{
    const struct
    {
        Invitation::Status status;
        QStringList buttons;
        QString title;
    } cases[] = {
        {Invitation::SentPending, {"remindButton", "cancelButton"}, "Sent Invitation"},
        {Invitation::SentAccepted, {"clearButton"}, "Sent Invitation"},
        {Invitation::SentRejected, {"clearButton"}, "Sent Invitation"},
        {Invitation::ReceivedPending, {"acceptButton", "rejectButton"}, "Received Invitation"},
        {Invitation::ReceivedAccepted, {"clearButton"}, "Received Invitation"},
        {Invitation::ReceivedRejected, {"clearButton"}, "Received Invitation"},
    };
    // One pane serves all the cases, so each status also has to hide the buttons the one before it
    // had shown. The invitation is only displayed here, never stored.
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.status));
        Invitation shown;
        shown.uuid = QStringLiteral("inv-any");
        shown.status = c.status;
        shown.invitedAt = now;
        shown.contact = stored(QStringLiteral("u101"));
        pane->setInvitation(shown);
        EXPECT_EQ(visibleActions(), c.buttons);
        EXPECT_EQ(label("titleLabel")->text(), c.title);
        EXPECT_TRUE(button("closeButton")->isVisible());
    }
    // The last case hides this button, but its text can still be read. The object name says cancel
    // while the user reads "Revoke".
    EXPECT_EQ(button("cancelButton")->text(), QStringLiteral("Revoke"));
}

TEST_F(InvitationDetailsWidgetTest, TheDateCarriesItsAgeInDays)
{
    // The age counts calendar days and appears only from one day on: 09:00 today gives no suffix,
    // 03-14 gives "1 day ago" in the singular, 03-10 gives "5 days ago", and a date in the future
    // gives none either.
    const struct
    {
        QDateTime invitedAt;
        QString text;
    } cases[] = {
        {now.addSecs(-3600), "Received on 03-15-2024"},
        {now.addDays(-1), "Received on 03-14-2024 (1 day ago)"},
        {now.addDays(-5), "Received on 03-10-2024 (5 days ago)"},
        {now.addDays(1), "Received on 03-16-2024"},
    };
    for (const auto& c : cases) {
        Invitation shown;
        shown.uuid = QStringLiteral("inv-date");
        shown.status = Invitation::ReceivedPending;
        shown.invitedAt = c.invitedAt;
        pane->setInvitation(shown);
        EXPECT_EQ(label("invitatedOnLabel")->text(), c.text);
    }
}

TEST_F(InvitationDetailsWidgetTest, EmptyDetailsAndAnAddressForANameAreNotShown)
{
    Invitation shown;
    shown.uuid = QStringLiteral("inv-lines");
    shown.status = Invitation::SentPending;
    shown.invitedAt = now;
    shown.contact.email = QStringLiteral("<b>x</b>@example.test");
    pane->setInvitation(shown);
    // The display name falls back to the address: no name line.
    EXPECT_FALSE(label("nameLabel")->isVisible());
    // The tags must come out literally. Plain text format keeps QLabel from detecting and
    // rendering them as rich text.
    EXPECT_EQ(label("emailLabel")->text(), QStringLiteral("E-mail: <b>x</b>@example.test"));
    EXPECT_EQ(label("emailLabel")->textFormat(), Qt::PlainText);
    EXPECT_FALSE(label("phoneLabel")->isVisible());
    EXPECT_FALSE(label("professionLabel")->isVisible());
    EXPECT_FALSE(label("organizationLabel")->isVisible());
    EXPECT_TRUE(label("avatarLabel")->isVisible());

    // Filling the same pane again must bring back the lines that the empty contact had hidden.
    shown.contact = stored(QStringLiteral("u101"));
    shown.contact.mobile = QStringLiteral("555 0101");
    pane->setInvitation(shown);
    EXPECT_TRUE(label("nameLabel")->isVisible());
    EXPECT_EQ(label("nameLabel")->text(), shown.contact.displayName());
    EXPECT_EQ(label("phoneLabel")->text(), QStringLiteral("Phone: 555 0101"));
}

// Accept, Reject and Revoke each reach the service with their own word, Shift
// or not, and the pane closes only once the server took the action.
TEST_F(InvitationDetailsWidgetTest, EachActionReachesTheServiceAndClosesAfterItsAnswer)
{
    const struct
    {
        Invitation::Status status;
        const char* button;
        QString action;
    } cases[] = {
        {Invitation::ReceivedPending, "acceptButton", "accept"},
        {Invitation::ReceivedPending, "rejectButton", "deny"},
        {Invitation::SentPending, "remindButton", "remind"},
        {Invitation::SentPending, "cancelButton", "cancel"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action.toStdString());
        // A new uuid for each round keeps the service's action list down to the one action of that
        // round.
        const QString uuid = QStringLiteral("inv-action-%1").arg(index++);
        pane->setInvitation(invitation(uuid, c.status));
        // Created after the pane is filled and anew in each round, so a count of 1 belongs to this
        // click alone.
        QSignalSpy closed(pane.get(), &InvitationDetailsWidget::closed);
        QTest::mouseClick(button(c.button), Qt::LeftButton, Qt::ShiftModifier);
        // Nothing has run the event loop since the click, so the answer cannot have arrived: the
        // action is still pending, its button is disabled against a second click, and the pane has
        // not asked to close.
        EXPECT_EQ(pane->pendingAction(), c.action);
        EXPECT_FALSE(button(c.button)->isEnabled());
        EXPECT_EQ(closed.count(), 0);
        ASSERT_TRUE(closed.wait(10000));
        EXPECT_EQ(closed.count(), 1);
        EXPECT_EQ(serviceActions(uuid), QStringList{c.action});
        // The pane outlives its closed signal and is filled again in the next round, so the button
        // has to be usable once more.
        EXPECT_TRUE(button(c.button)->isEnabled());
    }
}

TEST_F(InvitationDetailsWidgetTest, AFailedRejectKeepsThePaneOpenWithTheErrorAndTheRow)
{
    // Present in the local table but unknown to the service, which is what makes the reject fail.
    const Invitation shown = invitation(QStringLiteral("inv-unknown"), Invitation::ReceivedPending, false);
    pane->setInvitation(shown);
    QSignalSpy closed(pane.get(), &InvitationDetailsWidget::closed);
    QTest::mouseClick(button("rejectButton"), Qt::LeftButton);
    // A refusal emits no closed signal, so the end of the request is seen by the pending action
    // becoming empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->pendingAction().isEmpty(); }, 10000));
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(label("errorLabel")->isVisible());
    EXPECT_TRUE(label("errorLabel")->text().contains(QStringLiteral("No invitation inv-unknown")));
    EXPECT_TRUE(button("rejectButton")->isEnabled());
    EXPECT_EQ(InvitationDao::selectBy(InvitationDao::Uuid, shown.uuid, db()).size(), 1);
    // This one request is the base for the count of 2 awaited after Clear.
    EXPECT_EQ(sent(QStringLiteral("invitation_action")).size(), 1);

    // Clear takes the row off the list at once and tells the server.
    pane->setInvitation(invitation(QStringLiteral("inv-cleared"), Invitation::ReceivedRejected, false));
    QTest::mouseClick(button("clearButton"), Qt::LeftButton);
    // Checked without running the event loop: the row is gone before the service has answered,
    // unlike a reject, which keeps it when refused.
    EXPECT_TRUE(InvitationDao::selectBy(InvitationDao::Uuid, QStringLiteral("inv-cleared"), db()).isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent(QStringLiteral("invitation_action")).size() == 2; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->pendingAction().isEmpty(); }, 10000));

    // Taken after Clear has finished, so only the close button's own signal is measured.
    const int closedBefore = closed.count();
    QTest::mouseClick(button("closeButton"), Qt::LeftButton);
    EXPECT_EQ(closed.count(), closedBefore + 1);
}

} // namespace
} // namespace kivo::test
