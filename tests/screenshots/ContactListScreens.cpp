// Screens of the contact lists: the roster's contacts with presence and a
// selected row, favourites, a search, the personal-group picker with its
// check boxes and section of members, and the three group lists with their
// icons, over the fixture directory.

#include "FixtureDirectory.h"
#include "Screenshots.h"

#include "ui/mainwindow/roster/ContactListView.h"
#include "ui/models/GroupListModel.h"
#include "ui/models/UserListModel.h"

#include <QItemSelectionModel>
#include <QVBoxLayout>

#include <functional>

using kivo::screenshots::FixtureDirectory;
using kivo::screenshots::Stage;

namespace {

ContactListView* listOn(Stage& stage, QWidget** window, int height = 480)
{
    *window = stage.blankWindow(QSize(360, height));
    auto* layout = new QVBoxLayout(*window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new ContactListView(*window);
    layout->addWidget(view);
    return view;
}

QImage groupsScreen(Stage& stage, GroupListModel::Category category)
{
    FixtureDirectory directory;
    QWidget* window = nullptr;
    ContactListView* view = listOn(stage, &window, 260);
    auto* groups = new GroupListModel(view);
    groups->setCategory(category);
    view->setModel(groups, true);
    stage.settle();
    return stage.grab(window);
}

// A contact list of the fixture's users, set up by `configure` before it is shown.
QImage usersScreen(Stage& stage, int height, const std::function<void(UserListModel*, ContactListView*)>& configure)
{
    FixtureDirectory directory;
    QWidget* window = nullptr;
    ContactListView* view = listOn(stage, &window, height);
    auto* users = new UserListModel(view);
    configure(users, view);
    stage.settle();
    return stage.grab(window);
}

} // namespace

// Presence dots and texts (online, away with a message, do not disturb, a
// pager-only colleague, offline) and the selected row.
KIVO_SCREENSHOT("contact-list-presence")
{
    return usersScreen(stage, 560, [](UserListModel* users, ContactListView* view) {
        view->setModel(users, false);
        view->selectionModel()->select(users->index(3), QItemSelectionModel::Select);
    });
}

KIVO_SCREENSHOT("contact-list-favourites")
{
    return usersScreen(stage, 260, [](UserListModel* users, ContactListView* view) {
        users->setExtraWhere(QStringLiteral("u.favourite = 1"));
        view->setModel(users, false);
    });
}

KIVO_SCREENSHOT("contact-list-search")
{
    return usersScreen(stage, 220, [](UserListModel* users, ContactListView* view) {
        users->setFilter(QStringLiteral("pa"));
        view->setModel(users, false);
    });
}

// The personal-group picker: the group's members checked in their section,
// then everyone with a check box.
KIVO_SCREENSHOT("contact-list-check-boxes")
{
    return usersScreen(stage, 620, [](UserListModel* users, ContactListView* view) {
        users->setLabels(QStringLiteral("Personal Group Members"), QStringLiteral("All Contacts"));
        users->setPersonalGroupId(1, false);
        users->setCheckedKivoIds({QStringLiteral("u-joan"), QStringLiteral("u-sam"), QStringLiteral("u-ravi")}, true);
        view->setModel(users, false);
        view->setCheckBoxesVisible(true);
    });
}

// Join, leave and chat icons; a child group under its parent's acronym; the
// orange bubble of a group with a pager-only member.
KIVO_SCREENSHOT("contact-list-groups")
{
    return groupsScreen(stage, GroupListModel::RegularGroups);
}

KIVO_SCREENSHOT("contact-list-on-call-groups")
{
    return groupsScreen(stage, GroupListModel::OnCallGroups);
}

KIVO_SCREENSHOT("contact-list-personal-groups")
{
    return groupsScreen(stage, GroupListModel::PersonalGroups);
}
