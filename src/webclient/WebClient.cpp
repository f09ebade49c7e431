#include "webclient/WebClient.h"

#include "webclient/WebServiceSettings.h"
#include "core/Crypto.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "models/Metadata.h"
#include "qslog/QsLog.h"
#include "service/BaseRestClient.h"
#include "service/NetworkIndicator.h"
#include "service/SwitchableNetworkAccessManager.h"
#include "service/WebRequestLog.h"
#include "util/FunctionRunnable.h"
#include "util/MachineId.h"
#include "util/UiThread.h"
#include "json/JsonSchemaValidator.h"
#include "json/JsonUtil.h"
#include "json/qt-json/Json.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>

namespace {

std::atomic<int> s_requestSequence{0};

// Replies these types get are not service envelopes (files, FHIR resources,
// the on-call lists checked by their own jobs, replies from any URL).
bool skipsEnvelopeCheck(WebClient::RequestType type)
{
    switch (type) {
    case WebClient::GetFile:
    case WebClient::DownloadUrl:
    case WebClient::CreateEncounter:
    case WebClient::UpdateEncounter:
    case WebClient::GetAllOnCallGroups:
    case WebClient::GetOnCallUpdates:
    case WebClient::KxAnyServer:
        return true;
    default:
        return false;
    }
}

// Types whose replies nobody reads: released without a word.
// Requests whose reply nobody reads: the web log keeps it, no handler is missing.
bool isReleasedSilently(WebClient::RequestType type)
{
    return type == WebClient::Undefined || type == WebClient::DeleteQuickMessages || type == WebClient::ModifyConversationsStatus ||
           type == WebClient::UploadToEmrStatus;
}

KivoWebError abandonedError(const QString& why)
{
    KivoWebError error(-int(QNetworkReply::OperationCanceledError));
    error.message = why;
    return error;
}

QNetworkRequest jsonRequest(const QString& url)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    return request;
}

void setRawHeaders(QNetworkRequest& request, const std::map<std::string, std::string>& headers)
{
    for (const auto& [name, value] : headers)
        request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
}

} // namespace

// --- UserData ---

WebClient::UserData::UserData() = default;

WebClient::UserData::~UserData() = default;

void WebClient::UserData::invokeCallback(const KivoWebError& error, const QVariant& data)
{
    if (!callback || (hasCallbackContext && !callbackContext))
        return;
    callback(error, data);
}

// --- the client ---

WebClient::WebClient(QObject* parent)
    : QObject(parent), m_accessManager(new SwitchableNetworkAccessManager(this)),
      m_timeoutWatch(new RequestTimeoutWatch([this](QNetworkReply* reply) { expireReply(reply); }, this))
{
    static const int registered = [] {
        qRegisterMetaType<KivoUser>("KivoUser");
        return qRegisterMetaType<QList<KivoUser>>("QList<KivoUser>");
    }();
    Q_UNUSED(registered);
    setObjectName(QStringLiteral("webClient"));
    // The service never redirects its calls: a redirect is a reply like any other
    // and takes neither the credentials nor the API key anywhere.
    m_accessManager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(m_accessManager, &QNetworkAccessManager::finished, this, &WebClient::onReplyFinished);
    connect(m_accessManager, &QNetworkAccessManager::sslErrors, this, &WebClient::onSslErrors);
    // Direct: the receiver fills the authenticator before the network stack goes on.
    connect(m_accessManager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &WebClient::proxyAuthenticationRequired, Qt::DirectConnection);
    JsonSchemaValidator::saveDebuggingInfoToDisk = true;
    // A failed reply may list up to 200 colleagues: it is kept on disk only
    // while web logging, which support turns on, records requests anyway.
    JsonSchemaValidator::dumpCondition = &kx::LogDatabase::isWebEnabled;
    registerContactReplyHandlers();
    registerReplyHandler(
        Logout, [this](QNetworkReply* reply, const QString& body) { return handleLogoutReply(reply, body); });
    registerLoginHandlers();
    setUpKxWebClient();
    registerFileAndReportHandlers();
    registerMultipartyInvitationAndOnCallHandlers();
    m_logoutHold = new QTimer(this);
    m_logoutHold->setSingleShot(true);
    m_logoutHold->setInterval(logoutHoldMs);
    connect(m_logoutHold, &QTimer::timeout, this, &WebClient::postLogoutRequest);
}

WebClient::~WebClient()
{
    // kxlib services answered below must not send through a client on its way out.
    if (defaultInstance() == this)
        setDefaultInstance(nullptr);
    stopOnCallJobs(true);
    abandonOutstandingRequests();
}

void WebClient::abandonOutstandingRequests()
{
    // Nothing of this client may run once it is gone; waiting callers are told now.
    disconnect(m_accessManager, nullptr, this, nullptr);
    QSet<QNetworkReply*> replies;
    for (auto it = m_requestTypes.constBegin(); it != m_requestTypes.constEnd(); ++it)
        replies.insert(it.key());
    {
        std::lock_guard<std::mutex> lock(m_userDataMutex);
        for (auto it = m_userData.constBegin(); it != m_userData.constEnd(); ++it)
            replies.insert(it.key());
    }
    for (QNetworkReply* reply : replies) {
        const unsigned requestId = reply->property(BaseRestClient::RequestIdProperty).toUInt();
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        BaseRestClient::logReply(requestId, 0, false, QString(), reply);
        NetworkIndicator::instance()->registerWebResponse(int(requestId));
        if (std::unique_ptr<UserData> record = takeUserData(reply))
            record->invokeCallback(
                abandonedError(QStringLiteral("The web client was closed before the reply came")),
                QVariant());
    }
    m_requestTypes.clear();
    m_changesBeforeLogout.clear();
    qDeleteAll(m_bodyBuffers);
    m_bodyBuffers.clear();
    m_timeoutWatch->forgetAll();
}

WebClient* WebClient::clone(QObject* parent) const
{
    auto* client = new WebClient(parent);
    client->m_webServerAddressSet = m_webServerAddressSet;
    client->m_webServerUrl = m_webServerUrl;
    client->m_missingServer = m_missingServer;
    client->m_userInfo = m_userInfo;
    client->m_apiKey = m_apiKey;
    client->m_proxyConfigured = m_proxyConfigured;
    client->m_ignoreSslErrors = m_ignoreSslErrors;
    client->m_networkDisabled = m_networkDisabled;
    client->m_accessManager->setNetworkDisabled(m_networkDisabled);
    client->m_accessManager->setProxy(m_accessManager->proxy());
    return client;
}

void WebClient::quitSession()
{
    m_userInfo.credentials = UserCredentials();
    m_userInfo.ownUser = KivoUser();
    // The options of one session do not carry over to the next; the URL stays.
    m_ignoreSslErrors = false;
    m_networkDisabled = false;
    m_accessManager->setNetworkDisabled(false);
}

QString WebClient::fileServerUrl() const
{
    return m_userInfo.fileServerUrl.isEmpty() ? m_webServerUrl : m_userInfo.fileServerUrl;
}

void WebClient::setCredentials(const QString& userName, const QString& password)
{
    m_userInfo.credentials.userName = userName;
    m_userInfo.credentials.password = password;
    m_userInfo.ownUser.email = userName;
    chooseServerFor(userName);
}

void WebClient::ensureCredentials()
{
    if (areCredentialsSet())
        return;
    const QString email = WebServiceSettings::incidentAccountEmail();
    const QString password = WebServiceSettings::incidentAccountPassword();
    if (email.isEmpty() || password.isEmpty()) {
        QLOG_ERROR() << "No incident account is configured; the request goes without credentials";
        return;
    }
    setCredentials(email, password);
}

void WebClient::setKivoId(const QString& kivoId)
{
    m_userInfo.credentials.kivoId = kivoId;
    m_userInfo.ownUser.kivoId = kivoId;
}

bool WebClient::areCredentialsSet() const
{
    return !m_userInfo.credentials.userName.isEmpty() && !m_userInfo.credentials.password.isEmpty();
}

void WebClient::doBeforeFirstRequestInitialization(const QString& userName)
{
    chooseServerFor(userName);
    // The saved choice may have changed since it was applied (the proxy dialog).
    if (m_proxyConfigured)
        setDefaultProxy();
    m_logoutInProgress = false;
    // A logout still waiting for the last session's changes goes no more.
    m_logoutHold->stop();
    m_changesBeforeLogout.clear();
    kxlog::Logger::instance().incrementSessionId();
}

QVariantMap WebClient::defaultRequestData() const
{
    QVariantMap data;
    data.insert(QStringLiteral("username"), m_userInfo.credentials.userName);
    data.insert(QStringLiteral("password"), m_userInfo.credentials.passwordWeb());
    data.insert(QStringLiteral("device_uuid"), MachineId::id());
    return data;
}

void WebClient::logout()
{
    // Asked again while it waits for the user's changes: it goes once.
    if (m_logoutHold->isActive())
        return;
    // Whatever the session held, the on-call lists of this user go, and no
    // on-call job of the session puts them back.
    stopOnCallJobs(false);
    const UserCredentials& credentials = m_userInfo.credentials;
    if (credentials.userName.isEmpty() || credentials.passwordWeb().isEmpty() || credentials.kivoId.isEmpty()) {
        // Nothing to close on the server yet; a login on its way ends all the same.
        if (isLoginInProgress())
            failLogin(QStringLiteral("The login was cancelled by a logout"), 0, 0);
        return;
    }
    // The user's unsent changes are sent from the signal, under the session
    // they were made in; the logout waits for their answers.
    const QPointer<WebClient> self(this);
    emit loggingOut();
    if (!self)
        return;
    m_logoutInProgress = true;
    if (m_changesBeforeLogout.isEmpty())
        postLogoutRequest();
    else
        m_logoutHold->start();
    // A login still running ends here, its later replies no longer handled;
    // the logout request still carries the attempt's key, closing its session.
    if (isLoginInProgress())
        failLogin(QStringLiteral("The login was cancelled by a logout"), 0, 0);
}

void WebClient::holdLogoutFor(QNetworkReply* reply)
{
    m_changesBeforeLogout.insert(reply);
}

void WebClient::tellLostAtLogout(int requestType, const QString& why)
{
    if (!m_logoutInProgress)
        return;
    QString what;
    if (requestType == SetPresenceStatus)
        what = QStringLiteral("Your status and away message did not reach the service before you were signed out");
    else if (requestType == UpdateEscalatedCallNotifyInfo)
        what = QStringLiteral("Your change of where escalated calls go did not reach the service before you were "
                              "signed out");
    else
        return;
    emit userChangeLostAtLogout(what + QStringLiteral(" (%1). Make it again once you are signed in.").arg(why));
}

void WebClient::postLogoutRequest()
{
    m_logoutHold->stop();
    if (!m_changesBeforeLogout.isEmpty())
        QLOG_WARN() << "Logging out with" << m_changesBeforeLogout.size()
                    << "changes of the user unanswered after" << logoutHoldMs << "ms";
    const QList<QNetworkReply*> unanswered = m_changesBeforeLogout.values();
    for (QNetworkReply* reply : unanswered) {
        const auto type = m_requestTypes.constFind(reply);
        if (type != m_requestTypes.constEnd())
            tellLostAtLogout(type.value(), QStringLiteral("the service did not answer"));
    }
    // Their answers, should they still come, are ignored as any other's.
    m_changesBeforeLogout.clear();
    const UserCredentials& credentials = m_userInfo.credentials;
    QVariantMap data;
    data.insert(QStringLiteral("username"), credentials.userName);
    data.insert(QStringLiteral("password"), credentials.passwordWeb());
    data.insert(QStringLiteral("uuid"), MachineId::id());
    data.insert(QStringLiteral("kivo_id"), credentials.kivoId);
    data.insert(QStringLiteral("timestamp"), uint(QDateTime::currentSecsSinceEpoch()));
    postJsonRequest(WebServer, QStringLiteral("/services/logout"),
                    JsonUtil::formatMessage(QVariant(data), false), Logout, Post);
}

bool WebClient::handleLogoutReply(QNetworkReply*, const QString&)
{
    // The session is over: nothing more goes out under its credentials.
    m_userInfo.credentials = UserCredentials();
    m_userInfo.apiKey.clear();
    m_apiKey.clear();
    m_loginStep = LoginStep::Idle;
    m_liveLoginAttempt->store(0);
    // Listeners end the session on this; they must not do it inside the dispatch.
    QMetaObject::invokeMethod(this, "loggedOut", Qt::QueuedConnection);
    return true;
}

int WebClient::nextRequestSequenceNumber()
{
    return s_requestSequence.fetch_add(1, std::memory_order_relaxed) + 1;
}

QString WebClient::generateUuid()
{
    return core::Metadata::generateUuid();
}

QString WebClient::getApplicationVersion()
{
    return QCoreApplication::applicationVersion();
}

QString WebClient::md5digest(const QString& text)
{
    return QString::fromStdString(core::Crypto::md5(text.toStdString()));
}

WebClient::ServerChoice WebClient::serverChoiceForUserId(const QString& userId)
{
    // The installer's setting is named too: whoever installed the program
    // is the one who can give it the server.
    const auto missing = [&userId](const QString& kind, const char* key) {
        const QString account =
            userId.isEmpty() ? QString() : QStringLiteral(" for the account %1").arg(userId);
        return QStringLiteral("No %1 is configured%2 (the installer's setting \"%3/%4\").")
            .arg(kind, account, QLatin1String(WebServiceSettings::Group), QLatin1String(key));
    };
    ServerChoice choice;
    if (userId.endsWith(QLatin1String(".demo")) || userId.endsWith(QLatin1String(".dev")) ||
        userId.endsWith(QLatin1String(".test"))) {
        choice.url = WebServiceSettings::stagingServerUrl();
        if (choice.url.isEmpty())
            choice.missing =
                missing(QStringLiteral("staging server"), WebServiceSettings::StagingServerUrlKey);
        return choice;
    }
    static const QRegularExpression testServer(QStringLiteral(R"(\.([a-z])test$)"),
                                               QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = testServer.match(userId);
    if (match.hasMatch()) {
        // Without the suffix the letter alone would pass for a host name.
        const QString suffix = WebServiceSettings::testServerHostSuffix();
        if (suffix.isEmpty())
            choice.missing = missing(QStringLiteral("test server \"%1\"").arg(match.captured(1)),
                                     WebServiceSettings::TestServerHostSuffixKey);
        else
            choice.url = QStringLiteral("https://") + match.captured(1) + suffix;
        return choice;
    }
    choice.url = WebServiceSettings::productionServerUrl();
    if (choice.url.isEmpty())
        choice.missing =
            missing(QStringLiteral("production server"), WebServiceSettings::ProductionServerUrlKey);
    return choice;
}

QString WebClient::serverUrlForUserId(const QString& userId)
{
    return serverChoiceForUserId(userId).url;
}

void WebClient::chooseServerFor(const QString& userName)
{
    if (m_webServerAddressSet)
        return;
    const ServerChoice choice = serverChoiceForUserId(userName);
    m_webServerUrl = choice.url;
    m_missingServer = choice.missing;
    if (!choice.missing.isEmpty())
        QLOG_ERROR() << choice.missing;
}

QString WebClient::missingServerOf(QNetworkReply* reply)
{
    if (reply->error() == QNetworkReply::NoError)
        return QString();
    return reply->property(MissingServerProperty).toString();
}

QString WebClient::applicationDownloadUrl() const
{
    if (!m_applicationDownloadUrl.isEmpty())
        return m_applicationDownloadUrl;
    return m_webServerUrl + QStringLiteral("/downloads/pc");
}

QString WebClient::progressTextForRequestType(RequestType type)
{
    switch (type) {
    case Login:
        return QStringLiteral("Verifying credentials");
    case GetUserConfig:
        return QStringLiteral("Getting user's configuration");
    case GetKeyPair:
        return QStringLiteral("Getting cryptographic keys");
    default:
        return QString();
    }
}

void WebClient::emitNewAppVersionAvailable(const QString& versionName, const QString& downloadUrl)
{
    emit newAppVersionAvailable(versionName, downloadUrl);
}

void WebClient::emitInvitationStatusChanged(const QString& uuid)
{
    emit invitationStatusChanged(uuid);
}

// --- requests ---

QNetworkReply* WebClient::postJsonRequest(WebServerType server, const QString& path, const QString& json,
                                          RequestType type, HttpMethod method, const QString& logNote)
{
    const QString base = server == FileServer ? fileServerUrl() : m_webServerUrl;
    return postJsonRequestToUrl(base + path, json, {}, true, type, method, logNote);
}

QNetworkReply* WebClient::postJsonRequestToUrl(const QString& url, const QString& json,
                                               const std::map<std::string, std::string>& headers,
                                               bool setCommonHeaders, RequestType type, HttpMethod method,
                                               const QString& logNote)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (method != Put && method != Post && method != Delete) {
        QLOG_FATAL() << "Unsupported HttpMethod: " + QString::number(int(method));
        return nullptr;
    }
    QNetworkRequest request = jsonRequest(url);
    ++m_jsonRequestCount;
    if (setCommonHeaders)
        setCommonRequestHeaders(request);
    setRawHeaders(request, headers);
    const QString path =
        !m_webServerUrl.isEmpty() && url.startsWith(m_webServerUrl) ? url.mid(m_webServerUrl.size()) : url;
    const unsigned requestId = BaseRestClient::logRequest(
        BaseRestClient::Kivo, request, json, BaseRestClient::HttpMethod(method), m_accessManager, logNote);
    auto* body = new QByteArray(json.toUtf8());
    QNetworkReply* reply = nullptr;
    if (method == Put)
        reply = m_accessManager->put(request, *body);
    else if (method == Delete)
        reply = m_accessManager->deleteResource(request);
    else
        reply = m_accessManager->post(request, *body);
    setupReply(reply, type, requestId, path, body, nullptr);
    return reply;
}

QNetworkReply* WebClient::getJsonRequest(const QString& path, RequestType type)
{
    return getJsonRequestToUrl(m_webServerUrl + path, {}, true, type);
}

QNetworkReply* WebClient::getJsonRequestToUrl(const QString& url,
                                              const std::map<std::string, std::string>& headers,
                                              bool setCommonHeaders, RequestType type)
{
    Q_ASSERT(QThread::currentThread() == thread());
    ++m_jsonRequestCount;
    QNetworkRequest request{QUrl(url)};
    if (setCommonHeaders)
        setCommonRequestHeaders(request);
    setRawHeaders(request, headers);
    const QString path =
        !m_webServerUrl.isEmpty() && url.startsWith(m_webServerUrl) ? url.mid(m_webServerUrl.size()) : url;
    const unsigned requestId = BaseRestClient::logRequest(BaseRestClient::Kivo, request, QString(),
                                                          BaseRestClient::Get, m_accessManager, QString());
    QLOG_SUPPO() << "Sending web get request id:" << requestId << "to:" << WebRequestLog::masked(path);
    QNetworkReply* reply = m_accessManager->get(request);
    setupReply(reply, type, requestId, path, nullptr, nullptr);
    return reply;
}

void WebClient::setCommonRequestHeaders(QNetworkRequest& request) const
{
    request.setRawHeader("User-Agent", UserAgent);
    // The key goes as the server gave it, not encoded again.
    if (!m_apiKey.isEmpty())
        request.setRawHeader("Authorization", "Basic " + m_apiKey.toUtf8());
}

void WebClient::setupReply(QNetworkReply* reply, RequestType type, unsigned requestId, const QString& path,
                           QByteArray* body, UserData* record)
{
    reply->setProperty("wc_url", path);
    // With no base URL the request's address is a bare path, which Qt
    // refuses without sending anything: its failure is the missing server.
    if (m_webServerUrl.isEmpty() && !m_missingServer.isEmpty() && reply->url().host().isEmpty())
        reply->setProperty(MissingServerProperty, m_missingServer);
    reply->setProperty(BaseRestClient::RequestIdProperty, requestId);
    reply->setProperty(BaseRestClient::StartTimeProperty, BaseRestClient::monotonicMs());
    connect(reply, &QNetworkReply::errorOccurred, this, &WebClient::onReplyError);
    if (body)
        m_bodyBuffers.insert(reply, body);
    saveRequestTypeForReply(reply, type, record);
}

ReplyLimits::Kind WebClient::replyKindFor(RequestType type)
{
    // Every type named: a new one is a warning until its kind is chosen.
    switch (type) {
    case GetFile:
        return ReplyLimits::Attachment;
    case DownloadUrl:
        return ReplyLimits::Avatar;
    case PutFile:
    case SetAvatar:
    case ReportIncident:
        return ReplyLimits::Upload;
    case Undefined:
    case Login:
    case Logout:
    case GetUserConfig:
    case GetContactPubKey:
    case CreateInvitation:
    case InvitationAction:
    case FindKivoUser:
    case GetContactInfo:
    case GetContactEntityInfo:
    case GetGroupInfo:
    case GetKivoStorConfig:
    case GetKeyPair:
    case ResetPassword:
    case GetGroupKeyPair:
    case CreateMultiparty:
    case ModifyMultiparty:
    case GetMultiparty:
    case DeleteMultiparty:
    case SetPresenceStatus:
    case SendFeedback:
    case ServiceReport:
    case GetSecuritySettings:
    case UpdateGroupMembership:
    case GetGroupPagedContacts:
    case GetQuickMessages:
    case DeleteQuickMessages:
    case AddQuickMessages:
    case GetPagedContacts:
    case SearchContacts:
    case GetAllOnCallGroups:
    case GetOnCallGroup:
    case GetOnCallUpdates:
    case ModifyConversationsStatus:
    case UploadToEmrStatus:
    case CreateEncounter:
    case UpdateEncounter:
    case UpdateEscalatedCallNotifyInfo:
    case KxKivoServer:
    case KxAnyServer:
        return ReplyLimits::Json;
    }
    return ReplyLimits::Json;
}

void WebClient::holdReplyTo(QNetworkReply* reply, const ReplyLimits& limits)
{
    ReplyGuard::setLimits(reply, limits);
    if (m_requestTypes.contains(reply))
        m_timeoutWatch->watch(reply, limits.maxTotalMs);
}

void WebClient::saveRequestTypeForReply(QNetworkReply* reply, RequestType type, UserData* record)
{
    m_requestTypes.insert(reply, type);
    if (record)
        setUserData(reply, record);
    const ReplyLimits limits = ReplyLimits::forKind(replyKindFor(type));
    ReplyGuard::setLimits(reply, limits);
    m_timeoutWatch->watch(reply, limits.maxTotalMs);
    // Any byte in either direction keeps a request alive.
    connect(reply, &QNetworkReply::downloadProgress, this, &WebClient::onReplyDownloadOrUploadProgress);
    connect(reply, &QNetworkReply::uploadProgress, this, &WebClient::onReplyDownloadOrUploadProgress);
}

void WebClient::setUserData(QNetworkReply* reply, UserData* record)
{
    std::lock_guard<std::mutex> lock(m_userDataMutex);
    m_userData.insert(reply, record);
}

std::unique_ptr<WebClient::UserData> WebClient::takeUserData(QNetworkReply* reply)
{
    std::lock_guard<std::mutex> lock(m_userDataMutex);
    return std::unique_ptr<UserData>(m_userData.take(reply));
}

void WebClient::cleanupReply(QNetworkReply* reply)
{
    std::unique_ptr<UserData> record = takeUserData(reply);
    if (record && record->callback)
        deliverCallback(std::move(record),
                        abandonedError(QStringLiteral("The request ended without an answer")), QVariant());
    // From a pool job the release is handed to the reply's own thread, whose
    // event loop then deletes it like any other.
    if (QThread::currentThread() == reply->thread())
        reply->deleteLater();
    else
        QMetaObject::invokeMethod(reply, &QObject::deleteLater, Qt::QueuedConnection);
}

void WebClient::setCallback(QNetworkReply* reply, Callback callback, QObject* context)
{
    if (!callback)
        return;
    auto* record = new UserData();
    record->id = reply->property(BaseRestClient::RequestIdProperty).toInt();
    record->callback = std::move(callback);
    record->callbackContext = context;
    record->hasCallbackContext = context != nullptr;
    setUserData(reply, record);
}

void WebClient::callCallback(QNetworkReply* reply, const KivoWebError& error, const QVariant& value)
{
    if (std::unique_ptr<UserData> record = takeUserData(reply))
        deliverCallback(std::move(record), error, value);
}

void WebClient::deliverCallback(std::unique_ptr<UserData> record, const KivoWebError& error,
                                const QVariant& value)
{
    if (QThread::currentThread() == thread()) {
        record->invokeCallback(error, value);
        return;
    }
    // The job owns the record: its callback runs on the GUI thread even when
    // this client is gone by then, unless the callback's own context is.
    std::shared_ptr<UserData> owned(std::move(record));
    auto job = [owned, error, value] { owned->invokeCallback(error, value); };
    if (GuiThread::instance())
        GuiThread::staticPost(job);
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), job, Qt::QueuedConnection);
}

void WebClient::registerReplyHandler(RequestType type, ReplyHandler handler)
{
    m_replyHandlers.insert(int(type), std::move(handler));
}

void WebClient::onReplyFinished(QNetworkReply* reply)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool timedOut = hasReplyTimedOut(reply);
    const unsigned requestId = reply->property(BaseRestClient::RequestIdProperty).toUInt();

    QString body;
    // Only this thread writes a record while its reply is outstanding.
    if (UserData* record = userDataOf(reply))
        body = record->transfer.finish(reply, timedOut);
    else if (reply->isOpen())
        body = QString::fromUtf8(reply->readAll());
    BaseRestClient::logReply(requestId, httpStatus, timedOut, body, reply);
    delete m_bodyBuffers.take(reply);
    m_timeoutWatch->forget(reply);

    // A large service reply costs the thread that reads it a second or more
    // per few megabytes to check and parse: that work goes to the pool.
    const auto pending = m_requestTypes.constFind(reply);
    if (pending != m_requestTypes.constEnd() && reply->error() == QNetworkReply::NoError &&
        !skipsEnvelopeCheck(pending.value()) && body.size() >= OffThreadReplyBytes) {
        prepareOffThread(reply, pending.value(), body, httpStatus, requestId);
        return;
    }
    dispatchReply(reply, body, httpStatus, requestId);
}

void WebClient::prepareOffThread(QNetworkReply* reply, RequestType type, const QString& body, int httpStatus,
                                 unsigned requestId)
{
    struct Prepared
    {
        bool envelopeValid = false;
        bool schemaValid = false;
        QVariantMap root;
        // Set on the pool once the fields above are written, read first here:
        // the queue orders the two, the pair shows it to ThreadSanitizer.
        std::atomic<bool> handedOver{false};
    };
    auto prepared = std::make_shared<Prepared>();
    const int schema = schemaForRequestType(type);
    const QPointer<WebClient> self(this);
    const QPointer<QNetworkReply> guarded(reply);
    QObject* home = QCoreApplication::instance();
    QThreadPool::globalInstance()->start(new FunctionRunnable([=] {
        prepared->envelopeValid = JsonSchemaValidator::validate(body, JsonSchemaValidator::ServiceMessageSchema);
        prepared->schemaValid =
            schema == -1 || JsonSchemaValidator::validate(body, JsonSchemaValidator::Schema(schema));
        bool ok = false;
        const QVariant root = Json::parse(body, ok);
        if (ok && root.type() == QVariant::Map)
            prepared->root = root.toMap();
        prepared->handedOver.store(true, std::memory_order_release);
        QMetaObject::invokeMethod(
            home,
            [=] {
                (void)prepared->handedOver.load(std::memory_order_acquire);
                if (!self || !guarded)
                    return; // the client went, and with it every request's answer
                if (!self->m_requestTypes.contains(guarded.data()))
                    return; // answered already as the client let go of its requests
                // The reply checks take these in place of a parse of their own.
                guarded->setProperty(PreparedSizeProperty, body.size());
                guarded->setProperty(PreparedSchemaProperty, schema);
                guarded->setProperty(PreparedSchemaValidProperty, prepared->schemaValid);
                guarded->setProperty(PreparedEnvelopeValidProperty, prepared->envelopeValid);
                guarded->setProperty(PreparedRootProperty, prepared->root);
                self->dispatchReply(guarded.data(), body, httpStatus, requestId);
            },
            Qt::QueuedConnection);
    }));
}

void WebClient::dispatchReply(QNetworkReply* reply, const QString& body, int httpStatus, unsigned requestId)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const auto typeEntry = m_requestTypes.find(reply);
    if (typeEntry == m_requestTypes.end()) {
        QLOG_ERROR() << "Internal error, reply not found in requestTypeMap id" << requestId
                     << "path:" << reply->url().path();
        cleanupReply(reply);
        NetworkIndicator::instance()->registerWebResponse(int(requestId));
        return;
    }
    const RequestType type = typeEntry.value();
    m_requestTypes.erase(typeEntry);
    // A change of the user's that a logout waits for is answered as always.
    const bool awaitedByLogout = m_changesBeforeLogout.remove(reply);

    if (reply->error() == QNetworkReply::NoError) {
        m_lastSslErrorCertificate.clear();
        m_lastSslErrorString.clear();
    }
    if (reply->error() == QNetworkReply::NoError && !skipsEnvelopeCheck(type)) {
        const QVariant envelopeChecked = reply->property(PreparedEnvelopeValidProperty);
        if (envelopeChecked.isValid() ? !envelopeChecked.toBool()
                                      : !JsonSchemaValidator::validate(body, JsonSchemaValidator::ServiceMessageSchema)) {
            // The schema's reasons are logged by the check; the body stays out of the log.
            QLOG_ERROR() << "Invalid JSON message received for request type" << int(type);
        } else if (httpStatus >= 200 && httpStatus <= 299 && kx::LogDatabase::isWebEnabled()) {
            bool ok = true;
            const QVariant preparedRoot = reply->property(PreparedRootProperty);
            const QVariantMap root = preparedRoot.isValid() ? preparedRoot.toMap() : Json::parse(body, ok).toMap();
            const QVariantMap error =
                root.value(QStringLiteral("Message")).toMap().value(QStringLiteral("Error")).toMap();
            bool isNumber = false;
            const int code = error.value(QStringLiteral("error_code")).toInt(&isNumber);
            if (ok && !error.isEmpty() && isNumber)
                BaseRestClient::logJsonError(requestId, code);
        }
    }

    // A handler may end the session and with it this client.
    const QPointer<WebClient> self(this);
    bool release = true;
    const auto handler = m_replyHandlers.constFind(int(type));
    if (m_logoutInProgress && type != Logout && !awaitedByLogout) {
        QLOG_ERROR() << "Ignoring reply for request type:" << int(type)
                     << "because logout is already in progress";
    } else if (handler != m_replyHandlers.constEnd()) {
        const ReplyHandler handle = *handler; // outlives a client the handler deletes
        release = handle(reply, body);
    } else if (!isReleasedSilently(type)) {
        QLOG_ERROR() << "Internal error, not supported RequestType: " + QString::number(int(type));
    }
    // The outbox of kxlib's default client sends its next stored request on this.
    if (self && type != Login && type != Logout)
        onRequestFinished(int(reply->error()), httpStatus);
    if (self && release)
        cleanupReply(reply);
    NetworkIndicator::instance()->registerWebResponse(int(requestId));
    // The last change the logout waited for: the logout goes now.
    if (self && awaitedByLogout && m_changesBeforeLogout.isEmpty() && m_logoutHold->isActive())
        postLogoutRequest();
}
