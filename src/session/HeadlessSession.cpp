#include "session/HeadlessSession.h"

#include "session/ChangeNotificationReceiver.h"
#include "session/SavedLogin.h"
#include "session/SessionDatabaseFile.h"
#include "session/SessionLockout.h"
#include "session/SipServerOption.h"

#include "webclient/WebClient.h"
#include "core/Crypto.h"
#include "core/FileCryptoKeyStore.h"
#include "core/connect/AttachmentManager.h"
#include "core/connect/RiruDodevar.h"
#include "core/connect/StructuredAttachmentImport.h"
#include "dao/ConversationDao.h"
#include "dao/KivoUserDao.h"
#include "dao/TableContactLookup.h"
#include "db/Database.h"
#include "duvoz/duvoz/controller/KxApplication.h"
#include "duvoz/duvoz/controller/KxChangeNotificationProcessor.h"
#include "duvoz/duvoz/controller/KxGetMessagesTask.h"
#include "duvoz/duvoz/controller/KxMediaFileManager.h"
#include "duvoz/duvoz/controller/kivostor/KxUploadToKivoStorTask.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/web/KxGetDeviceStatusWebService.h"
#include "duvoz/duvoz/model/KxContactsModel.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/util/KxFilesystem.h"
#include "models/DeliveryStatus.h"
#include "models/Metadata.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"
#include "util/InterprocessMutex.h"
#include "util/KxPlatformQt.h"
#include "util/MachineId.h"
#include "util/NestedLoop.h"
#include "util/Settings.h"
#include "util/platform/FreedMemory.h"
#include "util/platform/PrivateTempDir.h"
#include "util/SettingsHelper.h"

#include <QDir>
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

HeadlessSession::HeadlessSession(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_userSessionMutex(std::make_unique<InterprocessMutex>()),
      m_databaseFile(new SessionDatabaseFile(this))
{
    connect(m_databaseFile, &SessionDatabaseFile::openingProgress, this, &HeadlessSession::databaseOpeningProgress);
    m_lockout = new SessionLockout(
        [this](bool make) {
            if (make)
                initializePerSessionObjects();
            return m_webClient.get();
        },
        [this] { return m_options.userName; }, this);
    connect(m_lockout, &SessionLockout::loginLockedOut, this, &HeadlessSession::loginLockedOut);
    connect(m_lockout, &SessionLockout::reportAnswered, this, &HeadlessSession::lockoutReportAnswered);
    m_logoutTimer.setSingleShot(true);
    connect(&m_logoutTimer, &QTimer::timeout, this, &HeadlessSession::finishLogout);
    m_uploadResumption = std::make_unique<kx::UploadToKivoStorTaskSessionListener>();
    // What a crash or a kill of an earlier run left in the temporary folder.
    platform::sweepPrivateTempDir();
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
    // No device status reaches a session being destroyed.
    delete m_lockout;
    m_lockout = nullptr;
    teardown();
}

void HeadlessSession::setClock(LoginLockout::Clock clock)
{
    m_lockout->lockout().setClock(std::move(clock));
}

const LoginLockout& HeadlessSession::lockout() const
{
    return m_lockout->lockout();
}

bool HeadlessSession::isDeviceLockedByLockout() const
{
    return m_lockout->isDeviceLocked();
}

void HeadlessSession::setDatabaseResetHandler(DatabaseResetHandler handler)
{
    m_databaseFile->setResetHandler(std::move(handler));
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
    // The lock-out holds for whoever sits at the computer: no option lifts it.
    if (m_lockout->lockout().isLockedOut()) {
        m_lockout->refuseLogin();
        return true;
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
    if (SavedLogin::choosePath(request.userName, m_lockout->lockout().now(), m_options.disableNetwork,
                               m_options.forceNetworkLogin) == SavedLogin::Path::Offline) {
        QLOG_SUPPO() << "Doing fast login, kivo id:" << SavedLogin::lastNetworkLoginKivoId();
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
    if (!SavedLogin::saveUserInfo(*m_crypto, m_webClient->userInfo(), m_lockout->lockout().now()))
        QLOG_WARN() << "Signing in offline waits for a network login that saves its data";
}

void HeadlessSession::applySecuritySettings()
{
    QLOG_SUPPO() << "Updating security settings";
    const WebClientSecuritySettings& security = m_webClient->userInfo().securitySettings;
    m_lockout->lockout().setServerLimits(security.maxLoginAttempts, security.lockOutTime);
    LoginLockout::setMaxLoginAttempts(security.maxLoginAttempts);
    LoginLockout::setLockOutTimeInMilis(qint64(security.lockOutTime) * 60000);
    // 0 keeps messages without limit.
    if (m_services.engine) {
        m_services.engine->setMessageRetentionPeriod(security.keepMessagesFor * 86400);
        m_services.engine->deleteOldMessages(m_database->database());
        m_services.engine->refreshUnreadAndUrgentCounts();
    }
    QString why;
    if (!security.rememberPassword && !SettingsHelper::setRememberedPassword(QString(), &why))
        QLOG_ERROR() << "The remembered password, which the service no longer allows, could not be removed:"
                     << why;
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
    m_webClient->resetPassword(*m_passwordResetEmail);
}

void HeadlessSession::onPasswordResetFinished(bool ok, const QString& message)
{
    // The answer to a reset another caller asked of the web client (the
    // settings window) is that caller's to tell: told here as well, the
    // program would tell it twice, the second time from its login window.
    if (!m_passwordResetEmail)
        return;
    const QString email = *m_passwordResetEmail;
    m_passwordResetEmail.reset();
    if (ok && !email.isEmpty()) {
        // Only now that the server took the reset: the old password no
        // longer opens what was kept for it. The key files go only when they
        // are known to be this user's, never those of a running session.
        const QString kivoId = SavedLogin::kivoIdOfLastNetworkLogin(email);
        if (!SavedLogin::clearOnCredentialsChanged(email))
            QLOG_ERROR() << "The saved login of" << email
                         << "was not cleared after the reset: offline login is off in this run";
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
        m_lockout->lockout().countFailure();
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

    m_services.build(servicesInputs());
    const WebClientSecuritySettings& security = m_webClient->userInfo().securitySettings;
    // Retention, the lock-out limits and the saved password as the server sets them.
    applySecuritySettings();
    m_services.engine->fixConversationsWithMissingContacts();
    if (m_options.disableKivoStor)
        m_services.engine->setKivoStorEnabled(false);

    connect(m_services.sip.get(), &KivoSip::registrationStatusChanged, this,
            [this](bool registered, int statusCode, bool) { emit registrationChanged(registered, statusCode); });
    // A registration info that counts nothing starts no dump: nothing follows it.
    connect(m_services.sip.get(), &KivoSip::regInfoReceived, this, [this](int pending) {
        if (pending <= 0)
            emit messageDumpFinished(false);
    });
    connect(m_services.sip.get(), &KivoSip::messageDumpFinished, this, &HeadlessSession::messageDumpFinished);
    connect(m_services.sip.get(), &KivoSip::undecipherableMessageReceived, this,
            &HeadlessSession::onUndecipherableMessageReceived);
    connect(m_services.engine.get(), &RiruDodevar::chatMessageStatusChanged, this,
            [this](const QString&, const QString& uuid, int status) {
                emit deliveryStatusChanged(uuid, status, DeliveryStatus::text(status));
            });
    connect(m_services.engine.get(), &RiruDodevar::chatMessagesReceived, this, [this](const ChatMessage& message) {
        const Conversation conversation = ConversationDao::selectOneBy(
            ConversationDao::Id, message.conversationId, m_database->database());
        emit messageReceived(message, conversation.conversationUuid);
    });

    // A refreshed configuration that moves the SIP server is applied at once.
    connect(m_webClient.get(), &WebClient::sipConfigChanged, this, &HeadlessSession::onSipConfigChanged,
            Qt::QueuedConnection);

    m_state = State::LoggedIn;
    // A login that succeeded ends any lock-out and its count.
    m_lockout->endAfterLogin();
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
    if (!SavedLogin::storeRememberMe(remember)) {
        // Told once the front-end shows the signed-in user.
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit choiceNotSaved(QStringLiteral(
                    "Remember me could not be saved: the next sign-in shows the e-mail and password as they "
                    "were saved before, since the settings file cannot be written (is the disk full?)."));
            },
            Qt::QueuedConnection);
    }
    // Files a crash of the last session may have left in clear.
    RiruDodevar::removeDecryptedAttachmentsFromPreviousSession(
        db, AttachmentManager::decryptedDirectoryFor(m_kivoId));
    kx::MediaFileManager::removeDecryptedCopies();
    platform::sweepPrivateTempDir();
    // Before the session's start, which takes up what earlier sessions left.
    createReceivers();
    kx::Session::instance()->notifySessionStarted();
    // The front-ends make their windows before SIP can report anything.
    emit loggedIn(m_kivoId);
    // With the window up, away from the GUI thread.
    if (m_database)
        m_database->checkIntegrityInBackground();
    if (m_options.disableSip) {
        QLOG_SUPPO() << "Warning: SIP is disabled by command line option";
        return;
    }
    // The download hands what it finds to the SIP layer's receive path,
    // which needs the layer's keys and database.
    if (startSip())
        startKeptTrafficDownload();
}

SessionServices::Inputs HeadlessSession::servicesInputs() const
{
    SessionServices::Inputs inputs;
    inputs.webClient = m_webClient.get();
    inputs.database = m_database->database();
    inputs.me = m_webClient->userInfo().ownUser;
    inputs.kivoId = m_kivoId;
    inputs.disableKivoStor = m_options.disableKivoStor;
    inputs.soundPlayer = m_soundPlayer;
    return inputs;
}

void HeadlessSession::createReceivers()
{
    ChangeNotificationReceiver::Actions actions;
    actions.logout = [this](const QString& message) { onServerOrderedLogout(message); };
    actions.clearSavedSettingsOnLoginCredentialsChanged = [this](const QString& email) {
        clearSavedSettingsOnLoginCredentialsChanged(email);
    };
    actions.forgetOfflineLogin = [] {
        if (!SavedLogin::forgetLastNetworkLoginEmail())
            QLOG_ERROR() << "The offline login was not forgotten in the settings: it is off in this run";
    };
    actions.pullLogs = [this](bool attachDatabase, bool attachLogDatabase) {
        emit logsRequested(attachDatabase, attachLogDatabase);
    };
    m_services.buildReceivers(servicesInputs(), std::move(actions), MachineId::id());
}

kx::ChangeNotificationProcessor* HeadlessSession::changeNotificationProcessor() const
{
    return m_services.changeNotifications ? &m_services.changeNotifications->processor() : nullptr;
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
    if (!SavedLogin::clearOnCredentialsChanged(email.isEmpty() ? m_options.userName : email))
        QLOG_ERROR() << "The saved login was not cleared after the credentials changed: offline login is "
                        "off in this run";
    // The pair is fetched again at the next login; the one in memory serves
    // this session to its end.
    if (m_crypto && !m_kivoId.isEmpty() && !m_crypto->removeKeysForUser(m_kivoId.toStdString()))
        QLOG_WARN() << "The key files of" << m_kivoId << "could not all be removed";
}

void HeadlessSession::setSoundPlayer(core::connect::ChatSoundPlayer* player)
{
    m_soundPlayer = player;
    if (m_services.engine)
        m_services.engine->setSoundPlayer(player);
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
    if (m_services.keptTrafficDownload)
        m_services.keptTrafficDownload->abort();
    if (m_services.sip) {
        // The service hears LOGOUT, then the un-REGISTER; traffic is ignored from now on.
        m_services.sip->stopWithLogout();
    }
    // Who logged out logs in over the network next time.
    if (!loggingIn && !SavedLogin::forgetLastNetworkLoginEmail())
        QLOG_ERROR() << "The offline login was not forgotten in the settings: it is off in this run";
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
    platform::sweepPrivateTempDir();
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

void HeadlessSession::teardown()
{
    m_logoutTimer.stop();
    m_services.tearDown();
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
    m_databaseFile->close(nullptr);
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
    if (m_lockout)
        m_lockout->lockout().setServerLimits(0, 0);
    // The user's session is over in this process; another may start one.
    m_userSessionMutex->close();
    core::Metadata::setKivoId(QString());
    ChatMessage::setUserId(QString());
    KivoUserDao::setMyId(QString());
}
