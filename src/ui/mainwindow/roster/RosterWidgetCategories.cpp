// The contacts page of the roster: its tree of categories (all contacts,
// groups, favourites, invitations, on-call groups, personal groups) with the
// back row, the group chat button, joining and leaving groups and deleting
// personal groups.
#include "ui/mainwindow/roster/RosterWidget.h"

#include "dao/InvitationDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/OnCallGroupsDao.h"
#include "duvoz/duvoz/dao/KxPersonalGroupDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "models/KivoGroup.h"
#include "models/OnCallGroup.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/roster/ContactListView.h"
#include "ui/mainwindow/roster/InvitationListFrame.h"
#include "ui/mainwindow/roster/OnCallGroupUserListFrame.h"
#include "ui/mainwindow/roster/PersonalGroupDialog.h"
#include "ui/models/ContactListViewDelegate.h"
#include "ui/models/GroupListModel.h"
#include "ui/models/UserListModel.h"
#include "webclient/WebClient.h"
#include "widget/ElidedLabel.h"
#include "widget/ModalLoop.h"
#include "widget/RichText.h"

#include "ui_RosterWidget.h"

#include <QDate>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

// Drives the contacts page from a table of categories, each with a title, a parent, the widget
// that displays it and, for some, the slot that fills it. The click handlers call showCategory to
// switch the widgets, then point the shared list view at the user or group model, or fill one of
// the two frames. The back row climbs the parent links, and the single-group pages also set up the
// chat button. Rows are looked up by CategoryIndex, so table and enum must keep the same order,
// and the table must be built before a category is shown.
void RosterWidget::createCategories()
{
    // Title, parent, the widget shown, the slot that sets it up.
    m_categories = {
        {QStringLiteral("My kivoNetwork"), -1, ui->listView,
         &RosterWidget::onContactsCategoryAllClicked},
        {QStringLiteral("Groups"), -1, ui->listView, &RosterWidget::onContactsCategoryGroupClicked},
        {QStringLiteral("Favorites"), -1, ui->listView, nullptr},
        {QStringLiteral("Sent Invitations"), AllCategory, ui->invitationListFrame, nullptr},
        {QStringLiteral("Received Invitations"), AllCategory, ui->invitationListFrame, nullptr},
        {QStringLiteral("Single Group"), GroupsCategory, ui->listView, nullptr},
        {QStringLiteral("OnCall Groups"), GroupsCategory, ui->listView, nullptr},
        {QStringLiteral("Single OnCall Group"), OnCallGroupsCategory, ui->onCallGroupUserListFrame, nullptr},
        {QStringLiteral("Personal Groups"), GroupsCategory, ui->listView,
         &RosterWidget::onPersonalGroupsClicked},
        {QStringLiteral("Single Personal Group"), PersonalGroupsCategory, ui->listView, nullptr},
    };
    ui->categoryTitleLabel->clear();
    ui->groupChatButton->setText(QString());

    connect(ui->allContactsCategoryButton, &QPushButton::clicked, this,
            &RosterWidget::onContactsCategoryAllClicked);
    connect(ui->groupsCategoryButton, &QPushButton::clicked, this,
            &RosterWidget::onContactsCategoryGroupClicked);
    connect(ui->favoritesCategoryButton, &QPushButton::clicked, this,
            &RosterWidget::onContactsCategoryFavoritesClicked);
    connect(ui->sentInvitationsPushButton, &QPushButton::clicked, this, &RosterWidget::onSentInvitationsClicked);
    connect(ui->receivedInvitationsPushButton, &QPushButton::clicked, this,
            &RosterWidget::onReceivedInvitationsClicked);
    connect(ui->onCallGroupsPushButton, &QPushButton::clicked, this, &RosterWidget::onOnCallGroupsClicked);
    connect(ui->personalGroupsPushButton, &QPushButton::clicked, this, &RosterWidget::onPersonalGroupsClicked);
    connect(ui->newPersonalGroupButton, &QPushButton::clicked, this, &RosterWidget::onNewPersonalGroupClicked);
    connect(ui->categoryBackButton, &QPushButton::clicked, this, &RosterWidget::onCategoryBackClicked);
    connect(ui->groupChatButton, &QPushButton::clicked, this, &RosterWidget::onGroupChatButtonClicked);
    connect(ui->listView, &ContactListView::joinLeaveGroupClicked, this,
            &RosterWidget::onJoinLeaveGroupClicked);
    connect(ui->listView, &ContactListView::groupClicked, this, &RosterWidget::onGroupClicked);
    connect(ui->listView, &ContactListView::onCallGroupClicked, this,
            &RosterWidget::onOnCallGroupClicked);
    connect(ui->listView, &ContactListView::personalGroupClicked, this,
            &RosterWidget::onPersonalGroupClicked);
    connect(ui->listView, &ContactListView::personalGroupContextMenuRequested, this,
            &RosterWidget::onPersonalGroupContextMenuRequested);
    connect(ui->invitationListFrame, &InvitationListFrame::invitationClicked, this,
            &RosterWidget::onInvitationClicked);
}

// Climbs the parent links to the top: SingleOnCallGroupCategory goes 7, 6, 1 and gives the Groups
// tab, while the two invitation categories, 3 and 4, give 0. The loop ends only because the table
// has no parent cycle, which a new row must not introduce.
int RosterWidget::mainCategoryIndex(int index) const
{
    // Q_ASSERT_X is compiled out of release builds, so callers must pass a valid index themselves.
    Q_ASSERT_X(-1 < index && index < m_categories.size(), "src/ui/mainwindow/RosterWidget",
               "-1 < categoryIndex && categoryIndex < m_categories.size()");
    while (m_categories.at(index).parent >= 0)
        index = m_categories.at(index).parent;
    return index < 3 ? index : -1;
}

void RosterWidget::setContactCategoryTabChecked(int mainIndex)
{
    // The positions match the top categories 0, 1 and 2; a mainIndex of -1 matches no button.
    const QPushButton* const buttons[] = {ui->allContactsCategoryButton, ui->groupsCategoryButton,
                                          ui->favoritesCategoryButton};
    for (int i = 0; i < 3; ++i) {
        auto* button = const_cast<QPushButton*>(buttons[i]);
        button->setChecked(i == mainIndex);
        updateStyleSheet(button);
    }
}

// Taking the style off and putting it back makes the style sheet rules be evaluated again for the
// widget's new state, and update() then schedules the repaint.
void RosterWidget::updateStyleSheet(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void RosterWidget::setLayoutVisible(QLayout* layout, bool visible)
{
    for (int i = 0; i < layout->count(); ++i) {
        // Spacers and nested layouts have no widget and are skipped, so widgets inside a nested
        // layout keep their visibility.
        if (QWidget* widget = layout->itemAt(i)->widget())
            widget->setVisible(visible);
    }
}

// Switches the page's widgets but leaves the choice of model and its conditions to the caller.
// True means the category changed and the caller has to fill it; false means it was already
// showing, and its content and filters are left alone.
bool RosterWidget::showCategory(int index)
{
    // Done before the early return, so that clicking the tab of the category already shown cannot
    // leave that tab unchecked.
    setContactCategoryTabChecked(mainCategoryIndex(index));
    if (index == m_currentCategory)
        return false;
    m_currentCategory = index;
    // Everything belonging to particular categories is hidden first, so the rest of this method
    // and the caller need to show just what the new one uses.
    setLayoutVisible(ui->subCategoryButtonsLayout, false);
    ui->listView->hide();
    ui->invitationListFrame->hide();
    ui->onCallGroupUserListFrame->hide();
    ui->newPersonalGroupButton->hide();
    const Category& category = m_categories.at(index);
    if (category.parent >= 0) {
        // The table's title is a default; the single-group pages replace it with the group's name
        // after this call.
        ui->categoryBackButton->setText(category.title);
        ui->backCategoryFrame->show();
        // Stays hidden unless the caller then runs configureGroupChatButton for a group that
        // allows a chat.
        ui->groupChatButton->hide();
    }
    // Both models are cleared, whichever is about to be shown, so a filter typed in one category
    // does not narrow the list in the next.
    m_userListModel->setFilter(QString());
    m_groupListModel->setFilter(QString());
    category.widget->show();
    return true;
}

// Also the way back from the two invitation categories, through the table's entry slot.
void RosterWidget::onContactsCategoryAllClicked()
{
    if (showCategory(AllCategory)) {
        // Must follow showCategory, which hides the subcategory buttons; this shows again those
        // with a count above zero.
        refreshInvitationButtons();
        // The user model is shared, so the favourites condition and the group of an earlier
        // category have to be dropped to list all contacts.
        m_userListModel->setExtraWhere(QString());
        m_userListModel->setGroupKivoId(QString());
        ui->listView->setModel(m_userListModel, false);
    }
    // Outside the condition, so clicking the tab again while its category is showing still brings
    // the list back to the top.
    ui->listView->scrollToTop();
}

void RosterWidget::onContactsCategoryGroupClicked()
{
    if (showCategory(GroupsCategory)) {
        // The on-call button appears when the database holds such a group, whereas the personal
        // groups button is shown even with none, since its page is where the first one can be
        // created.
        ui->onCallGroupsPushButton->setVisible(OnCallGroupsDao::hasAny(db()));
        ui->personalGroupsPushButton->show();
        m_groupListModel->setCategory(GroupListModel::RegularGroups);
        ui->listView->setModel(m_groupListModel, true);
    }
    ui->listView->scrollToTop();
}

void RosterWidget::onContactsCategoryFavoritesClicked()
{
    if (showCategory(FavoritesCategory)) {
        m_userListModel->setGroupKivoId(QString());
        // An SQL condition added to the model's query; it depends on the alias u there and stays
        // set until replaced, which is why the All category clears it.
        m_userListModel->setExtraWhere(QStringLiteral("u.favourite = 1"));
        ui->listView->setModel(m_userListModel, false);
    }
    ui->listView->scrollToTop();
}

void RosterWidget::onSentInvitationsClicked()
{
    // Sent and received invitations share one frame, so the category is what tells them apart.
    if (showCategory(SentInvitationsCategory))
        ui->invitationListFrame->setCategory(InvitationListFrame::Sent);
    ui->listView->scrollToTop();
}

void RosterWidget::onReceivedInvitationsClicked()
{
    if (showCategory(ReceivedInvitationsCategory))
        ui->invitationListFrame->setCategory(InvitationListFrame::Received);
    ui->listView->scrollToTop();
}

void RosterWidget::onOnCallGroupsClicked()
{
    // Asked every time: the button is how a user says the schedule looks stale.
    QLOG_SUPPO() << "Getting OnCall updates because of button click";
    // Sent before showCategory and regardless of its result, so a click while the page is already
    // open also asks for updates.
    if (m_webClient)
        m_webClient->getOnCallUpdates();
    if (showCategory(OnCallGroupsCategory)) {
        m_groupListModel->setCategory(GroupListModel::OnCallGroups);
        ui->listView->setModel(m_groupListModel, true);
        ui->groupChatButton->hide();
    }
    ui->listView->scrollToTop();
}

void RosterWidget::onPersonalGroupsClicked()
{
    if (showCategory(PersonalGroupsCategory)) {
        m_groupListModel->setCategory(GroupListModel::PersonalGroups);
        ui->listView->setModel(m_groupListModel, true);
        ui->groupChatButton->hide();
        // showCategory hides this button on each switch, so it has to be shown again on each entry
        // to the page.
        ui->newPersonalGroupButton->show();
    }
    ui->listView->scrollToTop();
}

// Goes up one level, not straight to the tab: from 9 to 8 through onPersonalGroupsClicked, and
// from there to 1 through onContactsCategoryGroupClicked.
void RosterWidget::onCategoryBackClicked()
{
    // Before the first showCategory the current category is -1, which is no valid table index.
    if (m_currentCategory < 0)
        return;
    const int parent = m_categories.at(m_currentCategory).parent;
    if (parent < 0)
        return;
    // An entry slot is needed where the child page gave the list view another model, as the single
    // group pages do. On-call groups have no slot: their child page uses its own frame and leaves
    // the list's model alone, and going back this way sends no new request for on-call updates.
    if (const auto entry = m_categories.at(parent).entry)
        (this->*entry)();
    else
        showCategory(parent);
}

// Opens one regular group's members. If a single group is already showing, showCategory returns
// false and the call ends without loading another.
void RosterWidget::onGroupClicked(const QString& kivoId)
{
    setContactsFilter(QString());
    if (!showCategory(SingleGroupCategory))
        return;
    const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, kivoId, db());
    ui->categoryTitleLabel->clear();
    // Has to come after showCategory, which writes the table's generic title on this button.
    ui->categoryBackButton->setText(group.displayName(db()) + QLatin1Char(' '));
    m_userListModel->setGroupKivoId(kivoId);
    ui->listView->setModel(m_userListModel, false);
    configureGroupChatButton(group);
}

// The result of showCategory is not checked, so a call made while an on-call group is showing
// replaces it with the new one.
void RosterWidget::onOnCallGroupClicked(const QString& kivoId)
{
    if (kivoId.isEmpty())
        return;
    setContactsFilter(QString());
    showCategory(SingleOnCallGroupCategory);
    const OnCallGroup group = OnCallGroupsDao::groupWithId(kivoId, db());
    ui->categoryTitleLabel->clear();
    ui->categoryBackButton->setText(group.displayName(db()) + QLatin1Char(' '));
    ui->onCallGroupUserListFrame->setGroup(group);
    // Each opening starts at today's date, whatever day was selected for the group shown before.
    ui->onCallGroupUserListFrame->setSelectedDate(QDate::currentDate());
    configureGroupChatButton(group);
}

// Takes the numeric id of the personal group, and ids of zero or less are ignored. As with on-call
// groups, the page is loaded again even if it is already showing; onNewPersonalGroupClicked uses
// this to open the group just created.
void RosterWidget::onPersonalGroupClicked(int id)
{
    if (id <= 0)
        return;
    setContactsFilter(QString());
    showCategory(SinglePersonalGroupCategory);
    kx::PersonalGroup personalGroup;
    {
        // The block limits the connection's lifetime to the one query, so it is not held during
        // the model and widget work below.
        const KxDatabase::Connection connection = KxDatabase::database();
        personalGroup = KxBaseDao<kx::PersonalGroup>::selectOneBy(kx::PersonalGroupDao::Id,
                                                                  std::to_string(id), 0, *connection);
    }
    ui->categoryTitleLabel->clear();
    ui->categoryBackButton->setText(QString::fromStdString(personalGroup.name) + QLatin1Char(' '));
    m_userListModel->setPersonalGroupId(id, true);
    ui->listView->setModel(m_userListModel, false);
    // A personal group is a list of people: it always allows a group chat.
    KivoGroup group;
    // The id travels as decimal text: for group 12 the chat button later emits contactClicked with
    // "12".
    group.kivoId = QString::number(id);
    group.canMessage = true;
    configureGroupChatButton(group);
}

// Messaging takes precedence when a group allows both. With neither right the picture stays null,
// and that is what hides the button. The target is stored in each case, so it follows the group
// shown last.
void RosterWidget::configureGroupChatButton(const KivoGroup& group)
{
    QPixmap picture;
    if (group.canMessage)
        picture = ContactListViewDelegate::chatMessagePixmap();
    else if (group.canBroadcast)
        picture = ContactListViewDelegate::chatBroadcastPixmap();
    m_groupChatTarget = group.kivoId;
    ui->groupChatButton->setIcon(QIcon(picture));
    ui->groupChatButton->setVisible(!picture.isNull());
}

void RosterWidget::onGroupChatButtonClicked()
{
    emit contactClicked(m_groupChatTarget, false);
}

// Asks first and then sends the request; the list is not changed here.
void RosterWidget::onJoinLeaveGroupClicked(const QString& kivoId, const QString& displayName, bool join)
{
    // The name comes from the server: it is shown as text inside the markup.
    const QString text =
        QStringLiteral("Do you want to %1 the <strong>%2</strong> group?")
            .arg(join ? QStringLiteral("join") : QStringLiteral("leave"), RichText::escape(displayName));
    // The second text is what gets logged, which keeps the group's name out of the log. The web
    // client is tested after the question, so the sheet appears even when there is none.
    if (!ask(PopupSheet::Text::markup(text), QStringLiteral("Do you want to %1 the group? (name not logged)")
                       .arg(join ? QStringLiteral("join") : QStringLiteral("leave"))) ||
        !m_webClient)
        return;
    m_webClient->updateGroupMembership(kivoId, join ? WebClient::JoinGroup : WebClient::LeaveGroup);
}

void RosterWidget::onPersonalGroupContextMenuRequested(const QPoint& pos)
{
    // The same list view also shows contacts and other kinds of groups, for which this menu has no
    // meaning.
    if (m_groupListModel->category() != GroupListModel::PersonalGroups)
        return;
    const QModelIndex index = ui->listView->indexAt(pos);
    if (!index.isValid())
        return;
    // The menu's actions carry no argument, so the row is kept here for editPersonalGroup and
    // deletePersonalGroup, which run while the menu is open. It must be set before the menu is
    // executed.
    m_personalGroupRow = index.row();
    // On the heap: a logout meanwhile closes it, and its window may go after.
    const QPointer<QMenu> menu(new QMenu(this));
    menu->addAction(QStringLiteral("Edit Personal Group"), this, &RosterWidget::editPersonalGroup);
    menu->addAction(QStringLiteral("Delete Personal Group"), this, &RosterWidget::deletePersonalGroup);
    QWidget* origin =
        ui->listView->parentWidget() ? ui->listView->parentWidget() : ui->listView;
    ModalLoop::exec(menu, origin->mapToGlobal(pos) + QPoint(0, 50));
    // If the menu was destroyed with the roster, the guard is null and the delete does nothing. No
    // member may be used after the loop without first checking that the roster still exists.
    delete menu.data();
}

void RosterWidget::onNewPersonalGroupClicked()
{
    // On the heap behind guards: a logout meanwhile closes it (as Cancel),
    // and the roster may go with its window after it.
    const QPointer<RosterWidget> self(this);
    const QPointer<PersonalGroupDialog> dialog(
        new PersonalGroupDialog(this, PersonalGroupDialog::CreateMode, QVariant()));
    // The guards are read after the loop has ended, since either object may have gone while it
    // ran; the id must then be fetched before the dialog is deleted.
    const bool accepted = ModalLoop::exec(dialog) == QDialog::Accepted && dialog && self;
    const int id = accepted ? dialog->personalGroupId() : 0;
    delete dialog.data();
    if (!self || id <= 0)
        return;
    // The group model is read again so that the new group is in the list when the user goes back
    // from its page.
    m_groupListModel->reset();
    onPersonalGroupClicked(id);
}

void RosterWidget::editPersonalGroup()
{
    if (m_personalGroupRow < 0)
        return;
    // The row's data is fetched before the dialog opens, so a change to the list meanwhile does
    // not alter which group is edited.
    const QVariant data = m_groupListModel->index(m_personalGroupRow, 0).data(Qt::UserRole + 1);
    if (!data.isValid())
        return;
    const QPointer<RosterWidget> self(this);
    const QPointer<PersonalGroupDialog> dialog(new PersonalGroupDialog(this, PersonalGroupDialog::EditMode, data));
    dialog->setWindowTitle(QStringLiteral("Edit Personal Group"));
    ModalLoop::exec(dialog);
    delete dialog.data();
    if (!self)
        return;
    // The dialog's result is not looked at: both models are reset after a cancel too. The row is
    // then forgotten, because its number may stand for another group once the list has been
    // reloaded.
    m_groupListModel->reset();
    m_userListModel->reset();
    m_personalGroupRow = -1;
}

// Works on the row remembered by the context menu. Declining the question leaves the list and that
// row as they are.
void RosterWidget::deletePersonalGroup()
{
    if (m_personalGroupRow < 0)
        return;
    const QVariant data = m_groupListModel->index(m_personalGroupRow, 0).data(Qt::UserRole + 1);
    if (data.isNull())
        return;
    const UserListModel::RowData row = data.value<UserListModel::RowData>();
    if (!ask(PopupSheet::Text::markup(QStringLiteral("<html>Do you want to delete personal group <strong>") +
                                      RichText::escape(row.displayName) + QStringLiteral("</strong>")),
             QStringLiteral("Do you want to delete the personal group? (name not logged)")))
        return;
    bool deleted = false;
    {
        const KxDatabase::Connection connection = KxDatabase::database();
        // For a personal group the row's kivoId holds the numeric id as text, hence the
        // conversion.
        deleted = kx::PersonalGroupDao::deleteGroup(row.kivoId.toInt(), *connection);
    }
    if (!deleted)
        QLOG_ERROR() << "Personal group" << row.kivoId << "could not be deleted";
    // Runs after a failed deletion as well, so the list shows what is actually stored.
    m_groupListModel->reset();
    m_personalGroupRow = -1;
}

// Counts both kinds afresh and hides a button whose count is zero: with 2 received and 0 sent,
// "Received Invitations (2)" is shown and the sent button is hidden.
void RosterWidget::refreshInvitationButtons()
{
    const int received = InvitationDao::receivedCount(db());
    const int sent = InvitationDao::sentCount(db());
    ui->receivedInvitationsPushButton->setText(QStringLiteral("Received Invitations (%1)").arg(received));
    ui->sentInvitationsPushButton->setText(QStringLiteral("Sent Invitations (%1)").arg(sent));
    ui->receivedInvitationsPushButton->setVisible(received > 0);
    ui->sentInvitationsPushButton->setVisible(sent > 0);
}

void RosterWidget::onInvitationStatusChanged(const QString& uuid)
{
    // isHidden() tells whether the frame itself was hidden, so the test also holds while another
    // roster page is in front. The early return matters: the All tab is checked on the invitation
    // pages too, and refreshing the buttons there would show them above the invitation list. They
    // are refreshed when the user goes back.
    if (!ui->invitationListFrame->isHidden()) {
        ui->invitationListFrame->onInvitationStatusChanged(uuid);
        return;
    }
    if (ui->allContactsCategoryButton->isChecked())
        refreshInvitationButtons();
    ui->invitationListFrame->onInvitationStatusChanged(uuid);
}

void RosterWidget::onInvitationClicked(const QString& uuid)
{
    // The prefix tells an invitation's uuid from a kivo id in the same signal, so it must match
    // what the receivers look for.
    emit contactClicked(QStringLiteral("inv#") + uuid, false);
}
