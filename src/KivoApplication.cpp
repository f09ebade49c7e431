/*
 * Ties the login screen, the session and the messages of other instances together around
 * m_loginState. A login request moves it from LoggedOut to LoggingIn, and the session's signals
 * move it on to LoggedIn or back; logout() sets LoggingOut and the session's loggedOut signal
 * completes the round. The methods that start a step therefore return before its result is known.
 * The per-session objects must exist before a login, so they are made in the constructor and asked
 * for again before a login, after a failed one and after a logout.
 */
#include "KivoApplication.h"

#include "MyDatabaseCorruptionHandler.h"
#include "NetworkMonitor.h"
#include "api/KivoApiServer.h"
#include "core/connect/RiruDodevar.h"
#include "db/Database.h"
#include "debug/UiThreadMonitor.h"
#include "duvoz/duvoz/web/KxGetDeviceStatusWebService.h"
#include "qslog/QsLog.h"
#include "session/HeadlessSession.h"
#include "sip/KivoSip.h"
#include "ui/LoginScreen.h"
#include "ui/LoginDialogScreen.h"
#include "util/AppVersion.h"
#include "util/QObjectLocator.h"
#include "util/Settings.h"
#include "util/SettingsHelper.h"
#include "util/UiThread.h"
#include "util/platform/Processes.h"
#include "webclient/WebClient.h"
#include "widget/ApplicationBadge.h"
#include "widget/NotificationsManager.h"
#include "widget/SoundManager.h"

#include <QDir>
#include <QFile>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPalette>
#include <QThread>

// The style sheet lives in a static library, whose resources are registered
// by hand (outside any namespace, as Q_INIT_RESOURCE needs).
static void registerApplicationResources()
{
    Q_INIT_RESOURCE(application);
}

namespace {

const char applicationGroup[] = "KivoApplication";
const char deviceLockedText[] =
    "This computer has been locked.\nPlease use your dashboard on the web to unlock it.";

} // namespace

// What the reaction to a damaged database needs of the running session.
class KivoApplication::ErrorReactionSession : public DatabaseErrorReaction::Session
{
public:
    explicit ErrorReactionSession(KivoApplication* application) : m_application(application) {}
    virtual ~ErrorReactionSession() = default;

    bool isLoggedIn() const override { return m_application->m_loginState == LoggedIn; }
    QString databasePath() const override { return m_application->m_session->databasePath(); }
    void stopSip() override
    {
        // The part is looked up at the moment of the call, since the session may have no SIP
        // object then; stopping is then simply skipped.
        if (KivoSip* sip = m_application->m_session->sip())
            sip->stop();
    }
    void closeDatabase() override
    {
        if (Database* database = m_application->m_session->database())
            database->close();
    }
    void logout(const QString& message) override { m_application->logout(message); }

private:
    KivoApplication* m_application;
};

// Looks for a debugger once and passes the answer on; it decides nothing but whether the watchdog
// thread is started.
KivoApplication::KivoApplication(int& argc, char** argv)
    : KivoApplication(argc, argv, platform::isDebuggerAttached())
{}

KivoApplication::KivoApplication(int& argc, char** argv, bool debuggerAttached)
    : SingleInstanceApplication(QLatin1String(SingleInstanceKey), argc, argv),
      m_userSessionMutex(std::make_unique<InterprocessMutex>()),
      m_loginScreenFactory([] { return new LoginDialogScreen; })
{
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

    // The objects made here with this one as parent are deleted by the QObject base, after the
    // destructor's body has run. What has to go earlier is ended or reset there by hand.
    m_locator = new QObjectLocator(this);
    m_locator->insert(QStringLiteral("app"), this);
    m_settings = new Settings(this);
    m_soundManager = new SoundManager(nullptr, this);
    m_notificationsManager = new NotificationsManager(this);
    // The badge knows no desktop permission, so the system switch is not
    // changeable and does not follow the badge's notificationsEnabledChanged.
    m_applicationBadge = new ApplicationBadge(this);

    QPalette palette = QApplication::palette();
    palette.setBrush(QPalette::Window, QColor(0xF2, 0xF2, 0xF2));
    palette.setBrush(QPalette::Highlight, QColor(0x00, 0x74, 0xA7));
    QApplication::setPalette(palette);
    registerApplicationResources();
    QFile styleSheet(QStringLiteral(":/css/application.css"));
    if (styleSheet.open(QIODevice::ReadOnly)) {
        QByteArray bytes = styleSheet.readAll();
        // The sheet ends at its first NUL byte: with one at index 3, three bytes are kept. An
        // index of -1 means there is none, and the text stays whole.
        const int nul = bytes.indexOf('\0');
        if (nul >= 0)
            bytes.truncate(nul);
        // Latin-1 maps each byte to one character, so a multi-byte UTF-8 character in the sheet
        // would come out as several wrong ones.
        setStyleSheet(QString::fromLatin1(bytes));
    }

    m_guiThread = new GuiThread(this);
    connect(this, &SingleInstanceApplication::messageReceived, this,
            &KivoApplication::onApplicationMessageReceived);
    m_networkMonitor = new NetworkMonitor(this);
    // The listener is this object itself, so the destructor has to take it off the list again.
    kx::web::GetDeviceStatusWebService::addListener(this);

    m_session = std::make_unique<HeadlessSession>(HeadlessSession::Options());
    // The session's signals are connected before anything can start a login, so no result is
    // missed.
    connect(m_session.get(), &HeadlessSession::loggedIn, this, &KivoApplication::onSessionLoggedIn);
    connect(m_session.get(), &HeadlessSession::loginFailed, this,
            [this](const QString& error, int) { onSessionLoginFailed(error); });
    connect(m_session.get(), &HeadlessSession::loggedOut, this, &KivoApplication::onSessionLoggedOut);
    m_session->setSoundPlayer(m_soundManager);
    initializePerSessionObjects();

    m_uiThreadMonitor = new UiThreadMonitor(this);
    m_uiThreadMonitor->setBlockTimeout(WatchdogBlockTimeoutMs);
    connect(m_uiThreadMonitor, &QThread::finished, m_uiThreadMonitor, &QObject::deleteLater);
    // Queued, so the ping is answered by the GUI thread's event loop. While that thread is blocked
    // no pong goes out, which is what the watchdog looks for; a direct call would answer from the
    // emitting thread and hide the block.
    connect(m_uiThreadMonitor, &UiThreadMonitor::ping, this, &KivoApplication::onUiThreadMonitorPing,
            Qt::QueuedConnection);
    // A program halted at a breakpoint would look like a blocked GUI thread. The monitor object
    // exists either way; its thread is just not started.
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
        // With a debugger attached the thread was not started, and the wait then returns at once.
        m_uiThreadMonitor->quit();
        m_uiThreadMonitor->wait(5000);
    }
    kx::web::GetDeviceStatusWebService::removeListener(this);
    m_loginScreen.reset();
    m_databaseErrorReaction.reset();
    // Taken away before the session ends, because the handler was made for this object, whose
    // reaction to errors has just been destroyed.
    DatabaseCorruptionHandler::setInstance(nullptr);
    // Whatever session is left ends here, then its objects of the time
    // before a login: web client, database, contacts model, kxlib's hooks,
    // platform adapter.
    m_session.reset();
    // Released after m_databaseErrorReaction, which was given a plain pointer to it.
    m_errorReactionSession.reset();
    m_appMutex.unlock();
    m_userSessionMutex->close();
    m_userSessionMutex.reset();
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
    // Gives null when there is no application object or when it is of another class, so a caller
    // that may run under another application must check.
    return qobject_cast<KivoApplication*>(QCoreApplication::instance());
}

void KivoApplication::logOpenGLConfiguration()
{
    // Two patterns, because a library may carry its version after the suffix: libx.so matches the
    // first, libx.so.5 the second.
    const QStringList libraries =
        QDir(QCoreApplication::applicationDirPath())
            .entryList({QStringLiteral("*.so"), QStringLiteral("*.so.*")}, QDir::Files, QDir::Name);
    QLOG_SUPPO() << "List of shared libraries in the app directory" << ("(" + libraries.join(", ") + ")");
    // Declared before the context, so that the context is destroyed first and its surface is still
    // there.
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
    // Makes repeated calls harmless: callers ask for the objects whenever they need them, and
    // nothing is replaced while a set exists.
    if (m_session->hasPerSessionObjects())
        return;
    // The corruption handler first: the database object is there from now on.
    m_errorReactionSession = std::make_unique<ErrorReactionSession>(this);
    m_databaseErrorReaction = std::make_unique<DatabaseErrorReaction>(m_errorReactionSession.get());
    DatabaseCorruptionHandler::setInstance(std::make_shared<MyDatabaseCorruptionHandler>(this));
    // A proxy may have been set long before this set of objects is made, so the kept one is handed
    // over again each time.
    m_session->setNetworkProxy(m_proxy);
    m_session->initializePerSessionObjects();
    // The locator must be given the web client of the new set; an entry from an earlier session
    // would name an object of that session.
    m_locator->insert(QStringLiteral("webClient"), m_session->webClient());
}

void KivoApplication::setCommandLineOptions(const CommandLineOptions& options)
{
    // Kept as a whole because showSplashScreen reads the prefill, automatic login and window title
    // options later; the session is given its own share now.
    m_options = options;
    m_session->setIgnoreSslErrors(options.ignoreSslErrors);
    m_session->setDisableNetwork(options.disableNetwork);
    m_session->setSipServerOptions(options.sipServer, options.disableSipTls, options.disableSip);
}

void KivoApplication::setWebServerAddress(const QString& address)
{
    m_session->setWebServerAddress(address);
}

void KivoApplication::setNetworkProxy(const QNetworkProxy& proxy)
{
    m_proxy = proxy;
    m_session->setNetworkProxy(proxy);
}

bool KivoApplication::isAllowMultipleInstancesRegistrySetting()
{
    // The user's setting is asked first, and either one is enough. It is read as a QVariant
    // boolean, where a text such as "yes" counts as true; the machine's value below counts only as
    // exactly "true" or "1".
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
    // Without a web client the result is a default-constructed user, so callers need no null check
    // but may get empty fields.
    return client ? client->userInfo().ownUser : KivoUser();
}

void KivoApplication::startApiServer(int port)
{
    // The first port stays: starting on 8001 and then on 8002 leaves the server on 8001, with no
    // second set of connections.
    if (m_apiServer)
        return;
    m_apiServer = new KivoApiServer(port, this);
    connect(m_apiServer, &KivoApiServer::apiCommandReceived, this, &KivoApplication::onApiCommandReceived);
    connect(this, &KivoApplication::sendApiServerMessage, m_apiServer,
            &KivoApiServer::onSendApiServerMessage);
    QLOG_SUPPO() << "KivoApiServer Started on port - " << port;
}

void KivoApplication::onApiCommandReceived(const KivoApiCommand& command)
{
    processApiCommand(command);
}

void KivoApplication::processApiCommand(const KivoApiCommand& command)
{
    // Never the arguments: a LOGIN carries a password.
    QLOG_SUPPO() << "Automation command" << command.command() << "id" << command.id();
    if (command.command() != QLatin1String("LOGIN"))
        return;
    // Split at every blank, empty parts kept: a password with a blank in it
    // cannot be sent this way, and two blanks are an error, not a guess.
    const QStringList parts = command.arguments().split(QLatin1Char(' '));
    // "ann secret" gives two parts and passes; "ann" gives one, and the same words with two blanks
    // between them give three, the middle one empty. An error in the parts is reported ahead of a
    // missing login screen.
    QString error;
    if (parts.size() != 2)
        error = QStringLiteral("error \"Invalid parameters\"");
    else if (!m_loginScreen)
        error = QStringLiteral("error \"Application not at login prompt\"");
    if (!error.isEmpty()) {
        if (m_apiServer)
            m_apiServer->sendCommand(KivoApiCommand(false, command.id(), QStringLiteral("LOGIN"), error));
        return;
    }
    m_loginScreen->setUserName(parts.at(0));
    m_loginScreen->setPassword(parts.at(1));
    // Goes the way of a user's click: the window's loginClicked signal leads to onLoginRequested.
    // No reply is sent from here, since the outcome is not known yet; loginResult announces it.
    m_loginScreen->onLoginClicked();
}

void KivoApplication::showSplashScreen(bool atStart, const QString& extraAlert)
{
    // The screen is made and connected once and then reused. Connecting at each showing would
    // deliver one click several times.
    if (!m_loginScreen) {
        m_loginScreen.reset(m_loginScreenFactory());
        QWidget* window = m_loginScreen->window();
        // By signature: the window may lack a signal it never sends.
        connect(window, SIGNAL(loginClicked(QString, QString)), this,
                SLOT(onLoginRequested(QString, QString)));
    }
    m_loginScreen->setVersionText(QStringLiteral("Version: %1").arg(appVersion()));
    m_loginScreen->showLoginDialog();
    m_loginScreen->setExtraAlert(extraAlert);
    setActivationWindow(m_loginScreen->window());
    m_loginScreen->setVerboseWindowTitles(m_options.verboseWindowTitles);
    QLOG_SUPPO() << "Login window shown";
    // Prefilled values and automatic login belong to the program's start. If they applied after a
    // logout as well, the user would be signed straight in again.
    if (!atStart)
        return;
    if (!m_options.prefillUsername.isEmpty())
        m_loginScreen->setUserName(m_options.prefillUsername);
    if (!m_options.prefillPassword.isEmpty())
        m_loginScreen->setPassword(m_options.prefillPassword);
    // Both values are needed: with a user name alone the dialog stays open and waits for the
    // password.
    if (m_options.autoLogin && !m_options.prefillUsername.isEmpty() && !m_options.prefillPassword.isEmpty())
        m_loginScreen->onLoginClicked();
}

void KivoApplication::onLoginRequested(const QString& userName, const QString& password)
{
    // One login at a time: a request is dropped while another runs, while a session is open and
    // while one is ending.
    if (m_loginState != LoggedOut) {
        QLOG_WARN() << "A login was asked for while one runs";
        return;
    }
    // Set before the session is called, so that a failure signalled at once is not overwritten by
    // LoggingIn afterwards.
    m_loginState = LoggingIn;
    // Forgets an earlier wish to quit, so that the logout ending this session leads back to the
    // login screen.
    m_afterLogout = 0;
    if (m_loginScreen)
        m_loginScreen->setProgressText(QStringLiteral("Verifying credentials..."));
    initializePerSessionObjects();
    m_session->login(userName, password);
}

void KivoApplication::setMainWindow(QWidget* window)
{
    m_mainWindow = window;
    m_applicationBadge->setApplicationWidget(window);
}

void KivoApplication::onSessionLoggedIn()
{
    m_loginState = LoggedIn;
    // The total of unread messages, not of urgent ones; the connection ends
    // with the session's engine.
    if (core::connect::RiruDodevar* engine = m_session->engine()) {
        // The signal reports changes only, so the badge needs the present count first.
        m_applicationBadge->setBadgeNumber(engine->unreadCount());
        connect(engine, &core::connect::RiruDodevar::unreadCountChanged, m_applicationBadge,
                &ApplicationBadge::setBadgeNumber);
    }
    if (m_loginScreen)
        m_loginScreen->setProgressText(QStringLiteral("Signed in as %1").arg(myUser().email));
    // An empty text means success.
    emit loginResult(QString());
}

void KivoApplication::onSessionLoginFailed(const QString& error)
{
    m_loginState = LoggedOut;
    initializePerSessionObjects();
    if (m_loginScreen)
        m_loginScreen->showErrorMessage(error);
    // A failure must carry some text, or listeners would take it for success: an empty error
    // becomes "Login failed".
    emit loginResult(error.isEmpty() ? QStringLiteral("Login failed") : error);
}

void KivoApplication::logout(const QString& message)
{
    // Nothing happens without a session to end, and a second call during a logout does not replace
    // the first one's message.
    if (m_loginState != LoggingIn && m_loginState != LoggedIn)
        return;
    m_logoutMessage = message;
    // Must come before the session's logout(): should loggedOut arrive within that call, setting
    // the state afterwards would leave it at LoggingOut, and later logins would be refused.
    m_loginState = LoggingOut;
    if (m_loginScreen)
        m_loginScreen->setProgressText(QStringLiteral("Logging out"));
    m_session->logout();
}

void KivoApplication::onSessionLoggedOut()
{
    m_loginState = LoggedOut;
    m_applicationBadge->setApplicationWidget(nullptr);
    emit loggedOut();
    // The value 1 is set by quit(). The program then ends here, without new session objects or
    // another login screen.
    if (m_afterLogout == 1) {
        QCoreApplication::quit();
        return;
    }
    initializePerSessionObjects();
    showSplashScreen(false, QString());
    // The message given to logout() had to wait in a member until the session ended; it is put up
    // after the dialog, on the screen just shown.
    if (!m_logoutMessage.isEmpty() && m_loginScreen)
        m_loginScreen->showErrorMessage(m_logoutMessage);
    // Cleared so that a later session that ends without a call to logout() does not show this
    // message again.
    m_logoutMessage.clear();
}

void KivoApplication::quit()
{
    // Noted first, because onSessionLoggedOut reads it. With a login running or a session open,
    // the logout started below ends the program; with a logout already under way, that one does;
    // when logged out, the event loop is told to quit directly.
    m_afterLogout = 1;
    if (m_loginState == LoggingIn || m_loginState == LoggedIn) {
        logout(QString());
        return;
    }
    if (m_loginState == LoggingOut)
        return;
    QCoreApplication::quit();
}

void KivoApplication::onApplicationMessageReceived(const QString& message)
{
    // An automatic login carries a password.
    QLOG_SUPPO() << "Application message received:"
                 << (message.startsWith(QLatin1String("autologin ")) ? QStringLiteral("autologin") : message);
    // The texts are the ones InstanceHandOver::message makes, so both places have to change
    // together.
    if (message == QLatin1String("quit")) {
        if (m_loginState == LoggingIn || m_loginState == LoggingOut)
            QLOG_WARN() << "quit message received in a transitional state";
        quit();
    } else if (message == QLatin1String("activate")) {
        activateWindow();
    }
}

void KivoApplication::onUiThreadMonitorPing(const QDateTime& time)
{
    if (m_uiThreadMonitor)
        m_uiThreadMonitor->pong(time);
}

void KivoApplication::onDatabaseCorruptionDetected()
{
    // Relies on initializePerSessionObjects, which makes the reaction before it installs the
    // corruption handler.
    m_databaseErrorReaction->onDatabaseCorruptionDetected();
}

void KivoApplication::onDatabaseSchemaErrorDetected()
{
    m_databaseErrorReaction->onDatabaseSchemaErrorDetected();
}

void KivoApplication::onDeviceStatusChanged(const kx::DeviceStatus& status)
{
    // Just the number is copied, so the queued call does not depend on the caller's status object.
    // It runs in this object's thread, whichever thread reports the status, and is dropped if this
    // object is destroyed first.
    const int lockState = status.lockState;
    QMetaObject::invokeMethod(
        this, [this, lockState] { applyDeviceStatus(lockState); }, Qt::QueuedConnection);
}

void KivoApplication::applyDeviceStatus(int lockState)
{
    // A lock still in progress counts as locked already.
    const bool locked = lockState == kx::DeviceStatus::Locking || lockState == kx::DeviceStatus::Locked;
    QLOG_SUPPO() << "Device status:" << (locked ? "locked" : "unlocked");
    // During a session the lock ends it; that is the session's own reaction.
    if (m_loginState != LoggedOut || !m_loginScreen)
        return;
    // The flag remembers that the lock message was put up here. Locked and then unlocked brings
    // the plain dialog back; an unlocked status with no lock before it leaves the screen, and any
    // other error on it, alone.
    if (locked) {
        m_deviceLocked = true;
        m_loginScreen->showErrorMessage(QLatin1String(deviceLockedText));
    } else if (m_deviceLocked) {
        m_deviceLocked = false;
        m_loginScreen->showLoginDialog();
    }
}
