/*
 * Joins the parts of the main window and decides what closing it, focusing it and losing the
 * network lead to. The constructor routes signals between the roster, the chat pane, the popups,
 * the web client and the session object, and most later events travel along those connections. The
 * web client and the session object may be null, so their users check first. Foreground changes
 * all pass through setForegroundWindow(). Several handlers run a modal loop in which this window
 * can be deleted, so they hold guarded pointers and check them before using anything again.
 */
#include "ui/mainwindow/MainWindow.h"

#include "core/connect/RiruDodevar.h"
#include "dao/InvitationDao.h"
#include "dao/KivoUserDao.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "emoji/EmojiDataLoader.h"
#include "gui/connect/models/AvatarProvider.h"
#include "qslog/QsLog.h"
#include "service/NetworkIndicator.h"
#include "session/ChangeNotificationReceiver.h"
#include "sip/KivoSip.h"
#include "ui/AppUpdateAvailableDialog.h"
#include "ui/UiResources.h"
#include "ui/fax/FaxContactsChooser.h"
#include "ui/mainwindow/ContactInfoView.h"
#include "ui/mainwindow/InvitationDetailsWidget.h"
#include "ui/mainwindow/MessageStatusLogPopupView.h"
#include "ui/mainwindow/QuickMessagePopupView.h"
#include "ui/mainwindow/SearchPatientsChooser.h"
#include "ui/mainwindow/UrgentPopup.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "ui/mainwindow/chat/NewConversationHintFrame.h"
#include "ui/mainwindow/media/MediaFileViewerContainer.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "ui/helpers/SslErrorUiHelper.h"
#include "ui/settings/SettingsWidget.h"
#include "ui_MainWindow.h"
#include "util/Settings.h"
#include "util/ThreadPool.h"
#include "webclient/WebClient.h"
#include "widget/ModalLoop.h"
#include "widget/NewMessagePopup.h"
#include "widget/NotificationHost.h"
#include "widget/NotificationsManager.h"
#include "widget/NotificationsPopup.h"
#include "widget/PopupSheet.h"
#include "widget/Sheet.h"
#include "widget/Toast.h"
#include "widget/WidgetResources.h"
#include "widget/WidgetUtil.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QMessageBox>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSqlDatabase>
#include <QTimer>

#include <memory>

namespace {

const char geometryName[] = "MainWindow";
const QSize defaultSize(875, 743);
const char urgentIcon[] = ":/gfx/toolbar-icons/light/Appointment Reminders-32.png";

// The font comes by value because it is changed here: a button font of 9 points draws the count at
// 12, and the button keeps its own.
QPixmap urgentBadgePixmap(int count, QFont font)
{
    QPixmap pixmap(MainWindow::urgentBadgeSize, MainWindow::urgentBadgeSize);
    // A new pixmap has undefined contents; cleared first, the corners outside the rounded path
    // stay see-through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(pixmap.rect()), 8, 8, Qt::AbsoluteSize);
    painter.fillPath(path, QColor(QStringLiteral("#2AD4FF")));
    font.setPointSizeF(font.pointSizeF() + 3);
    font.setWeight(75);
    painter.setFont(font);
    painter.setPen(QColor(QStringLiteral("#193D67")));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QString::number(count));
    return pixmap;
}

// The catalogue the first main window installs: later windows and sessions
// read it, so it is kept for the process and freed at its exit. The load on
// the pool holds it as well, so an exit during the load frees it after.
std::shared_ptr<EmojiDataLoader>& programEmojiCatalogue()
{
    static std::shared_ptr<EmojiDataLoader> catalogue;
    return catalogue;
}

} // namespace

// The order of the steps matters: resources before the form that uses them, the form and the
// popups before the connections that name them, and the chat page's minimum width before the saved
// geometry is restored. Either pointer may be null; the window then comes up without the
// connections that need it.
MainWindow::MainWindow(WebClient* webClient, core::connect::RiruDodevar* riruDodevar, QWidget* parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::MainWindow>())
    , m_webClient(webClient)
    , m_riruDodevar(riruDodevar)
    , m_trayAvailable(&QSystemTrayIcon::isSystemTrayAvailable)
{
    UiResources::ensureRegistered();
    WidgetResources::ensureRegistered();
    // One emoji catalogue for the process, installed before any chat view
    // exists and filled on the pool; readers see it empty until it is whole.
    if (!EmojiDataLoader::instance()) {
        auto catalogue = std::make_shared<EmojiDataLoader>();
        EmojiDataLoader::setInstance(catalogue.get());
        programEmojiCatalogue() = catalogue;
        ThreadPool::staticStart([catalogue] { catalogue->loadEmojiData(); });
    }
    ui->setupUi(this);
    // The media page's fax flow chooses its recipient in the fax contacts
    // dialog, whose questions come up over the dialog.
    FaxContactsChooser::install();
    // The casts give the braced list one element type, which the loop needs, as the widgets are of
    // different classes. Some of these are shown again later by their own handlers, such as the
    // statistics label by setEnableStats().
    for (QWidget* unused : {static_cast<QWidget*>(ui->kivoSoftButton), static_cast<QWidget*>(ui->searchButton),
             static_cast<QWidget*>(ui->kivoStorButton), static_cast<QWidget*>(ui->patientsButton),
             static_cast<QWidget*>(ui->settingsButton), static_cast<QWidget*>(ui->offlineIndicatorButton),
             static_cast<QWidget*>(ui->statsLabel), static_cast<QWidget*>(ui->chatWidget)}) {
        unused->hide();
    }
    // The frame around the header kept the width the header asked for with
    // every button shown; the window would come up that wide.
    ui->header->updateGeometry();

    // The popup has no parent, so this window owns it through the pointer alone. The function
    // hands it a round picture of 32 pixels for a user id, and the default picture while no avatar
    // provider exists.
    m_urgentPopup = std::make_unique<UrgentPopup>(nullptr, [](const QString& kivoId) {
        AvatarProvider* avatars = AvatarProvider::instance();
        return AvatarProvider::avatarCircular(
            avatars ? avatars->avatar(kivoId, QSqlDatabase()) : AvatarProvider::defaultAvatar(), false, 32);
    });
    // The application object answers the popup's questions (idle lock, the
    // window to activate); a test's application has none.
    m_newMessagePopup = std::make_unique<NewMessagePopup>(
        riruDodevar, dynamic_cast<NotificationHost*>(QCoreApplication::instance()), nullptr);
    auto* toast = new Toast(this);
    // A header that has no height yet falls back on its minimum: with a height of 0 and a minimum
    // of 48 the toast is given 48.
    toast->setMainWindowHeaderHeight(ui->header->height() > 0 ? ui->header->height() : ui->header->minimumHeight());
    // Called by hand for the starting state, since the signals connected below report only later
    // changes. It writes to m_newMessagePopup, so it cannot move above the popup's creation.
    onNotificationsEnabledChanged();

    connect(ui->urgentButton, &QPushButton::clicked, this, &MainWindow::onUrgentButtonClicked);
    connect(ui->offlineIndicatorButton, &QPushButton::clicked, this, &MainWindow::onOfflineIndicatorClicked);
    connect(ui->notificationsEnabledButton, &QPushButton::clicked, this, &MainWindow::onNotificationsEnabledButtonClicked);
    connect(ui->profileButton, &ProfileButton::logOutClicked, this, &MainWindow::onLogoutClicked);
    connect(ui->profileButton, &ProfileButton::quitClicked, this, &MainWindow::quitClicked);
    connect(ui->profileButton, &ProfileButton::lockClicked, this, &MainWindow::lockClicked);
    connect(ui->profileButton, &ProfileButton::settingsClicked, this, &MainWindow::onSettingsButtonClicked);
    RosterWidget* roster = ui->rosterFrame;
    ChatWidget* chat = ui->chatWidget;
    connect(ui->profileButton, &ProfileButton::awayClicked, roster, &RosterWidget::onAwayPresenceStatusSet);
    connect(ui->profileButton, &ProfileButton::avatarChanged, this, &MainWindow::onAvatarChanged);
    // The media browser's EMR upload asks for its patient in the search dialog.
    SearchPatientsChooser::install();
    // The chat pane gets functions that make these views instead of the views themselves, so the
    // concrete classes are chosen here and an object is made only when the pane asks for one.
    chat->setMessageStatusLogViewFactory([] { return new MessageStatusLogPopupView; });
    chat->setQuickMessageViewFactory([](WebClient* webClient, const QuickMessageView::Chosen& chosen) {
        return new QuickMessagePopupView(webClient, chosen);
    });
    chat->form()->newConversationFrame->setContactDetailsFactory(
        [](QWidget* holder, const std::function<void()>& closed) { return new ContactInfoView(holder, closed); });
    connect(roster, &RosterWidget::contactClicked, this, &MainWindow::onContactClicked);
    connect(roster, &RosterWidget::conversationClicked, chat, &ChatWidget::openConversation);
    connect(roster, &RosterWidget::messageClicked, chat, &ChatWidget::openConversationAndShowMessage);
    // Closes the pane only if it shows the conversation in question: a request for 7 leaves an
    // open 9 alone. With the chat pane as the context object, the connection ends when the pane
    // does.
    connect(roster, &RosterWidget::closeConversationRequested, chat, [chat](int conversationId) {
        if (chat->currentConversation().id == conversationId)
            chat->closeConversation();
    });
    connect(chat, &ChatWidget::chatMessageSent, roster, &RosterWidget::onChatMessageSent);
    connect(chat, &ChatWidget::conversationOpen, roster, &RosterWidget::onConversationOpen);
    // A one-to-one conversation that became a group chat, or a changed
    // participant list: its recent row takes the new title.
    connect(chat, &ChatWidget::conversationParticipantsChanged, roster,
            &RosterWidget::onConversationParticipantsChanged);
    connect(chat, &ChatWidget::makeChatVisibleRequested, this, &MainWindow::onMakeChatWidgetVisibleRequested);
    connect(roster, &RosterWidget::mediaFileViewerRequested, this, &MainWindow::onMediaFileViewerRequested);
    connect(chat, &ChatWidget::newCareChannelTriggered, roster, &RosterWidget::execNewCareChannelDialog);
    connect(chat, &ChatWidget::deleteConversationTriggered, roster, &RosterWidget::deleteOpenConversation);
    connect(m_urgentPopup.get(), &UrgentPopup::messageClicked, chat, &ChatWidget::openConversationAndShowMessage);
    connect(m_newMessagePopup.get(), &NewMessagePopup::messageClicked, chat, &ChatWidget::openConversationAndShowMessage);
    connect(roster, &RosterWidget::newConversationClicked, chat, &ChatWidget::startNewConversation);
    // The chat pane finds the hits among the messages it holds; the roster's
    // own list of found uuids is not needed for the marking.
    connect(roster, &RosterWidget::chatHighlightChanged, chat, &ChatWidget::setHighlightPattern);
    // This signal covers the whole application and is the usual trigger for the foreground state;
    // the destructor cuts it before the form goes.
    connect(qApp, &QApplication::focusChanged, this, &MainWindow::onApplicatioFocusChanged);
    if (riruDodevar) {
        using core::connect::RiruDodevar;
        connect(riruDodevar, &RiruDodevar::unreadCountChanged, roster, &RosterWidget::setRecentBadge);
        connect(riruDodevar, &RiruDodevar::allMessagesMarkedAsRead, roster, &RosterWidget::onAllMessagesMarkedAsRead);
        connect(riruDodevar, &RiruDodevar::chatMessagesReceived, roster, &RosterWidget::onChatMessageReceived);
        connect(riruDodevar, &RiruDodevar::chatMessageStatusChanged, roster, &RosterWidget::onChatMessageStatusChanged);
        connect(riruDodevar, &RiruDodevar::conversationDeleted, roster, &RosterWidget::removeConversation);
        connect(riruDodevar, &RiruDodevar::conversationUnreadCountChanged, roster,
            &RosterWidget::onConversationUnreadCountChanged);
        connect(riruDodevar, &core::connect::RiruDodevar::urgentCountChanged, this, &MainWindow::setUrgentBadge);
        connect(riruDodevar, &core::connect::RiruDodevar::urgentCountChanged, m_urgentPopup.get(),
            &UrgentPopup::onUrgentCountChanged);
        connect(riruDodevar, &core::connect::RiruDodevar::chatMessagesReceived, m_newMessagePopup.get(),
            &NewMessagePopup::onChatMessagesReceived);
        connect(riruDodevar, &core::connect::RiruDodevar::messageDumpFinished, this, &MainWindow::onMessageDumpFinished);
        connect(riruDodevar, &core::connect::RiruDodevar::chatMessageDeletionNotDelivered, this,
                &MainWindow::onMessageDeletionNotDelivered);
    }
    // A second listener on the popup's click. The chat pane, connected earlier, opens the message,
    // and this passes the click on to whoever listens to the window.
    connect(m_newMessagePopup.get(), &NewMessagePopup::messageClicked, this, &MainWindow::messageNotificationClicked);
    // The application object makes the switches before any session.
    NotificationsManager* notifications = NotificationsManager::instance();
    Q_ASSERT(notifications);
    connect(notifications, &NotificationsManager::appNotificationsEnabledChanged, this,
        &MainWindow::onNotificationsEnabledChanged);
    connect(notifications, &NotificationsManager::systemNotificationsEnabledChanged, this,
        &MainWindow::onNotificationsEnabledChanged);
    connect(notifications, &NotificationsManager::systemNotificationsInfoPopupRequested, this,
        &MainWindow::onSystemNotificationsInfoPopupRequested);
    connect(notifications, &NotificationsManager::choiceNotSaved, this, &Toast::showWarning);

    // The count signals connected above tell only of changes, so the present urgent count is read
    // once here, and the unread count likewise a few lines down.
    if (riruDodevar)
        setUrgentBadge(riruDodevar->urgentCount());
    ui->rosterFrame->setRiruDodevar(riruDodevar);
    if (riruDodevar)
        ui->rosterFrame->setRecentBadge(riruDodevar->unreadCount());
    // Set directly and handed to the chat pane, because setForegroundWindow() would also notify
    // the session and ping the server while the window is still being built.
    m_foreground = isActiveWindow();
    chat->setForegroundWindow(m_foreground);
    // The content keeps the width an open conversation needs whatever page
    // shows: a conversation opening never widens a window the user sized.
    ui->chatPage->setMinimumWidth(chat->openConversationWidth());
    WidgetUtil::restoreSavedGeometry(this, QLatin1String(geometryName), defaultSize);
    chat->setRiruDodevar(riruDodevar);
    ui->profileButton->setWebClient(webClient);
    if (webClient) {
        connect(webClient, &WebClient::gotQuickMessages, chat, &ChatWidget::onGotQuickMessages);
        connect(webClient, &WebClient::sslError, this, &MainWindow::onSslError);
    }
    ui->rosterFrame->setWebClient(webClient);
    ui->rosterFrame->setProfileButton(ui->profileButton);
    ui->mediaFileViewerPage->setMediaFilesWidget(ui->rosterFrame->mediaFilesWidget());

    // The animation starts once and keeps running, owned by this window; the timer below only
    // shows or hides its label.
    auto* activity = new QMovie(QStringLiteral(":/gfx/utils/ajax-loader.gif"), QByteArray(), this);
    ui->networkActivityIndicatorLabel->setMovie(activity);
    activity->start();
    ui->networkActivityIndicatorLabel->hide();
    ui->responsivnessIndicatorLabel->hide();

    NetworkIndicator::instance()->reset();
    m_networkIndicatorTimer = new QTimer(this);
    m_networkIndicatorTimer->setObjectName(QStringLiteral("networkIndicatorTimer"));
    // Network activity is polled twice a second, so a request that starts and ends between two
    // ticks may never light the indicator. The same tick refreshes the statistics text.
    m_networkIndicatorTimer->setInterval(500);
    connect(m_networkIndicatorTimer, &QTimer::timeout, this, &MainWindow::onNetworkIndicatorTimerTimedOut);
    m_networkIndicatorTimer->start();
    if (kx::Session::instance()->isTesterMode() && !m_statsEnabled)
        setEnableStats(true);
    // The slot is given by name as a string, so the compiler does not notice if it is renamed:
    // change both together. Without a settings object the icon choice is simply not observed.
    if (Settings* settings = Settings::instance())
        settings->observeValueInGroup(QLatin1String(Settings::MainWindowGroup),
                                      QLatin1String(Settings::UseAvatarAsWindowIconKey), this,
                                      "onUseUserAvatarAsIconChanged");
}

MainWindow::~MainWindow()
{
    // Closing as a widget moves the focus, after the form is gone.
    disconnect(qApp, nullptr, this, nullptr);
    // These windows have no parent and are connected to widgets of the form, so they are destroyed
    // explicitly while the form is still there.
    m_settingsWidget.reset();
    m_urgentPopup.reset();
    m_newMessagePopup.reset();
    // This frees the structure of pointers to the widgets. The widgets themselves are children of
    // the window and go later, in the base class destructor, where no code may reach for ui any
    // more.
    ui.reset();
}

void MainWindow::setUser(const KivoUser& user)
{
    m_user = user;
    ui->profileButton->setUser(user);
}

void MainWindow::setChangeNotificationReceiver(ChangeNotificationReceiver* receiver)
{
    // Needs to be set before the settings are first opened: onSettingsButtonClicked() hands the
    // receiver over when it makes that window.
    m_changeNotificationReceiver = receiver;
}

void MainWindow::setDebugSessionObjects(const DebugDashboard::SessionObjects& objects)
{
    // Kept for a settings window made later, and passed on at once to one that already exists.
    m_debugSessionObjects = objects;
    if (m_settingsWidget)
        m_settingsWidget->setDebugSessionObjects(objects);
}

ChangeNotificationReceiver* MainWindow::changeNotificationReceiver() const
{
    return m_changeNotificationReceiver;
}

void MainWindow::onIdleLocked()
{
    m_newMessagePopup->hideMessageTexts();
}

void MainWindow::onIdleUnlocked()
{
    ui->rosterFrame->onApplicationIdleUnlocked();
}

void MainWindow::setSystemTrayIcon(QSystemTrayIcon* icon)
{
    m_trayIcon = icon;
    m_newMessagePopup->setSystemTrayIcon(icon);
}

QWidget* MainWindow::findMainWindow()
{
    // Searches the live top-level windows at each call, so no stored pointer can outlast its
    // window. Hidden windows are found too; the result is null when there is none.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<MainWindow*>(widget))
            return widget;
    }
    return nullptr;
}

void MainWindow::putAway()
{
    // Without a tray a hidden window would leave the user nothing to click to get it back, so it
    // is minimised instead. The check is a replaceable function, and an empty one counts as no
    // tray.
    if (m_trayAvailable && m_trayAvailable())
        hide();
    else
        showMinimized();
}

// First settles m_hideOnClose, then acts on it alone. A close by the user follows the saved
// setting, or asks when there is none; a close event from code turns hiding off. If the flag is
// still true, the window is put away and the event ignored; if false, the window closes and
// quitClicked() goes out. Once the flag is false, later closes quit without a question.
void MainWindow::closeEvent(QCloseEvent* event)
{
    const Settings::ActionOnCloseValue action = Settings::actionOnClose();
    if (m_hideOnClose && event->spontaneous()) {
        if (action == Settings::Quit) {
            m_hideOnClose = false;
        } else if (action != Settings::KeepRunningInBackground) {
            // On the heap behind a guard: a logout or quit meanwhile closes it
            // (as Cancel), and this window may go with its session after it.
            const QPointer<MainWindow> self(this);
            // Where it goes says how to get it back: a desktop without a tray
            // keeps it minimised in its window list.
            const bool tray = m_trayAvailable && m_trayAvailable();
            const QPointer<QMessageBox> box(new QMessageBox(QMessageBox::NoIcon, QStringLiteral("riruDODEVAR"),
                QStringLiteral("The application will continue to run in the background.\nYou can activate or quit it by "
                               "clicking %1.")
                    .arg(tray ? QStringLiteral("its icon in the system tray")
                              : QStringLiteral("its minimized window in the window list")),
                QMessageBox::NoButton, this));
            box->setObjectName(QStringLiteral("closeQuestion"));
            auto* remember = new QCheckBox(QStringLiteral("Remember my choice"), box);
            box->setCheckBox(remember);
            QPushButton* quit = box->addButton(QStringLiteral("Quit the app"), QMessageBox::DestructiveRole);
            QPushButton* keep =
                box->addButton(QStringLiteral("Keep it running in the background"), QMessageBox::AcceptRole);
            box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
            // Other events run during this loop, so the box, this window or both may be gone when
            // it returns. Nothing below may use either without asking its guard.
            ModalLoop::exec(box);
            // A box deleted during the loop gives no clicked button, which the test below treats
            // as Cancel.
            QAbstractButton* clicked = box ? box->clickedButton() : nullptr;
            // The checkbox belongs to the box, so it is read while the box still lives, and only
            // if it does.
            const bool remembered = box && remember->isChecked();
            // The window is the box's parent and would otherwise keep it until its own end. If the
            // box is already gone, this deletes null, which does nothing.
            delete box.data();
            // Must come before any use of a member, as the window itself may have been deleted.
            if (!self)
                return;
            // Covers the Cancel button, dismissal without a choice and a box that vanished.
            // m_hideOnClose is untouched, so the next close asks again, even if the checkbox was
            // ticked.
            if (!clicked || (clicked != quit && clicked != keep)) {
                event->ignore();
                return;
            }
            m_hideOnClose = clicked == keep;
            // Not saved, the question comes again at the next close, which
            // is all that is lost.
            if (remembered && Settings::instance() &&
                !Settings::instance()->setActionOnClose(m_hideOnClose ? Settings::KeepRunningInBackground
                                                                      : Settings::Quit,
                                                        QStringLiteral("user")))
                QLOG_ERROR() << "The choice of what closing the window does was not saved: it is asked again";
        }
    } else if (m_hideOnClose) {
        m_hideOnClose = false;
    }

    if (m_hideOnClose) {
        // Ignoring the event stops Qt from completing the close; putAway() decides how the window
        // leaves the screen.
        event->ignore();
        putAway();
        m_newMessagePopup->setNotificationsEnabled(NotificationsManager::instance()->notificationsEnabled());
        // Brought up to date by hand and not left to a focus change, so the chat pane and the
        // roster know the window is no longer in front.
        setForegroundWindow(isActiveWindow());
        return;
    }
    hide();
    QMainWindow::closeEvent(event);
    // Sent last, so nothing here uses the window after the listeners have run.
    emit quitClicked();
}

// QWidget::close() is not virtual: a call through a QWidget pointer bypasses this version. While
// hiding is on, the window only disappears, with no close event, no question and no quit signal.
// Otherwise the base version sends a close event, which ends in closeEvent() emitting
// quitClicked().
bool MainWindow::close()
{
    // Comes first, so the position and size are kept whichever way the window goes.
    WidgetUtil::saveGeometry(this, QLatin1String(geometryName));
    setForegroundWindow(isActiveWindow());
    if (m_hideOnClose) {
        hide();
        return true;
    }
    return QWidget::close();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Done here and not in the constructor because the splitter's real width is known only once
    // the window is laid out for showing.
    setRosterWidgetDefaultWidth();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // State changes also cover maximising and full screen. Comparing the minimised bit before and
    // after lets only minimising and restoring through, so going from normal to maximised changes
    // nothing here.
    const bool wasMinimized = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
    const bool minimized = windowState() & Qt::WindowMinimized;
    // Minimising counts as leaving the foreground and restoring as returning to it, without
    // waiting for a focus change to say so.
    if (wasMinimized != minimized)
        setForegroundWindow(!minimized);
}

void MainWindow::setRosterWidgetDefaultWidth()
{
    // Runs once in the window's life: each later show would otherwise undo the width the user
    // dragged the roster to.
    if (m_rosterWidthSet)
        return;
    m_rosterWidthSet = true;
    QSplitter* splitter = ui->mainWindowSplitter;
    // The content gets what the handle and the roster leave: with a splitter of 875, a handle of 5
    // and a column of 300, that is 570.
    splitter->setSizes({rosterColumnWidth, splitter->width() - splitter->handleWidth() - rosterColumnWidth});
    // With factors 0 and 1, a resized window gives or takes the difference on the content side and
    // the roster keeps its width.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
}

void MainWindow::setForegroundWindow(bool active)
{
    // Callers may report the same state many times; only a real change gets past this line, so the
    // listeners are told once and the server is not pinged at every focus move.
    if (active == m_foreground)
        return;
    m_foreground = active;
    QLOG_SUPPO() << "Foreground state changed:" << (active ? "true" : "false");
    ui->chatWidget->setForegroundWindow(active);
    ui->rosterFrame->setChatForegroundWindow(active);
    kx::Session::instance()->notifyForegroundStatusChanged(active);
    emit isForegroundWindowChanged();
    // The rest checks the connection, which matters only on coming to the front and needs a SIP
    // object.
    if (!active || !m_riruDodevar || !m_riruDodevar->sip())
        return;
    QLOG_SUPPO() << "Attempting to ping server because app became active";
    // The connection may have died unnoticed while the window was in the background. A failed ping
    // is taken as a dead transport.
    if (!m_riruDodevar->sip()->pingServer()) {
        QLOG_SUPPO() << "Recreating SIP transport because ping server failed";
        ui->offlineIndicatorButton->hide();
        // The network itself has not changed; reporting it as connected is how the transport gets
        // recreated.
        m_riruDodevar->sip()->onInternetConnectivityChanged(true);
    }
}

void MainWindow::onApplicatioFocusChanged(QWidget*, QWidget*)
{
    // The two widgets do not matter. Focus moving between fields of this window leaves
    // isActiveWindow() as it was, and setForegroundWindow() drops the repeat.
    setForegroundWindow(isActiveWindow());
}

void MainWindow::setUrgentBadge(int value)
{
    // Zero and negative counts both mean no badge. Going from 3 to 0 restores the plain icon once;
    // another 0 returns early.
    if (value < 1) {
        if (m_urgentBadge == 0)
            return;
        m_urgentBadge = 0;
        ui->urgentButton->setIcon(QIcon(QLatin1String(urgentIcon)));
        return;
    }
    // The same count again would only redraw an identical picture.
    if (value == m_urgentBadge)
        return;
    m_urgentBadge = value;
    ui->urgentButton->setIcon(QIcon(urgentBadgePixmap(value, ui->urgentButton->font())));
}

void MainWindow::showAppUpdateNotifier(const QString& latestVersion, const QString& url)
{
    // On the heap: a logout meanwhile closes it, and the window may go after.
    const QPointer<AppUpdateAvailableDialog> dialog(new AppUpdateAvailableDialog(this));
    dialog->updateText(latestVersion, url);
    ModalLoop::exec(dialog);
    // The dialog may have been deleted during the loop, which leaves null here and makes this
    // harmless. No member is used after the loop, as the window may be gone as well.
    delete dialog.data();
}

void MainWindow::setUseUserAvatarAsIcon(bool use)
{
    // Stored before the call below, because onAvatarChanged() returns at once while the flag is
    // false.
    m_useUserAvatarAsIcon = use;
    if (use)
        onAvatarChanged();
    else
        emit customWindowIconRequested(QIcon());
}

void MainWindow::onAvatarChanged()
{
    if (!m_useUserAvatarAsIcon)
        return;
    const QPixmap avatar = ui->profileButton->avatar();
    // An empty icon asks for no custom icon, so a user without a picture ends up as if the option
    // were off.
    emit customWindowIconRequested(avatar.isNull() ? QIcon() : QIcon(avatar));
}

void MainWindow::onUseUserAvatarAsIconChanged()
{
    // The observed setting brings no value along, so it is read afresh here; a setting never
    // stored counts as off.
    setUseUserAvatarAsIcon(Settings::valueInGroup(QLatin1String(Settings::MainWindowGroup),
                                                  QLatin1String(Settings::UseAvatarAsWindowIconKey), false)
                               .toBool());
}

void MainWindow::setEnableStats(bool on)
{
    if (on == m_statsEnabled)
        return;
    m_statsEnabled = on;
    ui->statsLabel->setVisible(on);
}

void MainWindow::setEnableResponsivenessIndicator(bool on)
{
    if (on) {
        auto* movie = new QMovie(QStringLiteral(":/gfx/utils/gears.gif"), QByteArray(), this);
        ui->responsivnessIndicatorLabel->setMovie(movie);
        movie->start();
    }
    ui->responsivnessIndicatorLabel->setVisible(on);
}

void MainWindow::setOfflineIndicatorInvisible(bool visible)
{
    // The argument is negated: true hides the button, false shows it.
    ui->offlineIndicatorButton->setVisible(!visible);
}

void MainWindow::onNetworkIndicatorTimerTimedOut()
{
    // The text is built only while statistics are on. A missing SIP object, receiver or web client
    // counts as 0, so the layout of the text stays the same without a session.
    if (m_statsEnabled) {
        const KivoSip* sip = m_riruDodevar ? m_riruDodevar->sip() : nullptr;
        ui->statsLabel->setText(
            QDateTime::currentDateTime().toString(QStringLiteral("dd-MM HH:mm:ss")) +
            QStringLiteral("\nM: %1 N: %2 S: %3\nCN: %4 Web: %5")
                .arg(sip ? sip->statReceivedMessages() : 0)
                .arg(sip ? sip->statReceivedNotifies() : 0)
                .arg(sip ? sip->statSentMessages() : 0)
                .arg(m_changeNotificationReceiver ? m_changeNotificationReceiver->receivedCount() : 0)
                .arg(m_webClient ? m_webClient->jsonRequestCount() : 0));
    }
    // Refreshed at every tick, whether statistics are on or not.
    ui->networkActivityIndicatorLabel->setVisible(NetworkIndicator::instance()->isActive());
}

void MainWindow::onOfflineIndicatorClicked()
{
    QLOG_SUPPO() << "Offline indicator clicked, manually SIP registering";
    // Both can be missing, the session object and its SIP part; the click then does nothing but
    // write the log line.
    if (m_riruDodevar && m_riruDodevar->sip())
        m_riruDodevar->sip()->setRegistered(true, true);
}

void MainWindow::onNotificationsEnabledChanged()
{
    const NotificationsManager* notifications = NotificationsManager::instance();
    QPushButton* button = ui->notificationsEnabledButton;
    button->setIcon(QIcon(QStringLiteral(":/gfx/mainwindow/notifications-disabled-icon.png")));
    // The button is a warning, so it shows only while notifications are off.
    button->setVisible(!notifications->notificationsEnabled());
    // The system switch is tested first: if both are off, the tooltip names the system one. With
    // both on, the old tooltip stays, but the button is hidden.
    if (!notifications->systemNotificationsEnabled())
        button->setToolTip(QStringLiteral("System notifications disabled"));
    else if (!notifications->appNotificationsEnabled())
        button->setToolTip(QStringLiteral("App notifications disabled"));
    m_newMessagePopup->setNotificationsEnabled(notifications->notificationsEnabled());
}

void MainWindow::onNotificationsEnabledButtonClicked()
{
    // Made at the first click and kept; after that the button toggles it, so a click while it
    // shows only hides it.
    if (!m_notificationsPopup)
        m_notificationsPopup = new NotificationsPopup(this);
    if (m_notificationsPopup->isVisible()) {
        m_notificationsPopup->hide();
        return;
    }
    QPushButton* button = ui->notificationsEnabledButton;
    const QPoint inWindow = button->mapTo(this, QPoint(0, 0));
    m_notificationsPopup->move(inWindow.x() + button->width() - m_notificationsPopup->width(),
        button->y() + button->height());
    m_notificationsPopup->show();
}

void MainWindow::onSystemNotificationsInfoPopupRequested()
{
    PopupSheet::execInformation(this, QString(),
        QStringLiteral("To change System level Notifications permission you need to do it manually in System Preferences"));
}

void MainWindow::onInternetConnectivityChanged(bool connected)
{
    ui->offlineIndicatorButton->setVisible(connected);
    if (connected) {
        m_networkDownShown = false;
        if (m_networkDownWarning) {
            if (m_networkDownWarning->isVisible())
                m_networkDownWarning->close();
            delete m_networkDownWarning.data();
        }
        return;
    }
    // One warning per outage: the flag stays set until the connection returns, so a user who
    // closed the warning does not get it again for the same outage. While the window is hidden the
    // flag is not set, and a later report can still bring the warning up.
    if (m_networkDownShown || !isVisible())
        return;
    m_networkDownShown = true;
    if (!m_networkDownWarning) {
        m_networkDownWarning = PopupSheet::warningPopup(this, QString(), QStringLiteral("Network connection is down"));
        // Dismissing the warning frees it and empties the guarded pointer, so the next outage
        // builds a new one.
        m_networkDownWarning->setAttribute(Qt::WA_DeleteOnClose);
        m_networkDownWarning->setWindowModality(Qt::WindowModal);
    }
    m_networkDownWarning->show();
}

void MainWindow::onLogoutClicked()
{
    // Queued, so the signal goes out from the event loop after the click or the SSL question that
    // led here has returned. A listener that deletes the window then does not pull it from under
    // its own handler. If the window goes earlier, the queued call is dropped.
    QMetaObject::invokeMethod(this, &MainWindow::logoutClicked, Qt::QueuedConnection);
}

void MainWindow::onSslError(const QString& errorMessage)
{
    // Several requests fail on the same certificate at once: their errors
    // are all answered by the question already open. A later error asks again.
    if (m_sslQuestionOpen)
        return;
    // Set before the dialog opens, because its loop keeps delivering events and further errors can
    // arrive during it.
    m_sslQuestionOpen = true;
    const QPointer<MainWindow> self(this);
    const bool continued = SslErrorUiHelper::modalErrorDialog(this, m_webClient, errorMessage);
    // The flag below is a member, so it may be reset only if the window outlived the question.
    if (!self)
        return;
    m_sslQuestionOpen = false;
    if (!continued) {
        QLOG_SUPPO() << "on SSL error user chose logout";
        onLogoutClicked();
    }
}

void MainWindow::onContactClicked(const QString& kivoId, bool isPagerBroadcast)
{
    // Invitations share the contact list under ids with a prefix of four characters: "inv#ab12" is
    // looked up by the uuid "ab12".
    if (kivoId.startsWith(QLatin1String("inv#"))) {
        const Invitation invitation =
            InvitationDao::selectOneBy(InvitationDao::Uuid, kivoId.mid(4), QSqlDatabase::database());
        // The row may have disappeared since the list was filled; an empty uuid means nothing was
        // found, and no sheet opens.
        if (invitation.uuid.isEmpty())
            return;
        // Both on the heap behind guards: the sheet goes with this window
        // should it go during the loop, the pane (given to the sheet) after it.
        const QPointer<InvitationDetailsWidget> details(new InvitationDetailsWidget(m_webClient, nullptr));
        details->setInvitation(invitation);
        const QPointer<Sheet> sheet(new Sheet(this));
        // The pane's closed() and the sheet's own button both end the loop below. qOverload picks
        // the finish() without arguments.
        connect(details, &InvitationDetailsWidget::closed, sheet, qOverload<>(&Sheet::finish));
        connect(sheet, &Sheet::closeButtonClicked, sheet, qOverload<>(&Sheet::finish));
        sheet->exec(details);
        // The sheet goes first. If it takes the pane with it, the guard turns null and the second
        // delete does nothing; if not, the pane is freed there. Either way it is freed once.
        delete sheet.data();
        delete details.data();
        return;
    }
    // Clicking oneself opens the own profile instead of a chat.
    if (kivoId == KivoUserDao::myKivoId()) {
        // This call makes the settings window if it does not exist yet, so the pointer used on the
        // next line is set.
        onSettingsButtonClicked();
        m_settingsWidget->showProfilePage();
        return;
    }
    ui->chatWidget->startChatWithContact(kivoId, isPagerBroadcast, false);
}

void MainWindow::onSettingsButtonClicked()
{
    // The window is made at the first use and then reused with its connections, so each signal
    // stays connected once. A later call only brings it to the front.
    if (!m_settingsWidget) {
        // Without a parent it is a window of its own, and this object owns it through the pointer
        // alone; placeOver() below puts it over the main window.
        m_settingsWidget = std::make_unique<SettingsWidget>(nullptr);
        m_settingsWidget->setWebClient(m_webClient);
        m_settingsWidget->setSip(m_riruDodevar ? m_riruDodevar->sip() : nullptr);
        m_settingsWidget->setRiruDodevar(m_riruDodevar);
        m_settingsWidget->setChangeNotificationReceiver(m_changeNotificationReceiver);
        m_settingsWidget->setDebugSessionObjects(m_debugSessionObjects);
        // What the settings learn once closed is told over this window.
        m_settingsWidget->setNoticeWindow(this);
        connect(m_settingsWidget.get(), &SettingsWidget::chooseAvatarClicked, ui->profileButton,
                &ProfileButton::chooseNewAvatar);
        connect(m_settingsWidget.get(), &SettingsWidget::removeAvatarClicked, ui->profileButton,
                &ProfileButton::removeAvatar);
        connect(m_settingsWidget.get(), &SettingsWidget::needToRestartApp, this, &MainWindow::onNeedToRestartApp);
        m_settingsWidget->placeOver(this);
        WidgetUtil::showActivateWindow(m_settingsWidget.get());
        m_settingsWidget->setFocus();
        m_settingsWidget->adjustHeightToFitScreen();
    } else {
        WidgetUtil::showActivateWindow(m_settingsWidget.get());
        m_settingsWidget->setFocus();
    }
    // The Expert page is offered to testers only (setCurrentCategory refuses it otherwise).
    if (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier)
        m_settingsWidget->setCurrentCategory(SettingsWidget::Expert);
}

void MainWindow::onNeedToRestartApp()
{
    // Sent before the quit, so the listener already knows that a restart is wanted when it handles
    // quitClicked().
    emit restartRequested();
    emit quitClicked();
}

void MainWindow::onMakeChatWidgetVisibleRequested(bool visible)
{
    ui->contentStackedWidget->setCurrentWidget(visible ? ui->chatPage : ui->introPage);
}

void MainWindow::onMediaFileViewerRequested(const MediaFileDescription& description)
{
    // The viewer page is brought up first and then told what to show.
    ui->contentStackedWidget->setCurrentWidget(ui->mediaFileViewerPage);
    ui->mediaFileViewerPage->onMediaFileViewerRequested(description);
}

void MainWindow::onMessageDumpFinished(bool)
{
    // The argument is ignored: the recent list is filled again whatever the outcome. The counts
    // are then read directly from the session object, so both badges agree with the new list even
    // if no change signal came.
    ui->rosterFrame->populateRecentList(false);
    if (!m_riruDodevar)
        return;
    setUrgentBadge(m_riruDodevar->urgentCount());
    ui->rosterFrame->setRecentBadge(m_riruDodevar->unreadCount());
}

void MainWindow::onMessageDeletionNotDelivered()
{
    // The message is gone from this window; the user learns it stays on the
    // other devices.
    Toast::showWarning(QStringLiteral("A message you deleted could not be deleted on your other devices"));
}

void MainWindow::onUrgentButtonClicked()
{
    QPushButton* button = ui->urgentButton;
    // The popup has no parent, so it is placed in screen coordinates. Its right edge lines up with
    // the button's: a corner at (900, 60) and a popup 300 wide give (600, 65).
    const QPoint bottomRight = button->mapToGlobal(QPoint(button->width(), button->height()));
    m_urgentPopup->move(bottomRight.x() - m_urgentPopup->width(), bottomRight.y() + 5);
    m_urgentPopup->show2();
    m_urgentPopup->setFocus(Qt::OtherFocusReason);
}
