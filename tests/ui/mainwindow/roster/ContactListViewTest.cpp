#include "ui/mainwindow/roster/ContactListView.h"

#include "dao/OnCallGroupsDao.h"
#include "ui/models/ContactListViewDelegate.h"
#include "ui/models/GroupListModel.h"
#include "ui/models/UserListModel.h"

#include "ContactListFixture.h"
#include "EventLoopWait.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace kivo::test {
namespace {

// A shown list view, 320 by 400, over the users or groups of a migrated database.
class ContactListViewTest : public ContactListTest
{
protected:
    void SetUp() override
    {
        ContactListTest::SetUp();
        OnCallGroupsDao::clearCache();
        view = std::make_unique<ContactListView>();
        view->resize(320, 400);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    void TearDown() override
    {
        view.reset();
        groups.reset();
        users.reset();
        OnCallGroupsDao::clearCache();
        ContactListTest::TearDown();
    }

    KivoGroup myGroup(const char* id, const char* name, bool openMembership, bool canMessage, bool canBroadcast)
    {
        KivoGroup g = storeGroup(QString::fromLatin1(id), QString::fromLatin1(name));
        g.openMembership = openMembership;
        g.canMessage = canMessage;
        g.canBroadcast = canBroadcast;
        EXPECT_TRUE(KivoGroupDao::insertOrUpdate(g, db()));
        join(QStringLiteral("u-me"), g.kivoId);
        return g;
    }

    void showGroups(GroupListModel::Category category)
    {
        groups = std::make_unique<GroupListModel>();
        groups->setCategory(category);
        view->setModel(groups.get(), true);
    }

    void showUsers()
    {
        users = std::make_unique<UserListModel>();
        view->setModel(users.get(), false);
    }

    int w() const { return view->viewport()->width(); }

    // The row of an id, laid out.
    QRect rowOf(const QString& id) const
    {
        QAbstractItemModel* model = view->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (index.data(Qt::UserRole).toString() == id)
                return view->visualRect(index);
        }
        ADD_FAILURE() << "no row of " << id.toStdString();
        return QRect();
    }

    void click(int x, const QRect& row, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(view->viewport(), button, Qt::NoModifier, QPoint(x, row.center().y()));
    }

    // Sends a context menu event and answers the menu it opens (if any) by
    // triggering its first action; true when a menu was shown.
    bool contextMenu(const QPoint& position, QContextMenuEvent::Reason reason)
    {
        bool shown = false;
        QTimer answer;
        QElapsedTimer waited;
        waited.start();
        answer.setInterval(10);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                shown = true;
                menuText = menu->actions().value(0) ? menu->actions().value(0)->text() : QString();
                if (QAction* action = menu->actions().value(0))
                    action->trigger();
                menu->close();
            }
            if (shown || waited.hasExpired(5000))
                answer.stop();
        });
        answer.start();
        // The menu runs modally inside the handling of the event: when the
        // event has been handled, a menu was shown and answered, or none was.
        QContextMenuEvent event(reason, position, view->viewport()->mapToGlobal(position));
        QApplication::sendEvent(view->viewport(), &event);
        answer.stop();
        return shown;
    }

    std::unique_ptr<ContactListView> view;
    std::unique_ptr<GroupListModel> groups;
    std::unique_ptr<UserListModel> users;
    QString menuText;
};

// A group row with both icons: join or leave 25 pixels from the right edge,
// the chat 5 pixels from it; elsewhere, or on a group without rights, the
// row opens the group of its category. Only the left button counts.
TEST_F(ContactListViewTest, TheIconZonesOfAGroupRow)
{
    myGroup("g-both", "Both", true, true, false);
    myGroup("g-member", "Member", true, false, true);
    myGroup("g-plain", "Plain", false, false, false);
    myGroup("g-pager", "Pager", false, true, false);
    KivoUser pager = person("u-pat", "Pat", "Jobs");
    pager.isPagerOnlyUser = true;
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(pager, db()));
    join(QStringLiteral("u-pat"), QStringLiteral("g-pager"));
    KivoGroup member = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("g-member"), db());
    member.belongs = true;
    ASSERT_TRUE(KivoGroupDao::insertOrUpdate(member, db()));
    showGroups(GroupListModel::RegularGroups);
    EXPECT_EQ(rowOf(QStringLiteral("g-both")).height(), 30);

    QSignalSpy joinLeave(view.get(), &ContactListView::joinLeaveGroupClicked);
    QSignalSpy contact(view.get(), &ContactListView::contactClicked);
    QSignalSpy group(view.get(), &ContactListView::groupClicked);

    click(w() - 25, rowOf(QStringLiteral("g-both")));
    ASSERT_EQ(joinLeave.count(), 1);
    EXPECT_EQ(joinLeave.at(0), (QVariantList{"g-both", "Both", true}));
    click(w() - 5, rowOf(QStringLiteral("g-both")));
    ASSERT_EQ(contact.count(), 1);
    EXPECT_EQ(contact.at(0), (QVariantList{"g-both", false}));
    click(w() - 5, rowOf(QStringLiteral("g-member")));
    click(w() - 25, rowOf(QStringLiteral("g-member")));
    EXPECT_EQ(contact.count(), 2);
    ASSERT_EQ(joinLeave.count(), 2);
    EXPECT_EQ(joinLeave.at(1), (QVariantList{"g-member", "Member", false}));
    click(w() - 5, rowOf(QStringLiteral("g-pager")));
    ASSERT_EQ(contact.count(), 3);
    EXPECT_EQ(contact.at(2), (QVariantList{"g-pager", true}));
    EXPECT_TRUE(group.isEmpty());

    // Beside the icons, and on a group with no rights.
    click(w() - 45, rowOf(QStringLiteral("g-both")));
    click(w() - 25, rowOf(QStringLiteral("g-pager")));
    click(w() - 5, rowOf(QStringLiteral("g-plain")));
    ASSERT_EQ(group.count(), 3);
    EXPECT_EQ(group.at(2).at(0).toString(), QStringLiteral("g-plain"));

    for (const Qt::MouseButton button : {Qt::MiddleButton, Qt::RightButton}) {
        click(w() - 25, rowOf(QStringLiteral("g-both")), button);
        click(w() - 5, rowOf(QStringLiteral("g-both")), button);
        click(10, rowOf(QStringLiteral("g-plain")), button);
    }
    EXPECT_EQ(joinLeave.count() + contact.count() + group.count(), 2 + 3 + 3);
}

TEST_F(ContactListViewTest, EachCategoryOpensItsOwnKind)
{
    ASSERT_TRUE(OnCallGroupsDao::save({QVariantMap{{"kivo_id", "oc-1"}, {"name", "Night Call"}}}, db()));
    const int team = personalGroup("Team", {});
    QSignalSpy onCall(view.get(), &ContactListView::onCallGroupClicked);
    QSignalSpy personal(view.get(), &ContactListView::personalGroupClicked);

    showGroups(GroupListModel::OnCallGroups);
    click(10, rowOf(QStringLiteral("oc-1")));
    ASSERT_EQ(onCall.count(), 1);
    EXPECT_EQ(onCall.at(0).at(0).toString(), QStringLiteral("oc-1"));

    // A personal group takes messages: its chat icon starts a chat with it.
    groups->setCategory(GroupListModel::PersonalGroups);
    QSignalSpy contact(view.get(), &ContactListView::contactClicked);
    click(10, rowOf(QString::number(team)));
    ASSERT_EQ(personal.count(), 1);
    EXPECT_EQ(personal.at(0).at(0).toInt(), team);
    click(w() - 5, rowOf(QString::number(team)));
    ASSERT_EQ(contact.count(), 1);
    EXPECT_EQ(contact.at(0), (QVariantList{QString::number(team), false}));
}

// A contact row opens a chat; in picking mode the box at its right edge
// checks it instead, and the rows in view stay where they were while the
// section of checked users grows above them.
TEST_F(ContactListViewTest, CheckBoxesAndContactClicks)
{
    manyPeople(100);
    showUsers();
    QSignalSpy contact(view.get(), &ContactListView::contactClicked);
    click(100, rowOf(QStringLiteral("b00000")));
    ASSERT_EQ(contact.count(), 1);
    EXPECT_EQ(contact.at(0), (QVariantList{"b00000", false}));
    // Without boxes the right edge is part of the row.
    click(w() - 3, rowOf(QStringLiteral("b00001")));
    EXPECT_EQ(contact.count(), 2);
    EXPECT_TRUE(users->checkedKivoIds().isEmpty());

    view->setCheckBoxesVisible(true);
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(10); // row 10 at the top (the bar counts rows)
    const int maximum = bar->maximum();
    const QRect row = rowOf(QStringLiteral("b00012"));
    click(w() - 3, row);
    EXPECT_EQ(users->checkedKivoIds(), QSet<QString>{"b00012"});
    EXPECT_EQ(contact.count(), 2);
    ASSERT_TRUE(processEventsUntil([&] { return bar->value() == 10 + (bar->maximum() - maximum); }));
    EXPECT_EQ(bar->maximum() - maximum, 3);
    EXPECT_EQ(view->indexAt(row.center()).data(Qt::UserRole).toString(), QStringLiteral("b00012"));

    // Scrolled by the user before the compensation ran: left alone.
    click(w() - 3, rowOf(QStringLiteral("b00013")));
    bar->setValue(2);
    processEventsFor(50);
    EXPECT_EQ(bar->value(), 2);
    EXPECT_EQ(users->checkedKivoIds().size(), 2);

    // A separator is no contact.
    bar->setValue(0);
    click(100, view->visualRect(users->index(0)));
    click(w() - 3, view->visualRect(users->index(0)));
    EXPECT_EQ(contact.count(), 2);
    EXPECT_EQ(users->checkedKivoIds().size(), 2);
}

TEST_F(ContactListViewTest, TheScrollPositionSurvivesAReset)
{
    manyPeople(100);
    showUsers();
    ASSERT_TRUE(processEventsUntil([&] { return view->verticalScrollBar()->maximum() > 30; }));
    view->verticalScrollBar()->setValue(30);
    users->reset();
    EXPECT_EQ(view->verticalScrollBar()->value(), 30);
}

// Group rows have no boxes: switching to groups turns them off, and back to
// contacts they stay off until asked for again.
TEST_F(ContactListViewTest, GroupRowsHaveNoCheckBoxes)
{
    showUsers();
    view->setCheckBoxesVisible(true);
    showGroups(GroupListModel::RegularGroups);
    EXPECT_TRUE(view->isGroupModel());
    EXPECT_FALSE(view->checkBoxesVisible());
    EXPECT_FALSE(view->delegate()->checkBoxesVisible());
    view->setModel(users.get(), false);
    EXPECT_FALSE(view->checkBoxesVisible());
    EXPECT_EQ(view->gridSize().height(), 60);
}

// A right click on a contact offers to add it to the favourites (or remove
// it), through the registered user list; a menu asked for from the keyboard
// shows nothing.
TEST_F(ContactListViewTest, TheFavouritesMenu)
{
    person("u-ann", "Ann", "Alder");
    person("u-bob", "Bob", "Birch");
    showUsers();
    UserListModel::setInstance(users.get());
    QSignalSpy favourite(users.get(), &UserListModel::userFavoriteChanged);
    const QPoint onAnn = rowOf(QStringLiteral("u-ann")).center();

    QTest::mouseClick(view->viewport(), Qt::RightButton, Qt::NoModifier, onAnn);
    EXPECT_FALSE(contextMenu(onAnn, QContextMenuEvent::Keyboard));
    EXPECT_TRUE(contextMenu(onAnn, QContextMenuEvent::Mouse));
    EXPECT_EQ(menuText, QStringLiteral("Add to Favorites"));
    ASSERT_EQ(favourite.count(), 1);
    EXPECT_EQ(favourite.at(0), (QVariantList{"u-ann", true}));
    EXPECT_TRUE(KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u-ann"), db()).favourite);

    EXPECT_TRUE(contextMenu(onAnn, QContextMenuEvent::Mouse));
    EXPECT_EQ(menuText, QStringLiteral("Remove from Favorites"));
    EXPECT_FALSE(KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u-ann"), db()).favourite);

    // Below the last row there is nobody to offer.
    EXPECT_FALSE(contextMenu(QPoint(10, 390), QContextMenuEvent::Mouse));

    // On groups the roster is asked for its menu, where the click was.
    showGroups(GroupListModel::PersonalGroups);
    QSignalSpy groupMenu(view.get(), &ContactListView::personalGroupContextMenuRequested);
    EXPECT_FALSE(contextMenu(QPoint(10, 10), QContextMenuEvent::Mouse));
    ASSERT_EQ(groupMenu.count(), 1);
    EXPECT_EQ(groupMenu.at(0).at(0).toPoint(), view->viewport()->mapTo(view.get(), QPoint(10, 10)));
}

} // namespace
} // namespace kivo::test
