#include "session/HeadlessSession.h"

#include "core/connect/WebContactResolver.h"
#include "session/ChangeNotificationReceiver.h"
#include "session/Hl7MessageReceiver.h"
#include "session/SavedLogin.h"
#include "session/SipServerOption.h"
#include "session/StoredTrafficHandOver.h"
#include "session/UserDataWipe.h"
#include "session/WebSipResolver.h"

#include "webclient/WebClient.h"
#include "core/Crypto.h"
#include "core/FileCryptoKeyStore.h"
#include "core/connect/AttachmentManager.h"
#include "core/connect/store/DBHelperConversation.h"
#include "core/connect/RiruDodevar.h"
#include "core/connect/StructuredAttachmentImport.h"
#include "core/kivostor/KivoStorClient.h"
#include "dao/ConversationDao.h"
#include "dao/InvitationDao.h"
#include "dao/KivoRoleDao.h"
#include "dao/KivoUserDao.h"
#include "dao/OnCallGroupsDao.h"
#include "dao/TableContactLookup.h"
#include "db/Database.h"
#include "db/DatabaseKeyStore.h"
#include "core/connect/PushMessageToKivoStorHelper.h"
#include "duvoz/duvoz/controller/KxApplication.h"
#include "duvoz/duvoz/controller/KxChangeNotificationProcessor.h"
#include "duvoz/duvoz/controller/KxGetMessagesTask.h"
#include "duvoz/duvoz/controller/KxMediaFileManager.h"
#include "duvoz/duvoz/controller/kivostor/KxUploadToKivoStorTask.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxDatabaseFiles.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/model/KxDeviceStatus.h"
#include "duvoz/duvoz/web/KxGetDeviceStatusWebService.h"
#include "duvoz/duvoz/web/KxKivoWebError.h"
#include "duvoz/duvoz/web/KxSetDeviceStatusWebService.h"
#include "duvoz/duvoz/model/KxContactsModel.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/util/KxFilesystem.h"
#include "duvoz/duvoz/web/messaging/KxGetPagedMessagesBaseWebService.h"
#include "models/DeliveryStatus.h"
#include "models/Invitation.h"
#include "models/Metadata.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"
#include "util/InterprocessMutex.h"
#include "util/KxPlatformQt.h"
#include "util/MachineId.h"
#include "util/NestedLoop.h"
#include "util/Settings.h"
#include "util/platform/FreedMemory.h"
#include "util/SettingsHelper.h"

#include <QDir>
#include <QPointer>
#include <QFileInfo>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>

using core::connect::AttachmentManager;
using core::connect::ChatMessage;
using core::connect::RiruDodevar;

namespace {

// The application's version number the login reports.
constexpr int kAppVersion = 88;

// Whether a kivo id may name the user's folder: kxlib's one rule for names
// from outside that become a folder.
bool isPlainFolderName(const QString& kivoId)
{
    return kx::Filesystem::isPlainName(kivoId.toStdString());
}

} // namespace

// Hears every device status the server states, on whatever thread delivers
// it, and hands whether it orders a lock to the session on its own thread.
class HeadlessSession::DeviceStatusWatch : public kx::DeviceStatusListener
{
public:
    explicit DeviceStatusWatch(HeadlessSession* session) : m_session(session)
    {
        kx::web::GetDeviceStatusWebService::addListener(this);
    }
    ~DeviceStatusWatch() override { kx::web::GetDeviceStatusWebService::removeListener(this); }

    void onDeviceStatusChanged(const kx::DeviceStatus& status) override
    {
        // A status that names no lock state leaves the lock-out as it is.
        if (!status.lockStated)
            return;
        const bool lockOrdered = status.shouldLock();
        QPointer<HeadlessSession> session = m_session;
        QMetaObject::invokeMethod(
            m_session,
            [session, lockOrdered] {
                if (session)
                    session->onServerDeviceStatus(lockOrdered);
            },
            Qt::QueuedConnection);
    }

private:
    HeadlessSession* m_session;
};

HeadlessSession::HeadlessSession(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_userSessionMutex(std::make_unique<InterprocessMutex>()),
      m_databaseLock(std::make_unique<InterprocessMutex>())
{
    m_logoutTimer.setSingleShot(true);
    connect(&m_logoutTimer, &QTimer::timeout, this, &HeadlessSession::finishLogout);
    m_lockoutTimer.setSingleShot(true);
    connect(&m_lockoutTimer, &QTimer::timeout, this, &HeadlessSession::unlockAfterLockoutTimedOut);
    m_deviceStatusWatch = std::make_unique<DeviceStatusWatch>(this);
    m_uploadResumption = std::make_unique<kx::UploadToKivoStorTaskSessionListener>();
    // A burst of work on several threads (the message dump of a login takes
    // in thousands of messages, a logout frees a whole session) leaves its
    // freed blocks with the C allocator, and the program would idle that
    // much larger for as long as it runs. Looked at now and then, not at the
    // dump's end: the database and the windows go on with it for a while.
    if (m_options.freedMemoryCheckIntervalMs > 0) {
        m_freedMemoryTimer.setInterval(m_options.freedMemoryCheckIntervalMs);
        connect(&m_freedMemoryTimer, &QTimer::timeout, this, [this] {
            if (platform::freedHeapBytes() < m_options.freedMemoryToGiveBack)
                return;
            const qint64 given = platform::releaseFreedMemory();
            QLOG_SUPPO() << "Freed memory given back to the system:" << given / 1024 << "KiB";
        });
        m_freedMemoryTimer.start();
    }
}

HeadlessSession::~HeadlessSession()
{
    m_deviceStatusWatch.reset();
    teardown();
}

void HeadlessSession::setClock(LoginLockout::Clock clock)
{
    m_lockout.setClock(std::move(clock));
}

bool HeadlessSession::trustCertificates(const QString& caFile)
{
    const QList<QSslCertificate> roots = QSslCertificate::fromPath(caFile);
    if (roots.isEmpty())
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(configuration.caCertificates() + roots);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

QString HeadlessSession::kivoId() const
{
    return m_kivoId;
}

QString HeadlessSession::webServerUrl() const
{
    return m_webClient ? m_webClient->webServerUrl() : m_lastWebServerUrl;
}

SipAccountSettings HeadlessSession::messagingServer() const
{
    if (!m_lastSipServer.host.isEmpty())
        return m_lastSipServer;
    SipAccountSettings server;
    if (!SipServerOption::apply(m_options.sipServer, m_options.disableSipTls, &server))
        return SipAccountSettings();
    return server;
}

QString HeadlessSession::userFolder() const
{
    return m_kivoId.isEmpty() ? QString() : SettingsHelper::dataDirPath(m_kivoId);
}

QString HeadlessSession::databasePath() const
{
    if (m_kivoId.isEmpty())
        return QString();
    return m_options.databasePath.isEmpty() ? QDir(userFolder()).filePath(QStringLiteral("kivo.db"))
                                            : m_options.databasePath;
}

void HeadlessSession::initializePerSessionObjects()
{
    if (m_database)
        return;
    // No registration of the database driver here: every open registers it
    // first (DatabaseHelper::openDatabase). Its set-up wakes SQLCipher and
    // OpenSSL, which the login window does not need.
    // Before the first request of the set, a login or a password reset.
    if (!m_options.caFile.isEmpty() && !trustCertificates(m_options.caFile))
        QLOG_WARN() << "No certificate could be read from" << m_options.caFile;
    // The records name users and groups by reading the tables of whichever
    // database is open on the main connection.
    TableContactLookup::install();
    // A care channel's encounter arrives with its multiparty chat, from the
    // first contact download on.
    StructuredAttachmentProcessor::setInstance(&core::connect::StructuredAttachmentImport::instance());
    m_database = std::make_unique<Database>();
    m_webClient = std::make_unique<WebClient>();
    m_webClient->setNetworkProxy(m_options.proxy);
    if (!m_options.webServer.isEmpty())
        m_webClient->setWebServerAddress(m_options.webServer);
    // Always set: certificates are checked unless the command line said otherwise.
    m_webClient->setIgnoreSslErrors(m_options.ignoreSslErrors);
    if (m_options.disableNetwork)
        m_webClient->setDisableNetwork(true);
    // kxlib's view of the session: the profile from the login, the key pair after it.
    m_platform = std::make_unique<kx::PlatformQt>();
    m_webClient->setPlatform(m_platform.get());
    m_kxApplication = std::make_unique<kx::Application>();
    m_contactsModel = std::make_unique<kx::ContactsModel>();
    m_contactsModel->addListener(m_webClient.get());

    // The web client waits for these two: the database opens and the keys
    // are stored before the login goes on.
    connect(m_webClient.get(), &WebClient::loginSucceededInit, this, &HeadlessSession::onLoginSucceededInit);
    connect(m_webClient.get(), &WebClient::keyPairReceived, this, &HeadlessSession::onKeyPairReceived);
    // These may end the session, which deletes the web client: never inside
    // its own emission.
    connect(m_webClient.get(), &WebClient::loginSucceeded, this, &HeadlessSession::onLoginSucceeded,
            Qt::QueuedConnection);
    connect(
        m_webClient.get(), &WebClient::loginFailed2, this,
        [this](const QString& error, int networkErrorCode, int serviceErrorCode, const QVariantMap& extra) {
            onLoginFailed(error, networkErrorCode, serviceErrorCode, extra);
        },
        Qt::QueuedConnection);
    connect(m_webClient.get(), &WebClient::passwordResetFinished, this, &HeadlessSession::onPasswordResetFinished,
            Qt::QueuedConnection);
    connect(m_webClient.get(), &WebClient::loggedOut, this, &HeadlessSession::finishLogout, Qt::QueuedConnection);
    connect(m_webClient.get(), &WebClient::gotAllContacts, this, &HeadlessSession::onGotAllContacts);
    // The saved login follows the latest data the server sent in the session.
    connect(m_webClient.get(), &WebClient::gotUserConfig, this, [this] {
        if (m_state != State::LoggedIn)
            return;
        saveUserInfoForFastLogin();
        emit offlineLoginDataChanged();
    });
    connect(m_webClient.get(), &WebClient::setPresenceStatusFinished, this, [this](const QString& error) {
        // A presence the server refused changed nothing worth keeping.
        if (m_state != State::LoggedIn || !error.isEmpty())
            return;
        saveUserInfoForFastLogin();
        emit offlineLoginDataChanged();
    });
    connect(m_webClient.get(), &WebClient::securitySettingsChanged, this, [this] {
        if (m_state == State::LoggedIn)
            applySecuritySettings();
    });
    emit perSessionObjectsCreated();
}

void HeadlessSession::setNetworkProxy(const QNetworkProxy& proxy)
{
    m_options.proxy = proxy;
    if (m_webClient)
        m_webClient->setNetworkProxy(proxy);
}

void HeadlessSession::setWebServerAddress(const QString& address)
{
    m_options.webServer = address;
    if (m_webClient && !address.isEmpty())
        m_webClient->setWebServerAddress(address);
}

void HeadlessSession::setIgnoreSslErrors(bool ignore)
{
    m_options.ignoreSslErrors = ignore;
    if (m_webClient)
        m_webClient->setIgnoreSslErrors(ignore);
}

void HeadlessSession::setDisableNetwork(bool disable)
{
    m_options.disableNetwork = disable;
    if (m_webClient && disable)
        m_webClient->setDisableNetwork(true);
}

void HeadlessSession::setSipServerOptions(const QString& sipServer, bool disableSipTls, bool disableSip)
{
    m_options.sipServer = sipServer;
    m_options.disableSipTls = disableSipTls;
    m_options.disableSip = disableSip;
}

QString HeadlessSession::userSessionMutexName(const QString& userName)
{
    return QStringLiteral("kivoDesktop-user-session-mutex-%1").arg(userName.trimmed().toCaseFolded());
}

bool HeadlessSession::holdsUserSessionMutex() const
{
    return m_userSessionMutex->isOpen();
}

void HeadlessSession::setLoginOptions(bool skipUserSessionMutex, bool multipleInstances, bool forceNetworkLogin)
{
    m_options.skipUserSessionMutex = skipUserSessionMutex;
    m_options.multipleInstances = multipleInstances;
    m_options.forceNetworkLogin = forceNetworkLogin;
}

void HeadlessSession::setSessionStartOptions(bool disableKivoStor, bool logPlainTextSipMessage,
                                             const QString& sipLogFile)
{
    m_options.disableKivoStor = disableKivoStor;
    m_options.logPlainTextSipMessage = logPlainTextSipMessage;
    m_options.sipLogFile = sipLogFile;
}

void HeadlessSession::setDatabaseOptions(const QString& databasePath, const QString& databaseKey)
{
    m_options.databasePath = databasePath;
    m_options.databaseKey = databaseKey;
}

void HeadlessSession::login(const QString& userName, const QString& password)
{
    LoginRequest request;
    request.userName = userName;
    request.password = password;
    login(request);
}

void HeadlessSession::start()
{
    if (m_state != State::Idle && m_state != State::LoggedOut) {
        QLOG_ERROR() << "A session is running already";
        return;
    }
    LoginRequest request = m_request;
    request.userName = m_options.userName;
    request.password = m_options.password;
    login(request);
}

bool HeadlessSession::login(const LoginRequest& loginRequest)
{
    if (m_state != State::Idle && m_state != State::LoggedOut)
        return false;
    LoginRequest request = loginRequest;
    request.userName = request.userName.trimmed();
    m_request = request;
    m_options.userName = request.userName;
    m_options.password = request.password;
    initializePerSessionObjects();
    if (m_lockout.isLockedOut()) {
        if (!m_options.ignoreLockoutTime) {
            refuseLoginDuringLockout();
            return true;
        }
        QLOG_SUPPO() << "Lock-out time ignored by command line option";
    }
    const QString mutexName = userSessionMutexName(request.userName);
    if (m_options.skipUserSessionMutex) {
        m_userSessionMutex->forceClose(mutexName);
    } else if (!m_userSessionMutex->open(mutexName)) {
        if (m_userSessionMutex->status() == InterprocessMutex::Status::HeldElsewhere) {
            failBeforeRequest(QStringLiteral("You are already logged in as ") + request.userName +
                              QStringLiteral(" in another instance of the application."));
        } else {
            // A session that cannot be guarded is refused, not run unguarded.
            QLOG_ERROR() << "The user session lock cannot be made:" << m_userSessionMutex->errorString();
            failBeforeRequest(QStringLiteral("The user session lock cannot be made: ") +
                              m_userSessionMutex->errorString());
        }
        return true;
    }

    m_state = State::LoggingIn;
    m_kivoId.clear();
    m_offlineSession = false;
    m_sipConfigChanged = false;
    if (SavedLogin::choosePath(request.userName, m_lockout.now(), m_options.disableNetwork,
                               m_options.forceNetworkLogin) == SavedLogin::Path::Offline) {
        QLOG_SUPPO() << "Doing fast login for" << request.userName << "kivo id:" << SavedLogin::lastNetworkLoginKivoId();
        if (fastLogin(request.userName, request.password))
            return true;
        QLOG_SUPPO() << "Error in fast login, trying network login";
    }
    QLOG_SUPPO() << "Doing network login";
    QVariantMap extra;
    extra.insert(QStringLiteral("shared_computer_or_terminal_server"), m_options.multipleInstances);
    extra.insert(QStringLiteral("remember_me"), request.rememberMe);
    extra.insert(QStringLiteral("minimize_after_login"), request.minimizeAfterLogin);
    m_webClient->login(request.userName, request.password, kAppVersion, extra);
    return true;
}

bool HeadlessSession::fastLogin(const QString& userName, const QString& password)
{
    Q_UNUSED(userName) // matched against the saved e-mail when the path was chosen
    if (m_state != State::LoggingIn) {
        QLOG_ERROR() << "Cannot do fast login: incorrect login state:" << static_cast<int>(m_state);
        return true;
    }
    const QString kivoId = SavedLogin::lastNetworkLoginKivoId();
    // What the settings keep came from a server once: the same rule holds.
    if (kivoId.isEmpty() || !isPlainFolderName(kivoId))
        return false;
    instantiateCryptoIfNeeded(kivoId);
    if (!m_crypto->openForUser(kivoId.toStdString(), password.toStdString())) {
        QLOG_ERROR() << "Cannot open private key during fast login, assuming incorrect password";
        return false;
    }
    WebClient::UserInfo info;
    if (!SavedLogin::loadUserInfo(*m_crypto, kivoId, &info))
        return false;
    m_webClient->setUserInfo(info);
    m_kivoId = kivoId;
    QString error;
    if (!openDatabase(kivoId, &error)) {
        QLOG_ERROR() << "Cannot prepare the user's database for the offline login:" << error;
        // The network login that follows starts from a web client without this user.
        m_webClient->setUserInfo(WebClient::UserInfo());
        m_kivoId.clear();
        return false;
    }
    m_offlineSession = true;
    // As a network login ends: after the caller's return.
    QMetaObject::invokeMethod(this, &HeadlessSession::onLoginSucceeded, Qt::QueuedConnection);
    return true;
}

void HeadlessSession::instantiateCryptoIfNeeded(const QString& kivoId)
{
    // Another user's key folder never serves this one.
    if (m_crypto && m_cryptoKivoId == kivoId)
        return;
    SettingsHelper::debugCheckIfRoamingDirAlreadyExists(kivoId);
    const QString keyFolder = SettingsHelper::dataDirPath(kivoId, {QStringLiteral("keys")});
    m_crypto = std::make_unique<core::Crypto>(new core::FileCryptoKeyStore(keyFolder.toStdString()));
    m_cryptoKivoId = kivoId;
}

void HeadlessSession::saveUserInfoForFastLogin()
{
    if (!m_webClient || !m_crypto || m_crypto->publicKey().empty())
        return;
    SavedLogin::saveUserInfo(*m_crypto, m_webClient->userInfo(), m_lockout.now());
}

void HeadlessSession::refuseLoginDuringLockout()
{
    const qint64 seconds = m_lockout.secondsLeft();
    if (!m_deviceLocked) {
        m_deviceLocked = true;
        // Who tries to log in here cannot until the time is over; the
        // server hears it once per lock-out.
        reportLockoutDeviceStatus(true);
        startLockoutTimer();
    }
    const QString text = QStringLiteral("You have entered invalid credentials %1 times.").arg(m_lockout.maxLoginAttempts());
    QLOG_SUPPO() << "Login is prohibited because the user needs to wait" << seconds << "secs";
    emit loginLockedOut(text, LoginLockout::lockOutUntilDateTime());
}

void HeadlessSession::startLockoutTimer()
{
    // A timer holds an int of milliseconds (under 25 days) and a server may
    // lock out for longer: a long lock-out is waited for in steps of a day,
    // each looking at the end again.
    constexpr qint64 longestStepMs = 24 * 3600 * 1000;
    const qint64 leftMs = m_lockout.secondsLeft() * 1000;
    m_lockoutTimerIsStep = leftMs > longestStepMs;
    m_lockoutTimer.start(int(qBound<qint64>(0, leftMs, longestStepMs)));
}

void HeadlessSession::reportLockoutDeviceStatus(bool locked)
{
    initializePerSessionObjects();
    // No session holds a key here, and the refused attempt's password is
    // not sent: whether the service took it would tell the one at this
    // machine whether the password was right. The device reports for the
    // user it names, by its device id alone.
    m_webClient->setCredentials(m_options.userName, QString());
    const char* word = locked ? "locked" : "unlocked";
    std::map<std::string, std::string> extra;
    if (!locked)
        extra = {{"offline", "false"}};
    QPointer<HeadlessSession> self = this;
    kx::web::SetDeviceStatusWebService(m_webClient.get())
        .call(locked ? kx::DeviceStatus::Locked : kx::DeviceStatus::Unlocked, kx::DeviceStatus::None, extra,
              [self, locked, word](const kx::web::KivoWebError& error) {
                  if (!error.isSuccess()) {
                      QLOG_ERROR() << "The server refused the device status" << word << "after failed logins:"
                                   << QString::fromStdString(error.toString());
                      if (self)
                          emit self->lockoutReportAnswered(locked, false);
                      return;
                  }
                  if (self)
                      emit self->lockoutReportAnswered(locked, true);
                  QLOG_SUPPO() << "The server took the device status" << word << "after failed logins";
                  if (!self || locked || !self->m_webClient)
                      return;
                  // The fresh status reaches every listener; one without a lock ends m_deviceLocked.
                  kx::web::GetDeviceStatusWebService(self->m_webClient.get())
                      .call(kx::web::GetDeviceStatusWebService::Callback());
              });
}

void HeadlessSession::unlockAfterLockoutTimedOut()
{
    if (!m_deviceLocked)
        return;
    if (m_lockoutTimerIsStep && m_lockout.isLockedOut()) {
        startLockoutTimer();
        return;
    }
    QLOG_SUPPO() << "Unlocking device on web after lockout time expired";
    LoginLockout::resetDeviceLocked();
    reportLockoutDeviceStatus(false);
}

void HeadlessSession::onServerDeviceStatus(bool lockOrdered)
{
    if (lockOrdered || !m_deviceLocked)
        return;
    // The server lifted the lock: the lock-out ends with it, and the
    // failures counted so far go too, or the next single failure would
    // lock the user out again.
    QLOG_SUPPO() << "The server's device status ends the lock-out after failed logins";
    m_deviceLocked = false;
    m_lockoutTimer.stop();
    LoginLockout::resetDeviceLocked();
}

void HeadlessSession::applySecuritySettings()
{
    QLOG_SUPPO() << "Updating security settings";
    const WebClientSecuritySettings& security = m_webClient->userInfo().securitySettings;
    m_lockout.setServerLimits(security.maxLoginAttempts, security.lockOutTime);
    LoginLockout::setMaxLoginAttempts(security.maxLoginAttempts);
    LoginLockout::setLockOutTimeInMilis(qint64(security.lockOutTime) * 60000);
    // 0 keeps messages without limit.
    if (m_engine) {
        m_engine->setMessageRetentionPeriod(security.keepMessagesFor * 86400);
        m_engine->deleteOldMessages(m_database->database());
        m_engine->refreshUnreadAndUrgentCounts();
    }
    if (!security.rememberPassword)
        SettingsHelper::setRememberedPassword(QString());
}

void HeadlessSession::failBeforeRequest(const QString& error)
{
    // Told after the caller's return, as every other login failure is.
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            emit loginFailure(error, 0, 0, QVariantMap());
            emit loginFailed(error, 0);
        },
        Qt::QueuedConnection);
}

void HeadlessSession::requestPasswordReset(const QString& email)
{
    initializePerSessionObjects();
    m_passwordResetEmail = email.trimmed();
    m_webClient->resetPassword(m_passwordResetEmail);
}

void HeadlessSession::onPasswordResetFinished(bool ok, const QString& message)
{
    const QString email = m_passwordResetEmail;
    m_passwordResetEmail.clear();
    if (ok && !email.isEmpty()) {
        // Only now that the server took the reset: the old password no
        // longer opens what was kept for it. The key files go only when they
        // are known to be this user's, never those of a running session.
        const QString kivoId = SavedLogin::kivoIdOfLastNetworkLogin(email);
        SavedLogin::clearOnCredentialsChanged(email);
        if (isPlainFolderName(kivoId) && kivoId != m_kivoId) {
            core::Crypto crypto(new core::FileCryptoKeyStore(
                SettingsHelper::dataDirPath(kivoId, {QStringLiteral("keys")}).toStdString()));
            if (!crypto.removeKeysForUser(kivoId.toStdString()))
                QLOG_WARN() << "The key files of" << kivoId << "could not all be removed";
        }
    }
    emit passwordResetFinished(ok, message);
}

// The login's first answer: the user is known, the database is prepared
// before the login counts as successful.
void HeadlessSession::onLoginSucceededInit()
{
    m_kivoId = m_webClient->credentials().kivoId;
    QString error;
    // The id names the user's folder: one that could lead elsewhere fails
    // the login before any folder or file is made for it.
    if (!m_kivoId.isEmpty() && !isPlainFolderName(m_kivoId)) {
        QLOG_ERROR() << "The login reply names the user with an id that cannot be a folder name";
        m_kivoId.clear();
        error = QLatin1String(UnusableKivoIdError);
    }
    if (m_kivoId.isEmpty() || !openDatabase(m_kivoId, &error)) {
        QLOG_ERROR() << "Cannot prepare the user's database:" << error;
        // Ended meanwhile (the reset question waited for the user): the
        // logout closes the server's session.
        if (!m_webClient || m_state != State::LoggingIn)
            return;
        // The web client ends the attempt with loginFailed2, once.
        m_openError = error.isEmpty() ? QStringLiteral("Cannot open the database") : error;
        m_webClient->logout();
        return;
    }
    // A stored key pair the server still knows spares the key pair request;
    // any other (none, the wrong password, another pair) is fetched and
    // checked by the web client before the login counts.
    if (storedKeyPairMatchesServer())
        m_webClient->setKeyPairNeeded(false);
}

bool HeadlessSession::storedKeyPairMatchesServer()
{
    const QString serverHash = m_webClient->userInfo().publicKeyMd5;
    if (serverHash.isEmpty() || !m_crypto->openForUser(m_kivoId.toStdString(), m_options.password.toStdString()))
        return false;
    const QString storedHash = WebClient::md5digest(QString::fromStdString(m_crypto->publicKey()));
    if (storedHash.compare(serverHash, Qt::CaseInsensitive) == 0)
        return true;
    QLOG_SUPPO() << "The stored public key differs from the server's, the key pair is fetched";
    return false;
}

QString HeadlessSession::openingStatusText(DatabaseHelper::OpeningStatus status)
{
    switch (status) {
    case DatabaseHelper::MigrationStarted:
        return QStringLiteral("Migrating database, please wait");
    case DatabaseHelper::UpdatingStarted:
        return QStringLiteral("Updating database to new structure, please wait");
    case DatabaseHelper::MigrationFinished:
    case DatabaseHelper::UpdatingFinished:
        break;
    }
    return QString();
}

static const char* openingStatusName(DatabaseHelper::OpeningStatus status)
{
    switch (status) {
    case DatabaseHelper::MigrationStarted:
        return "MigrationStarted";
    case DatabaseHelper::MigrationFinished:
        return "MigrationFinished";
    case DatabaseHelper::UpdatingStarted:
        return "UpdatingStarted";
    case DatabaseHelper::UpdatingFinished:
        return "UpdatingFinished";
    }
    return "";
}

bool HeadlessSession::openDatabase(const QString& kivoId, QString* error)
{
    const QString keyFolder = SettingsHelper::dataDirPath(kivoId, {QStringLiteral("keys")});
    instantiateCryptoIfNeeded(kivoId);
    const QString path = databasePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray key;
    if (!m_options.databaseKey.isEmpty()) {
        if (m_options.databaseKey == QLatin1String("plain"))
            QLOG_SUPPO() << "Database encryption disabled by command line option";
    } else {
        // A new key over an existing file would only make it unreadable and set
        // the old key files aside: the login stops and the files stay as they are.
        if (QFileInfo::exists(path) && !QFileInfo::exists(DatabaseKeyStore::keyPath(keyFolder)) &&
            !QFileInfo::exists(DatabaseKeyStore::passwordKeyPath(keyFolder))) {
            *error = QStringLiteral("The database key of this user is missing\nPath: ") + path;
            return false;
        }
        key = DatabaseKeyStore::readOrGenerateAndSaveKey(keyFolder, 32, m_options.password);
        if (key.isEmpty()) {
            *error = QStringLiteral("The database key cannot be read or created\nPath: ") + path;
            return false;
        }
    }
    QString failure;
    while (!openDatabaseFile(kivoId, path, key, &failure)) {
        if (!m_resetHandler) {
            *error = failure;
            return false;
        }
        const DatabaseReset answer =
            m_resetHandler(path, failure + QStringLiteral("\n\nDo you want to reset the database?"));
        // The question may wait for the user while the session is ended.
        if (m_state != State::LoggingIn || !m_database) {
            *error = failure;
            return false;
        }
        switch (answer) {
        case DatabaseReset::Reset:
            QLOG_SUPPO() << "The database was reset, opening a new one";
            continue;
        case DatabaseReset::NotReset:
            *error = QStringLiteral("Cannot move the database file aside\nPath: ") + path;
            return false;
        case DatabaseReset::Declined:
            *error = failure + QStringLiteral("\n\nRestart computer and try again.\n"
                                              "If this error persists please reinstall the application.");
            return false;
        }
    }
    // Ended while the file was migrated or updated: the teardown closes it.
    if (m_state != State::LoggingIn) {
        *error = QStringLiteral("The login was ended while the database was opened");
        return false;
    }
    emit databaseOpeningProgress(QStringLiteral("Optimizing database"));
    m_kxApplication->onDatabaseOpened();
    const QSqlDatabase db = m_database->database();
    m_webClient->setDatabase(db);
    KivoUserDao::insertOrUpdate(m_webClient->userInfo().ownUser, db);
    KivoUserDao::setMyId(kivoId);
    const FirstRunRefresh refresh = updateApplication();
    // A first login here (only the own user stored): every contact, from page 1.
    const bool onlyMe = !KivoUserDao::hasMoreThenOneUser(db);
    const bool allContacts = onlyMe || refresh.allContacts;
    m_webClient->setNeedToGetAllContacts(allContacts);
    // Without any group stored the contacts cannot be sorted nor the roles
    // known: the login waits for the user configuration.
    const bool noGroups = KivoUserDao::getGroupIds(m_webClient->userInfo().ownUser, db).isEmpty();
    const bool needUserConfig = noGroups || refresh.userConfig;
    m_webClient->setWaitingForUserConfig(needUserConfig);
    bool fqdnChanged = false;
    bool configChanged = false;
    m_webClient->compareSipServerInfoAgainstDb(&fqdnChanged, &configChanged, db);
    if (fqdnChanged)
        QLOG_SUPPO() << "SIP server fqdn change detected, app will call get_user_config";
    m_webClient->getQuickMessages(WebClient::Callback(), nullptr);
    // An accepted invitation the user sent is a contact now.
    InvitationDao::removeBy(InvitationDao::Status, Invitation::SentAccepted, db);
    if (needUserConfig || fqdnChanged) {
        emit databaseOpeningProgress(QStringLiteral("Getting user's configuration"));
        m_webClient->getUserConfig(true, true);
    }
    if (allContacts)
        m_webClient->continueGetPagedContacts(true, true);
    else if (m_webClient->nextPageForGetPagedContacts() >= 0)
        m_webClient->continueGetPagedContacts(false, false);
    if (!OnCallGroupsDao::exists(db))
        m_webClient->getAllOnCallGroups(WebClient::Callback(), nullptr);
    return true;
}

HeadlessSession::FirstRunRefresh HeadlessSession::updateApplication()
{
    const QString group = QStringLiteral("KivoApplication");
    FirstRunRefresh refresh;
    const int previousVersion = Settings::valueInGroup(group, QStringLiteral("prevVersion"), 0).toInt();
    if (previousVersion >= 1 && previousVersion <= 86) {
        // Older versions kept no roles.
        QLOG_SUPPO() << "Forcing call to get_user_config to get roles info for first run of this version of app";
        refresh.userConfig = true;
    }
    const int previousBuild = Settings::valueInGroup(group, QStringLiteral("prevBuildVersion"), 0).toInt();
    if (previousBuild <= 729) {
        // Build 729 and older could lose contacts; a fresh installation has none.
        QLOG_SUPPO() << "Forcing call to get_all_contacts to fix previous version deleted contacts issue";
        refresh.allContacts = true;
    }
    Settings::writeValueInGroup(group, QStringLiteral("prevVersion"), ProgramVersion);
    Settings::writeValueInGroup(group, QStringLiteral("prevBuildVersion"), ProgramBuild);
    return refresh;
}

bool HeadlessSession::openDatabaseFile(const QString& kivoId, const QString& path, const QByteArray& key,
                                       QString* error)
{
    emit databaseOpeningProgress(QStringLiteral("Upgrading database..."));
    if (m_options.databaseKey.isEmpty())
        m_database->setEncryptionKey(key);
    else if (m_options.databaseKey == QLatin1String("plain"))
        m_database->setEncryptionKey(QByteArray());
    else
        m_database->setEncryptionKeyHexString(m_options.databaseKey);
    if (openKeyedDatabase(kivoId, path, error))
        return true;
    *error += QStringLiteral("\nPath: ") + path;
    return false;
}

QString HeadlessSession::databaseLockName(const QString& databasePath)
{
    const QFileInfo file(databasePath);
    const QString canonical = file.exists() ? file.canonicalFilePath() : QDir::cleanPath(file.absoluteFilePath());
    return QStringLiteral("kivoDesktop-database-") + canonical;
}

bool HeadlessSession::openKeyedDatabase(const QString& kivoId, const QString& path, QString* error)
{
    // Another instance deleting or opening the file meanwhile would pull it
    // from under this session's threads.
    if (!m_databaseLock->open(databaseLockName(path))) {
        *error = m_databaseLock->status() == InterprocessMutex::Status::HeldElsewhere
                     ? QStringLiteral("The database is open in another instance of the application")
                     : QStringLiteral("The database lock cannot be made: ") + m_databaseLock->errorString();
        return false;
    }
    m_database->setMyKivoId(kivoId);
    m_database->setDatabasePath(path);
    const auto progress = [this](DatabaseHelper::OpeningStatus status) {
        QLOG_SUPPO() << "Database opening status callback called:" << openingStatusName(status);
        emit databaseOpeningProgress(openingStatusText(status));
    };
    QString reason;
    if (!m_database->open(&reason, progress)) {
        *error = QStringLiteral("Cannot open the database: ") + reason;
        m_database->close();
        m_databaseLock->close();
        return false;
    }
    if (m_database->isEmpty()) {
        *error = QFileInfo(path).isWritable() ? QStringLiteral("The database is empty")
                                              : QStringLiteral("Cannot open the database file for writing");
        m_database->close();
        m_databaseLock->close();
        return false;
    }
    return true;
}

QString HeadlessSession::openDatabasePath() const
{
    return m_database ? m_database->databasePath() : QString();
}

QString HeadlessSession::encryptionKeyString() const
{
    return m_database ? m_database->encryptionKeyString() : QString();
}

bool HeadlessSession::openExternalDatabase(const QString& kivoId, const QString& path, const QString& hexKey,
                                           QString* errorText)
{
    QString ignored;
    QString* error = errorText ? errorText : &ignored;
    error->clear();
    initializePerSessionObjects();
    if (hexKey.isEmpty())
        m_database->setEncryptionKey(QByteArray());
    else
        m_database->setEncryptionKeyHexString(hexKey);
    return openKeyedDatabase(kivoId, path, error);
}

void HeadlessSession::closeExternalDatabase()
{
    if (m_state == State::LoggingIn || m_state == State::LoggedIn || m_state == State::LoggingOut)
        return;
    if (!m_database || !m_database->isOpen())
        return;
    m_database->close();
    m_databaseLock->close();
}

void HeadlessSession::onKeyPairReceived(const QString& kivoId, const QString& publicKey, const QString& privateKey)
{
    if (!m_crypto || kivoId.isEmpty() || kivoId != m_kivoId)
        return;
    if (!m_crypto->saveKeysForUser(kivoId.toStdString(), m_options.password.toStdString(),
                                   privateKey.toStdString(), publicKey.toStdString())) {
        QLOG_ERROR() << "Cannot save keys for user" << kivoId;
        return;
    }
    if (m_database->isOpen())
        return;
    // The database is the session: without it the login must not go on.
    QString error;
    if (!openDatabase(kivoId, &error)) {
        QLOG_ERROR() << "Cannot open the database after the key pair arrived:" << error;
        if (m_state != State::LoggingIn)
            return;
        m_openError = error.isEmpty() ? QStringLiteral("Cannot open the database") : error;
        m_webClient->logout();
    }
}

void HeadlessSession::onLoginFailed(const QString& error, int networkErrorCode, int serviceErrorCode,
                                    const QVariantMap& extra)
{
    if (m_state != State::LoggingIn)
        return;
    // Ended at the top of the event loop, as a logout is; a logout asked
    // for meanwhile ends it instead.
    NestedLoop::whenAtTop(this, [=] { endFailedLogin(error, networkErrorCode, serviceErrorCode, extra); });
}

void HeadlessSession::endFailedLogin(const QString& error, int networkErrorCode, int serviceErrorCode,
                                     const QVariantMap& extra)
{
    if (m_state != State::LoggingIn)
        return;
    const bool ownError = !m_openError.isEmpty();
    const QString text = ownError ? m_openError : error;
    const int code = serviceErrorCode != 0 ? serviceErrorCode : -networkErrorCode;
    m_openError.clear();
    // Invalid credentials, as the server judged them.
    if (!ownError && serviceErrorCode == 100)
        m_lockout.countFailure();
    m_lastSslErrorCertificate.clear();
    m_lastSslErrorString.clear();
    if (m_webClient && !ownError && networkErrorCode == int(QNetworkReply::SslHandshakeFailedError)) {
        m_lastSslErrorCertificate = m_webClient->lastSslErrorCertificate();
        m_lastSslErrorString = m_webClient->lastSslErrorString();
    }
    teardown();
    m_state = State::Idle;
    if (ownError)
        emit loginFailure(text, 0, 0, QVariantMap());
    else
        emit loginFailure(error, networkErrorCode, serviceErrorCode, extra);
    emit loginFailed(text, code);
}

void HeadlessSession::onLoginSucceeded()
{
    if (m_state != State::LoggingIn)
        return;
    // The web client ends a login only after a good key pair, which is stored
    // here on its arrival; a pair that could not be stored is read back.
    if (!m_crypto ||
        (m_crypto->publicKey().empty() &&
         !m_crypto->openForUser(m_kivoId.toStdString(), m_options.password.toStdString()))) {
        QLOG_ERROR() << "The key pair of" << m_kivoId << "cannot be opened";
        // The server's session is closed; the local one never starts.
        m_webClient->logout();
        NestedLoop::whenAtTop(this, [this] {
            if (m_state != State::LoggingIn)
                return;
            teardown();
            m_state = State::Idle;
            emit loginFailed(QStringLiteral("The key pair cannot be opened"), 0);
        });
        return;
    }
    if (m_updateOfferHandler) {
        const bool stop = m_updateOfferHandler();
        // The prompt waits for the user, who may have quit meanwhile.
        if (m_state != State::LoggingIn)
            return;
        if (stop) {
            // Ended like a session: the server's session closed first.
            QLOG_SUPPO() << "The login stops for an update of the application";
            m_stoppingForUpdate = true;
            m_state = State::LoggingOut;
            m_logoutTimer.start(m_options.logoutTimeoutMs);
            m_webClient->logout();
            return;
        }
    }
    const QSqlDatabase db = m_database->database();
    const KivoUser me = m_webClient->userInfo().ownUser;
    core::Metadata::setKivoId(m_kivoId);
    m_platform->setMyUser(m_kivoId, m_options.userName, me.displayName(), m_options.password);
    m_platform->setKeyPair(m_crypto->evpPublicKey(), m_crypto->publicKey(), m_crypto->evpPrivateKey());
    ChatMessage::setUserId(m_kivoId);
    // The signed-in user never shows up among the contacts.
    KivoUserDao::updateStatusAsDeleted(m_kivoId, QStringLiteral("hide myself"), db);

    m_sip = std::make_unique<KivoSip>(m_webClient.get());
    if (m_options.disableKivoStor) {
        QLOG_SUPPO() << "The archive client is disabled by command line option";
    } else {
        m_kivoStorClient = std::make_unique<core::KivoStorClient>(m_sip.get());
        m_kivoStorClient->setDatabase(db);
    }
    m_resolver = std::make_unique<WebSipResolver>(m_webClient.get(), m_sip.get(), db);
    m_storedTraffic = std::make_shared<StoredTrafficHandOver>(m_kivoId.toStdString(), m_sip.get());
    kx::web::GetPagedMessagesBaseWebService::setReceiver(m_storedTraffic);
    // The engine's archive hook: the sent messages pushed to the archive
    // servers through the session's archive client.
    if (m_kivoStorClient) {
        m_archivePush = std::make_unique<core::connect::PushMessageToKivoStorHelper>(m_kivoStorClient.get(), me);
        m_archivePush->setDatabase(db);
    }
    m_engine = std::make_unique<RiruDodevar>(m_archivePush.get(), m_sip.get(), m_webClient.get());
    m_engine->setDatabase(db);
    // One resolver for the SIP layer and the engine: the engine's resolver
    // is the directory of the SIP layer's.
    m_contactResolver =
        std::make_unique<core::connect::WebContactResolver>(m_webClient.get(), m_sip->getAnyContactHelper());
    m_engine->setContactResolver(m_contactResolver.get());
    m_engine->setSoundPlayer(m_soundPlayer);
    m_engine->setUser(me);
    // The roles the user holds, as the user configuration stored them.
    QStringList roles;
    for (const KivoRole& role : KivoRoleDao::selectAll(0, 0, db))
        roles << role.kivoId;
    m_engine->setRolesKivoIds(roles);
    const WebClientSecuritySettings& security = m_webClient->userInfo().securitySettings;
    // Retention, the lock-out limits and the saved password as the server sets them.
    applySecuritySettings();
    m_engine->fixConversationsWithMissingContacts();
    if (m_options.disableKivoStor)
        m_engine->setKivoStorEnabled(false);

    connect(m_sip.get(), &KivoSip::registrationStatusChanged, this,
            [this](bool registered, int statusCode, bool) { emit registrationChanged(registered, statusCode); });
    // A registration info that counts nothing starts no dump: nothing follows it.
    connect(m_sip.get(), &KivoSip::regInfoReceived, this, [this](int pending) {
        if (pending <= 0)
            emit messageDumpFinished(false);
    });
    connect(m_sip.get(), &KivoSip::messageDumpFinished, this, &HeadlessSession::messageDumpFinished);
    connect(m_sip.get(), &KivoSip::undecipherableMessageReceived, this,
            &HeadlessSession::onUndecipherableMessageReceived);
    connect(m_engine.get(), &RiruDodevar::chatMessageStatusChanged, this,
            [this](const QString&, const QString& uuid, int status) {
                emit deliveryStatusChanged(uuid, status, DeliveryStatus::text(status));
            });
    connect(m_engine.get(), &RiruDodevar::chatMessagesReceived, this, [this](const ChatMessage& message) {
        const Conversation conversation = ConversationDao::selectOneBy(
            ConversationDao::Id, message.conversationId, m_database->database());
        emit messageReceived(message, conversation.conversationUuid);
    });

    // A refreshed configuration that moves the SIP server is applied at once.
    connect(m_webClient.get(), &WebClient::sipConfigChanged, this, &HeadlessSession::onSipConfigChanged,
            Qt::QueuedConnection);

    m_state = State::LoggedIn;
    // A login that succeeded ends any lock-out and its count.
    LoginLockout::resetDeviceLocked();
    m_deviceLocked = false;
    m_lockoutTimer.stop();
    if (!m_offlineSession) {
        saveUserInfoForFastLogin();
    } else {
        // A network login hears the server's lock and wipe orders in its
        // reply; an offline one asks for them, so that an order given since
        // the last network login still reaches every device-status listener.
        kx::web::GetDeviceStatusWebService(m_webClient.get()).call(kx::web::GetDeviceStatusWebService::Callback());
    }
    SavedLogin::RememberMe remember;
    remember.userName = m_options.userName;
    remember.password = m_options.password;
    remember.checked = m_request.rememberMe;
    remember.visible = m_request.rememberMeVisible;
    remember.allowUserName = security.allowRememberUsername;
    remember.allowPassword = security.rememberPassword;
    SavedLogin::storeRememberMe(remember);
    // Files a crash of the last session may have left in clear.
    RiruDodevar::removeDecryptedAttachmentsFromPreviousSession(
        db, AttachmentManager::decryptedDirectoryFor(m_kivoId));
    kx::MediaFileManager::removeDecryptedCopies();
    // Before the session's start, which takes up what earlier sessions left.
    createChangeNotificationReceiver();
    createHl7MessageReceiver();
    kx::Session::instance()->notifySessionStarted();
    // The front-ends make their windows before SIP can report anything.
    emit loggedIn(m_kivoId);
    if (m_options.disableSip) {
        QLOG_SUPPO() << "Warning: SIP is disabled by command line option";
        return;
    }
    // The download hands what it finds to the SIP layer's receive path,
    // which needs the layer's keys and database.
    if (startSip())
        startKeptTrafficDownload();
}

void HeadlessSession::createChangeNotificationReceiver()
{
    ChangeNotificationReceiver::Actions actions;
    actions.logout = [this](const QString& message) { onServerOrderedLogout(message); };
    actions.clearSavedSettingsOnLoginCredentialsChanged = [this](const QString& email) {
        clearSavedSettingsOnLoginCredentialsChanged(email);
    };
    actions.forgetOfflineLogin = [] { SavedLogin::forgetLastNetworkLoginEmail(); };
    actions.pullLogs = [this](bool attachDatabase, bool attachLogDatabase) {
        emit logsRequested(attachDatabase, attachLogDatabase);
    };
    m_changeNotifications = std::make_unique<ChangeNotificationReceiver>(
        m_webClient.get(), m_sip.get(), m_engine.get(), std::move(actions), MachineId::id());
    m_changeNotifications->setDatabase(m_database->database());
    m_changeNotifications->setEnableStats(true);
    connect(m_sip.get(), &KivoSip::messageReceived, m_changeNotifications.get(),
            &ChangeNotificationReceiver::onJsonMessageReceived);
    m_storedTraffic->setChangeNotificationReceiver(m_changeNotifications.get());
}

void HeadlessSession::createHl7MessageReceiver()
{
    // The receiver goes before the layer at logout; the layer names the
    // service only once its account is set, so it is asked at each message.
    const KivoSip* sip = m_sip.get();
    m_hl7Receiver = std::make_unique<Hl7MessageReceiver>([sip] { return sip->serviceUser(); });
    m_hl7Receiver->setDatabase(m_database->database());
    connect(m_sip.get(), &KivoSip::messageReceived, m_hl7Receiver.get(),
            &Hl7MessageReceiver::onJsonMessageReceived);
}

kx::ChangeNotificationProcessor* HeadlessSession::changeNotificationProcessor() const
{
    return m_changeNotifications ? &m_changeNotifications->processor() : nullptr;
}

void HeadlessSession::onServerOrderedLogout(const QString& message)
{
    if (m_state != State::LoggedIn)
        return;
    emit serverOrderedLogout(message);
    if (m_serverLogoutHandler)
        m_serverLogoutHandler(message);
    else
        logout();
}

void HeadlessSession::clearSavedSettingsOnLoginCredentialsChanged(const QString& email)
{
    // Without a new address the user signs in with the one used so far.
    SavedLogin::clearOnCredentialsChanged(email.isEmpty() ? m_options.userName : email);
    // The pair is fetched again at the next login; the one in memory serves
    // this session to its end.
    if (m_crypto && !m_kivoId.isEmpty() && !m_crypto->removeKeysForUser(m_kivoId.toStdString()))
        QLOG_WARN() << "The key files of" << m_kivoId << "could not all be removed";
}

void HeadlessSession::startKeptTrafficDownload()
{
    // What the server could not hand over while SIP did not reach the user;
    // a message that also comes with the SIP message dump is dropped there
    // as a duplicate.
    const bool isDbEmpty = core::connect::DBHelperConversation::getMessagesCount(m_database->database()) == 0;
    m_keptTrafficDownload = std::make_unique<kx::GetMessagesTask>();
    m_keptTrafficDownload->start(isDbEmpty, [this](bool error) {
        if (error)
            QLOG_WARN() << "The download of what the server kept for the user failed";
        else
            QLOG_SUPPO() << "The download of what the server kept for the user finished";
        emit keptTrafficDownloadFinished(error);
    });
}

bool HeadlessSession::sipAccount(SipAccountSettings* account) const
{
    const WebClient::UserInfo& info = m_webClient->userInfo();
    account->serverId = info.sipAccount.serverInfo.id;
    account->host = info.sipAccount.serverInfo.fqdn;
    account->port = info.sipAccount.serverInfo.port;
    account->transport = info.sipAccount.serverInfo.transport;
    account->multiDevice = info.sipAccount.serverInfo.multiDevice;
    account->user = info.ownUser;
    account->password = info.sipAccount.password;
    if (SipServerOption::apply(m_options.sipServer, m_options.disableSipTls, account)) {
        m_lastSipServer.host = account->host;
        m_lastSipServer.port = account->port;
        m_lastSipServer.transport = account->transport;
        return true;
    }
    QLOG_ERROR() << "Cannot read the SIP server" << m_options.sipServer;
    return false;
}

void HeadlessSession::onSipConfigChanged(bool fqdnChanged, bool)
{
    if (m_state != State::LoggedIn || !m_sip || m_options.disableSip)
        return;
    if (!fqdnChanged) {
        changeSipAccount();
        return;
    }
    // Another server may know other contacts: the list first, then SIP.
    QLOG_SUPPO() << "SIP server fqdn change detected, calling get_paged_contacts (from KivoApplication)";
    m_sipConfigChanged = true;
    m_webClient->continueGetPagedContacts(true, false);
}

void HeadlessSession::onGotAllContacts()
{
    if (m_sipConfigChanged)
        changeSipAccount();
}

void HeadlessSession::changeSipAccount()
{
    m_sipConfigChanged = false;
    if (m_state != State::LoggedIn || !m_sip)
        return;
    // The command line's server and transport hold for every account of the
    // run, not only the first.
    SipAccountSettings account;
    if (!sipAccount(&account)) {
        emit registrationChanged(false, 0);
        return;
    }
    QLOG_SUPPO() << "SIP server config change detected, restarting stack:"
                 << QStringLiteral("%1:%2").arg(account.host).arg(account.port) << account.transport;
    if (m_engine)
        m_engine->setUser(account.user);
    m_sip->setAccountSettings(account);
    if (!m_sip->restart())
        emit registrationChanged(false, 0);
}

void HeadlessSession::onUndecipherableMessageReceived()
{
    if (!m_webClient || !m_crypto)
        return;
    // The sender may have used a key pair this device has not stored yet;
    // the pair that comes is stored as at login.
    QLOG_SUPPO() << "Getting key pair from the server in response to UNDECIPHERABLE message";
    m_webClient->getKeyPair(false);
}

bool HeadlessSession::startSip()
{
    SipAccountSettings account;
    if (!sipAccount(&account)) {
        emit registrationChanged(false, 0);
        return false;
    }
    SipLayerOptions layerOptions = m_options.sip;
    if (layerOptions.tlsRootCertificates.isEmpty())
        layerOptions.tlsRootCertificates = m_options.caFile;
    m_sip->setOptions(layerOptions);
    if (m_options.logPlainTextSipMessage)
        m_sip->setLogPlainTextSipMessage(true);
    m_sip->setLogFile(m_options.sipLogFile);
    m_sip->setCrypto(m_crypto.get());
    m_sip->setDatabase(m_database->database());
    m_sip->setKeySource(m_resolver.get());
    m_sip->setContactDirectory(m_contactResolver.get());
    m_sip->setAccountSettings(account);
    if (!m_sip->start())
        emit registrationChanged(false, 0);
    return true;
}

std::shared_ptr<ChatMessage> HeadlessSession::sendText(const QString& to, const QString& text, QString* error)
{
    return sendFile(to, QString(), text, error);
}

std::shared_ptr<ChatMessage> HeadlessSession::sendFile(const QString& to, const QString& path, const QString& text,
                                                       QString* error)
{
    if (m_state != State::LoggedIn || !m_engine) {
        if (error)
            *error = QStringLiteral("Not logged in");
        return nullptr;
    }
    core::connect::SendMessageParams params;
    params.to = to;
    params.text = text;
    params.attachmentPath = path;
    std::shared_ptr<ChatMessage> message = m_engine->sendMessage(params, error);
    if (!message)
        return nullptr;
    emit messageSent(message->id, message->metadata.uuid);
    // Stored and on its way: the status every message starts from, unless a
    // final one came already.
    if (message->deliveryStatus == DeliveryStatus::Sending)
        emit deliveryStatusChanged(message->metadata.uuid, DeliveryStatus::Sending,
                                   DeliveryStatus::text(DeliveryStatus::Sending));
    return message;
}

void HeadlessSession::setSoundPlayer(core::connect::ChatSoundPlayer* player)
{
    m_soundPlayer = player;
    if (m_engine)
        m_engine->setSoundPlayer(player);
}

bool HeadlessSession::markRead(const QString& uuid)
{
    if (m_state != State::LoggedIn || !m_engine)
        return false;
    const core::connect::ChatMessagePtr message =
        core::connect::DBHelperConversation::getMessageWithUuid(uuid, m_database->database());
    if (!message || message->isSentByUser())
        return false;
    m_engine->saveMessageAsRead(*message);
    m_engine->sendOpenedStatus(message.get());
    return true;
}

bool HeadlessSession::acknowledge(const QString& uuid)
{
    if (m_state != State::LoggedIn || !m_engine)
        return false;
    const core::connect::ChatMessagePtr message =
        core::connect::DBHelperConversation::getMessageWithUuid(uuid, m_database->database());
    if (!message || message->isSentByUser() || !message->ackRequired)
        return false;
    m_engine->sendAck(*message);
    return true;
}

void HeadlessSession::logout()
{
    switch (m_state) {
    case State::Idle:
    case State::LoggedOut:
    case State::LoggingOut:
        return;
    case State::LoggingIn:
    case State::LoggedIn:
        break;
    }
    const bool loggingIn = m_state == State::LoggingIn;
    m_state = State::LoggingOut;
    if (!loggingIn)
        kx::Session::instance()->notifySessionFinishing();
    // Its next reply ends it; nothing more is asked for this session.
    if (m_keptTrafficDownload)
        m_keptTrafficDownload->abort();
    if (m_sip) {
        // The service hears LOGOUT, then the un-REGISTER; traffic is ignored from now on.
        m_sip->stopWithLogout();
    }
    // Who logged out logs in over the network next time.
    if (!loggingIn)
        SavedLogin::forgetLastNetworkLoginEmail();
    // A login whose reply came has a server session too: it is closed like a
    // signed-in one's. Otherwise there is nothing to wait for: the teardown
    // aborts the request under way with the web client.
    m_logoutTimer.start(m_options.logoutTimeoutMs);
    m_webClient->logout();
    if (loggingIn && !m_webClient->isLogoutInProgress())
        finishLogout();
}

void HeadlessSession::finishLogout()
{
    if (m_state != State::LoggingOut)
        return;
    m_logoutTimer.stop();
    // Never inside a question, a menu or a wait for the database, nor inside
    // the signal of an object it deletes: at the top of the event loop.
    NestedLoop::whenAtTop(this, [this] { completeLogout(); });
}

void HeadlessSession::completeLogout()
{
    if (m_state != State::LoggingOut)
        return;
    const QString kivoId = m_kivoId;
    const QString email = m_options.userName;
    // Decrypted copies of attachments go with the session that made them (a
    // viewer still showing one keeps what it has open), and so does whatever
    // else their folder holds; the next sign-in does the same after a crash.
    if (m_database && m_database->database().isOpen()) {
        RiruDodevar::removeDecryptedAttachmentsFromPreviousSession(
            m_database->database(), AttachmentManager::decryptedDirectoryFor(kivoId));
        kx::MediaFileManager::removeDecryptedCopies();
    }
    teardown();
    if (m_stoppingForUpdate) {
        m_stoppingForUpdate = false;
        m_state = State::Idle;
        emit loginStoppedForUpdate();
        return;
    }
    m_state = State::LoggedOut;
    if (m_deleteDatabaseAfterLogout)
        deleteDatabaseAfterLogout(kivoId, email);
    emit loggedOut();
}

void HeadlessSession::quitSession()
{
    if (m_state == State::LoggingOut) {
        finishLogout();
        return;
    }
    // Whatever runs goes with the process; another may sign this user in now.
    m_userSessionMutex->close();
}

void HeadlessSession::scheduleDeleteDatabaseAfterLogout()
{
    QLOG_SUPPO() << "WARNING: Scheduling database deletion after logout";
    m_deleteDatabaseAfterLogout = true;
}

void HeadlessSession::deleteDatabaseAfterLogout(const QString& kivoId, const QString& email)
{
    m_deleteDatabaseAfterLogout = false;
    QStringList removed;
    QString error;
    const QString path = userDatabasePath(kivoId);
    // Held while the files go, so no instance opens them meanwhile; refused
    // while another instance has them open.
    InterprocessMutex lock;
    if (kivoId.isEmpty() || path.isEmpty()) {
        error = QStringLiteral("no signed-in user");
    } else if (!lock.open(databaseLockName(path))) {
        error = lock.status() == InterprocessMutex::Status::HeldElsewhere
                    ? QStringLiteral("the database is open in another instance of the application")
                    : QStringLiteral("its lock cannot be made: ") + lock.errorString();
    } else {
        // Nothing may write into the files being deleted.
        kx::LogDatabase::setAllLogsEnabled(false, "because deleting all data");
        // What the administrator's wipe removes: the user's folder (the
        // database with its companions, log.db, keys, attachments, media
        // files and their decrypted copies) and what the settings keep of the
        // user; one way for both.
        const UserDataWipe::Outcome outcome = UserDataWipe::wipe(kivoId, email, m_options.databasePath);
        removed = outcome.removed;
        error = outcome.error;
    }
    const bool ok = error.isEmpty();
    if (ok)
        QLOG_SUPPO() << "WARNING: Deleted all data of the user on user request";
    else
        QLOG_ERROR() << "Cannot delete all data of the user on user request:" << error;
    emit databaseDeleted(ok, removed);
}

QString HeadlessSession::userDatabasePath(const QString& kivoId) const
{
    if (!m_options.databasePath.isEmpty())
        return m_options.databasePath;
    const QString folder = SettingsHelper::dataDirPath(kivoId);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("kivo.db"));
}

bool HeadlessSession::deleteDatabaseFile(const QString& kivoId, QStringList* removed, QString* error)
{
    const QString path = userDatabasePath(kivoId);
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("no database of that user");
        return false;
    }
    return deleteDatabaseFiles(path, removed, error);
}

bool HeadlessSession::deleteDatabaseFile(QStringList* removed, QString* error)
{
    const QString path =
        m_database && !m_database->databasePath().isEmpty() ? m_database->databasePath() : m_options.databasePath;
    if (path.isEmpty()) {
        // Before a login no user is known: guessing whose database to
        // delete would be worse than deleting none.
        QLOG_ERROR() << "Cannot delete database file: no database is named";
        if (error)
            *error = QStringLiteral("\"--delete-db\" deletes the database that \"--db-path\" names");
        return false;
    }
    if (!QFileInfo::exists(path)) {
        QLOG_ERROR() << "Cannot delete database file, it does not exist:" << path;
        if (error)
            *error = QStringLiteral("it does not exist: ") + path;
        return false;
    }
    return deleteDatabaseFiles(path, removed, error);
}

bool HeadlessSession::deleteDatabaseFiles(const QString& path, QStringList* removed, QString* error)
{
    if (m_state == State::LoggingIn || m_state == State::LoggedIn || m_state == State::LoggingOut) {
        // The session's threads still use the files.
        QLOG_ERROR() << "Cannot delete the database while a session runs";
        if (error)
            *error = QStringLiteral("it is in use by the running session");
        return false;
    }
    // Held while the files go, so no instance opens them meanwhile; refused
    // while another instance has them open.
    InterprocessMutex lock;
    if (!lock.open(databaseLockName(path))) {
        const bool elsewhere = lock.status() == InterprocessMutex::Status::HeldElsewhere;
        QLOG_ERROR() << "Cannot delete the database" << path
                     << (elsewhere ? "while another instance of the application has it open" : "without its lock:")
                     << (elsewhere ? QString() : lock.errorString());
        if (error)
            *error = elsewhere ? QStringLiteral("it is open in another instance of the application\nPath: ") + path
                               : QStringLiteral("its lock cannot be made: ") + lock.errorString();
        return false;
    }
    // Nothing may write into the files being deleted.
    kx::LogDatabase::setAllLogsEnabled(false, "because deleting database");
    if (m_database)
        m_database->close();
    bool ok = true;
    // The log database lies where kxlib opens it, beside the main file.
    for (const std::string& file : {path.toStdString(), kx::LogDatabase::defaultPath(path.toStdString())}) {
        std::vector<std::string> gone;
        std::string failure;
        if (!KxDatabaseFiles::remove(file, &gone, &failure)) {
            QLOG_ERROR() << "Cannot deleted database file at:" << QString::fromStdString(file) << failure.c_str();
            if (error && error->isEmpty())
                *error = QStringLiteral("cannot delete ") + QString::fromStdString(file) + QStringLiteral(": ") +
                         QString::fromStdString(failure);
            ok = false;
        }
        for (const std::string& one : gone) {
            QLOG_SUPPO() << "Deleted database file at:" << QString::fromStdString(one);
            if (removed)
                removed->append(QString::fromStdString(one));
        }
    }
    return ok;
}

void HeadlessSession::teardown()
{
    m_logoutTimer.stop();
    // Before the web client it asks and the receiver it feeds go; a page
    // under way is dropped with it.
    m_keptTrafficDownload.reset();
    // Notifications under way stay stored for the next session.
    if (m_storedTraffic)
        m_storedTraffic->setChangeNotificationReceiver(nullptr);
    m_changeNotifications.reset();
    m_hl7Receiver.reset();
    m_engine.reset();
    m_contactResolver.reset();
    // After the engine that calls it; its updates under way end silently.
    m_archivePush.reset();
    // After the archive push, and before the SIP layer it sends through.
    m_kivoStorClient.reset();
    if (m_storedTraffic) {
        m_storedTraffic->detach();
        if (kx::web::GetPagedMessagesBaseWebService::receiver() == m_storedTraffic)
            kx::web::GetPagedMessagesBaseWebService::setReceiver(nullptr);
        m_storedTraffic.reset();
    }
    if (m_sip)
        m_sip->stop();
    m_resolver.reset();
    m_sip.reset();
    if (m_webClient) {
        m_lastWebServerUrl = m_webClient->webServerUrl();
        m_webClient->disconnect(this);
        if (m_contactsModel)
            m_contactsModel->removeListener(m_webClient.get());
        m_webClient.reset();
    }
    if (m_database) {
        m_database->close();
        m_database.reset();
    }
    KxDatabase::deleteDefaultInstance();
    m_databaseLock->close();
    m_contactsModel.reset();
    if (m_kxApplication) {
        // Forgets the signed-in user in kxlib's session record.
        m_kxApplication->onLoggedOut();
        m_kxApplication.reset();
    }
    m_platform.reset();
    m_crypto.reset();
    m_cryptoKivoId.clear();
    m_offlineSession = false;
    // The server's limits belonged to that login.
    m_lockout.setServerLimits(0, 0);
    // The user's session is over in this process; another may start one.
    m_userSessionMutex->close();
    core::Metadata::setKivoId(QString());
    ChatMessage::setUserId(QString());
    KivoUserDao::setMyId(QString());
}
