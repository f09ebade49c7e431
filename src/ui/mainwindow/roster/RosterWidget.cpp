/*
 * Runs the frame that stacks the contacts, media and recent pages under one shared search field,
 * together with the main menu. The constructor makes the models and wires the page widgets;
 * setRiruDodevar and setWebClient attach the two sources later, whose signals then feed the
 * models, the lists and the progress bar. Tab changes go through bringToFront, which clears the
 * search of the page being left. setProfileButton builds the menu, and onGotUserConfig decides
 * which of its entries are shown, so it has to cope with a menu that does not exist yet.
 */
#include "ui/mainwindow/roster/RosterWidget.h"

#include "core/connect/RiruDodevar.h"
#include "dao/ConversationDao.h"
#include "dao/KivoUserDao.h"
#include "gui/connect/models/AvatarProvider.h"
#include "qslog/QsLog.h"
#include "ui/fhir/FhirEncounterDialog.h"
#include "ui/fhir/SearchPatientsDialog.h"
#include "ui/invite/InviteDialog.h"
#include "ui/invite/SendToNonKivoContactDialog.h"
#include "ui/mainwindow/media/MediaFilesWidget.h"
#include "ui/mainwindow/media/UploadTargetChoosers.h"
#include "ui/mainwindow/roster/ContactListView.h"
#include "ui/mainwindow/roster/InvitationListFrame.h"
#include "ui/mainwindow/roster/KivoProfileMenu.h"
#include "ui/mainwindow/roster/OnCallGroupUserListFrame.h"
#include "ui/mainwindow/roster/ProfileButton.h"
#include "ui/mainwindow/roster/RecentListWidget.h"
#include "ui/mainwindow/roster/RosterAwayMessage.h"
#include "ui/mainwindow/roster/RosterResources.h"
#include "ui/models/GroupListModel.h"
#include "ui/models/UserListModel.h"
#include "webclient/WebClient.h"
#include "widget/IconPushButton.h"
#include "widget/ModalLoop.h"
#include "widget/PopupSheet.h"
#include "widget/RecentPushButton.h"
#include "widget/SearchLineEdit.h"
#include "widget/Toast.h"

#include "ui_RosterWidget.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>

RosterWidget::RosterWidget(QWidget* parent)
    : QFrame(parent)
    , ui(std::make_unique<Ui::RosterWidget>())
{
    // Comes first, because a picture of the library that is looked up before its registration is
    // not found.
    RosterResources::ensureRegistered();
    ui->setupUi(this);
    connectSearchOptions();
    ui->syncContactsProgressBar->hide();
    ui->onCallGroupUserListFrame->hide();
    // With this policy a right click arrives as customContextMenuRequested, connected below,
    // instead of as a context menu event in the list.
    ui->recenListWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->recenListWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    // The category buttons never take the keyboard from the search field.
    for (QPushButton* button :
         {ui->allContactsCategoryButton, ui->groupsCategoryButton, ui->favoritesCategoryButton,
          ui->categoryBackButton, ui->groupChatButton, ui->sentInvitationsPushButton,
          ui->receivedInvitationsPushButton, ui->onCallGroupsPushButton, ui->personalGroupsPushButton})
        button->setFocusPolicy(Qt::NoFocus);
    ui->stackedWidget->setCurrentIndex(ContactsPage);
    ui->searchOptionsWidget->hide();

    // The two category buttons start hidden when no care channel is stored, as there is then
    // nothing to switch between.
    setCareChannelButtonsVisible(
        !ConversationDao::conversationsByLastUpdatedOfType(Conversation::CareChannel, 1, 0, db()).isEmpty());

    // Lets eventFilter see the field gain the focus, which is what opens the search options.
    ui->searchLineEdit->installEventFilter(this);
    ui->searchLineEdit->setClearButtonAlwaysVisible(true);

    connect(ui->contactsButton, &QPushButton::clicked, this, &RosterWidget::showContacts);
    connect(ui->mediaButton, &QPushButton::clicked, this, &RosterWidget::showMediaFiles);
    connect(ui->recentButton, &QPushButton::clicked, this, &RosterWidget::showRecent);
    connect(ui->newConversationButton, &QPushButton::clicked, this, &RosterWidget::onNewConversationClicked);
    connect(ui->conversationsCategoryButton, &QPushButton::clicked, this,
            &RosterWidget::onRecentCategoryConversationsClicked);
    connect(ui->careChannelsCategoryButton, &QPushButton::clicked, this,
            &RosterWidget::onRecentCategoryCareChannelsClicked);
    connect(ui->recenListWidget, &QListWidget::itemClicked, this, &RosterWidget::onRecentItemClicked);
    connect(ui->recenListWidget, &QWidget::customContextMenuRequested, this,
            &RosterWidget::onRecentCustomContextMenuRequested);
    connectRecenListWidget();
    connect(ui->onCallGroupUserListFrame, &OnCallGroupUserListFrame::contactClicked, this, &RosterWidget::contactClicked);

    // Both models have to exist before the avatar connections below and before setWebClient, which
    // connect signals to them.
    m_userListModel = new UserListModel(this);
    UserListModel::setInstance(m_userListModel);
    m_groupListModel = new GroupListModel(this);
    ui->listView->setModel(m_userListModel, false);
    // Rows that show a user's picture are repainted when it has come.
    if (AvatarProvider* avatars = AvatarProvider::instance()) {
        connect(avatars, &AvatarProvider::avatarAvailable, m_userListModel, &UserListModel::onAvatarAvailable);
        connect(avatars, &AvatarProvider::avatarAvailable, ui->onCallGroupUserListFrame,
                &OnCallGroupUserListFrame::onAvatarAvailable);
        connect(avatars, &AvatarProvider::avatarAvailable, ui->invitationListFrame,
                &InvitationListFrame::onAvatarAvailable);
        connect(avatars, &AvatarProvider::avatarAvailable, ui->recenListWidget, &RecentListWidget::onAvatarAvailable);
    }
    connect(ui->listView, &ContactListView::contactClicked, this, &RosterWidget::contactClicked);
    connect(ui->mediaFilesWidget, &MediaFilesWidget::viewChatMessageRequested, this, &RosterWidget::messageClicked);
    connect(ui->mediaFilesWidget, &MediaFilesWidget::mediaFileViewerRequested, this,
            &RosterWidget::mediaFileViewerRequested);
    m_awayMessage = new RosterAwayMessage(this);
    m_awayMessage->setAnchor(ui->contactsButton);
    createCategories();
    onContactsCategoryAllClicked();

    onRecentCategoryConversationsClicked();
}

// Withdraws the shared model only while it is still this widget's own: a roster made later may
// have put its model there, and that one must stay. This body runs before the child objects are
// deleted, so the shared pointer is reset while the model still exists.
RosterWidget::~RosterWidget()
{
    if (UserListModel::instance() == m_userListModel)
        UserListModel::setInstance(nullptr);
}

RecentListWidget* RosterWidget::recentList() const
{
    return ui->recenListWidget;
}

QWidget* RosterWidget::searchOptionsWidget() const
{
    return ui->searchOptionsWidget;
}

SearchLineEdit* RosterWidget::searchLineEdit() const
{
    return ui->searchLineEdit;
}

MediaFilesWidget* RosterWidget::mediaFilesWidget() const
{
    return ui->mediaFilesWidget;
}

// Null is accepted: the media page is told of it as well, and no new connections are made.
void RosterWidget::setRiruDodevar(core::connect::RiruDodevar* engine)
{
    if (m_engine)
        disconnect(m_engine, nullptr, this, nullptr);
    m_engine = engine;
    ui->mediaFilesWidget->setRiruDodevar(engine);
    if (!engine)
        return;
    connect(engine, &core::connect::RiruDodevar::syncContactsStarted, this,
            &RosterWidget::onSyncContactsStarted);
    connect(engine, &core::connect::RiruDodevar::invitationReceived, ui->invitationListFrame,
            &InvitationListFrame::onInvitationReceived);
    connect(engine, &core::connect::RiruDodevar::conversationMuteChanged, this,
            &RosterWidget::onConversationMuteChanged);
    connect(engine, &core::connect::RiruDodevar::messageDumpFinished, this, &RosterWidget::onMessageDumpFinished);
}

// Null is handed on to the away-message handler and the media page, after which nothing is
// connected.
void RosterWidget::setWebClient(WebClient* webClient)
{
    if (m_webClient)
        disconnect(m_webClient, nullptr, this, nullptr);
    m_webClient = webClient;
    m_awayMessage->setWebClient(webClient);
    ui->mediaFilesWidget->setWebClient(webClient);
    if (!webClient)
        return;
    ui->onCallGroupUserListFrame->setWebClient(webClient);
    connect(webClient, &WebClient::gotAllContacts, this, &RosterWidget::onGotAllContacts);
    connect(webClient, &WebClient::invitationCreated, ui->invitationListFrame,
            &InvitationListFrame::onInvitationCreated);
    connect(webClient, &WebClient::invitationStatusChanged, this, &RosterWidget::onInvitationStatusChanged);
    connect(webClient, &WebClient::pagedContactsProgress, this, &RosterWidget::onPagedContactsProgress);
    connect(webClient, &WebClient::usersChanged, ui->onCallGroupUserListFrame, &OnCallGroupUserListFrame::onUsersChanged);
    connect(webClient, &WebClient::usersChanged, m_userListModel, &UserListModel::onUsersChanged);
    connect(webClient, &WebClient::usersChanged, m_groupListModel, &GroupListModel::onUsersChanged);
    connect(webClient, &WebClient::onCallGroupsChanged, ui->onCallGroupUserListFrame, &OnCallGroupUserListFrame::resetModel);
    connect(webClient, &WebClient::onCallGroupsChanged, m_groupListModel,
            &GroupListModel::onOnCallGroupsChanged);
    // A new configuration has three effects: the menu entries are shown or hidden here, and both
    // models are reset.
    connect(webClient, &WebClient::gotUserConfig, this, &RosterWidget::onGotUserConfig);
    connect(webClient, &WebClient::gotUserConfig, m_userListModel, &UserListModel::reset);
    connect(webClient, &WebClient::gotUserConfig, m_groupListModel, &GroupListModel::reset);
    // Changes of users and groups go from the client straight to the models, without passing
    // through this widget.
    connect(webClient, &WebClient::usersAdded, m_userListModel, &UserListModel::onUsersAdded);
    connect(webClient, &WebClient::usersAdded, m_groupListModel, &GroupListModel::onUsersAdded);
    connect(webClient, &WebClient::usersRemoved, m_userListModel, &UserListModel::onUsersRemoved);
    connect(webClient, &WebClient::usersRemoved, m_groupListModel, &GroupListModel::onUsersRemoved);
    // The braced list compiles only because the three signals have the same signature; a signal
    // with other parameters needs a connect of its own.
    for (auto signal : {&WebClient::groupAdded, &WebClient::groupChanged, &WebClient::groupRemoved})
        connect(webClient, signal, m_groupListModel, &GroupListModel::onGroupAddedChangedOrRemoved);
}

// Installs a function that answers ask() in place of the question sheet; an empty one brings the
// sheet back.
void RosterWidget::setQuestion(Question question)
{
    m_question = std::move(question);
}

bool RosterWidget::ask(const PopupSheet::Text& text, const QString& logDescription)
{
    // An installed function gets the plain text only; logDescription is used by the sheet alone.
    if (m_question)
        return m_question(window(), text.text());
    return PopupSheet::execQuestion(window(), text, logDescription);
}

int RosterWidget::currentPage() const
{
    return ui->stackedWidget->currentIndex();
}

// The default connection, looked up at each call instead of being kept. Qt allows a connection to
// be used only on the thread that opened it, so this is not for jobs on other threads.
QSqlDatabase RosterWidget::db()
{
    return QSqlDatabase::database();
}

// The tab shows the number passed in, while the two category buttons take their counts from the
// engine. Without an engine they keep the badges they had.
void RosterWidget::setRecentBadge(int number)
{
    ui->recentButton->setBadge(number);
    if (!m_engine)
        return;
    ui->conversationsCategoryButton->setBadge(m_engine->unreadConversationMessageCount());
    ui->careChannelsCategoryButton->setBadge(m_engine->unreadCareChannelMessageCount());
}

void RosterWidget::setCareChannelButtonsVisible(bool visible)
{
    ui->conversationsCategoryButton->setVisible(visible);
    ui->careChannelsCategoryButton->setVisible(visible);
}

// --- pages ---

bool RosterWidget::bringToFront(int page, QPushButton* tab)
{
    // False tells the caller that the page was already in front; its search text is then left
    // alone, and showRecent skips its own reset.
    if (currentPage() == page)
        return false;
    // The search of the page left goes with its text: a contact list left
    // filtered would come back filtered with its category row hidden.
    const bool contactsFiltered = currentPage() == ContactsPage && !ui->searchLineEdit->text().isEmpty();
    // Has to come after the test above, which needs the text that is cleared here.
    ui->searchLineEdit->clear();
    if (contactsFiltered)
        setContactsFilter(QString());
    ui->stackedWidget->setCurrentIndex(page);
    // The checked state is more than looks: eventFilter goes by the recent tab's to decide whether
    // the search options may open.
    tab->setChecked(true);
    return true;
}

void RosterWidget::showContacts()
{
    bringToFront(ContactsPage, ui->contactsButton);
}

void RosterWidget::showMediaFiles()
{
    bringToFront(MediaPage, ui->mediaButton);
    // Done on each call, even when the media page was already in front and bringToFront changed
    // nothing.
    ui->mediaFilesWidget->setSearchFilter(QString());
}

void RosterWidget::onUploadToKivoStorClicked()
{
    showMediaFiles();
    // After the menu's own loop: the flow runs a file dialog and may ask.
    QMetaObject::invokeMethod(ui->mediaFilesWidget, &MediaFilesWidget::showUploadToKivoStorDialog,
                              Qt::QueuedConnection);
}

void RosterWidget::onUploadToEmrClicked()
{
    showMediaFiles();
    QMetaObject::invokeMethod(ui->mediaFilesWidget, &MediaFilesWidget::showUploadToEmrDialog, Qt::QueuedConnection);
}

void RosterWidget::onSendFaxClicked()
{
    showMediaFiles();
    QMetaObject::invokeMethod(ui->mediaFilesWidget, &MediaFilesWidget::showUploadToFaxDialog, Qt::QueuedConnection);
}

void RosterWidget::showRecent()
{
    if (!bringToFront(RecentPage, ui->recentButton))
        return;
    // Either a participants header or a kept search text means that a search of the recent list
    // still stands and has to be cancelled; otherwise hiding the options is enough.
    if (m_participantsHeaderItem || !m_searchText.isEmpty())
        cancelRecentsSearch();
    else
        setSearchOptionsVisible(false);
    if (!m_engine)
        return;
    // Opens the category that has something unread. With 3 unread messages in care channels and
    // none in conversations the care channels come up; with 3 and 1, or none at all, the
    // conversations do.
    if (m_engine->unreadCareChannelMessageCount() > 0 && m_engine->unreadConversationMessageCount() <= 0)
        onRecentCategoryCareChannelsClicked();
    else
        onRecentCategoryConversationsClicked();
}

bool RosterWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The options belong to the recent page, so focus gained while another tab is checked does not
    // open them.
    if (watched == ui->searchLineEdit && event->type() == QEvent::FocusIn && ui->recentButton->isChecked())
        ui->searchOptionsWidget->show();
    // The focus event is only watched: passing it to the base class, and not returning true, lets
    // the field still receive it.
    return QFrame::eventFilter(watched, event);
}

// --- contact synchronisation ---

void RosterWidget::onSyncContactsClicked()
{
    // A click during a paged download is ignored, so that a second one is not asked for on top of
    // it.
    if (!m_webClient || m_webClient->isGetPagedContactsInProcess() || !m_engine)
        return;
    m_engine->syncContacts(false);
}

void RosterWidget::onSyncContactsStarted()
{
    ui->syncContactsProgressBar->setValue(0);
    ui->syncContactsProgressBar->show();
}

void RosterWidget::onPagedContactsProgress(int currentPage, int totalPages, QString groupKivoId)
{
    // Progress that carries a group id concerns that group's contacts and not the whole list, so
    // the bar ignores it. A total of zero is turned away before the division below.
    if (totalPages <= 0 || !groupKivoId.isEmpty())
        return;
    // The cast comes before the division: page 3 of 8 gives 0.375 and so 37, where integer
    // division would stay at 0 until the last page.
    ui->syncContactsProgressBar->setValue(static_cast<int>(static_cast<double>(currentPage) / totalPages * 100.0));
    ui->syncContactsProgressBar->show();
}

// The bar is hidden and the recent list rebuilt whether or not the download failed; only the toast
// depends on the outcome, and it is left out while the roster is not visible.
void RosterWidget::onGotAllContacts(QString, bool failed)
{
    ui->syncContactsProgressBar->hide();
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
    // The updates are asked for only while one of the two on-call categories is the current one;
    // in other categories, or without a client, nothing is sent.
    if ((m_currentCategory != OnCallGroupsCategory && m_currentCategory != SingleOnCallGroupCategory) ||
        !m_webClient)
        return;
    QLOG_SUPPO() << "Getting OnCall updates before app is idle unlock and showing OnCall category";
    m_webClient->getOnCallUpdates();
}

void RosterWidget::onAwayPresenceStatusSet()
{
    m_awayMessage->onAwayClicked();
}

// --- "New Conversation" and the main menu ---

void RosterWidget::onNewConversationClicked()
{
    // A missing client counts as the feature being off, so a click with Shift held then starts an
    // ordinary conversation.
    const bool careChannels = m_webClient && m_webClient->userInfo().appFeatures.careChannels;
    if (careChannels && (QApplication::keyboardModifiers() & Qt::ShiftModifier)) {
        execNewCareChannelDialog();
        return;
    }
    emit newConversationClicked();
}

void RosterWidget::execNewCareChannelDialog()
{
    // The wizard posts the encounter and is done; the care channel arrives
    // from the service like any other.
    const QPointer<FhirEncounterDialog> dialog(new FhirEncounterDialog(m_webClient, this));
    // Events go on being handled while the dialog runs, so it may be destroyed along with its
    // parent before exec returns. The QPointer is null in that case and deleteLater is skipped;
    // for the same reason nothing after this line should touch members without a check.
    ModalLoop::exec(dialog);
    if (dialog)
        dialog->deleteLater();
}

void RosterWidget::onInviteClicked()
{
    // No client is treated like the feature being turned off: the user gets the notice and no
    // dialog opens.
    if (!m_webClient || !m_webClient->userInfo().securitySettings.personalContacts) {
        PopupSheet::execWarning(window(),
                                QStringLiteral("The Administrator has temporarily turned off this feature. "
                                               "Please contact your administrator for further support"));
        return;
    }
    const QPointer<InviteDialog> dialog(new InviteDialog(m_webClient, m_engine, this));
    ModalLoop::exec(dialog);
    if (dialog)
        dialog->deleteLater();
}

void RosterWidget::onSendToNonKivoContactClicked()
{
    const QPointer<SendToNonKivoContactDialog> dialog(new SendToNonKivoContactDialog(m_webClient, m_engine, this));
    // Queued: the conversation opens once the dialog has closed.
    connect(dialog, &SendToNonKivoContactDialog::messageSent, this, &RosterWidget::messageClicked,
            Qt::QueuedConnection);
    ModalLoop::exec(dialog);
    if (dialog)
        dialog->deleteLater();
}

void RosterWidget::onOnCallSchedulesMenuClicked()
{
    // Takes the steps a user would take by clicking, in the same order: the contacts page, its
    // group category, then the on-call groups.
    showContacts();
    onContactsCategoryGroupClicked();
    onOnCallGroupsClicked();
}

void RosterWidget::onOnNewCareChannelMenuClicked()
{
    execNewCareChannelDialog();
}

void RosterWidget::onSearchPatientsMenuClicked()
{
    // A browser of the EMR's patients: nothing is chosen from here.
    const QPointer<SearchPatientsDialog> dialog(new SearchPatientsDialog(m_webClient, this));
    dialog->setChooseSelectedPatientButtonVisible(false);
    ModalLoop::exec(dialog);
    if (dialog)
        dialog->deleteLater();
}

// Makes the main menu and its upload submenu alike, so that both have the same minimum width and
// carry the roster's style sheet.
KivoProfileMenu* RosterWidget::newMenu(QWidget* parent)
{
    auto* menu = new KivoProfileMenu(parent);
    menu->setMinimumWidth(210);
    menu->setStyleSheet(styleSheet());
    return menu;
}

// May be called again, and with null, which gives a menu without the button's own entries.
void RosterWidget::setProfileButton(ProfileButton* button)
{
    m_profileButton = button;
    // Deleting the old menu takes its actions and the upload submenu, its child, with it. The
    // action members then point to nothing valid until they are set again below, so each one that
    // onGotUserConfig uses must be assigned before that call. On the first call there is no old
    // menu, and deleting null does nothing.
    delete m_mainMenu;
    m_mainMenu = newMenu(this);
    if (button)
        button->addMenuEntries(m_mainMenu);
    m_mainMenu->addSeparator();
    // Builds the path from the icon's name, spaces included: "Add User" becomes
    // ":/gfx/toolbar-icons/gray/Add User-24.png".
    const auto gray = [](const char* name) {
        return QIcon(QStringLiteral(":/gfx/toolbar-icons/gray/%1-24.png").arg(QLatin1String(name)));
    };
    m_mainMenu->addAction(gray("Add User"), QStringLiteral("Invite Contact"), this, &RosterWidget::onInviteClicked);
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
    // Parented to the main menu, so it goes when that menu is rebuilt.
    KivoProfileMenu* upload = newMenu(m_mainMenu);
    upload->setTitle(QStringLiteral("Upload File"));
    upload->setIcon(gray("Circled Right 2"));
    m_uploadToKivoStorAction =
        upload->addAction(QStringLiteral("Upload to kivoStor"), this, &RosterWidget::onUploadToKivoStorClicked);
    m_uploadToEmrAction = upload->addAction(QStringLiteral("Upload to EMR"), this, &RosterWidget::onUploadToEmrClicked);
    m_sendFaxAction = upload->addAction(QStringLiteral("Send Fax"), this, &RosterWidget::onSendFaxClicked);
    // addMenu returns the entry that opens the submenu; it is kept so that the whole submenu can
    // be hidden when none of its entries apply.
    m_uploadFileAction = m_mainMenu->addMenu(upload);
    // The user's groups and their archive servers may have changed since the
    // configuration came: asked again whenever the menu opens.
    connect(m_mainMenu, &QMenu::aboutToShow, this, &RosterWidget::onGotUserConfig);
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
    ui->menuButton->setMenu(m_mainMenu);
    // Sets the visibility of the entries right away, from the client as it is now, without waiting
    // for the menu to open or a configuration to come.
    onGotUserConfig();
}

void RosterWidget::onGotUserConfig()
{
    // A configuration may arrive before setProfileButton has made the menu. Nothing is lost by
    // returning, as setProfileButton calls this method itself once the entries exist.
    if (!m_mainMenu)
        return;
    // Without a client the default values of AppFeatures decide.
    const WebClient::AppFeatures features =
        m_webClient ? m_webClient->userInfo().appFeatures : WebClient::AppFeatures();
    m_newCareChannelAction->setVisible(features.careChannels);
    m_searchPatientsAction->setVisible(features.careChannels);
    // EMR and fax need their choosers, which other parts of the program
    // install; without them the entries are hidden as with the feature off.
    m_uploadToKivoStorAction->setVisible(MediaFilesWidget::canUploadToKivoStor());
    m_uploadToEmrAction->setVisible(features.emrIntegration && UploadTargetChoosers::hasPatientChooser());
    m_sendFaxAction->setVisible(features.faxIntegration && UploadTargetChoosers::hasFaxContactChooser());
    // Has to follow the three lines above, whose results it reads. An action's isVisible() is its
    // own flag and does not depend on the menu being open, so this works while the menu is closed
    // too. With only the fax entry shown, for example, the submenu stays; with all three hidden it
    // goes.
    m_uploadFileAction->setVisible(m_uploadToKivoStorAction->isVisible() ||
                                   m_uploadToEmrAction->isVisible() || m_sendFaxAction->isVisible());
}
