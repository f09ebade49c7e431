#include "application/KivoApplication.h"

#include "application/ApplicationLook.h"
#include "application/ApplicationWindows.h"
#include "application/AutomationPort.h"
#include "application/AutostartSetting.h"
#include "application/DataDeletedNotice.h"
#include "application/ErrorReactionSession.h"
#include "application/IdleLock.h"
#include "startup/IdleTimer.h"
#include "application/InstanceHandOver.h"
#include "application/LoginFailureAnswer.h"
#include "application/LoginFormFill.h"
#include "application/LogoutNotice.h"
#include "application/SettingsReset.h"
#include "startup/MyDatabaseCorruptionHandler.h"
#include "startup/StandardError.h"
#include "startup/NetworkMonitor.h"
#include "api/KivoApiServer.h"
#include "core/connect/RiruDodevar.h"
#include "db/Database.h"
#include "debug/UiThreadMonitor.h"
#include "debug/reportview/LogDatabaseViewer.h"
#include "duvoz/duvoz/web/KxGetDeviceStatusWebService.h"
#include "qslog/QsLog.h"
#include "session/HeadlessSession.h"
#include "session/LoginFailure.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/db/DatabaseBenchmark.h"
#include "db/DebugSqlQuery.h"
#include "ui/mainwindow/MainWindow.h"
#include "sip/KivoSip.h"
#include "ui/LoginScreen.h"
#include "ui/LoginDialogScreen.h"
#include "util/AppVersion.h"
#include "util/NestedLoop.h"
#include "util/QObjectLocator.h"
#include "util/Settings.h"
#include "util/SettingsHelper.h"
#include "util/UiThread.h"
#include "util/platform/AutostartEntry.h"
#include "util/platform/DefaultHandler.h"
#include "widget/WidgetUtil.h"
#include "session/LogLevel.h"
#include "util/platform/DesktopSessionSource.h"
#include "util/platform/IdleSource.h"
#include "util/platform/Processes.h"
#include "webclient/WebClient.h"
#include "widget/ApplicationBadge.h"
#include "widget/ModalLoop.h"
#include "widget/NotificationsManager.h"
#include "widget/SoundManager.h"
#include "widget/Toast.h"

#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTemporaryFile>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QThread>

#include <utility>

namespace {

const char applicationGroup[] = "KivoApplication";

} // namespace

KivoApplication::KivoApplication(int& argc, char** argv)
    : KivoApplication(argc, argv, platform::isDebuggerAttached())
{}

KivoApplication::KivoApplication(int& argc, char** argv, bool debuggerAttached)
    : SingleInstanceApplication(QLatin1String(SingleInstanceKey), argc, argv),
      m_loginScreenFactory([] { return new LoginDialogScreen; }),
      m_defaultHandler(platform::createDefaultHandler())
{
    // An ending closes the loops Qt runs in its own widgets too.
    NestedLoop::setQtsLoopsClose(&ModalLoop::closeQtsOwnLoops);
    // Every running copy holds it (shared), so an installer can tell that
    // one runs; without it the program still runs, but says so.
    QString mutexError;
    if (m_appMutex.tryLock(QLatin1String(ApplicationMutexName), &mutexError,
                           platform::NamedLock::Mode::Shared) != platform::NamedLock::Result::Acquired)
        QLOG_ERROR() << "The application mutex" << ApplicationMutexName << "cannot be made:"
                     << (mutexError.isEmpty() ? QStringLiteral("held exclusively by another program")
                                              : mutexError);

    // The program lives in the tray between windows; it ends when asked to.
    setQuitOnLastWindowClosed(false);
    setApplicationAndOrganizationNames();
    // No application display name: the window system would add it to every
    // title, and the program's titles name the product already.

    m_locator = new QObjectLocator(this);
    m_locator->insert(QStringLiteral("app"), this);
    m_settings = new Settings(this);
    m_soundManager = new SoundManager(nullptr, this);
    m_notificationsManager = new NotificationsManager(this);
    // The badge knows no desktop permission, so the system switch is not
    // changeable and does not follow the badge's notificationsEnabledChanged.
    m_applicationBadge = new ApplicationBadge(this);
    m_windows = new ApplicationWindows(m_applicationBadge, this);
    m_idleLock = new IdleLock(this);
    connect(m_idleLock, &IdleLock::idle, this, &KivoApplication::idleLock);
    connect(m_windows, &ApplicationWindows::quitRequested, this, &KivoApplication::logoutAndQuit);
    connect(m_windows, &ApplicationWindows::activationRequested, this, &KivoApplication::reactivateApplication);
    m_automation = new AutomationPort(
        [this](const QString& userName, const QString& password) {
            if (!isAtLoginPrompt())
                return false;
            m_loginScreen->setUserName(userName);
            m_loginScreen->setPassword(password);
            m_loginScreen->onLoginClicked();
            return true;
        },
        this);
    connect(this, &KivoApplication::sendApiServerMessage, m_automation, &AutomationPort::sendMessage);

    ApplicationLook::apply(this);

    m_guiThread = new GuiThread(this);
    connect(this, &SingleInstanceApplication::messageReceived, this,
            &KivoApplication::onApplicationMessageReceived);
    m_networkMonitor = new NetworkMonitor(this);
    kx::web::GetDeviceStatusWebService::addListener(this);

    m_session = std::make_unique<HeadlessSession>(HeadlessSession::Options());
    // A wiped user's files go as soon as the session has closed them: before
    // anything else hears of its end (the login window and the sheet it
    // shows, a question, a login started again).
    connect(m_session.get(), &HeadlessSession::loggedOut, this, &KivoApplication::runWipe);
    connect(m_session.get(), &HeadlessSession::loginFailure, this, &KivoApplication::runWipe);
    connect(m_session.get(), &HeadlessSession::loggedIn, this, &KivoApplication::onSessionLoggedIn);
    // Over the main window, which shows by then.
    connect(m_session.get(), &HeadlessSession::choiceNotSaved, this, &Toast::showWarning);
    connect(m_session.get(), &HeadlessSession::loginFailed, this,
            [this](const QString& error, int) { onSessionLoginFailed(error); });
    connect(m_session.get(), &HeadlessSession::loggedOut, this, &KivoApplication::onSessionLoggedOut);
    connect(m_session.get(), &HeadlessSession::registrationChanged, this,
            &KivoApplication::onSipRegistrationStatusChanged);
    connect(m_session.get(), &HeadlessSession::loginFailure, this, &KivoApplication::onSessionLoginFailure);
    connect(m_session.get(), &HeadlessSession::passwordResetFinished, this,
            &KivoApplication::onPasswordResetFinished);
    connect(m_session.get(), &HeadlessSession::loginLockedOut, this, &KivoApplication::onSessionLockedOut);
    connect(m_session.get(), &HeadlessSession::lockoutReportAnswered, this, &KivoApplication::onLockoutReportAnswered);
    connect(m_session.get(), &HeadlessSession::databaseDeleted, this,
            [this](bool ok, const QStringList& removed) { onSessionDatabaseDeleted(ok, removed); });
    connect(m_session.get(), &HeadlessSession::databaseOpeningProgress, this, [this](const QString& text) {
        if (m_loginScreen)
            m_loginScreen->setProgressText(text);
    });
    m_session->setSoundPlayer(m_soundManager);
    m_session->setDatabaseResetHandler([this](const QString& path, const QString& question) {
        return resetDatabaseAtLogin(path, question);
    });
    m_session->setUpdateOfferHandler([this] { return offerUpdateAtLogin(); });
    // The login window then tells why the session ended.
    m_session->setServerLogoutHandler([this](const QString& message) { logout(message); });
    connect(m_session.get(), &HeadlessSession::loginStoppedForUpdate, this,
            &KivoApplication::onLoginStoppedForUpdate);
    connect(m_session.get(), &HeadlessSession::logsRequested, this, &KivoApplication::onLogsRequested);
    setSupportFormRunner(&KivoApplication::runSupportEmailDialog);
    initializePerSessionObjects();
    setUpDevicePresence();

    m_uiThreadMonitor = new UiThreadMonitor(this);
    m_uiThreadMonitor->setBlockTimeout(WatchdogBlockTimeoutMs);
    connect(m_uiThreadMonitor, &QThread::finished, m_uiThreadMonitor, &QObject::deleteLater);
    connect(m_uiThreadMonitor, &UiThreadMonitor::ping, this, &KivoApplication::onUiThreadMonitorPing,
            Qt::QueuedConnection);
    if (debuggerAttached)
        QLOG_SUPPO() << "A debugger is attached: the GUI thread watchdog does not run";
    else
        m_uiThreadMonitor->start(QThread::InheritPriority);
}

KivoApplication::~KivoApplication()
{
    // The watchdog is a child of this object: its thread must have ended
    // before the children go, and it only runs an event loop.
    if (m_uiThreadMonitor) {
        m_uiThreadMonitor->quit();
        m_uiThreadMonitor->wait(5000);
    }
    NestedLoop::setQtsLoopsClose(NestedLoop::Close());
    kx::web::GetDeviceStatusWebService::removeListener(this);
    // The windows go while the application object is whole: a window of a
    // session still signed in, and the tray icon, whose platform part the
    // application's own teardown removes before its children go.
    deleteMainWindow();
    m_logViewer.reset();
    delete m_dataDeletedNotice;
    m_windows->removeTrayIcon();
    m_loginScreen.reset();
    m_databaseErrorReaction.reset();
    DatabaseCorruptionHandler::setInstance(nullptr);
    // Whatever session is left ends here, then its objects of the time
    // before a login: web client, database, contacts model, kxlib's hooks,
    // platform adapter.
    m_session.reset();
    m_errorReactionSession.reset();
    m_appMutex.unlock();
}

void KivoApplication::setApplicationAndOrganizationNames()
{
    SettingsHelper::setApplicationAndOrganizationNames();
    QCoreApplication::setApplicationVersion(AppVersion::text());
    QCoreApplication::setOrganizationDomain(QStringLiteral("kivosoft.com"));
}

QString KivoApplication::appName()
{
    return QStringLiteral("kivoDesktop");
}

QString KivoApplication::appVersion()
{
    return AppVersion::text();
}

KivoApplication* KivoApplication::instance()
{
    return qobject_cast<KivoApplication*>(QCoreApplication::instance());
}

void KivoApplication::logOpenGLConfiguration()
{
    const QStringList libraries =
        QDir(QCoreApplication::applicationDirPath())
            .entryList({QStringLiteral("*.so"), QStringLiteral("*.so.*")}, QDir::Files, QDir::Name);
    QLOG_SUPPO() << "List of shared libraries in the app directory" << ("(" + libraries.join(", ") + ")");
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !surface.isValid() || !context.makeCurrent(&surface)) {
        QLOG_SUPPO() << "OpenGL version - none: no OpenGL context can be made current here";
        return;
    }
    const auto* version = reinterpret_cast<const char*>(context.functions()->glGetString(GL_VERSION));
    QLOG_SUPPO() << "OpenGL version - " << (version ? version : "unknown");
    context.doneCurrent();
}

void KivoApplication::initializePerSessionObjects()
{
    if (m_session->hasPerSessionObjects())
        return;
    // The corruption handler first: the database object is there from now on.
    m_errorReactionSession = std::make_unique<ErrorReactionSession>(
        m_session.get(), [this] { return m_loginState == LoggedIn; },
        [this](const QString& message) { logout(message); });
    m_databaseErrorReaction = std::make_unique<DatabaseErrorReaction>(m_errorReactionSession.get());
    DatabaseCorruptionHandler::setInstance(std::make_shared<MyDatabaseCorruptionHandler>(this));
    m_session->setNetworkProxy(m_proxyChoice.proxy());
    m_session->initializePerSessionObjects();
    m_locator->insert(QStringLiteral("webClient"), m_session->webClient());
    connect(m_session->webClient(), &WebClient::securitySettingsChanged, this,
            &KivoApplication::onSecuritySettingsChanged);
    // A changed name of the signed-in user reaches the main window's record.
    connect(m_session->webClient(), &WebClient::userNameChanged, this, &KivoApplication::onUserNameChanged);
    // Direct: the authenticator lives only while the signal is emitted.
    connect(m_session->webClient(), &WebClient::proxyAuthenticationRequired, this,
            &KivoApplication::onProxyAuthenticationRequired, Qt::DirectConnection);
    // Told once the session has ended: its windows are gone by then.
    connect(m_session->webClient(), &WebClient::userChangeLostAtLogout, this,
            [this](const QString& text) { m_lostAtLogout << text; });
    connectUpdateDownloads();
}

void KivoApplication::setCommandLineOptions(const CommandLineOptions& options)
{
    m_options = options;
    m_session->setIgnoreSslErrors(options.ignoreSslErrors);
    m_session->setDisableNetwork(options.disableNetwork);
    m_session->setSipServerOptions(options.sipServer, options.disableSipTls, options.disableSip);
    m_session->setLoginOptions(options.skipUserSessionMutex, options.multipleInstances, options.forceNetworkLogin);
    m_session->setSessionStartOptions(options.disableKivoStor, options.logPlainTextSipMessage, options.sipLogFile);
    m_session->setDatabaseOptions(options.dbPath, options.dbKey);
}

void KivoApplication::setWebServerAddress(const QString& address)
{
    m_session->setWebServerAddress(address);
}

void KivoApplication::setNetworkProxy(const QNetworkProxy& proxy)
{
    m_proxyChoice.setProxy(proxy);
    m_session->setNetworkProxy(proxy);
}

bool KivoApplication::isAllowMultipleInstancesRegistrySetting()
{
    if (Settings::valueInGroup(QLatin1String(applicationGroup), QStringLiteral("allowMultipleInstances"),
                               false)
            .toBool()) {
        QLOG_SUPPO() << "Multiple instances allowed by user registry settings";
        return true;
    }
    const QString machine = Settings::installerValue(QStringLiteral("allowMultipleInstances")).toString();
    if (machine == QLatin1String("true") || machine == QLatin1String("1")) {
        QLOG_SUPPO() << "Multiple instances allowed by machine registry settings";
        return true;
    }
    return false;
}

WebClient* KivoApplication::webClient() const
{
    return m_session->webClient();
}

KivoUser KivoApplication::myUser() const
{
    const WebClient* client = m_session->webClient();
    return client ? client->userInfo().ownUser : KivoUser();
}

void KivoApplication::startApiServer(int port)
{
    m_automation->start(port);
}

KivoApiServer* KivoApplication::apiServer() const
{
    return m_automation->server();
}

void KivoApplication::onApiCommandReceived(const KivoApiCommand& command)
{
    processApiCommand(command);
}

void KivoApplication::processApiCommand(const KivoApiCommand& command)
{
    m_automation->process(command);
}

bool KivoApplication::isAtLoginPrompt() const
{
    // The window outlives the login it served (hidden during the session,
    // the unlock form of an idle lock): only the shown form of a program
    // without a session is a prompt.
    return m_loginScreen && m_loginScreen->window()->isVisible() && m_loginState == LoggedOut && !isIdleLocked();
}

void KivoApplication::showLogViewer()
{
    if (!m_logViewer)
        m_logViewer = std::make_unique<LogDatabaseViewer>(this);
    WidgetUtil::showActivateWindow(m_logViewer.get());
}

void KivoApplication::showSplashScreen(bool atStart, const QString& extraAlert)
{
    // Before anything of a user's can be opened or shown again.
    if (atStart) {
        finishKeptWipe();
        const QString kept = LogoutNotice::takeKept();
        if (!kept.isEmpty())
            m_startupNotice = m_startupNotice.isEmpty() ? kept : m_startupNotice + QLatin1Char('\n') + kept;
    }
    if (!m_loginScreen) {
        m_loginScreen.reset(m_loginScreenFactory());
        LoginScreenEvents* events = m_loginScreen->events();
        connect(events, &LoginScreenEvents::loginClicked, this, &KivoApplication::onLoginRequested);
        connect(events, &LoginScreenEvents::passwordResetRequested, this, &KivoApplication::onPasswordResetRequested);
        connect(events, &LoginScreenEvents::settingsClicked, this, &KivoApplication::onSplashSettingsClicked);
        connect(events, &LoginScreenEvents::reportErrorClicked, this, &KivoApplication::onReportErrorRequested);
        connect(events, &LoginScreenEvents::unlockClicked, this, &KivoApplication::onUnlockRequested);
        // "Log out" on the unlock form ends the session without a reason.
        connect(events, &LoginScreenEvents::switchUserClicked, this, [this] { logout(QString()); });
    }
    m_loginScreen->setVersionText(QStringLiteral("Version: %1").arg(appVersion()));
    // The installer's entry for every user decides; otherwise the user's own.
    if (isMachineWideAutoStartEnabled()) {
        m_loginScreen->setAutoStartChecked(true);
        m_loginScreen->setAutoStartEnabled(false);
    } else {
        m_loginScreen->setAutoStartChecked(isAutoStartEnabled());
        m_loginScreen->setAutoStartEnabled(true);
    }
    m_loginScreen->showLoginDialog();
    QString alert = extraAlert;
    if (atStart && !m_startupNotice.isEmpty()) {
        alert = alert.isEmpty() ? m_startupNotice : alert + QLatin1Char('\n') + m_startupNotice;
        QLOG_SUPPO() << "Login window note:" << m_startupNotice;
        m_startupNotice.clear();
    }
    m_loginScreen->setExtraAlert(alert);
    setActivationWindow(m_loginScreen->window());
    m_loginScreen->setVerboseWindowTitles(m_options.verboseWindowTitles);
    m_loginScreen->setSettingsButtonEnabled(m_proxyChoice.hasSettingsDialog());
    m_loginScreen->setReportErrorButtonEnabled(bool(m_supportFormRunner));
    LoginFormFill::fill(m_loginScreen.get(), m_options, atStart);
}

void KivoApplication::onLoginRequested(const QString& userName, const QString& password)
{
    // A second click while a login runs, or a request during a session.
    if (m_loginState != LoggedOut)
        return;
    // What was to follow the last session's logout ends with it.
    m_afterLogout = 0;
    HeadlessSession::LoginRequest request;
    request.userName = userName.trimmed();
    request.password = password;
    if (m_loginScreen) {
        const bool testerMode = m_loginScreen->isTesterModeChecked();
        kx::Session::instance()->setIsTesterMode(testerMode);
        kx::DatabaseBenchmark::setEnabled(testerMode || kx::DatabaseBenchmark::isEnabled());
        DebugSqlQuery::clearPerformanceStats();
        if (testerMode)
            LogLevel::setForThisRun(0, nullptr);
        request.rememberMe = m_loginScreen->isRememberMeChecked();
        request.rememberMeVisible = m_loginScreen->isRememberMeVisible();
    }
    request.minimizeAfterLogin = isMinimizeAfterLogin();
    initializePerSessionObjects();
    m_loginState = LoggingIn;
    if (m_loginScreen) {
        m_loginScreen->setProgressText(QStringLiteral("Verifying credentials..."));
        if (!isMachineWideAutoStartEnabled())
            setAutoStartEnabled(m_loginScreen->isAutoStartChecked(), false);
    }
    if (!m_session->login(request))
        m_loginState = LoggedOut;
}

void KivoApplication::onSessionLoginFailure(const QString& message, int networkError, int errorCode,
                                            const QVariantMap& extra)
{
    m_loginState = LoggedOut;
    if (!m_loginScreen) {
        QLOG_ERROR() << "onLoginFailed() called from deep code while there is no LoginDialog, creating a new one";
        showSplashScreen(false, QString());
    }
    const SipAccountSettings messaging = m_session->messagingServer();
    const LoginFailure failure = LoginFailure::from(message, networkError, errorCode, extra,
                                                    m_session->webServerUrl(), messaging.host, messaging.port);
    LoginFailureAnswer::Actions actions;
    // Queued: after the failure has been told to every listener, so the
    // state of the new attempt is not reset by the old one.
    actions.retryAfterWipe = [this] {
        QMetaObject::invokeMethod(this, &KivoApplication::retryLoginAfterWipe, Qt::QueuedConnection);
    };
    actions.offerUpgrade = [this] {
        showUpgradeMessageBox(QStringLiteral("Version incompatibility, please upgrade."), true);
    };
    actions.offerRequiredUpdate = [this, &failure, &extra] { offerRequiredUpdate(failure.text, extra); };
    // After the certificate question's loop: this object may be gone.
    actions.retryLogin = [self = QPointer<KivoApplication>(this)] {
        if (!self)
            return;
        const HeadlessSession::Options& options = self->m_session->options();
        QMetaObject::invokeMethod(
            self.data(), [app = self.data(), userName = options.userName, password = options.password] {
                app->onLoginRequested(userName, password);
            },
            Qt::QueuedConnection);
    };
    LoginFailureAnswer::answer(m_loginScreen.get(), failure,
                               {m_session->lastSslErrorString(), m_session->lastSslErrorCertificate()}, actions);
}

void KivoApplication::onPasswordResetRequested(const QString& email)
{
    initializePerSessionObjects();
    m_session->requestPasswordReset(email);
}

void KivoApplication::onPasswordResetFinished(bool ok, const QString& message)
{
    if (m_loginScreen)
        m_loginScreen->execErrorMessage(ok ? QStringLiteral("Please check your email for further instructions.")
                                           : message);
}

void KivoApplication::setMainWindow(QWidget* window)
{
    m_windows->setMainWindow(window);
}

QWidget* KivoApplication::mainWindow() const
{
    return m_windows->mainWindow();
}

QSystemTrayIcon* KivoApplication::trayIcon() const
{
    return m_windows->trayIcon();
}

QIcon KivoApplication::appIcon() const
{
    return m_windows->appIcon();
}

void KivoApplication::onSessionLoggedIn()
{
    m_loginState = LoggedIn;
    // The badge is bound to the window the hand-over makes, so the number set
    // here is drawn on it.
    showMainWindow(isMinimizeAfterLogin(), false);
    onSecuritySettingsChanged();
    // The total of unread messages, not of urgent ones; the connection ends
    // with the session's engine.
    if (core::connect::RiruDodevar* engine = m_session->engine()) {
        m_applicationBadge->setBadgeNumber(engine->unreadCount());
        connect(engine, &core::connect::RiruDodevar::unreadCountChanged, m_applicationBadge,
                &ApplicationBadge::setBadgeNumber);
    }
    if (m_loginScreen) {
        m_loginScreen->setProgressText(QString());
        m_loginScreen->window()->hide();
    }
    emit loginResult(QString());
}

void KivoApplication::createDebugDashboard(MainWindow* window)
{
    DebugDashboard::SessionObjects objects;
    objects.webClient = m_session->webClient();
    objects.sip = m_session->sip();
    objects.riruDodevar = m_session->engine();
    // The session object stays for the program's life; its keys only while
    // signed in.
    objects.crypto = [session = m_session.get()] { return session->crypto(); };
    objects.logPath = m_logPath;
    window->setDebugSessionObjects(objects);
}

void KivoApplication::showMainWindow(bool minimized, bool withoutShowing)
{
    WebClient* client = webClient();
    Q_ASSERT_X(client != nullptr, "showMainWindow", "m_webClient != nullptr");
    deleteMainWindow();
    MainWindow* window = m_windows->makeMainWindow(client, m_session->engine());
    window->setChangeNotificationReceiver(m_session->changeNotificationReceiver());
    createDebugDashboard(window);
    if (m_options.enableStats)
        window->setEnableStats(true);
    if (m_options.enableResponsivenessIndicator)
        window->setEnableResponsivenessIndicator(true);
    if (m_session->engine())
        m_session->engine()->setMainWindow(window);
    connect(window, &MainWindow::logoutClicked, this, [this] { logout(QString()); });
    // Queued: the main menu's "Quit" comes from inside the menu's own click,
    // and the logout deletes the window that menu belongs to.
    connect(window, &MainWindow::quitClicked, this, &KivoApplication::logoutAndQuit, Qt::QueuedConnection);
    connect(window, &MainWindow::lockClicked, this, &KivoApplication::idleLock);
    // Set before the queued quit that follows it runs.
    connect(window, &MainWindow::restartRequested, this, [this] { setNeedsRestart(true); });
    // A row of the new-message popup opens its conversation in the window,
    // which comes to the front (hidden in the tray or minimised as it may be).
    connect(window, &MainWindow::messageNotificationClicked, this, &KivoApplication::reactivateApplication);
    connect(this, &KivoApplication::idleUnlocked, window, &MainWindow::onIdleUnlocked);
    connect(window, &MainWindow::customWindowIconRequested, this, &KivoApplication::setCustomWindowIcon);
    // Queued: the announcement waits for the user at the top of the event
    // loop, not inside the web client's signal.
    connect(client, &WebClient::newAppVersionAvailable, window, &MainWindow::showAppUpdateNotifier,
            Qt::QueuedConnection);
    window->m_hideOnClose = !m_options.quitOnClose;
    window->setUseUserAvatarAsIcon(m_options.useUserAvatarAsIcon || m_settings->useAvatarAsWindowIcon());
    if (withoutShowing)
        return;
    m_windows->showMainWindow(minimized);
    setActivationWindow(window);
    window->setSystemTrayIcon(m_windows->showTrayIcon());
}

void KivoApplication::deleteMainWindow()
{
    m_windows->deleteMainWindow(this);
}

bool KivoApplication::isMinimizeAfterLogin()
{
    const QString value = m_settings->minimizeAfterLogin();
    bool result = false;
    if (value.startsWith(QLatin1String("user-")) || value.startsWith(QLatin1String("installer-"))) {
        result = value.endsWith(QLatin1String("-true"));
    } else if (const WebClient* client = webClient(); client && m_loginState == LoggedIn) {
        // The login reply's policy decides, and is kept for the next login's request.
        result = client->userInfo().securitySettings.minimizeAfterLogin;
        if (!m_settings->setMinimizeAfterLogin(result ? QStringLiteral("server-true")
                                                      : QStringLiteral("server-false")))
            QLOG_ERROR() << "The server's minimize-after-login policy was not saved: the next login asks "
                            "with the one saved before";
    } else {
        // Before the server answered: what it said last time.
        result = value == QLatin1String("server-true");
    }
    QLOG_SUPPO() << "Minimize after login settings:" << value << "final value:" << result;
    return result;
}

void KivoApplication::setCustomWindowIcon(const QIcon& icon)
{
    m_windows->setCustomWindowIcon(icon);
}

void KivoApplication::onUserNameChanged()
{
    if (auto* window = qobject_cast<MainWindow*>(mainWindow()))
        window->setUser(myUser());
}

void KivoApplication::setProxySettingsDialogRunner(ProxySettingsDialogRunner runner)
{
    m_proxyChoice.setSettingsDialogRunner(std::move(runner));
    if (m_loginScreen)
        m_loginScreen->setSettingsButtonEnabled(m_proxyChoice.hasSettingsDialog());
}

void KivoApplication::setSupportFormRunner(SupportFormRunner runner)
{
    m_supportFormRunner = std::move(runner);
    if (m_loginScreen)
        m_loginScreen->setReportErrorButtonEnabled(bool(m_supportFormRunner));
}

void KivoApplication::onSplashSettingsClicked()
{
    if (!m_loginScreen)
        return;
    if (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) {
        m_loginScreen->setTesterModeChecked(true);
        return;
    }
    if (m_settings->isIgnoreWindowsProxySettings()) {
        ModalLoop::message(QMessageBox::Warning, m_loginScreen->window(), QStringLiteral("riruDODEVAR"),
                           QStringLiteral("Network Proxy has been disabled by the Administrator"));
        return;
    }
    if (const std::optional<QNetworkProxy> proxy = m_proxyChoice.runSettingsDialog(m_loginScreen->window()))
        setNetworkProxy(*proxy);
}

HeadlessSession::DatabaseReset KivoApplication::resetDatabaseAtLogin(const QString& databasePath,
                                                                    const QString& question)
{
    if (!m_loginScreen || !m_loginScreen->execQuestion(question, QStringLiteral("Reset"), QStringLiteral("Cancel")))
        return HeadlessSession::DatabaseReset::Declined;
    QString reason;
    const QString movedTo = DatabaseErrorReaction::moveDatabaseAside(databasePath, &reason);
    if (movedTo.isEmpty()) {
        QLOG_ERROR() << "Cannot move the database aside:" << reason;
        return HeadlessSession::DatabaseReset::NotReset;
    }
    QLOG_SUPPO() << "Database moved aside at login to" << movedTo;
    return HeadlessSession::DatabaseReset::Reset;
}

#ifndef NDEBUG
MainWindow* KivoApplication::virtualizeMainWindow()
{
    // Opening a stored user's database needs that user's session (key and
    // password); what is shown here is only the frame for that user.
    bool ok = false;
    const QString kivoId =
        ModalLoop::getText(activeWindow(), QStringLiteral("riruDODEVAR"), QStringLiteral("User's kivo id:"), &ok);
    if (!ok || kivoId.isEmpty())
        return nullptr;
    showMainWindow(false, true);
    auto* window = qobject_cast<MainWindow*>(mainWindow());
    KivoUser user;
    user.kivoId = kivoId;
    window->setUser(user);
    m_loginState = LoggedIn;
    return window;
}
#endif

void KivoApplication::onSessionLoginFailed(const QString& error)
{
    // The window showed the failure already (loginFailure comes first).
    m_loginState = LoggedOut;
    initializePerSessionObjects();
    emit loginResult(error.isEmpty() ? QStringLiteral("Login failed") : error);
}

void KivoApplication::logout(const QString& message)
{
    if (m_loginState != LoggingIn && m_loginState != LoggedIn)
        return;
    QLOG_SUPPO() << "Application logout started";
    m_logoutMessage = message;
    m_loginState = LoggingOut;
    // A question, menu or dialog open now ends as cancelled; the window goes
    // once every such loop has returned, before the session's teardown.
    if (mainWindow())
        mainWindow()->hide();
    NestedLoop::whenAtTop(this, [this] { deleteMainWindow(); });
    // The wait for the server's answer is shown; a reason is shown once the
    // session has ended, and a program that quits shows nothing.
    if (m_afterLogout != 1 && message.isEmpty()) {
        showSplashScreen(false, QString());
        m_loginScreen->setSpinnerVisible(true);
        m_loginScreen->setProgressText(QStringLiteral("Logging out"));
    }
    m_session->logout();
}

void KivoApplication::onSessionLoggedOut()
{
    m_loginState = LoggedOut;
    m_applicationBadge->setApplicationWidget(nullptr);
    emit loggedOut();
    const QStringList lost = std::exchange(m_lostAtLogout, QStringList());
    if (m_afterLogout == 1) {
        if (!lost.isEmpty() && !LogoutNotice::keepForNextStart(lost))
            QLOG_ERROR() << "Not told:" << lost.join(QLatin1Char(' '));
        quitLoops();
        return;
    }
    initializePerSessionObjects();
    // After an automatic-login message the form is filled and submitted.
    showSplashScreen(m_afterLogout == 2, QString());
    QStringList told = lost;
    if (!m_logoutMessage.isEmpty())
        told.prepend(m_logoutMessage);
    if (!told.isEmpty() && m_loginScreen)
        m_loginScreen->showErrorMessage(told.join(QStringLiteral("\n\n")));
    m_logoutMessage.clear();
}

bool KivoApplication::notify(QObject* receiver, QEvent* event)
{
    if (!ModalLoop::mayRunQtsOwnMenu(receiver, event))
        return SingleInstanceApplication::notify(receiver, event);
    const NestedLoop loop(&ModalLoop::closeMenus);
    return SingleInstanceApplication::notify(receiver, event);
}

void KivoApplication::quit()
{
    m_windows->hideTrayIcon();
    // No login window flashes up between the teardown and the end.
    m_afterLogout = 1;
    quitSession();
    quitEventLoop();
}

void KivoApplication::quitSession()
{
    if (m_loginState == LoggingOut) {
        // The session's loggedOut runs the rest (onSessionLoggedOut).
        m_session->quitSession();
        return;
    }
    QLOG_WARN() << "quitSession() called while m_loginState:" << m_loginState;
    m_session->quitSession();
    if (m_afterLogout == 1)
        quitLoops();
    else
        initializePerSessionObjects();
}

void KivoApplication::quitLoops()
{
    // The wait of logoutAndWaitForFinished first, then the application's.
    if (m_logoutWaitLoop)
        m_logoutWaitLoop->quit();
    quitEventLoop();
}

void KivoApplication::logoutAndQuit()
{
    // At the login window there is no session to end first (the tray's
    // Quit stays after a logout).
    if (m_loginState == LoggedOut) {
        quit();
        return;
    }
    if (m_afterLogout == 1)
        return;
    m_afterLogout = 1;
    if (mainWindow())
        mainWindow()->hide();
    logout(QString());
}

void KivoApplication::logoutAndWaitForFinished()
{
    // The teardown waits for the question or menu under this call to return,
    // which it cannot while the wait below runs: the logout goes on alone.
    if (!NestedLoop::atTop()) {
        QLOG_WARN() << "The desktop session ends during a question: the logout is not waited for";
        logoutAndQuit();
        return;
    }
    auto* loop = new QEventLoop(this);
    m_logoutWaitLoop = loop;
    logoutAndQuit();
    if (auto* window = qobject_cast<MainWindow*>(mainWindow())) {
        // Closed for real, not hidden to the tray.
        window->m_hideOnClose = false;
        window->close();
    }
    // Only a logout under way ever ends the loop.
    if (m_loginState == LoggingOut) {
        const NestedLoop::AtTop top;
        loop->exec();
    }
    m_logoutWaitLoop = nullptr;
    loop->deleteLater();
}

void KivoApplication::scheduleDeleteDatabaseAfterLogout()
{
    m_session->scheduleDeleteDatabaseAfterLogout();
}

bool KivoApplication::deleteSettings(QString* error)
{
    return SettingsReset::run(error);
}

void KivoApplication::quitLater()
{
    NestedLoop::whenAtTop(this, [this] { quit(); });
}

bool KivoApplication::deleteDatabaseFile()
{
    QString error;
    if (m_session->deleteDatabaseFile(nullptr, &error))
        return true;
    m_startupNotice = QStringLiteral("The database was not deleted: ") + error;
    QLOG_ERROR() << m_startupNotice;
    // Also seen when this start only hands over to a running instance.
    StandardError::writeLine(m_startupNotice);
    return false;
}

void KivoApplication::onSessionDatabaseDeleted(bool ok, const QStringList& removed)
{
    // One notice at a time: a second deletion's replaces the first.
    if (m_dataDeletedNotice)
        m_dataDeletedNotice->close();
    m_dataDeletedNotice = DataDeletedNotice::show(ok, removed);
}

void KivoApplication::onSessionLockedOut(const QString& text, const QDateTime& until)
{
    // The request ends here: no session, no login result.
    m_loginState = LoggedOut;
    if (!m_loginScreen)
        showSplashScreen(false, QString());
    m_loginScreen->setPassword(QString());
    m_loginScreen->showDeviceLockedMessageBoxWithTimer(text, until);
}

void KivoApplication::onLockoutReportAnswered(bool locked, bool taken)
{
    // A refused report of the lock-out shows itself. It went without the
    // typed password, so the note tells nothing about that password.
    if (taken || !locked || !m_loginScreen)
        return;
    m_loginScreen->setDeviceLockedNote(
        QStringLiteral("The service did not confirm this lock-out."));
}

IdleTimer* KivoApplication::idleTimer() const
{
    return m_idleLock->timer();
}

bool KivoApplication::isIdleLocked() const
{
    return m_idleLock->isLocked();
}

void KivoApplication::setIdleSourceFactory(IdleSourceFactory factory)
{
    m_idleLock->setIdleSourceFactory(std::move(factory));
}

void KivoApplication::setIdleMinuteMs(int ms)
{
    m_idleLock->setMinuteMs(ms);
}

void KivoApplication::onSecuritySettingsChanged()
{
    const WebClient* client = webClient();
    // Only a session has a main window.
    if (!client || !mainWindow())
        return;
    const WebClientSecuritySettings& security = client->userInfo().securitySettings;
    m_idleLock->followSettings(security.isInactivityLockEnabled, security.inactivityTime, mainWindow());
}

bool KivoApplication::isAutoStartEnabled() const
{
    return m_autostart.isEnabled();
}

bool KivoApplication::isMachineWideAutoStartEnabled() const
{
    return m_autostart.isMachineWideEnabled();
}

void KivoApplication::setAutoStartEnabled(bool enable, bool keepExisting)
{
    m_autostart.setEnabled(enable, keepExisting, applicationFilePath(), arguments());
}

void KivoApplication::setAutostartEntry(std::unique_ptr<platform::AutostartEntry> entry)
{
    m_autostart.setEntry(std::move(entry));
}

void KivoApplication::onSipRegistrationStatusChanged(bool registered, int status)
{
    if (auto* window = qobject_cast<MainWindow*>(mainWindow()))
        window->setOfflineIndicatorInvisible(registered && status == 200);
}

void KivoApplication::setSipRegistered(bool registered)
{
    if (KivoSip* sip = m_session->sip())
        sip->setRegistered(registered, true);
    // A registration shows itself once the server confirmed it.
    if (auto* window = qobject_cast<MainWindow*>(mainWindow()); window && !registered)
        window->setOfflineIndicatorInvisible(false);
}

void KivoApplication::onProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator)
{
    m_proxyChoice.answerAuthentication(proxy, authenticator, SingleInstanceApplication::activationWindow());
}

void KivoApplication::onUiThreadMonitorPing(const QDateTime& time)
{
    if (m_uiThreadMonitor)
        m_uiThreadMonitor->pong(time);
}

void KivoApplication::onDatabaseCorruptionDetected(const QString& databaseName)
{
    m_databaseErrorReaction->onDatabaseCorruptionDetected(databaseName);
}

void KivoApplication::onDatabaseSchemaErrorDetected(const QString& databaseName)
{
    m_databaseErrorReaction->onDatabaseSchemaErrorDetected(databaseName);
}
