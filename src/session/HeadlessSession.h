#pragma once

#include "db/DatabaseHelper.h"
#include "models/ChatMessage.h"
#include "session/LoginLockout.h"
#include "session/SessionDatabaseFile.h"
#include "session/SessionServices.h"
#include "sip/SipAccountSettings.h"
#include "sip/SipLayerOptions.h"

#include <QByteArray>
#include <QDateTime>
#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class Database;
class InterprocessMutex;
class SessionLockout;
class KivoSip;
class ChangeNotificationReceiver;
class Hl7MessageReceiver;
class StoredTrafficHandOver;
class WebClient;
class WebSipResolver;

namespace kx {
class Application;
class ChangeNotificationProcessor;
class ContactsModel;
class GetMessagesTask;
class PlatformQt;
class UploadToKivoStorTaskSessionListener;
} // namespace kx

namespace core {
class Crypto;
class KivoStorClient;
namespace connect {
class ChatSoundPlayer;
class PushMessageToKivoStorHelper;
class RiruDodevar;
class WebContactResolver;
}
} // namespace core

// One user's session, from login to logout, in the order the application
// builds one; the application object, its windows and kivo-headless are its
// front-ends. Before a login the per-session objects exist already: the web
// client with the network settings of the command line, the (closed) database
// object, kxlib's platform adapter, application hooks and contacts model; they
// are made anew for every session. Then the web client logs in over HTTPS; on the login's
// first answer the user's encrypted database is keyed (the database key store
// under the user's key folder and password), opened and migrated, the own
// record written and the user configuration asked for; the key pair the web
// client fetches is stored in the user's "keys" folder; once the login counts
// as successful the SIP layer is started with the account of the login reply
// (as "--sip-server" and "--disable-sip-tls" change it), the archive client
// is made beside it (unless "--disable-kivostor") and the chat engine is
// made on the database. A later user configuration that changes the SIP
// server restarts SIP with it (the command line's server and transport
// kept): at once, or, when the server's name changed, once the contact list
// was downloaded again. A MESSAGE that could not be decrypted fetches the
// user's key pair again. Logging out unregisters SIP (after its LOGOUT),
// logs out on the web server and closes the database.
//
// One session per process: the records, the database object and the SIP
// layer keep the signed-in user process-wide. GUI thread only.
class HeadlessSession : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // The web server's base address ("--web-server").
        QString webServer;
        // Given to every web client of the run.
        QNetworkProxy proxy = QNetworkProxy(QNetworkProxy::NoProxy);
        bool disableNetwork = false;
        // "[transport://]host[:port]" ("--sip-server"); empty: the login reply's.
        QString sipServer;
        bool disableSipTls = false;
        bool disableSip = false;
        bool ignoreSslErrors = false;
        // Extra trusted roots (PEM) for HTTPS and SIP over TLS; empty: the system's.
        QString caFile;
        QString userName;
        QString password;
        // "--db-path": one database file for every user; empty: "kivo.db" in the user's folder.
        QString databasePath;
        // "--db-key": the database key in hex, or "plain" for no encryption;
        // empty: the key store's key for the user and password.
        QString databaseKey;
        // Timers, name look-ups and the local address of the SIP layer.
        SipLayerOptions sip;
        // How long logout waits for the web server's answer before it
        // closes the session anyway.
        int logoutTimeoutMs = 3000;
        // "--skip-user-session-mutex": no guard against a second login of
        // the same user in another process.
        bool skipUserSessionMutex = false;
        // "--multiple-instances", told to the server as a shared computer.
        bool multipleInstances = false;
        bool forceNetworkLogin = false;
        // "--disable-kivostor": no archive client, the engine told so.
        bool disableKivoStor = false;
        bool logPlainTextSipMessage = false;
        // The SIP traffic log file; empty: none.
        QString sipLogFile;
        // How often the heap memory that was freed but is still held by the
        // allocator is looked at, and how much of it is handed back to the
        // system; 0 or less: never.
        int freedMemoryCheckIntervalMs = 60000;
        qint64 freedMemoryToGiveBack = 8 * 1024 * 1024;
    };

    // What the login window adds to the credentials.
    struct LoginRequest
    {
        QString userName;
        QString password;
        bool rememberMe = false;
        // Whether the window showed the remember-me box at all.
        bool rememberMeVisible = true;
        bool minimizeAfterLogin = false;
    };

    // The lock name that keeps one user from two sessions at once: case
    // variants of a name are the same user to the server.
    static QString userSessionMutexName(const QString& userName);

    enum class State { Idle, LoggingIn, LoggedIn, LoggingOut, LoggedOut };

    explicit HeadlessSession(Options options, QObject* parent = nullptr);
    ~HeadlessSession() override;

    // The objects every session needs before anybody signs in: the web client
    // (given the proxy, web server, SSL and network switches of the options),
    // the database object, kxlib's platform adapter, application hooks and
    // contacts model (the web client listening to it). Nothing happens while
    // they exist; a logout or a failed login ends them. perSessionObjectsCreated
    // follows when they were made.
    void initializePerSessionObjects();
    bool hasPerSessionObjects() const { return m_database != nullptr; }

    // Settings of every web client of the run, this one included.
    void setNetworkProxy(const QNetworkProxy& proxy);
    void setWebServerAddress(const QString& address);
    void setIgnoreSslErrors(bool ignore);
    void setDisableNetwork(bool disable);
    // "--sip-server", "--disable-sip-tls" and "--disable-sip", for the next login.
    void setSipServerOptions(const QString& sipServer, bool disableSipTls, bool disableSip);
    // Timers, name look-ups and the local address of the next session's SIP layer.
    void setSipLayerOptions(const SipLayerOptions& options) { m_options.sip = options; }
    // "--skip-user-session-mutex", "--multiple-instances", "--force-network-login".
    void setLoginOptions(bool skipUserSessionMutex, bool multipleInstances, bool forceNetworkLogin);
    // "--disable-kivostor", "--log-plain-text-sip-message", "--sip-log-file".
    void setSessionStartOptions(bool disableKivoStor, bool logPlainTextSipMessage, const QString& sipLogFile);
    void setDatabaseOptions(const QString& databasePath, const QString& databaseKey);
    // The local time of the offline login's day and of the lock-out; unset:
    // the system's.
    void setClock(LoginLockout::Clock clock);

    // What became of a database that could not be opened or was empty.
    using DatabaseReset = SessionDatabaseFile::Reset;
    // Asked with the failure, its path and "Do you want to reset the
    // database?"; answers whether the file at the path was taken away. On
    // Reset the opening starts again on a new file. Unset (kivo-headless):
    // the login fails with the failure and its path.
    using DatabaseResetHandler = SessionDatabaseFile::ResetHandler;
    void setDatabaseResetHandler(DatabaseResetHandler handler);
    // Asked when the server accepted the login, before the session is
    // built, with the web client's login reply at hand; true when the user
    // chose to update or reinstall instead. The login then ends as if it
    // had never started (the server's session closed, the user's lock
    // released) and loginStoppedForUpdate follows. Unset (kivo-headless):
    // every login goes on.
    using UpdateOfferHandler = std::function<bool()>;
    void setUpdateOfferHandler(UpdateOfferHandler handler) { m_updateOfferHandler = std::move(handler); }
    // How a logout the service orders (a change notification) is carried
    // out, with the text for the login window ("You were logged out by the
    // administrator"). Unset (kivo-headless): logout(). serverOrderedLogout
    // is told first either way.
    using ServerLogoutHandler = std::function<void(const QString& message)>;
    void setServerLogoutHandler(ServerLogoutHandler handler) { m_serverLogoutHandler = std::move(handler); }
    // The first run of this version forces what older versions needed
    // (the user configuration after 2.86 and older, every contact after
    // build 729 and older), then records this version and build.
    static constexpr int ProgramVersion = 88;
    static constexpr int ProgramBuild = 836;
    // The login's failure when the server names the user with an id that
    // cannot be a folder name ("/", "\\", "..", NUL or a leading ".").
    static constexpr char UnusableKivoIdError[] =
        "The server's reply names this user with an id that cannot be used here. Nothing was stored; "
        "please contact KivoSOFT support.";
    struct FirstRunRefresh
    {
        bool userConfig = false;
        bool allContacts = false;
    };
    static FirstRunRefresh updateApplication();
    const Options& options() const { return m_options; }
    // The last login's TLS failure, kept past the web client that saw it: the
    // certificate the server offered (PEM) and the error text; empty after a
    // login that failed otherwise.
    QByteArray lastSslErrorCertificate() const { return m_lastSslErrorCertificate; }
    QString lastSslErrorString() const { return m_lastSslErrorString; }

    // Starts the login with the options' user name and password (making the
    // per-session objects first when there are none); loggedIn or
    // loginFailed follows, once.
    void start();
    // The same with these credentials.
    void login(const QString& userName, const QString& password);
    // A login from the login window: the name trimmed; ignored (false) while
    // a session or login runs; refused with loginLockedOut during a lock-out
    // after failed logins; refused with loginFailed when the same user is
    // signed in in another process. Otherwise the offline login when the
    // saved data of today's network login opens with the password, else the
    // network login.
    bool login(const LoginRequest& request);
    // The lock-out after logins refused for invalid credentials.
    const LoginLockout& lockout() const;
    // Whether the lock-out told the server that this device is locked (and
    // its timer runs to tell it unlocked).
    bool isDeviceLockedByLockout() const;
    // Asks the server to reset the password of the e-mail; once it has,
    // the saved credentials of that user and its key files are forgotten.
    // passwordResetFinished follows, for this request only: a caller that
    // asks the web client itself hears its answer there.
    void requestPasswordReset(const QString& email);
    // Whether this process holds the user session lock.
    bool holdsUserSessionMutex() const;
    // Ends the session (also a login under way); loggedOut follows, once.
    // The server is told (with SIP: LOGOUT and un-REGISTER first; a login
    // whose reply came has a server session too) and the offline login of
    // the day given up; the session ends at the server's answer or after
    // logoutTimeoutMs, whichever comes first, and is torn down at the top of
    // the event loop, never inside a nested loop or another object's signal.
    void logout();
    // "Delete all data": when the session ends, everything the client keeps
    // of the signed-in user goes, as an administrator's wipe removes it
    // (UserDataWipe). databaseDeleted follows, before loggedOut, with what
    // went.
    void scheduleDeleteDatabaseAfterLogout();
    bool isDeleteDatabaseAfterLogoutScheduled() const { return m_deleteDatabaseAfterLogout; }
    // A user's database files ("--delete-db", corruption): the main file and
    // its companions and the log database beside it, the database object
    // closed first. The files deleted go into `removed`; false when any of
    // them stayed.
    // Refused (false, nothing deleted, the reason in `error`) while a
    // session of this object or another instance of the program has the
    // database open (databaseLockName).
    bool deleteDatabaseFile(const QString& kivoId, QStringList* removed = nullptr, QString* error = nullptr);
    // The file the database object names, else "--db-path", the same way
    // ("--delete-db" at start); false, with the reason in `error`, when
    // there is none or it is refused as above.
    bool deleteDatabaseFile(QStringList* removed = nullptr, QString* error = nullptr);
    // The per-user lock a session holds on its open database file, named by
    // the file's canonical path: another instance never deletes it meanwhile.
    static QString databaseLockName(const QString& databasePath) { return SessionDatabaseFile::lockName(databasePath); }
    // The program ends: a logout under way ends at the top of the event loop
    // (loggedOut follows);
    // otherwise only the user session lock is released, and what runs goes
    // with the process, the server not told.
    void quitSession();

    State state() const { return m_state; }
    QString kivoId() const;
    // Null before initializePerSessionObjects and after the session ended.
    WebClient* webClient() const { return m_webClient.get(); }
    kx::ContactsModel* contactsModel() const { return m_contactsModel.get(); }
    kx::Application* kxApplication() const { return m_kxApplication.get(); }
    // Null outside a session.
    KivoSip* sip() const { return m_services.sip.get(); }
    // The signed-in user's keys while signed in; null otherwise, and the
    // object goes when the session ends: callers ask again for each use.
    core::Crypto* crypto() const { return m_state == State::LoggedIn ? m_crypto.get() : nullptr; }
    core::connect::RiruDodevar* engine() const { return m_services.engine.get(); }
    // The client of the archive servers, made right after the SIP layer and
    // gone before it; null outside a session and with "--disable-kivostor".
    core::KivoStorClient* kivoStorClient() const { return m_services.kivoStorClient.get(); }
    // Null without the archive client.
    core::connect::PushMessageToKivoStorHelper* archivePush() const { return m_services.archivePush.get(); }
    // The server's change notifications, from the service over SIP and from
    // the download of what it kept, stored and carried out (its processor
    // hears the session's start and end, the network and the device
    // status); made after the SIP layer and the chat engine, null outside a
    // session.
    ChangeNotificationReceiver* changeNotificationReceiver() const { return m_services.changeNotifications.get(); }
    // The census lists that keep the patient table current, from the service
    // over SIP and from the download of what it kept; made with the change
    // notifications' receiver, null outside a session.
    Hl7MessageReceiver* hl7MessageReceiver() const { return m_services.hl7Receiver.get(); }
    kx::ChangeNotificationProcessor* changeNotificationProcessor() const;
    Database* database() const { return m_database.get(); }
    // The web server the session's web client talks to (or talked to, once
    // a failed login ended it).
    QString webServerUrl() const;
    // The SIP server the session signs in to (host and port): the one the
    // last login's reply named, with the command line's say over it; before
    // any reply named one, the command line's server, else none (an empty
    // host).
    SipAccountSettings messagingServer() const;
    // The user's folder and the database file of this session.
    QString userFolder() const;
    QString databasePath() const;
    // The file and hex key text the database object holds (empty before any
    // open). The key is for the problem report's attachment only, never a log.
    QString openDatabasePath() const;
    QString encryptionKeyString() const;
    // Opens a given file (a copy a user sent in, for inspection) in this
    // session's database object; hexKey empty: a plain-text file. An empty
    // database is closed again and reported: "The database is empty", or
    // "Cannot open the database file for writing" for a read-only file.
    bool openExternalDatabase(const QString& kivoId, const QString& path, const QString& hexKey,
                              QString* errorText);
    // Closes what openExternalDatabase opened (with its log database), so
    // the files can go; a signed-in user's database is left alone.
    void closeExternalDatabase();

    // A text message to a user (kivo id); the stored message, or null with
    // the reason.
    std::shared_ptr<core::connect::ChatMessage> sendText(const QString& to, const QString& text,
                                                         QString* error = nullptr);
    // The same with a local file attached (its text may be empty).
    std::shared_ptr<core::connect::ChatMessage> sendFile(const QString& to, const QString& path,
                                                         const QString& text, QString* error = nullptr);
    // The received message read by the user: its read mark, and its opened
    // status to the sender. False when no such received message is stored.
    bool markRead(const QString& uuid);
    // The user's acknowledgement of a received message that asks for one,
    // to its sender. False when no such received message is stored.
    bool acknowledge(const QString& uuid);

    // The sounds of the chat engine of this and every later session (the
    // desktop's sound manager); not owned, null: no sounds.
    void setSoundPlayer(core::connect::ChatSoundPlayer* player);
    core::connect::ChatSoundPlayer* soundPlayer() const { return m_soundPlayer; }

    // Trusts the roots of the PEM file for every later TLS connection of the
    // process; false when the file holds none.
    static bool trustCertificates(const QString& caFile);
    // The login window's text for a step of the database opening.
    static QString openingStatusText(DatabaseHelper::OpeningStatus status)
    {
        return SessionDatabaseFile::openingStatusText(status);
    }

signals:
    // A new set of per-session objects (a new web client among them).
    void perSessionObjectsCreated();
    // What the login is doing with the user's database, for the login window
    // ("Upgrading database...", the opening's own steps, "Optimizing
    // database", "Getting user's configuration"); empty when a step ended.
    void databaseOpeningProgress(const QString& text);
    void loggedIn(const QString& kivoId);
    // code: the service's error code, else the network's (negative), else 0.
    void loginFailed(const QString& error, int code);
    // The same failure as the web client told it, just before loginFailed:
    // the network error (0 for an answer of the service), the service's or
    // the negated HTTP code and the error object's members.
    void loginFailure(const QString& message, int networkError, int errorCode, const QVariantMap& extra);
    void passwordResetFinished(bool ok, const QString& message);
    // A login refused during the lock-out: the text for the countdown box
    // and the lock-out's end. No other login signal follows.
    void loginLockedOut(const QString& text, const QDateTime& until);
    // The service's answer to the device status sent at a lock-out's start
    // (`locked`) or end.
    void lockoutReportAnswered(bool locked, bool taken);
    // The outcome of a scheduled deletion ("delete all data") at the end of
    // the session: the files deleted, and whether none stayed.
    void databaseDeleted(bool ok, const QStringList& removed);
    void registrationChanged(bool registered, int statusCode);
    void messageSent(int localId, const QString& uuid);
    // A sent message's delivery status, with its text.
    void deliveryStatusChanged(const QString& uuid, int status, const QString& statusText);
    // A chat message the engine stored for the user.
    void messageReceived(const core::connect::ChatMessage& message, const QString& conversationUuid);
    // The server handed over what it kept for the user since the last
    // registration (at once when it kept nothing); `error` when the dump was
    // cut short.
    void messageDumpFinished(bool error);
    // The web download of what the server kept for the user (messages,
    // their statuses, change notifications), started once the SIP layer is
    // set up, ended; `error` when a page failed or the download was cut short.
    void keptTrafficDownloadFinished(bool error);
    // What an offline login keeps of the user changed on the server (a new
    // user configuration, a presence the server took); the session has saved
    // it again already.
    void offlineLoginDataChanged();
    // A choice of the user's the settings file did not take (remember me at
    // sign-in), told after loggedIn: what the front-end says of it.
    void choiceNotSaved(const QString& text);
    // The login ended for an update the user chose; nothing else follows.
    void loginStoppedForUpdate();
    void loggedOut();
    // The service ordered a logout (a change notification); the text says why.
    void serverOrderedLogout(const QString& message);
    // The service asked for this device's logs (a request its receiver
    // checked): the front-end sends the support report.
    void logsRequested(bool attachDatabase, bool attachLogDatabase);

private:
    // The offline login; true when it took the request.
    bool fastLogin(const QString& userName, const QString& password);
    // Keeps the web client's user info for an offline login later today.
    void saveUserInfoForFastLogin();
    // The crypto object over the user's key folder, made anew for another user.
    void instantiateCryptoIfNeeded(const QString& kivoId);
    // The server's security settings of the session: lock-out limits,
    // message retention, whether a saved password may stay.
    void applySecuritySettings();
    void onLoginSucceededInit();
    void onKeyPairReceived(const QString& kivoId, const QString& publicKey, const QString& privateKey);
    void onLoginSucceeded();
    void onLoginFailed(const QString& error, int networkErrorCode, int serviceErrorCode,
                       const QVariantMap& extra = QVariantMap());
    void failBeforeRequest(const QString& error);
    void onPasswordResetFinished(bool ok, const QString& message);
    // Opens the user's database file and sets the login's requests by what
    // it holds; false with the reason.
    bool openDatabase(const QString& kivoId, QString* error);
    // The key pair in the user's key folder opens with the password and its
    // public key is the one the login reply names.
    bool storedKeyPairMatchesServer();
    // False when the SIP layer could not be set up (no account).
    bool startSip();
    void startKeptTrafficDownload();
    // What the session's services are made from.
    SessionServices::Inputs servicesInputs() const;
    // After the SIP layer and the chat engine: the change notifications'
    // and census lists' receivers.
    void createReceivers();
    void onServerOrderedLogout(const QString& message);
    // The user's e-mail address or key pair changed on the server: the
    // address is the next login's, the saved password and the key files go.
    void clearSavedSettingsOnLoginCredentialsChanged(const QString& email);
    // The SIP account of the web client's user info, as the options change
    // it; false when "--sip-server" cannot be read.
    bool sipAccount(SipAccountSettings* account) const;
    void onSipConfigChanged(bool fqdnChanged, bool portOrTransportChanged);
    void onGotAllContacts();
    // The SIP account anew from the web client's user info, and SIP restarted with it.
    void changeSipAccount();
    void onUndecipherableMessageReceived();
    // The end of a logout: the teardown, at the top of the event loop.
    void finishLogout();
    void completeLogout();
    void endFailedLogin(const QString& error, int networkErrorCode, int serviceErrorCode, const QVariantMap& extra);
    void teardown();
    void deleteDatabaseAfterLogout(const QString& kivoId, const QString& email);
    // The user's database file: "--db-path", else "kivo.db" in the user's folder.
    QString userDatabasePath(const QString& kivoId) const;
    // The main file and its companions and the log database beside it;
    // refused while a session runs.
    bool deleteDatabaseFiles(const QString& path, QStringList* removed, QString* error);

    Options m_options;
    State m_state = State::Idle;
    QString m_kivoId;
    std::unique_ptr<kx::PlatformQt> m_platform;
    std::unique_ptr<kx::Application> m_kxApplication;
    std::unique_ptr<kx::ContactsModel> m_contactsModel;
    std::unique_ptr<WebClient> m_webClient;
    std::unique_ptr<Database> m_database;
    std::unique_ptr<core::Crypto> m_crypto;
    // What the signed-in session runs on, made at the login's success.
    SessionServices m_services;
    core::connect::ChatSoundPlayer* m_soundPlayer = nullptr;
    UpdateOfferHandler m_updateOfferHandler;
    ServerLogoutHandler m_serverLogoutHandler;
    QTimer m_logoutTimer;
    // Why the login failed on this side (the database), told in place of
    // the web client's text.
    QString m_openError;
    LoginRequest m_request;
    std::unique_ptr<InterprocessMutex> m_userSessionMutex;
    // The database object's file, locked while open.
    SessionDatabaseFile* m_databaseFile = nullptr;
    // The user the crypto object's key folder belongs to.
    QString m_cryptoKivoId;
    // This login took the offline path: nothing to save, no server session.
    bool m_offlineSession = false;
    SessionLockout* m_lockout = nullptr;
    QTimer m_freedMemoryTimer;
    // Uploads cut off by an earlier session, and those waiting, are taken up
    // when a session starts and when the window comes to the foreground.
    std::unique_ptr<kx::UploadToKivoStorTaskSessionListener> m_uploadResumption;
    bool m_deleteDatabaseAfterLogout = false;
    QByteArray m_lastSslErrorCertificate;
    QString m_lastSslErrorString;
    // The e-mail of the password reset this session asked for, while it is
    // under way; none for a reset another caller asked of the web client.
    std::optional<QString> m_passwordResetEmail;
    QString m_lastWebServerUrl;
    // The SIP server of the last account built, kept past the session's end.
    mutable SipAccountSettings m_lastSipServer;
    // A SIP server change waits for the contact list; a new login forgets it.
    bool m_sipConfigChanged = false;
    // The login ends for an update: its logout ends in loginStoppedForUpdate.
    bool m_stoppingForUpdate = false;
};
