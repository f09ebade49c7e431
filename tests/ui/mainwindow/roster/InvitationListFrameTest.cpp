// The roster's invitation list offscreen on Alice's database: rows made
// from invitations, the two categories, newest first, the reloads by event
// and the click that names an invitation.
#include "SignedInUiTest.h"

#include "dao/InvitationDao.h"
#include "ui/mainwindow/roster/InvitationListFrame.h"
#include "widget/ElidedLabel.h"

#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

namespace kivo::test {
namespace {

// Holds the frame under test and the helpers that feed it. Tests put invitations into the database
// with store(), then have the frame load them through populate(), a category change or an event
// handler, and compare the uuids it lists.
class InvitationListFrameTest : public SignedInUiTest
{
protected:
    void TearDown() override
    {
        // The frame is destroyed first, while everything the base class set up for it still
        // exists.
        frame.reset();
        SignedInUiTest::TearDown();
    }

    // A failed insert is a fatal failure, but it ends only this helper; the calling test runs on
    // without that invitation. The default contact serves tests that look only at order and
    // category.
    void store(const QString& uuid, Invitation::Status status, const QDateTime& invitedAt,
               const QString& kivoId = QStringLiteral("u101"))
    {
        Invitation invitation;
        invitation.uuid = uuid;
        invitation.status = status;
        invitation.invitedAt = invitedAt;
        invitation.contact = stored(kivoId);
        ASSERT_TRUE(InvitationDao::insert(invitation, db()));
    }

    // The uuids from top to bottom. Comparing the whole list checks content, order and count at
    // once, so a surplus or repeated row fails too.
    QStringList uuids() const
    {
        QStringList list;
        for (const auto& row : frame->rows())
            list << row.uuid;
        return list;
    }

    // The frame is really shown, because isVisible() on a child says nothing while its parent is
    // hidden, and clicks need a laid-out list. At 60 pixels a row, three rows take 180 of the 400
    // pixels.
    void makeFrame()
    {
        frame = std::make_unique<InvitationListFrame>();
        frame->resize(380, 400);
        frame->show();
    }

    std::unique_ptr<InvitationListFrame> frame;
};

TEST_F(InvitationListFrameTest, ARowShowsTheStatusWordInTheStatusColour)
{
    // Two numbers lead to each word, for example 2 and 5 both to "Accepted". Both 0 and 9 end as
    // NoStatus and give an empty text with the offline colour.
    const struct
    {
        int status;
        KivoUser::PresenceStatus presence;
        QString text;
    } cases[] = {
        {2, KivoUser::Online, "Accepted"},
        {5, KivoUser::Online, "Accepted"},
        {3, KivoUser::DoNotDisturb, "Rejected"},
        {6, KivoUser::DoNotDisturb, "Rejected"},
        {1, KivoUser::Offline, "Pending"},
        {4, KivoUser::Offline, "Pending"},
        {0, KivoUser::Offline, ""},
        {9, KivoUser::Offline, ""},
    };
    Invitation invitation;
    invitation.uuid = QStringLiteral("inv-1");
    invitation.contact = stored(QStringLiteral("u101"));
    // Set on the in-memory copy only, so that the avatar check below compares a real value and not
    // two empty strings.
    invitation.contact.avatarUrl = QStringLiteral("https://files.example.test/bob.png");
    for (const auto& c : cases) {
        // Adds the status number to a failure message, since all eight cases run through the same
        // expectations.
        SCOPED_TRACE(c.status);
        // A number no version writes reaches a row only as the store reads
        // it: through the checked conversion, as no status.
        invitation.status = Invitation::statusFromNumber(c.status).value_or(Invitation::NoStatus);
        const InvitationListFrame::InvitationRowData row =
            InvitationListFrame::invitationToRowData(invitation);
        // The contact is the same in all cases while the expected presence changes, so the colour
        // must come from the invitation's status and not from the contact's presence.
        EXPECT_EQ(row.presenceStatus, c.presence);
        EXPECT_EQ(row.presenceText, c.text);
        EXPECT_EQ(row.type, UserListModel::UserRow);
        EXPECT_EQ(row.kivoId, QStringLiteral("u101"));
        EXPECT_EQ(row.displayName, invitation.contact.displayName());
        EXPECT_TRUE(row.profession.isEmpty());
        EXPECT_EQ(row.avatarUrl, invitation.contact.avatarUrl);
        EXPECT_EQ(row.uuid, QStringLiteral("inv-1"));
        EXPECT_EQ(row.status, invitation.status);
    }
}

TEST_F(InvitationListFrameTest, TheCategoriesListTheirOwnInvitationsNewestFirst)
{
    makeFrame();
    EXPECT_TRUE(frame->rows().isEmpty());
    const QDateTime base(QDate(2024, 3, 15), QTime(9, 0));
    // Stored as r-old, r-new, r-mid among the received ones, so neither insertion order nor its
    // reverse gives the expected result. Only sorting by date (15, 14, 12 March) does. s-1 has the
    // same time as r-mid but belongs to the other category.
    store(QStringLiteral("r-old"), Invitation::ReceivedPending, base.addDays(-3));
    store(QStringLiteral("s-1"), Invitation::SentAccepted, base.addDays(-1));
    store(QStringLiteral("r-new"), Invitation::ReceivedRejected, base);
    store(QStringLiteral("r-mid"), Invitation::ReceivedAccepted, base.addDays(-1));
    frame->populate();
    // No category has been set yet: Received is the one a new frame starts with.
    EXPECT_EQ(frame->category(), InvitationListFrame::Received);
    EXPECT_EQ(uuids(), (QStringList{"r-new", "r-mid", "r-old"}));
    EXPECT_EQ(frame->listWidget()->count(), 3);
    EXPECT_EQ(frame->title(), QStringLiteral("Received Invitations"));

    // No populate() follows, so changing the category has to reload the rows by itself.
    frame->setCategory(InvitationListFrame::Sent);
    EXPECT_EQ(uuids(), QStringList{"s-1"});
    EXPECT_EQ(frame->listWidget()->count(), 1);
    EXPECT_EQ(frame->title(), QStringLiteral("Sent Invitations"));
    // The title follows the category but stays hidden, as the back button does.
    EXPECT_FALSE(frame->findChild<ElidedLabel*>(QStringLiteral("titleLabel"))->isVisible());
    EXPECT_FALSE(frame->findChild<QWidget*>(QStringLiteral("backButton"))->isVisible());
}

TEST_F(InvitationListFrameTest, EventsReloadOnlyTheirCategoryAndAClickNamesTheInvitation)
{
    const QDateTime base(QDate(2024, 3, 15), QTime(9, 0));
    store(QStringLiteral("r-1"), Invitation::ReceivedPending, base.addDays(-1));
    makeFrame();
    store(QStringLiteral("s-2"), Invitation::SentPending, base);
    frame->onInvitationCreated();
    // s-2 is in the database by now, but it is a sent invitation and must not show up under
    // Received.
    EXPECT_EQ(uuids(), QStringList{"r-1"});
    store(QStringLiteral("r-2"), Invitation::ReceivedPending, base);
    frame->onInvitationReceived();
    EXPECT_EQ(uuids(), (QStringList{"r-2", "r-1"}));

    frame->setCategory(InvitationListFrame::Sent);
    // Stored while Sent is shown. The event must leave that list alone, and r-3 appears only after
    // the switch back to Received below.
    store(QStringLiteral("r-3"), Invitation::ReceivedPending, base.addDays(1));
    frame->onInvitationReceived();
    EXPECT_EQ(uuids(), QStringList{"s-2"});
    // The row is removed before the event, so the list can only become empty if the handler reads
    // the database again.
    ASSERT_TRUE(InvitationDao::removeByUuid(QStringLiteral("s-2"), db()));
    frame->onInvitationStatusChanged(QStringLiteral("s-2"));
    EXPECT_TRUE(uuids().isEmpty());

    frame->setCategory(InvitationListFrame::Received);
    // Fatal on mismatch, because the click below needs an item at index 1.
    ASSERT_EQ(uuids(), (QStringList{"r-3", "r-2", "r-1"}));
    QSignalSpy clicked(frame.get(), &InvitationListFrame::invitationClicked);
    QListWidget* list = frame->listWidget();
    // Item views take mouse events on their viewport, and visualItemRect() is in viewport
    // coordinates. Index 1 is r-2, neither the first nor the last row, so a fixed choice of either
    // end would be noticed.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->item(1)).center());
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toString(), QStringLiteral("r-2"));
    EXPECT_EQ(list->visualItemRect(list->item(1)).height(), 60);
}

} // namespace
} // namespace kivo::test
