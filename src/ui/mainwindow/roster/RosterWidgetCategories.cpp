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
#include "ui/models/ContactListViewDelegate.h"
#include "ui/models/GroupListModel.h"
#include "ui/models/UserListModel.h"
#include "webclient/WebClient.h"
#include "widget/ElidedLabel.h"
#include "widget/RichText.h"

#include <QDate>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

void RosterWidget::buildCategoryWidgets(QWidget* page, QVBoxLayout* layout)
{
    m_contactsCategoryFrame = new QFrame(page);
    m_contactsCategoryFrame->setObjectName(QStringLiteral("contactsCategoryFrame"));
    auto* mainRow = new QHBoxLayout(m_contactsCategoryFrame);
    mainRow->setContentsMargins(0, 0, 0, 0);
    mainRow->setSpacing(0);
    auto mainButton = [this, mainRow](const char* name, const QString& text) {
        auto* button = new QPushButton(text, m_contactsCategoryFrame);
        button->setObjectName(QLatin1String(name));
        button->setCheckable(true);
        button->setFocusPolicy(Qt::NoFocus);
        mainRow->addWidget(button, 1);
        return button;
    };
    m_allContactsCategoryButton = mainButton("allContactsCategoryButton", QStringLiteral("My kivoNetwork"));
    m_groupsCategoryButton = mainButton("groupsCategoryButton", QStringLiteral("Groups"));
    m_favoritesCategoryButton = mainButton("favoritesCategoryButton", QStringLiteral("Favorites"));
    layout->addWidget(m_contactsCategoryFrame);

    m_subCategoryButtonsLayout = new QVBoxLayout;
    m_subCategoryButtonsLayout->setObjectName(QStringLiteral("subCategoryButtonsLayout"));
    m_subCategoryButtonsLayout->setSpacing(0);
    m_backCategoryFrame = new QFrame(page);
    m_backCategoryFrame->setObjectName(QStringLiteral("backCategoryFrame"));
    auto* backRow = new QHBoxLayout(m_backCategoryFrame);
    backRow->setContentsMargins(0, 0, 0, 0);
    m_categoryBackButton = new QPushButton(QStringLiteral("Back"), m_backCategoryFrame);
    m_categoryBackButton->setObjectName(QStringLiteral("categoryBackButton"));
    m_categoryBackButton->setIcon(QIcon(QStringLiteral(":/gfx/toolbar-icons/normal/Left-32.png")));
    m_categoryBackButton->setFocusPolicy(Qt::NoFocus);
    m_categoryTitleLabel = new ElidedLabel(m_backCategoryFrame);
    m_categoryTitleLabel->setObjectName(QStringLiteral("categoryTitleLabel"));
    m_groupChatButton = new QPushButton(m_backCategoryFrame);
    m_groupChatButton->setObjectName(QStringLiteral("groupChatButton"));
    m_groupChatButton->setFocusPolicy(Qt::NoFocus);
    backRow->addWidget(m_categoryBackButton);
    backRow->addWidget(m_categoryTitleLabel, 1);
    backRow->addWidget(m_groupChatButton);
    m_subCategoryButtonsLayout->addWidget(m_backCategoryFrame);
    auto subButton = [this, page](const char* name, const QString& text) {
        auto* button = new QPushButton(text, page);
        button->setObjectName(QLatin1String(name));
        button->setFocusPolicy(Qt::NoFocus);
        m_subCategoryButtonsLayout->addWidget(button);
        return button;
    };
    m_sentInvitationsButton = subButton("sentInvitationsPushButton", QStringLiteral("Sent Invitations"));
    m_receivedInvitationsButton =
        subButton("receivedInvitationsPushButton", QStringLiteral("Received Invitations"));
    m_onCallGroupsButton = subButton("onCallGroupsPushButton", QStringLiteral("On Call"));
    m_personalGroupsButton = subButton("personalGroupsPushButton", QStringLiteral("Personal Groups"));
    layout->addLayout(m_subCategoryButtonsLayout);

    m_newPersonalGroupButton = new QPushButton(QStringLiteral("New Personal Group"), page);
    m_newPersonalGroupButton->setObjectName(QStringLiteral("newPersonalGroupButton"));
    m_newPersonalGroupButton->setIcon(QIcon(QStringLiteral(":/gfx/toolbar-icons/light/Plus-24.png")));
}

void RosterWidget::createCategories()
{
    // Title, parent, the widget shown, the slot that sets it up.
    m_categories = {
        {QStringLiteral("My kivoNetwork"), -1, m_contactListView,
         &RosterWidget::onContactsCategoryAllClicked},
        {QStringLiteral("Groups"), -1, m_contactListView, &RosterWidget::onContactsCategoryGroupClicked},
        {QStringLiteral("Favorites"), -1, m_contactListView, nullptr},
        {QStringLiteral("Sent Invitations"), AllCategory, m_invitationFrame, nullptr},
        {QStringLiteral("Received Invitations"), AllCategory, m_invitationFrame, nullptr},
        {QStringLiteral("Single Group"), GroupsCategory, m_contactListView, nullptr},
        {QStringLiteral("OnCall Groups"), GroupsCategory, m_contactListView, nullptr},
        {QStringLiteral("Single OnCall Group"), OnCallGroupsCategory, m_onCallFrame, nullptr},
        {QStringLiteral("Personal Groups"), GroupsCategory, m_contactListView,
         &RosterWidget::onPersonalGroupsClicked},
        {QStringLiteral("Single Personal Group"), PersonalGroupsCategory, m_contactListView, nullptr},
    };
    m_categoryTitleLabel->clear();
    m_groupChatButton->setText(QString());

    connect(m_allContactsCategoryButton, &QPushButton::clicked, this,
            &RosterWidget::onContactsCategoryAllClicked);
    connect(m_groupsCategoryButton, &QPushButton::clicked, this,
            &RosterWidget::onContactsCategoryGroupClicked);
    connect(m_favoritesCategoryButton, &QPushButton::clicked, this,
            &RosterWidget::onContactsCategoryFavoritesClicked);
    connect(m_sentInvitationsButton, &QPushButton::clicked, this, &RosterWidget::onSentInvitationsClicked);
    connect(m_receivedInvitationsButton, &QPushButton::clicked, this,
            &RosterWidget::onReceivedInvitationsClicked);
    connect(m_onCallGroupsButton, &QPushButton::clicked, this, &RosterWidget::onOnCallGroupsClicked);
    connect(m_personalGroupsButton, &QPushButton::clicked, this, &RosterWidget::onPersonalGroupsClicked);
    connect(m_categoryBackButton, &QPushButton::clicked, this, &RosterWidget::onCategoryBackClicked);
    connect(m_groupChatButton, &QPushButton::clicked, this, &RosterWidget::onGroupChatButtonClicked);
    connect(m_contactListView, &ContactListView::joinLeaveGroupClicked, this,
            &RosterWidget::onJoinLeaveGroupClicked);
    connect(m_contactListView, &ContactListView::groupClicked, this, &RosterWidget::onGroupClicked);
    connect(m_contactListView, &ContactListView::onCallGroupClicked, this,
            &RosterWidget::onOnCallGroupClicked);
    connect(m_contactListView, &ContactListView::personalGroupClicked, this,
            &RosterWidget::onPersonalGroupClicked);
    connect(m_contactListView, &ContactListView::personalGroupContextMenuRequested, this,
            &RosterWidget::onPersonalGroupContextMenuRequested);
    connect(m_invitationFrame, &InvitationListFrame::invitationClicked, this,
            &RosterWidget::onInvitationClicked);
}

int RosterWidget::mainCategoryIndex(int index) const
{
    Q_ASSERT_X(-1 < index && index < m_categories.size(), "src/ui/mainwindow/RosterWidget",
               "-1 < categoryIndex && categoryIndex < m_categories.size()");
    while (m_categories.at(index).parent >= 0)
        index = m_categories.at(index).parent;
    return index < 3 ? index : -1;
}

void RosterWidget::setContactCategoryTabChecked(int mainIndex)
{
    const QPushButton* const buttons[] = {m_allContactsCategoryButton, m_groupsCategoryButton,
                                          m_favoritesCategoryButton};
    for (int i = 0; i < 3; ++i) {
        auto* button = const_cast<QPushButton*>(buttons[i]);
        button->setChecked(i == mainIndex);
        updateStyleSheet(button);
    }
}

void RosterWidget::updateStyleSheet(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void RosterWidget::setLayoutVisible(QLayout* layout, bool visible)
{
    for (int i = 0; i < layout->count(); ++i) {
        if (QWidget* widget = layout->itemAt(i)->widget())
            widget->setVisible(visible);
    }
}

bool RosterWidget::showCategory(int index)
{
    setContactCategoryTabChecked(mainCategoryIndex(index));
    if (index == m_currentCategory)
        return false;
    m_currentCategory = index;
    setLayoutVisible(m_subCategoryButtonsLayout, false);
    m_contactListView->hide();
    m_invitationFrame->hide();
    m_onCallFrame->hide();
    m_newPersonalGroupButton->hide();
    const Category& category = m_categories.at(index);
    if (category.parent >= 0) {
        m_categoryBackButton->setText(category.title);
        m_backCategoryFrame->show();
        m_groupChatButton->hide();
    }
    m_userListModel->setFilter(QString());
    m_groupListModel->setFilter(QString());
    category.widget->show();
    return true;
}

void RosterWidget::onContactsCategoryAllClicked()
{
    if (showCategory(AllCategory)) {
        refreshInvitationButtons();
        m_userListModel->setExtraWhere(QString());
        m_userListModel->setGroupKivoId(QString());
        m_contactListView->setModel(m_userListModel, false);
    }
    m_contactListView->scrollToTop();
}

void RosterWidget::onContactsCategoryGroupClicked()
{
    if (showCategory(GroupsCategory)) {
        m_onCallGroupsButton->setVisible(OnCallGroupsDao::hasAny(db()));
        m_personalGroupsButton->show();
        m_groupListModel->setCategory(GroupListModel::RegularGroups);
        m_contactListView->setModel(m_groupListModel, true);
    }
    m_contactListView->scrollToTop();
}

void RosterWidget::onContactsCategoryFavoritesClicked()
{
    if (showCategory(FavoritesCategory)) {
        m_userListModel->setGroupKivoId(QString());
        m_userListModel->setExtraWhere(QStringLiteral("u.favourite = 1"));
        m_contactListView->setModel(m_userListModel, false);
    }
    m_contactListView->scrollToTop();
}

void RosterWidget::onSentInvitationsClicked()
{
    if (showCategory(SentInvitationsCategory))
        m_invitationFrame->setCategory(InvitationListFrame::Sent);
    m_contactListView->scrollToTop();
}

void RosterWidget::onReceivedInvitationsClicked()
{
    if (showCategory(ReceivedInvitationsCategory))
        m_invitationFrame->setCategory(InvitationListFrame::Received);
    m_contactListView->scrollToTop();
}

void RosterWidget::onOnCallGroupsClicked()
{
    // Asked every time: the button is how a user says the schedule looks stale.
    QLOG_SUPPO() << "Getting OnCall updates because of button click";
    if (m_webClient)
        m_webClient->getOnCallUpdates();
    if (showCategory(OnCallGroupsCategory)) {
        m_groupListModel->setCategory(GroupListModel::OnCallGroups);
        m_contactListView->setModel(m_groupListModel, true);
        m_groupChatButton->hide();
    }
    m_contactListView->scrollToTop();
}

void RosterWidget::onPersonalGroupsClicked()
{
    if (showCategory(PersonalGroupsCategory)) {
        m_groupListModel->setCategory(GroupListModel::PersonalGroups);
        m_contactListView->setModel(m_groupListModel, true);
        m_groupChatButton->hide();
        // Creating one needs the personal group dialog, which is not in
        // this build: the button stays hidden rather than do nothing.
    }
    m_contactListView->scrollToTop();
}

void RosterWidget::onCategoryBackClicked()
{
    if (m_currentCategory < 0)
        return;
    const int parent = m_categories.at(m_currentCategory).parent;
    if (parent < 0)
        return;
    if (const auto entry = m_categories.at(parent).entry)
        (this->*entry)();
    else
        showCategory(parent);
}

void RosterWidget::onGroupClicked(const QString& kivoId)
{
    setContactsFilter(QString());
    if (!showCategory(SingleGroupCategory))
        return;
    const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, kivoId, db());
    m_categoryTitleLabel->clear();
    m_categoryBackButton->setText(group.displayName(db()) + QLatin1Char(' '));
    m_userListModel->setGroupKivoId(kivoId);
    m_contactListView->setModel(m_userListModel, false);
    configureGroupChatButton(group);
}

void RosterWidget::onOnCallGroupClicked(const QString& kivoId)
{
    if (kivoId.isEmpty())
        return;
    setContactsFilter(QString());
    showCategory(SingleOnCallGroupCategory);
    const OnCallGroup group = OnCallGroupsDao::groupWithId(kivoId, db());
    m_categoryTitleLabel->clear();
    m_categoryBackButton->setText(group.displayName(db()) + QLatin1Char(' '));
    m_onCallFrame->setGroup(group);
    m_onCallFrame->setSelectedDate(QDate::currentDate());
    configureGroupChatButton(group);
}

void RosterWidget::onPersonalGroupClicked(int id)
{
    if (id <= 0)
        return;
    setContactsFilter(QString());
    showCategory(SinglePersonalGroupCategory);
    kx::PersonalGroup personalGroup;
    {
        const KxDatabase::Connection connection = KxDatabase::database();
        personalGroup = KxBaseDao<kx::PersonalGroup>::selectOneBy(kx::PersonalGroupDao::Id,
                                                                  std::to_string(id), 0, *connection);
    }
    m_categoryTitleLabel->clear();
    m_categoryBackButton->setText(QString::fromStdString(personalGroup.name) + QLatin1Char(' '));
    m_userListModel->setPersonalGroupId(id, true);
    m_contactListView->setModel(m_userListModel, false);
    // A personal group is a list of people: it always allows a group chat.
    KivoGroup group;
    group.kivoId = QString::number(id);
    group.canMessage = true;
    configureGroupChatButton(group);
}

void RosterWidget::configureGroupChatButton(const KivoGroup& group)
{
    QPixmap picture;
    if (group.canMessage)
        picture = ContactListViewDelegate::chatMessagePixmap();
    else if (group.canBroadcast)
        picture = ContactListViewDelegate::chatBroadcastPixmap();
    m_groupChatTarget = group.kivoId;
    m_groupChatButton->setIcon(QIcon(picture));
    m_groupChatButton->setVisible(!picture.isNull());
}

void RosterWidget::onGroupChatButtonClicked()
{
    emit contactClicked(m_groupChatTarget, false);
}

void RosterWidget::onJoinLeaveGroupClicked(const QString& kivoId, const QString& displayName, bool join)
{
    // The name comes from the server: it is shown as text inside the markup.
    const QString text =
        QStringLiteral("Do you want to %1 the <strong>%2</strong> group?")
            .arg(join ? QStringLiteral("join") : QStringLiteral("leave"), RichText::escape(displayName));
    if (!ask(text) || !m_webClient)
        return;
    m_webClient->updateGroupMembership(kivoId, join ? WebClient::JoinGroup : WebClient::LeaveGroup);
}

void RosterWidget::onPersonalGroupContextMenuRequested(const QPoint& pos)
{
    if (m_groupListModel->category() != GroupListModel::PersonalGroups)
        return;
    const QModelIndex index = m_contactListView->indexAt(pos);
    if (!index.isValid())
        return;
    m_personalGroupRow = index.row();
    QMenu menu(this);
    QAction* edit = menu.addAction(QStringLiteral("Edit Personal Group"));
    // Editing needs the personal group dialog, which is not in this build.
    edit->setEnabled(false);
    menu.addAction(QStringLiteral("Delete Personal Group"), this, &RosterWidget::deletePersonalGroup);
    QWidget* origin =
        m_contactListView->parentWidget() ? m_contactListView->parentWidget() : m_contactListView;
    menu.exec(origin->mapToGlobal(pos) + QPoint(0, 50));
}

void RosterWidget::deletePersonalGroup()
{
    if (m_personalGroupRow < 0)
        return;
    const QVariant data = m_groupListModel->index(m_personalGroupRow, 0).data(Qt::UserRole + 1);
    if (data.isNull())
        return;
    const UserListModel::RowData row = data.value<UserListModel::RowData>();
    if (!ask(QStringLiteral("<html>Do you want to delete personal group <strong>") +
             RichText::escape(row.displayName) + QStringLiteral("</strong>")))
        return;
    bool deleted = false;
    {
        const KxDatabase::Connection connection = KxDatabase::database();
        deleted = kx::PersonalGroupDao::deleteGroup(row.kivoId.toInt(), *connection);
    }
    if (!deleted)
        QLOG_ERROR() << "Personal group" << row.kivoId << "could not be deleted";
    m_groupListModel->reset();
    m_personalGroupRow = -1;
}

void RosterWidget::refreshInvitationButtons()
{
    const int received = InvitationDao::receivedCount(db());
    const int sent = InvitationDao::sentCount(db());
    m_receivedInvitationsButton->setText(QStringLiteral("Received Invitations (%1)").arg(received));
    m_sentInvitationsButton->setText(QStringLiteral("Sent Invitations (%1)").arg(sent));
    m_receivedInvitationsButton->setVisible(received > 0);
    m_sentInvitationsButton->setVisible(sent > 0);
}

void RosterWidget::onInvitationStatusChanged(const QString& uuid)
{
    if (!m_invitationFrame->isHidden()) {
        m_invitationFrame->onInvitationStatusChanged(uuid);
        return;
    }
    if (m_allContactsCategoryButton->isChecked())
        refreshInvitationButtons();
    m_invitationFrame->onInvitationStatusChanged(uuid);
}

void RosterWidget::onInvitationClicked(const QString& uuid)
{
    emit contactClicked(QStringLiteral("inv#") + uuid, false);
}
