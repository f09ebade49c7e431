#pragma once

#include "startup/CommandLineOptions.h"
#include "startup/DatabaseErrorReaction.h"
#include "application/AutostartSetting.h"
#include "application/NetworkProxyChoice.h"
#include "application/SingleInstanceApplication.h"

#include "duvoz/duvoz/model/KxDeviceStatus.h"
#include "session/HeadlessSession.h"
#include "util/platform/NamedLock.h"
#include "webclient/WebClientUserInfo.h"
#include "ui/settings/DeviceSettingsHost.h"
#include "widget/NotificationHost.h"
#include "ui/settings/SupportSourceHost.h"
#include "debug/reportview/ReportViewerHost.h"

#include <QDateTime>
#include <QIcon>
#include <QNetworkProxy>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace platform {
class DesktopSessionSource;
class IdleSource;
}

class ApplicationBadge;
class ApplicationWindows;
class ErrorReactionSession;
class IdleLock;
class AutomationPort;
class DevicePresence;
class IdleTimer;
class QEventLoop;
class QMessageBox;
class QAuthenticator;
class MainWindow;
class KivoApiCommand;
class KivoApiServer;
class LogDatabaseViewer;
class LoginScreen;
class NetworkProxySettings;
class NetworkMonitor;
class NotificationsManager;
class QObjectLocator;
class Settings;
class SoundManager;
class GuiThread;
class UiThreadMonitor;
class WebClient;

class QTemporaryFile;

namespace platform {
class AutostartEntry;
class ConnectivitySource;
class DefaultHandler;
}

// The one application object of the process: the Qt application (one
// instance per user desktop), the owner of the session's objects and of
// everything that outlives a session (the registry of named objects, the
// settings, the palette and style sheet, the GUI-thread poster, the
// connectivity monitor, the GUI-thread watchdog, the automation port), and
// the listener for the server's device lock and wipe orders.
//
// The session itself (web login, database, key pair, SIP, chat engine,
// logout) is the session object it owns, the same one kivo-headless drives;
// its objects of the time before a login exist from construction on and are
// made anew after every session. Registered as "app". GUI thread only.
class KivoApplication : public SingleInstanceApplication,
                        public kx::DeviceStatusListener,
                        public NotificationHost,
                        public DeviceSettingsHost,
                        public SupportSourceHost,
                        public ReportViewerHost
{
    Q_OBJECT

public:
    static constexpr char SingleInstanceKey[] = "kivoDesktop";
    static constexpr char ApplicationMutexName[] = "kivoDesktopMutex";
    static constexpr int WatchdogBlockTimeoutMs = 4000;

    enum LoginState { LoggedOut = 0, LoggingIn = 1, LoggedIn = 2, LoggingOut = 3 };

    using LoginScreenFactory = std::function<LoginScreen*()>;
    using ProxySettingsDialogRunner = NetworkProxyChoice::SettingsDialogRunner;
    using CredentialsDialogRunner = NetworkProxyChoice::CredentialsDialogRunner;
    // What the support form is opened with.
    struct SupportForm
    {
        WebClient* webClient = nullptr;
        // "Name <e-mail>" of the signed-in user; empty at the login window.
        QString sender;
        QString subject;
        QString message;
        QString logPath;
        QString databasePath;
        // Logs and database attached, as a problem report.
        bool reportErrorMode = false;
    };
    // Runs the support form modally over the window.
    using SupportFormRunner = std::function<void(QWidget* parent, const SupportForm& form)>;

    // `debuggerAttached` keeps the watchdog from starting: a debugger's pause
    // is no block.
    KivoApplication(int& argc, char** argv, bool debuggerAttached);
    KivoApplication(int& argc, char** argv);
    ~KivoApplication() override;

    // The names that address the per-user settings and data folders, and the
    // version; before anything reads a setting.
    static void setApplicationAndOrganizationNames();
    static QString appName();
    static QString appVersion();
    static KivoApplication* instance();

    // Logs the program folder's shared libraries and the OpenGL version a
    // context offers here (or that none can be made).
    void logOpenGLConfiguration();

    // The objects every session needs before a login; nothing when they exist.
    void initializePerSessionObjects();

    // The options of the command line: kept, and the network switches given
    // to the web client of the moment and every later one.
    void setCommandLineOptions(const CommandLineOptions& options);
    const CommandLineOptions& commandLineOptions() const { return m_options; }
    void setWebServerAddress(const QString& address);
    // The proxy every later web client gets.
    void setNetworkProxy(const QNetworkProxy& proxy);
    QNetworkProxy networkProxy() const { return m_proxyChoice.proxy(); }

    // "allowMultipleInstances" of the user's settings group "KivoApplication",
    // else the installer's value ("true" or "1").
    static bool isAllowMultipleInstancesRegistrySetting();

    WebClient* webClient() const;
    KivoUser myUser() const;
    HeadlessSession* session() const { return m_session.get(); }
    // The open database's file and hex key text, for the problem report.
    QString databasePath() const { return m_session->openDatabasePath(); }
    QString encryptionKeyString() const { return m_session->encryptionKeyString(); }
    // ReportViewerHost: a copy a user sent in, in place of a signed-in user's database.
    bool openExternalDatabase(const QString& kivoId, const QString& path, const QString& hexKey,
                              QString* errorText) override
    {
        return m_session->openExternalDatabase(kivoId, path, hexKey, errorText);
    }
    void closeExternalDatabase() override { m_session->closeExternalDatabase(); }
    // While the main window of a session exists.
    bool isLoggedIn() const { return mainWindow() != nullptr; }
    int loginState() const { return m_loginState; }
    bool isNeedsRestart() const { return m_needsRestart; }
    void setNeedsRestart(bool needsRestart) { m_needsRestart = needsRestart; }
    QString logPath() const { return m_logPath; }
    void setLogPath(const QString& path) { m_logPath = path; }
    // SupportSourceHost: the log, the open databases and their key.
    SupportEmailDialog::Sources supportSources() const override;

    // NotificationHost, for the new-message popup: true from the idle lock
    // until the unlock or the end of the session.
    bool isIdleLocked() const override;
    QWidget* activationWindow() const override { return SingleInstanceApplication::activationWindow(); }
    // The process's sound player, made with the application object; the
    // chat engine of every session plays through it.
    SoundManager* soundManager() const { return m_soundManager; }

    // The main window of the session, once the login made it; the unread
    // badge follows it (null: no window).
    void setMainWindow(QWidget* window);
    QWidget* mainWindow() const;
    QSystemTrayIcon* trayIcon() const;

    // Makes and wires the session's main window; shows it (minimised on
    // request) with the tray icon unless `withoutShowing`.
    void showMainWindow(bool minimized, bool withoutShowing);
    // Hands the settings window's debug dashboard the new login's objects.
    void createDebugDashboard(MainWindow* window);
    // Closes and deletes the main window; the tray icon stays for the next session.
    void deleteMainWindow();
    // "user-…" is the user's choice, "installer-true" the installer's; else
    // the server's policy: once signed in that of the login reply, stored as
    // "server-…"; before, the one stored by the last login (false without).
    [[nodiscard]] bool isMinimizeAfterLogin();
    // A null icon restores the program's own.
    void setCustomWindowIcon(const QIcon& icon);
    QIcon appIcon() const;
#ifndef NDEBUG
    // Debugging only: a stored user's main window without a login, so never
    // in a release build (it opens the data without the password).
    MainWindow* virtualizeMainWindow();
#endif

    // For the whole process: the unread count on the task bar entry of the
    // window that stands for the program, and the notification switches.
    ApplicationBadge* applicationBadge() const { return m_applicationBadge; }
    NotificationsManager* notificationsManager() const { return m_notificationsManager; }

    UiThreadMonitor* uiThreadMonitor() const { return m_uiThreadMonitor; }
    KivoApiServer* apiServer() const;
    LoginScreen* loginScreen() const { return m_loginScreen.get(); }
    // How the login window is made; by default the program's own.
    void setLoginScreenFactory(LoginScreenFactory factory) { m_loginScreenFactory = std::move(factory); }
    // The settings button's proxy dialog; by default the program's own. None
    // disables the button.
    void setProxySettingsDialogRunner(ProxySettingsDialogRunner runner);
    // The credentials dialog a proxy's challenge runs; by default the
    // program's own. None: the request goes on without.
    void setCredentialsDialogRunner(CredentialsDialogRunner runner)
    {
        m_proxyChoice.setCredentialsDialogRunner(std::move(runner));
    }

    // The desktop's autostart entry of this user ("kivoDesktop") and of
    // every user ("riruDODEVAR", the installer's; only read).
    bool isAutoStartEnabled() const override;
    bool isMachineWideAutoStartEnabled() const override;
    // Enabled: the program with its arguments as the entry, no secret among
    // them and one "--autostart" (an existing entry stays when
    // keepExisting); disabled: the entry removed.
    void setAutoStartEnabled(bool enable, bool keepExisting) override;
    // Where the entries live; by default the desktop's.
    void setAutostartEntry(std::unique_ptr<platform::AutostartEntry> entry);

    // --- application updates ---
    // How files and pages are handed to the desktop; by default its own handler.
    void setDefaultHandler(std::unique_ptr<platform::DefaultHandler> handler);
    // The update offered: 0 dismissed (the login form again), 1 the download
    // started, 2 the installer page opened and the program quits. The links
    // are those of the last login reply.
    int showNewUpgradeMessageBox(const QString& message, int version, bool allowSkip);
    // "Upgrade" opens the download page; true when it was chosen.
    bool showUpgradeMessageBox(const QString& text, bool allowCancel);
    void clearUpdateRegistryKeysIfApplicable(int version);
    // Into a new private temporary file named after the URL's file; the
    // download starts once the login that offered it has ended.
    void downloadUpdateFile(const QString& url);
    // "a.b.c" as a × 10000 + b × 1000 + c; 0 without such a number.
    static int appVersionToInt(const QString& version);

    // --- support forms ---
    // The support form; none until the report dialogs are made (the login
    // window's report button is then disabled, other requests only logged).
    void setSupportFormRunner(SupportFormRunner runner);
    // The support form the program runs: the problem report and feedback
    // dialog, over the parent's window but not its child.
    static void runSupportEmailDialog(QWidget* parent, const SupportForm& form);
    // Where the connectivity check of a problem report reads; by default the platform's.
    void setConnectivitySource(std::unique_ptr<platform::ConnectivitySource> source);
    // "Name <e-mail>" of the session's user.
    QString supportSender() const;

    // Registers or unregisters SIP; an unregistered client shows the
    // offline indicator.
    void setSipRegistered(bool registered);
    // The shared lock "kivoDesktopMutex" every running copy holds; false
    // when it could not be made (logged).
    bool holdsApplicationMutex() const { return m_appMutex.isLocked(); }

    // The automation port on 127.0.0.1; at most one per process.
    void startApiServer(int port);

    // Makes (once) and shows the login window: wired to the application,
    // the version filled in, the note under it; at start the command line's
    // user name and password are filled in and, with "--auto-login" and
    // both, submitted.
    void showSplashScreen(bool atStart, const QString& extraAlert);
    // The login form is shown and no session runs or starts: what an
    // automation LOGIN needs.
    bool isAtLoginPrompt() const;
    // "--log-viewer": the support-report viewer in place of the login
    // window; closing it ends the program. Made once.
    void showLogViewer();
    LogDatabaseViewer* logViewer() const { return m_logViewer.get(); }
    // ReportViewerHost: through the desktop's default handler.
    bool openWithDefaultHandler(const QUrl& url) override;

    // Ends the session with the reason shown on the login window.
    void logout(const QString& message) override;
    // The teardown the end of a logout runs; outside a logout (quit at the
    // login window) it logs a warning and only releases the user session
    // lock. Then quits (after logoutAndQuit) or makes the before-login objects.
    void quitSession() override;
    // Logs out, then waits for the teardown in a nested event loop; returns
    // when the program is about to quit (the desktop session ends).
    void logoutAndWaitForFinished();
    // "Delete all data": what the client keeps of the signed-in user goes
    // when the session ends, as a wipe order removes it; then it says what went.
    void scheduleDeleteDatabaseAfterLogout() override;
    // "Delete settings": the user's settings store emptied but for the
    // device's identity, and the "settings_" rows of the key/value table.
    [[nodiscard]] bool deleteSettings(QString* error) override;
    // quit(), from the top of the event loop.
    void quitLater() override;
    // "--delete-db" at start: the database file the command line names.
    // Refused while another instance has it open, and without "--db-path"
    // (no user is known before a login): the reason goes to the standard
    // error stream and under the login window this start shows.
    bool deleteDatabaseFile();
    // The idle-lock timer of the session's security settings; null without one.
    IdleTimer* idleTimer() const;

    // kx::DeviceStatusListener; may be called on any thread. The order is
    // acted on once no login or logout is under way.
    void onDeviceStatusChanged(const kx::DeviceStatus& status) override;

    // The device's reports to the server and the desktop session's events
    // (KivoApplicationDeviceStatus.cpp).
    DevicePresence* devicePresence() const { return m_devicePresence; }
    // Where lock, seat, sleep and shut-down come from; by default logind's,
    // where it answers. Null: none.
    void setDesktopSessionSource(std::unique_ptr<platform::DesktopSessionSource> source);
    void setDeviceStatus(kx::DeviceStatus::LockState lockState, kx::DeviceStatus::WipeState wipeState,
                         const QString& offline);
    bool isDeviceLocked() const { return m_deviceLocked; }
    // The failed-login count and the end of a lock-out forgotten.
    void resetDeviceLocked();

    // The idle lock (KivoApplicationIdleLock.cpp); its timer follows the
    // server's security settings (onSecuritySettingsChanged). Where the timer hears of the user's activity in the desktop session;
    // by default the session's own source. And the length of a minute of
    // the server's inactivity time, shorter in tests.
    using IdleSourceFactory = std::function<std::unique_ptr<platform::IdleSource>()>;
    void setIdleSourceFactory(IdleSourceFactory factory);
    void setIdleMinuteMs(int ms);

    // Events in which Qt's own widgets run a menu are delivered inside a
    // nested loop of ours, which an ending closes before it deletes anything.
    bool notify(QObject* receiver, QEvent* event) override;

signals:
    // After a successful unlock of the idle lock.
    void idleUnlocked();
    void sendApiServerMessage(const QString& message);
    void loginResult(const QString& errorMessage);
    void loggedOut();

public slots:
    // Hides every window and shows the unlock form, while signed in.
    void idleLock();
    void onUnlockRequested(const QString& email, const QString& password);
    void onInternetConnectivityChanged(bool online);
    // Any activation but the context menu's brings the program to the front.
    void onSystrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void onApplicationMessageReceived(const QString& message);
    // The activation window shown and brought to the front (the tray icon's
    // activation, a later start's message).
    void reactivateApplication() { activateWindow(); }
    void onApiCommandReceived(const KivoApiCommand& command);
    // The main window's offline indicator is hidden only by a registration
    // the server confirmed with 200.
    void onSipRegistrationStatusChanged(bool registered, int status);
    // A proxy asks for credentials: the credentials dialog, over the
    // activation window; cancelled, the authenticator stays untouched.
    void onProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);
    void processApiCommand(const KivoApiCommand& command);
    void onLoginRequested(const QString& userName, const QString& password);
    void onPasswordResetRequested(const QString& email);
    void onUiThreadMonitorPing(const QDateTime& time);
    // Ends the program at once: a logout under way is finished, any other
    // session goes with the process, the server not told.
    void quit() override;
    // Logs the signed-in user out, then quits; without a session it only
    // marks the program as quitting after the next logout.
    void logoutAndQuit();
    // The server's security settings the windows apply: the idle-lock timer.
    void onSecuritySettingsChanged();
    // Invoked by name, queued, by the database layer's handler.
    // The name is the failing connection's database file.
    void onDatabaseCorruptionDetected(const QString& databaseName);
    void onDatabaseSchemaErrorDetected(const QString& databaseName);
    // The login window's settings button: with Shift the tester-mode box only.
    void onSplashSettingsClicked();
    void onUserNameChanged();
    // The login's question when the user's database cannot be opened. On
    // "Reset" the file and its companions are moved aside, kept rather than
    // deleted: a wrong key looks like a damaged file.
    HeadlessSession::DatabaseReset resetDatabaseAtLogin(const QString& databasePath, const QString& question);
    // The web client's end of a download; only the update's is acted on.
    void onUrlDownloaded(int sequenceNumber);
    void onUrlDownloadFailed(int sequenceNumber);
    // The login window's report-a-problem request (its arguments are not used).
    void onReportErrorRequested(const QString& userName, const QString& password);
    // The service's request for this device's logs, checked by the session:
    // a report no window shows, and a notice naming its number.
    void onLogsRequested(bool attachDatabase, bool attachLogDatabase);
    void showSupportForm();
    void promptAndShowCrashReportForm();

private:
    void onSessionLoggedIn();
    void onSessionLoginFailed(const QString& error);
    // The login window's reaction to the failure the web client told.
    void onSessionLoginFailure(const QString& message, int networkError, int errorCode, const QVariantMap& extra);
    void onPasswordResetFinished(bool ok, const QString& message);
    void onSessionLoggedOut();
    void onSessionLockedOut(const QString& text, const QDateTime& until);
    void onLockoutReportAnswered(bool locked, bool taken);
    // The program ends: the nested wait of a logout, if any, and the event loop.
    void quitLoops();
    // "Delete all data" ended: what went is told, or that it failed.
    void onSessionDatabaseDeleted(bool ok, const QStringList& removed);
    // "autologin username{…} password{…}" from a later start.
    void onAutoLoginMessage(const QString& message);
    // Who a device order read at the time it came is for.
    struct DeviceOrderTarget
    {
        QString kivoId;
        QString email;
        QString password;
        // The key of the server's session that told the order, kept in
        // memory only: the server may still hold that session after the
        // logout (a logout it never took).
        QString apiKey;
    };
    void setUpDevicePresence();
    void applyDeviceStatus(const kx::DeviceStatus& status, const DeviceOrderTarget& target);
    // Runs what waited for the session to settle (an order, a wipe).
    void onSessionSettled();
    // The files of the wipe that waited for the session to close them go,
    // and "wiped" is acknowledged; nothing without one.
    void runWipe();
    // Acknowledges lock and wipe state under the target's credentials, while
    // no session of another user runs and no login or logout is under way;
    // a failed acknowledgement is tried again while it is still the newest.
    void acknowledgeDeviceStatus(kx::DeviceStatus::LockState lockState, kx::DeviceStatus::WipeState wipeState,
                                 const DeviceOrderTarget& target);
    // A wipe's acknowledgement is kept, sealed for this user of the
    // computer, from the wipe until the service has taken it: a quit, crash
    // or kill before that leaves it for the next start, which sends it.
    // The pending wipe's order, sealed in the settings until its files have
    // gone (KeptWipeOrder); a start finishes what it finds before its
    // login window shows.
    void keepWipeOrder();
    void finishKeptWipe();
    // The acknowledgement an earlier version kept, sent from memory.
    void sendKeptWipeAcknowledgement();
    // Ends the event loop; while a wipe's acknowledgement is under way, once
    // the service answered it or two retry intervals have passed.
    void quitEventLoop();
    void retryLoginAfterWipe();
    // A web client for a request outside a session: the next session's,
    // carrying the credentials (and server session) of the target.
    WebClient* webClientFor(const DeviceOrderTarget& target);
    // The login window goes (after the signal that called here returns).
    void dropLoginScreenLater();
    // The session's question before it is built: true when the login stops
    // for an update.
    bool offerUpdateAtLogin();
    void onLoginStoppedForUpdate();
    // Code 101: the update offered without Skip, from the failure's members.
    void offerRequiredUpdate(const QString& message, const QVariantMap& extra);
    void startUpdateDownload(const QString& url);
    // The servers a package may come from: the web, file and download servers.
    QStringList trustedUpdateServers() const;
    void connectUpdateDownloads();
    void runSupportForm(QWidget* parent, const SupportForm& form);

    CommandLineOptions m_options;
    // The proxy of every later web client, and the dialogs that choose it.
    NetworkProxyChoice m_proxyChoice;
    QString m_logPath;
    int m_loginState = LoggedOut;
    // 0 the login screen after a logout, 1 quit, 2 the login screen with automatic login.
    int m_afterLogout = 0;
    bool m_needsRestart = false;
    bool m_deviceLocked = false;
    QString m_logoutMessage;
    // Changes of the user's the service did not take while the logout
    // waited for them: told on the login window, or at the next start.
    QStringList m_lostAtLogout;
    // A start-up order that was refused, shown under the first login window.
    QString m_startupNotice;
    // The notice after "Delete all data" stands on its own, over the login
    // window; it goes with the application when nobody closed it.
    QPointer<QMessageBox> m_dataDeletedNotice;
    // The nested loop of logoutAndWaitForFinished while it runs.
    QEventLoop* m_logoutWaitLoop = nullptr;
    // Device orders waiting for the session to settle, and the wipe that
    // waits for the session's database to close.
    std::optional<std::pair<kx::DeviceStatus, DeviceOrderTarget>> m_pendingDeviceStatus;
    std::optional<DeviceOrderTarget> m_pendingWipe;
    // Whose refused login the device-locked box stands for.
    DeviceOrderTarget m_deviceLockedTarget;
    kx::DeviceStatus::LockState m_pendingWipeLockAck = kx::DeviceStatus::Unlocked;
    bool m_wipeRunning = false;
    bool m_retryLoginAfterWipe = false;
    bool m_quitWhenAcknowledged = false;
    int m_acknowledgement = 0;
    DevicePresence* m_devicePresence = nullptr;
    std::unique_ptr<platform::DesktopSessionSource> m_desktopSessionSource;
    // The idle lock: the timer, whether it is on and what it hid.
    IdleLock* m_idleLock = nullptr;

    QObjectLocator* m_locator = nullptr;
    Settings* m_settings = nullptr;
    SoundManager* m_soundManager = nullptr;
    NotificationsManager* m_notificationsManager = nullptr;
    ApplicationBadge* m_applicationBadge = nullptr;
    GuiThread* m_guiThread = nullptr;
    NetworkMonitor* m_networkMonitor = nullptr;
    UiThreadMonitor* m_uiThreadMonitor = nullptr;
    AutomationPort* m_automation = nullptr;
    ApplicationWindows* m_windows = nullptr;
    platform::NamedLock m_appMutex;

    std::unique_ptr<HeadlessSession> m_session;
    std::unique_ptr<ErrorReactionSession> m_errorReactionSession;
    std::unique_ptr<DatabaseErrorReaction> m_databaseErrorReaction;
    std::unique_ptr<LoginScreen> m_loginScreen;
    LoginScreenFactory m_loginScreenFactory;
    AutostartSetting m_autostart;
    std::unique_ptr<platform::DefaultHandler> m_defaultHandler;
    SupportFormRunner m_supportFormRunner;
    // The links of the offer being shown.
    QString m_updateUrl;
    QString m_installerUrl;
    QString m_releaseNotesUrl;
    int m_updateVersion = 0;
    // Chosen during a login: started once that login has ended.
    QString m_pendingUpdateUrl;
    // The package being downloaded; at most one.
    std::unique_ptr<QTemporaryFile> m_updateFile;
    std::unique_ptr<LogDatabaseViewer> m_logViewer;
};
