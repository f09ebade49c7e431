// The contacts page's category tree: set-ups run when a category changes,
// the back row, the invitation counts, the group chat button, the join and
// leave question and the personal group delete, with names escaped in the
// questions.
#include "RosterTestFixture.h"

#include "LogCapture.h"
#include "VerboseLogs.h"

#include "dao/InvitationDao.h"
#include "dao/KivoGroupDao.h"
#include "duvoz/duvoz/dao/KxPersonalGroupDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "models/KivoGroup.h"
#include "ui/mainwindow/roster/ContactListView.h"
#include "ui/models/ContactListViewDelegate.h"
#include "ui/models/GroupListModel.h"
#include "ui/models/UserListModel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace kivo::test;

namespace {

// Adds to RosterTest the helpers that store groups and invitations, press the roster's buttons by
// object name and count database rows. The tests store their rows first and call showRoster()
// afterwards; button(), click() and groups() search below the roster and so need it to exist.
class RosterCategories : public RosterTest
{
protected:
    void showRoster()
    {
        makeRoster();
        roster->resize(420, 700);
        roster->show();
        roster->showContacts();
    }

    // The result is null when no button has that object name, and callers use it unchecked, so the
    // names here must match those in the roster.
    QPushButton* button(const char* name) const
    {
        return roster->findChild<QPushButton*>(QLatin1String(name));
    }
    // Sends real mouse events to the middle of the button, so the click takes the same way as a
    // user's.
    void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    GroupListModel* groups() const { return roster->findChild<GroupListModel*>(); }

    // The acronym is the first three letters in capitals, such as "CAR" for "Cardiology"; the two
    // flags are the rights that decide on the chat button.
    KivoGroup storeGroup(const QString& id, const QString& name, bool canMessage, bool canBroadcast)
    {
        KivoGroup g;
        g.kivoId = id;
        g.name = name;
        g.acronym = name.left(3).toUpper();
        g.groupType = KivoGroup::Regular;
        g.canMessage = canMessage;
        g.canBroadcast = canBroadcast;
        // EXPECT instead of ASSERT, since ASSERT can only be used in functions that return void.
        EXPECT_TRUE(KivoGroupDao::insertOrUpdate(g, db()));
        return g;
    }

    void storeInvitation(const QString& uuid, Invitation::Status status)
    {
        Invitation invitation;
        invitation.uuid = uuid;
        invitation.status = status;
        invitation.invitedAt = QDateTime::currentDateTime();
        invitation.contact = stored(QStringLiteral("u101"));
        ASSERT_TRUE(InvitationDao::insert(invitation, db()));
    }

    // The group goes in first because its id, read back from the object after the insert, is
    // needed to store the members. The rows are written through KxDatabase but counted through
    // db(), so both must lead to the same data.
    int personalGroup(const char* name, const std::vector<std::string>& members)
    {
        kx::PersonalGroup group;
        group.name = name;
        SQLite::Database& kx = *KxDatabase::database();
        EXPECT_TRUE(KxBaseDao<kx::PersonalGroup>::insert(&group, kx));
        EXPECT_TRUE(kx::PersonalGroupDao::updateMembers(group.id, members, kx));
        return group.id;
    }

    // Opens the personal group menu at the point and closes it once it is
    // up (bounded): the row is remembered as for a Delete chosen there.
    void openAndCloseMenu(const QPoint& point)
    {
        QTimer poll;
        QDeadlineTimer deadline(10000);
        poll.setInterval(10);
        // Looks every 10 ms for an open popup and gives up after 10 seconds, so a menu that never
        // appears does not leave the timer running.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (QWidget* menu = QApplication::activePopupWidget()) {
                menu->close();
                poll.stop();
            } else if (deadline.hasExpired()) {
                poll.stop();
            }
        });
        // Must start before the menu is requested, so that it can also fire from an event loop run
        // by the menu itself.
        poll.start();
        roster->onPersonalGroupContextMenuRequested(point);
    }

    // A failed query gives -1, so it cannot pass for an empty table where a test expects 0.
    int memberRows(int id)
    {
        QSqlQuery query(db());
        query.prepare(QStringLiteral("SELECT COUNT(*) FROM personal_group_user WHERE personal_group_id = ?"));
        query.addBindValue(id);
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
    }

    // Read together with memberRows, this tells a half-done delete from a whole one.
    int groupRows(int id)
    {
        QSqlQuery query(db());
        query.prepare(QStringLiteral("SELECT COUNT(*) FROM personal_group WHERE id = ?"));
        query.addBindValue(id);
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
    }
};

TEST_F(RosterCategories, ASetUpRunsOnlyWhenTheCategoryChangesAndBackRunsTheParents)
{
    storeGroup(QStringLiteral("g1"), QStringLiteral("Cardiology"), true, false);
    showRoster();
    EXPECT_EQ(roster->currentCategory(), RosterWidget::AllCategory);
    EXPECT_TRUE(button("allContactsCategoryButton")->isChecked());

    // The set-up gives the list view the group list; a second press leaves
    // the view as it is.
    ContactListView* view = roster->findChild<ContactListView*>(QStringLiteral("listView"));
    // The first press changes the category from all contacts to groups, so its set-up runs and
    // installs the group model.
    click("groupsCategoryButton");
    EXPECT_EQ(view->model(), groups());
    // Yields the user model only if the press above installed the group list; otherwise it is null
    // and the test stops at the next line.
    auto* users = view->model() == groups() ? UserListModel::instance() : nullptr;
    ASSERT_NE(users, nullptr);
    // Puts a model in the view that the groups set-up would replace, which makes a second run of
    // that set-up visible.
    view->setModel(users, false);
    click("groupsCategoryButton");
    EXPECT_EQ(view->model(), users);
    EXPECT_EQ(roster->currentCategory(), RosterWidget::GroupsCategory);
    // No on-call groups stored: "On Call" is not offered.
    EXPECT_TRUE(button("onCallGroupsPushButton")->isHidden());
    // Personal groups are offered even though this test stores none, unlike the on-call ones.
    EXPECT_FALSE(button("personalGroupsPushButton")->isHidden());

    roster->onGroupClicked(QStringLiteral("g1"));
    EXPECT_EQ(roster->currentCategory(), RosterWidget::SingleGroupCategory);
    // The trailing blank belongs to the label of an opened group; the invitations label further
    // down has none.
    EXPECT_EQ(button("categoryBackButton")->text(), QStringLiteral("Cardiology "));
    EXPECT_FALSE(roster->findChild<QFrame*>(QStringLiteral("backCategoryFrame"))->isHidden());
    // Opening a single group leaves the planted user model in place; only going back runs the
    // groups set-up and brings the group model in again.
    EXPECT_EQ(view->model(), users);
    click("categoryBackButton");
    EXPECT_EQ(roster->currentCategory(), RosterWidget::GroupsCategory);
    EXPECT_EQ(view->model(), groups());
    EXPECT_TRUE(button("groupsCategoryButton")->isChecked());

    // On Call asks the server every time; back from a single on-call group
    // shows the list without asking again (each ask is logged as it is made).
    VerboseLogs verbose;
    // Drops lines logged so far, so that only asks from here on are counted.
    LogCapture::instance().clear();
    // Counts the log lines written for each ask since the clear. Lines pass through a queue, so it
    // waits for that to drain first or the count could come out too low.
    auto asks = [] {
        QsLogging::Logger::instance().waitForQueuedLines(10000);
        int count = 0;
        for (const CapturedLine& line : LogCapture::instance().lines())
            count +=
                line.text.contains(QStringLiteral("Getting OnCall updates because of button click")) ? 1 : 0;
        return count;
    };
    // Called twice within the same category on purpose: unlike the groups button, each call must
    // ask, which gives 2.
    roster->onOnCallGroupsClicked();
    roster->onOnCallGroupsClicked();
    EXPECT_EQ(asks(), 2);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return sent(QStringLiteral("get_oncall_updates")).size() >= 1; }, 10000));
    roster->onOnCallGroupClicked(QStringLiteral("oc-1"));
    EXPECT_EQ(roster->currentCategory(), RosterWidget::SingleOnCallGroupCategory);
    // (Opening the group clears the contacts filter, which sets the on-call
    // list up again and so asks once more.)
    const int beforeBack = asks();
    // The count was taken after the group had been opened, so an equal count afterwards shows that
    // going back added no ask.
    click("categoryBackButton");
    EXPECT_EQ(roster->currentCategory(), RosterWidget::OnCallGroupsCategory);
    EXPECT_EQ(asks(), beforeBack);
}

TEST_F(RosterCategories, OnlyInvitationKindsThatExistAreOfferedWithTheirCounts)
{
    // One pending and one accepted invitation count together, hence the 2 on the button, while the
    // sent kind has none and stays hidden.
    storeInvitation(QStringLiteral("r1"), Invitation::ReceivedPending);
    storeInvitation(QStringLiteral("r2"), Invitation::ReceivedAccepted);
    showRoster();
    EXPECT_EQ(button("receivedInvitationsPushButton")->text(), QStringLiteral("Received Invitations (2)"));
    EXPECT_FALSE(button("receivedInvitationsPushButton")->isHidden());
    EXPECT_TRUE(button("sentInvitationsPushButton")->isHidden());

    QSignalSpy opened(roster.get(), &RosterWidget::contactClicked);
    click("receivedInvitationsPushButton");
    EXPECT_EQ(roster->currentCategory(), RosterWidget::ReceivedInvitationsCategory);
    // The back row names the category without the count that the button carries.
    EXPECT_EQ(button("categoryBackButton")->text(), QStringLiteral("Received Invitations"));
    roster->onInvitationClicked(QStringLiteral("r1"));
    ASSERT_EQ(opened.count(), 1);
    // An invitation is opened under its uuid with "inv#" in front, so "r1" becomes "inv#r1".
    EXPECT_EQ(opened[0][0].toString(), QStringLiteral("inv#r1"));
    click("categoryBackButton");
    EXPECT_EQ(roster->currentCategory(), RosterWidget::AllCategory);
}

TEST_F(RosterCategories, TheChatButtonFollowsTheGroupsRights)
{
    storeGroup(QStringLiteral("g-chat"), QStringLiteral("Chat and broadcast"), true, true);
    storeGroup(QStringLiteral("g-bc"), QStringLiteral("Broadcast only"), false, true);
    storeGroup(QStringLiteral("g-none"), QStringLiteral("Neither"), false, false);
    const int personal = personalGroup("Night team", {"u101"});
    showRoster();
    // The picture expected for each group's rights; a null picture means that the button must be
    // hidden. Where both rights are given, the chat picture wins over the broadcast one.
    const struct
    {
        const char* id;
        QPixmap picture;
    } cases[] = {
        {"g-chat", ContactListViewDelegate::chatMessagePixmap()},
        {"g-bc", ContactListViewDelegate::chatBroadcastPixmap()},
        {"g-none", QPixmap()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Returns to the groups list before each case, so that every group is opened from the same
        // category.
        roster->onContactsCategoryGroupClicked();
        roster->onGroupClicked(QString::fromLatin1(c.id));
        QPushButton* chat = button("groupChatButton");
        EXPECT_EQ(chat->isHidden(), c.picture.isNull());
        if (!c.picture.isNull()) {
            // Asks the icon for the picture's own size, so that the images can be compared without
            // scaling in between.
            EXPECT_EQ(chat->icon().pixmap(c.picture.size()).toImage(), c.picture.toImage());
        }
    }

    QSignalSpy opened(roster.get(), &RosterWidget::contactClicked);
    roster->onPersonalGroupClicked(personal);
    EXPECT_EQ(roster->currentCategory(), RosterWidget::SinglePersonalGroupCategory);
    EXPECT_EQ(button("categoryBackButton")->text(), QStringLiteral("Night team "));
    click("groupChatButton");
    ASSERT_EQ(opened.count(), 1);
    // A personal group is opened under its numeric id written as text, with false as the second
    // argument.
    EXPECT_EQ(opened[0][0].toString(), QString::number(personal));
    EXPECT_FALSE(opened[0][1].toBool());
}

TEST_F(RosterCategories, JoiningAsksWithTheNameAsTextAndOnlyYesReachesTheService)
{
    showRoster();
    // Sets the reply the next question gets; with false the join must end there, without a
    // request.
    answer = false;
    // The last argument chooses between joining (true) and leaving (false). Markup in the name has
    // to appear as text: "<b>" becomes "&lt;b&gt;", and only the strong tags around the name
    // remain tags.
    roster->onJoinLeaveGroupClicked(QStringLiteral("g1"), QStringLiteral("<b>Ward</b> & Co"), true);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(
        questions[0],
        QStringLiteral("Do you want to join the <strong>&lt;b&gt;Ward&lt;/b&gt; &amp; Co</strong> group?"));

    answer = true;
    roster->onJoinLeaveGroupClicked(QStringLiteral("g1"), QStringLiteral("Ward"), false);
    EXPECT_EQ(questions.last(), QStringLiteral("Do you want to leave the <strong>Ward</strong> group?"));
    // Only the answered question's request arrives.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !sent(QStringLiteral("update_group_membership")).isEmpty(); }, 10000));
    // A request from the refused join would have been sent earlier and would make this 2.
    EXPECT_EQ(sent(QStringLiteral("update_group_membership")).size(), 1);
}

// The acceptance case: a delete that fails half-way (the row's delete
// refused after the members went) leaves the group whole; then it goes whole.
TEST_F(RosterCategories, APersonalGroupIsDeletedWholeOrNotAtAll)
{
    // Two members make a partial delete visible in the member count, and the tags in the name test
    // the escaping in the question.
    const int id = personalGroup("<i>Night</i> team", {"u101", "u102"});
    showRoster();
    roster->onContactsCategoryGroupClicked();
    roster->onPersonalGroupsClicked();
    ASSERT_EQ(groups()->rowCount(), 1);
    // What the context menu remembers before Delete is chosen.
    ContactListView* view = roster->findChild<ContactListView*>(QStringLiteral("listView"));
    const QRect rowRect = view->visualRect(groups()->index(0, 0));
    // deletePersonalGroup() takes no argument and works on the row remembered by this menu
    // request, so the menu has to be opened at the row first.
    openAndCloseMenu(rowRect.center());

    // The trigger aborts each delete on personal_group, so that the group's own row cannot go even
    // when its members already have.
    QSqlQuery trigger(db());
    ASSERT_TRUE(
        trigger.exec(QStringLiteral("CREATE TRIGGER refuse_group_delete BEFORE DELETE ON personal_group "
                                    "BEGIN SELECT RAISE(ABORT, 'injected failure'); END")));
    roster->deletePersonalGroup();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], QStringLiteral("<html>Do you want to delete personal group "
                                           "<strong>&lt;i&gt;Night&lt;/i&gt; team</strong>"));
    // One group row and two member rows mean that nothing of the failed delete has stuck.
    EXPECT_EQ(groupRows(id), 1);
    EXPECT_EQ(memberRows(id), 2);

    ASSERT_TRUE(trigger.exec(QStringLiteral("DROP TRIGGER refuse_group_delete")));
    // The failed delete left the group in its row, so the rectangle taken earlier still points at
    // it.
    openAndCloseMenu(rowRect.center());
    roster->deletePersonalGroup();
    EXPECT_EQ(groupRows(id), 0);
    EXPECT_EQ(memberRows(id), 0);
    // The list model must drop the row as well, not just the database.
    EXPECT_EQ(groups()->rowCount(), 0);
}

TEST_F(RosterCategories, TypingInFavoritesShowsAllContactsFilteredAndClearingRestoresIt)
{
    showRoster();
    click("favoritesCategoryButton");
    EXPECT_EQ(roster->currentCategory(), RosterWidget::FavoritesCategory);
    // Filtering covers all contacts rather than the favorites, so the category switches, and the
    // category frame stays hidden as long as there is filter text.
    roster->setContactsFilter(QStringLiteral("gal"));
    EXPECT_EQ(roster->currentCategory(), RosterWidget::AllCategory);
    EXPECT_TRUE(roster->findChild<QFrame*>(QStringLiteral("contactsCategoryFrame"))->isHidden());
    ContactListView* view = roster->findChild<ContactListView*>(QStringLiteral("listView"));
    EXPECT_EQ(view->model()->rowCount(), 1);
    // An empty filter counts as cleared and brings the category frame back.
    roster->setContactsFilter(QString());
    EXPECT_FALSE(roster->findChild<QFrame*>(QStringLiteral("contactsCategoryFrame"))->isHidden());
}

} // namespace
