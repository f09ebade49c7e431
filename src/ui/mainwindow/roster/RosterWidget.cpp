#include "ui/mainwindow/roster/RosterWidget.h"

#include "core/connect/RiruDodevar.h"
#include "dao/ConversationDao.h"
#include "dao/KivoUserDao.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/KivoProfileMenu.h"
#include "ui/mainwindow/ProfileButton.h"
#include "ui/mainwindow/roster/ContactListView.h"
#include "ui/mainwindow/roster/InvitationListFrame.h"
#include "ui/mainwindow/roster/OnCallGroupUserListFrame.h"
#include "ui/mainwindow/roster/RecentListWidget.h"
#include "ui/mainwindow/roster/RecentPushButton.h"
#include "ui/mainwindow/roster/RosterResources.h"
#include "ui/models/GroupListModel.h"
#include "ui/models/UserListModel.h"
#include "webclient/WebClient.h"
#include "widget/IconPushButton.h"
#include "widget/PopupSheet.h"
#include "widget/SearchLineEdit.h"
#include "widget/Toast.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const char rosterStyleSheet[] = R"(
RosterWidget, RecentListWidget, ContactListView { background: #F2F2F2; }
#tabsWidget QPushButton { min-height: 32px; max-height: 32px; color: #193D66; background: #F2F2F2;
    border: 1px solid #193D66; }
#tabsWidget QPushButton:checked { color: white; background: #193D66; }
#contactsButton { border-top-left-radius: 10px; border-bottom-left-radius: 10px; }
#recentButton { border-top-right-radius: 10px; border-bottom-right-radius: 10px; }
#conversationsCategoryButton, #careChannelsCategoryButton { color: #0074A7; background: #F2F2F2; border: none;
    min-height: 26px; }
#conversationsCategoryButton:checked, #careChannelsCategoryButton:checked { background: white; }
SearchLineEdit { padding-left: 25px; background: rgb(251,251,251) url(:/gfx/widgets/lineedit/searchbox-bg.png)
    no-repeat left center; border: 2px solid rgb(230,231,233); min-height: 25px; max-height: 25px; }
SearchLineEdit QToolButton { image: url(:/gfx/widgets/lineedit/clear.png); border: none; }
QProgressBar { background: grey; color: white; text-align: center; border: none; }
QProgressBar::chunk { background: #013C7E; }
QMenu { border: 1px solid #BABABA; background: white; color: transparent; }
QMenu::item { padding: 8px 20px 10px 20px; }
QMenu::item:selected { background: #00AEEF; }
QMenu::separator { height: 1px; background: rgb(223,224,226); }
)";

QIcon toolbarIcon(const QString& name, bool checkedVariant)
{
    QIcon icon(QStringLiteral(":/gfx/toolbar-icons/normal/%1-24.png").arg(name));
    if (checkedVariant) {
        icon.addFile(QStringLiteral(":/gfx/toolbar-icons/light/%1-24.png").arg(name), QSize(), QIcon::Normal,
                     QIcon::On);
    }
    return icon;
}

QPushButton* tabButton(QPushButton* button, const char* objectName, const QString& tip)
{
    button->setObjectName(QLatin1String(objectName));
    button->setToolTip(tip);
    button->setCheckable(true);
    button->setAutoExclusive(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

RosterWidget::RosterWidget(QWidget* parent) : QFrame(parent)
{
    RosterResources::ensureRegistered();
    buildForm();
    buildSearchOptions();
    m_syncProgressBar->hide();
    m_onCallFrame->hide();
    m_stackedWidget->setCurrentIndex(ContactsPage);
    m_searchOptionsWidget->hide();

    setCareChannelButtonsVisible(
        !ConversationDao::conversationsByLastUpdatedOfType(Conversation::CareChannel, 1, 0, db()).isEmpty());

    m_searchLineEdit->installEventFilter(this);
    m_searchLineEdit->setClearButtonAlwaysVisible(true);

    connect(m_contactsButton, &QPushButton::clicked, this, &RosterWidget::showContacts);
    connect(m_mediaButton, &QPushButton::clicked, this, &RosterWidget::showMediaFiles);
    connect(m_recentButton, &QPushButton::clicked, this, &RosterWidget::showRecent);
    connect(m_newConversationButton, &QPushButton::clicked, this, &RosterWidget::onNewConversationClicked);
    connect(m_conversationsCategoryButton, &QPushButton::clicked, this,
            &RosterWidget::onRecentCategoryConversationsClicked);
    connect(m_careChannelsCategoryButton, &QPushButton::clicked, this,
            &RosterWidget::onRecentCategoryCareChannelsClicked);
    connect(m_recentList, &QListWidget::itemClicked, this, &RosterWidget::onRecentItemClicked);
    connect(m_recentList, &QWidget::customContextMenuRequested, this,
            &RosterWidget::onRecentCustomContextMenuRequested);
    connectRecenListWidget();
    connect(m_onCallFrame, &OnCallGroupUserListFrame::contactClicked, this, &RosterWidget::contactClicked);

    m_userListModel = new UserListModel(this);
    UserListModel::setInstance(m_userListModel);
    m_groupListModel = new GroupListModel(this);
    m_contactListView->setModel(m_userListModel, false);
    connect(m_contactListView, &ContactListView::contactClicked, this, &RosterWidget::contactClicked);
    createCategories();
    onContactsCategoryAllClicked();

    onRecentCategoryConversationsClicked();
}

RosterWidget::~RosterWidget()
{
    if (UserListModel::instance() == m_userListModel)
        UserListModel::setInstance(nullptr);
}

void RosterWidget::buildForm()
{
    setObjectName(QStringLiteral("RosterWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(429, 586);
    setStyleSheet(QString::fromLatin1(rosterStyleSheet));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->setSpacing(6);
    layout->addWidget(buildTabs());

    m_syncProgressBar = new QProgressBar(this);
    m_syncProgressBar->setObjectName(QStringLiteral("syncContactsProgressBar"));
    m_syncProgressBar->setFormat(QStringLiteral("Syncing Contacts %p%"));
    m_syncProgressBar->setRange(0, 100);
    layout->addWidget(m_syncProgressBar);

    m_searchLineEdit = new SearchLineEdit(this);
    m_searchLineEdit->setObjectName(QStringLiteral("searchLineEdit"));
    m_searchLineEdit->setPlaceholderText(QStringLiteral("Search"));
    layout->addWidget(m_searchLineEdit);

    // The search options belong to the recent search; the widget holds their place.
    m_searchOptionsWidget = new QWidget(this);
    m_searchOptionsWidget->setObjectName(QStringLiteral("searchOptionsWidget"));
    layout->addWidget(m_searchOptionsWidget);

    m_stackedWidget = new QStackedWidget(this);
    m_stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    layout->addWidget(m_stackedWidget, 1);

    auto* contactsPage = new QWidget(m_stackedWidget);
    contactsPage->setObjectName(QStringLiteral("contactsPage"));
    auto* contactsLayout = new QVBoxLayout(contactsPage);
    contactsLayout->setContentsMargins(0, 0, 0, 0);
    contactsLayout->setSpacing(0);
    buildCategoryWidgets(contactsPage, contactsLayout);
    m_contactListView = new ContactListView(contactsPage);
    m_contactListView->setObjectName(QStringLiteral("contactListView"));
    contactsLayout->addWidget(m_contactListView);
    contactsLayout->addWidget(m_newPersonalGroupButton);
    m_onCallFrame = new OnCallGroupUserListFrame(contactsPage);
    m_onCallFrame->setObjectName(QStringLiteral("onCallGroupUserListFrame"));
    contactsLayout->addWidget(m_onCallFrame);
    m_invitationFrame = new InvitationListFrame(contactsPage);
    m_invitationFrame->setObjectName(QStringLiteral("invitationListFrame"));
    m_invitationFrame->hide();
    contactsLayout->addWidget(m_invitationFrame);
    m_stackedWidget->addWidget(contactsPage);

    // The media files browser takes this page when it exists.
    auto* mediaPage = new QWidget(m_stackedWidget);
    mediaPage->setObjectName(QStringLiteral("mediaPage"));
    m_stackedWidget->addWidget(mediaPage);

    m_stackedWidget->addWidget(buildRecentPage());
}

QWidget* RosterWidget::buildTabs()
{
    auto* tabs = new QWidget(this);
    tabs->setObjectName(QStringLiteral("tabsWidget"));
    auto* row = new QHBoxLayout(tabs);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_menuButton = new IconPushButton(tabs);
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    m_menuButton->setToolTip(QStringLiteral("Settings"));
    m_menuButton->setIcon(QIcon(QStringLiteral(":/gfx/toolbar-icons/normal/Menu-24.png")));
    m_menuButton->setFixedSize(32, 32);
    row->addWidget(m_menuButton);
    row->addSpacing(6);

    m_contactsButton = tabButton(new QPushButton(QStringLiteral("Contacts"), tabs), "contactsButton",
                                 QStringLiteral("Contacts"));
    m_contactsButton->setIcon(toolbarIcon(QStringLiteral("Contacts"), true));
    m_contactsButton->setChecked(true);
    m_mediaButton = tabButton(new QPushButton(QStringLiteral("Media Files"), tabs), "mediaButton",
                              QStringLiteral("Media Files"));
    m_mediaButton->setIcon(toolbarIcon(QStringLiteral("Attach"), true));
    m_recentButton = new RecentPushButton(tabs);
    tabButton(m_recentButton, "recentButton", QStringLiteral("Recent Conversations"));
    m_recentButton->setIcon(toolbarIcon(QStringLiteral("Chat"), true));
    m_recentButton->setMinimumWidth(64);
    for (QPushButton* button : {m_contactsButton, m_mediaButton, static_cast<QPushButton*>(m_recentButton)})
        row->addWidget(button, 1);
    row->addSpacing(6);

    m_newConversationButton = new RecentPushButton(tabs);
    m_newConversationButton->setObjectName(QStringLiteral("newConversationButton"));
    m_newConversationButton->setToolTip(QStringLiteral("New Conversation"));
    m_newConversationButton->setIcon(QIcon(QStringLiteral(":/gfx/toolbar-icons/normal/Plus-24.png")));
    m_newConversationButton->setFixedWidth(40);
    row->addWidget(m_newConversationButton);
    return tabs;
}

QWidget* RosterWidget::buildRecentPage()
{
    auto* page = new QWidget(m_stackedWidget);
    page->setObjectName(QStringLiteral("recentPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* categories = new QHBoxLayout;
    categories->setSpacing(0);
    m_conversationsCategoryButton = new RecentPushButton(page);
    m_conversationsCategoryButton->setObjectName(QStringLiteral("conversationsCategoryButton"));
    m_conversationsCategoryButton->setText(QStringLiteral("Conversations"));
    m_careChannelsCategoryButton = new RecentPushButton(page);
    m_careChannelsCategoryButton->setObjectName(QStringLiteral("careChannelsCategoryButton"));
    m_careChannelsCategoryButton->setText(QStringLiteral("Care Channels"));
    for (RecentPushButton* button : {m_conversationsCategoryButton, m_careChannelsCategoryButton}) {
        button->setCheckable(true);
        button->setFocusPolicy(Qt::NoFocus);
        categories->addWidget(button);
    }
    layout->addLayout(categories);

    m_recentList = new RecentListWidget(page);
    m_recentList->setObjectName(QStringLiteral("recenListWidget"));
    m_recentList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_recentList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_recentList->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_recentList);
    return page;
}

void RosterWidget::setRiruDodevar(core::connect::RiruDodevar* engine)
{
    if (m_engine)
        disconnect(m_engine, nullptr, this, nullptr);
    m_engine = engine;
    if (!engine)
        return;
    connect(engine, &core::connect::RiruDodevar::syncContactsStarted, this,
            &RosterWidget::onSyncContactsStarted);
    connect(engine, &core::connect::RiruDodevar::invitationReceived, m_invitationFrame,
            &InvitationListFrame::onInvitationReceived);
    connect(engine, &core::connect::RiruDodevar::conversationMuteChanged, this,
            &RosterWidget::onConversationMuteChanged);
}

void RosterWidget::setWebClient(WebClient* webClient)
{
    if (m_webClient)
        disconnect(m_webClient, nullptr, this, nullptr);
    m_webClient = webClient;
    if (!webClient)
        return;
    m_onCallFrame->setWebClient(webClient);
    connect(webClient, &WebClient::gotAllContacts, this, &RosterWidget::onGotAllContacts);
    connect(webClient, &WebClient::invitationCreated, m_invitationFrame,
            &InvitationListFrame::onInvitationCreated);
    connect(webClient, &WebClient::invitationStatusChanged, this, &RosterWidget::onInvitationStatusChanged);
    connect(webClient, &WebClient::pagedContactsProgress, this, &RosterWidget::onPagedContactsProgress);
    connect(webClient, &WebClient::usersChanged, m_onCallFrame, &OnCallGroupUserListFrame::onUsersChanged);
    connect(webClient, &WebClient::usersChanged, m_userListModel, &UserListModel::onUsersChanged);
    connect(webClient, &WebClient::usersChanged, m_groupListModel, &GroupListModel::onUsersChanged);
    connect(webClient, &WebClient::onCallGroupsChanged, m_onCallFrame, &OnCallGroupUserListFrame::resetModel);
    connect(webClient, &WebClient::onCallGroupsChanged, m_groupListModel,
            &GroupListModel::onOnCallGroupsChanged);
    connect(webClient, &WebClient::gotUserConfig, this, &RosterWidget::onGotUserConfig);
    connect(webClient, &WebClient::gotUserConfig, m_userListModel, &UserListModel::reset);
    connect(webClient, &WebClient::gotUserConfig, m_groupListModel, &GroupListModel::reset);
    connect(webClient, &WebClient::usersAdded, m_userListModel, &UserListModel::onUsersAdded);
    connect(webClient, &WebClient::usersAdded, m_groupListModel, &GroupListModel::onUsersAdded);
    connect(webClient, &WebClient::usersRemoved, m_userListModel, &UserListModel::onUsersRemoved);
    connect(webClient, &WebClient::usersRemoved, m_groupListModel, &GroupListModel::onUsersRemoved);
    for (auto signal : {&WebClient::groupAdded, &WebClient::groupChanged, &WebClient::groupRemoved})
        connect(webClient, signal, m_groupListModel, &GroupListModel::onGroupAddedChangedOrRemoved);
}

void RosterWidget::setQuestion(Question question)
{
    m_question = std::move(question);
}

bool RosterWidget::ask(const QString& text)
{
    if (m_question)
        return m_question(window(), text);
    return PopupSheet::execQuestion(window(), text);
}

int RosterWidget::currentPage() const
{
    return m_stackedWidget->currentIndex();
}

QSqlDatabase RosterWidget::db()
{
    return QSqlDatabase::database();
}

void RosterWidget::setRecentBadge(int number)
{
    m_recentButton->setBadge(number);
    if (!m_engine)
        return;
    m_conversationsCategoryButton->setBadge(m_engine->unreadConversationMessageCount());
    m_careChannelsCategoryButton->setBadge(m_engine->unreadCareChannelMessageCount());
}

void RosterWidget::setCareChannelButtonsVisible(bool visible)
{
    m_conversationsCategoryButton->setVisible(visible);
    m_careChannelsCategoryButton->setVisible(visible);
}

// --- pages ---

bool RosterWidget::bringToFront(int page, QPushButton* tab)
{
    if (currentPage() == page)
        return false;
    m_searchLineEdit->clear();
    m_stackedWidget->setCurrentIndex(page);
    tab->setChecked(true);
    return true;
}

void RosterWidget::showContacts()
{
    bringToFront(ContactsPage, m_contactsButton);
}

void RosterWidget::showMediaFiles()
{
    bringToFront(MediaPage, m_mediaButton);
}

void RosterWidget::showRecent()
{
    if (!bringToFront(RecentPage, m_recentButton))
        return;
    if (m_participantsHeaderItem || !m_searchText.isEmpty())
        cancelRecentsSearch();
    else
        setSearchOptionsVisible(false);
    if (!m_engine)
        return;
    if (m_engine->unreadCareChannelMessageCount() > 0 && m_engine->unreadConversationMessageCount() <= 0)
        onRecentCategoryCareChannelsClicked();
    else
        onRecentCategoryConversationsClicked();
}

bool RosterWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_searchLineEdit && event->type() == QEvent::FocusIn && m_recentButton->isChecked())
        m_searchOptionsWidget->show();
    return QFrame::eventFilter(watched, event);
}

// --- contact synchronisation ---

void RosterWidget::onSyncContactsClicked()
{
    if (!m_webClient || m_webClient->isGetPagedContactsInProcess() || !m_engine)
        return;
    m_engine->syncContacts(false);
}

void RosterWidget::onSyncContactsStarted()
{
    m_syncProgressBar->setValue(0);
    m_syncProgressBar->show();
}

void RosterWidget::onPagedContactsProgress(int currentPage, int totalPages, QString groupKivoId)
{
    if (totalPages <= 0 || !groupKivoId.isEmpty())
        return;
    m_syncProgressBar->setValue(static_cast<int>(static_cast<double>(currentPage) / totalPages * 100.0));
    m_syncProgressBar->show();
}

void RosterWidget::onGotAllContacts(QString, bool failed)
{
    m_syncProgressBar->hide();
    clearRecentListWidget();
    populateRecentList(false);
    if (!isVisible())
        return;
    if (failed)
        Toast::showWarning(QStringLiteral("An error occured while downloading contact list"));
    else
        Toast::showInformation(QStringLiteral("Successfully synced contacts"));
}

void RosterWidget::onApplicationIdleUnlocked()
{
    // The on-call categories wait for the contact categories; until then the
    // on-call member frame in view stands for them.
    if (!m_onCallFrame->isVisible() || !m_webClient)
        return;
    QLOG_SUPPO() << "Getting OnCall updates before app is idle unlock and showing OnCall category";
    m_webClient->getOnCallUpdates();
}

// --- "New Conversation" and the main menu ---

void RosterWidget::onNewConversationClicked()
{
    const bool careChannels = m_webClient && m_webClient->userInfo().appFeatures.careChannels;
    if (careChannels && (QApplication::keyboardModifiers() & Qt::ShiftModifier)) {
        execNewCareChannelDialog();
        return;
    }
    emit newConversationClicked();
}

void RosterWidget::execNewCareChannelDialog()
{
    // The new-care-channel wizard comes with the clinical integration.
    QLOG_INFO() << "The new care channel wizard is not available in this build";
}

void RosterWidget::onInviteClicked()
{
    if (m_webClient && !m_webClient->userInfo().securitySettings.personalContacts) {
        PopupSheet::execWarning(window(),
                                QStringLiteral("The Administrator has temporarily turned off this feature. "
                                               "Please contact your administrator for further support"));
        return;
    }
    // The invite dialog comes with the application dialogs.
    QLOG_INFO() << "The invite dialog is not available in this build";
}

void RosterWidget::onSendToNonKivoContactClicked()
{
    // The dialog for a secure text to a non-member comes with the application dialogs.
    QLOG_INFO() << "The dialog for texting a non-member is not available in this build";
}

void RosterWidget::onOnCallSchedulesMenuClicked()
{
    showContacts();
    // The contact categories choose the on-call groups once they exist.
}

void RosterWidget::onOnNewCareChannelMenuClicked()
{
    execNewCareChannelDialog();
}

void RosterWidget::onSearchPatientsMenuClicked()
{
    // Patient search comes with the clinical integration.
    QLOG_INFO() << "Patient search is not available in this build";
}

KivoProfileMenu* RosterWidget::newMenu(QWidget* parent)
{
    auto* menu = new KivoProfileMenu(parent);
    menu->setMinimumWidth(210);
    menu->setStyleSheet(styleSheet());
    return menu;
}

void RosterWidget::setProfileButton(ProfileButton* button)
{
    m_profileButton = button;
    delete m_mainMenu;
    m_mainMenu = newMenu(this);
    if (button)
        button->addMenuEntries(m_mainMenu);
    m_mainMenu->addSeparator();
    const auto gray = [](const char* name) {
        return QIcon(QStringLiteral(":/gfx/toolbar-icons/gray/%1-24.png").arg(QLatin1String(name)));
    };
    m_mainMenu->addAction(gray("Add User"), QStringLiteral("Invite Contact"), this,
                          &RosterWidget::onInviteClicked);
    m_mainMenu->addAction(gray("Message"), QStringLiteral("Text Non-Kivo User"), this,
                          &RosterWidget::onSendToNonKivoContactClicked);
    m_mainMenu->addAction(gray("Synchronize"), QStringLiteral("Sync Contacts"), this,
                          &RosterWidget::onSyncContactsClicked);
    m_mainMenu->addAction(gray("Planner"), QStringLiteral("OnCall Schedules"), this,
                          &RosterWidget::onOnCallSchedulesMenuClicked);
    m_newCareChannelAction = m_mainMenu->addAction(gray("Stethoscope"), QStringLiteral("New Care Channel"),
                                                   this, &RosterWidget::onOnNewCareChannelMenuClicked);
    m_searchPatientsAction = m_mainMenu->addAction(gray("Search"), QStringLiteral("Search Patients"), this,
                                                   &RosterWidget::onSearchPatientsMenuClicked);
    KivoProfileMenu* upload = newMenu(m_mainMenu);
    upload->setTitle(QStringLiteral("Upload File"));
    upload->setIcon(gray("Circled Right 2"));
    // The media browser's upload dialogs open on the media page once it exists.
    m_uploadToKivoStorAction =
        upload->addAction(QStringLiteral("Upload to kivoStor"), this, &RosterWidget::showMediaFiles);
    m_uploadToEmrAction =
        upload->addAction(QStringLiteral("Upload to EMR"), this, &RosterWidget::showMediaFiles);
    m_sendFaxAction = upload->addAction(QStringLiteral("Send Fax"), this, &RosterWidget::showMediaFiles);
    m_uploadFileAction = m_mainMenu->addMenu(upload);
    m_mainMenu->addSeparator();
    QAction* settings = m_mainMenu->addAction(gray("Settings"), QStringLiteral("Settings"));
    QAction* logout = m_mainMenu->addAction(QIcon(QStringLiteral(":/gfx/mainwindow/menu-icon-logout.png")),
                                            QStringLiteral("Logout"));
    QAction* quit = m_mainMenu->addAction(QIcon(QStringLiteral(":/gfx/mainwindow/menu-icon-quit.png")),
                                          QStringLiteral("Quit"));
    if (button) {
        connect(settings, &QAction::triggered, button, &ProfileButton::settingsClicked);
        connect(logout, &QAction::triggered, button, &ProfileButton::logOutClicked);
        connect(quit, &QAction::triggered, button, &ProfileButton::quitClicked);
    }
    m_menuButton->setMenu(m_mainMenu);
    onGotUserConfig();
}

void RosterWidget::onGotUserConfig()
{
    if (!m_mainMenu)
        return;
    const WebClient::AppFeatures features =
        m_webClient ? m_webClient->userInfo().appFeatures : WebClient::AppFeatures();
    m_newCareChannelAction->setVisible(features.careChannels);
    m_searchPatientsAction->setVisible(features.careChannels);
    // Whether the user has an archive server to upload to is the media
    // browser's to say; without it there is none.
    m_uploadToKivoStorAction->setVisible(false);
    m_uploadToEmrAction->setVisible(features.emrIntegration);
    m_sendFaxAction->setVisible(features.faxIntegration);
    m_uploadFileAction->setVisible(m_uploadToKivoStorAction->isVisible() ||
                                   m_uploadToEmrAction->isVisible() || m_sendFaxAction->isVisible());
}
