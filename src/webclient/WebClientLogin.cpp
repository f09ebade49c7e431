// The login sequence of the web client: the login request and its reply, the
// SIP server record, the session profile, and the one outcome of each attempt.
#include "webclient/WebClient.h"

#include "dao/KivoUserDao.h"
#include "dao/OnCallGroupsDao.h"
#include "dao/SipServerDao.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/model/KxDeviceStatus.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/util/KxQtConversions.h"
#include "duvoz/duvoz/web/KxGetDeviceStatusWebService.h"
#include "qslog/QsLog.h"
#include "util/DateTimeUtil.h"
#include "util/KxPlatformQt.h"
#include "util/MachineId.h"
#include "util/OsVersion.h"
#include "json/JsonUtil.h"
#include "json/qt-json/Json.h"

#include <QDateTime>
#include <QNetworkReply>
#include <QThread>

namespace {

// Runs a login as a small state machine: login() moves m_loginStep to Requested, an accepted reply
// moves it to Steps, and it ends at LoggedIn through completeLoginWhenReady() or at Idle through
// failLogin(). Each attempt has a number, stamped on its network reply, so that late replies are
// recognised and dropped. Listeners may start or end a login from inside a signal, which is why
// state is written before an emit and tested again after it. The rest fills m_userInfo from the
// reply, hands the profile to the platform and compares the SIP server with the stored one.
const char loginAttemptProperty[] = "loginAttempt";

// "Message"."Data" when the body parses and both are non-empty objects; else empty.
QVariantMap replyData(const QString& body)
{
    // toMap() turns a value of another JSON type into an empty map, so a body such as {"Message":
    // 5} ends as empty without a check at each level.
    bool ok = false;
    const QVariantMap root = Json::parse(body, ok).toMap();
    if (!ok)
        return QVariantMap();
    const QVariantMap message = root.value(QStringLiteral("Message")).toMap();
    return message.value(QStringLiteral("Data")).toMap();
}

// Goes through the string form, so 836 and "836" both give 836, while "2.88", an empty or a
// missing value gives 0.
int versionNumber(const QVariant& value)
{
    bool ok = false;
    const int number = value.toString().toInt(&ok);
    return ok ? number : 0;
}

} // namespace

void WebClient::registerLoginHandlers()
{
    // Wraps a member function in the closure that registerReplyHandler() takes. The member pointer
    // is captured by value because the parameter is gone by the time a reply comes in.
    const auto handle = [this](RequestType type, bool (WebClient::*handler)(QNetworkReply*, const QString&)) {
        registerReplyHandler(type, [this, handler](QNetworkReply* reply, const QString& body) {
            return (this->*handler)(reply, body);
        });
    };
    handle(Login, &WebClient::handleLoginReply);
    handle(GetUserConfig, &WebClient::handleGetUserConfigReply);
    handle(GetSecuritySettings, &WebClient::handleGetSecuritySettingsReply);
    handle(ResetPassword, &WebClient::handleResetPasswordReply);
    handle(UpdateEscalatedCallNotifyInfo, &WebClient::handleUpdateEscalatedCallNotifyInfoReply);
    handle(GetKeyPair, &WebClient::handleGetKeyPairReply);
    handle(GetContactPubKey, &WebClient::handleGetPublicKeyReply);
    handle(GetGroupKeyPair, &WebClient::handleGetGroupKeyPairReply);
}

// Must run on the client's own thread. A login still running gets its loginFailed2() from inside
// this call, before any field of the new attempt is set, so its listeners still see the old state.
void WebClient::login(const QString& userName, const QString& password, int appVersion,
                      const QVariantMap& extraFields)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // A login that was still running has lost its caller: it ends now, once.
    if (isLoginInProgress())
        failLogin(QStringLiteral("The login was replaced by a new one"), 0, 0);
    doBeforeFirstRequestInitialization(userName);
    // The process-wide on-call lists are the previous user's until this user's come.
    OnCallGroupsDao::clearCache();
    m_userInfo.credentials.userName = userName;
    m_userInfo.credentials.password = password;
    m_userInfo.ownUser.email = userName;
    m_userInfo.publicKeyMd5.clear();
    m_userInfo.updateUrl.clear();
    m_userInfo.installerUrl.clear();
    m_userInfo.updateMessage.clear();
    m_userInfo.currentVersion = 0;
    // Both conditions start out unmet, this one and m_waitingForUserConfig below;
    // completeLoginWhenReady() refuses to finish until both are false.
    m_keyPairNeeded = true;
    m_loginKeyPair.clear();
    m_waitingForUserConfig = true;
    m_appVersion = appVersion;
    // The new number makes earlier replies stale: once attempt 4 is replaced by 5, a late reply
    // stamped 4 fails isCurrentLoginReply().
    ++m_loginAttempt;
    m_loginStep = LoginStep::Requested;
    // Holds the number of the running attempt; completeLoginWhenReady() and failLogin() set it
    // back to 0.
    m_liveLoginAttempt->store(m_loginAttempt);

    QVariantMap data;
    data.insert(QStringLiteral("username"), userName);
    data.insert(QStringLiteral("password"), m_userInfo.credentials.passwordWeb());
    data.insert(QStringLiteral("device_uuid"), MachineId::id());
    data.insert(QStringLiteral("app_version"), QString::number(appVersion));
    data.insert(QStringLiteral("app_platform"), OsVersion::name());
    data.insert(QStringLiteral("os_version"), OsVersion::version());
    data.insert(QStringLiteral("app_name"), QStringLiteral("riruDodevar"));
    data.insert(QStringLiteral("build_number"), 836);
    data.insert(QStringLiteral("app_version_string"), QStringLiteral("2.88 build 836"));
    // insert() replaces an existing key, so an extra field can override what was set above,
    // app_name for example, but not the timestamp, device name and time zone offset, which are
    // inserted after it.
    for (auto it = extraFields.constBegin(); it != extraFields.constEnd(); ++it)
        data.insert(it.key(), it.value());
    data.insert(QStringLiteral("timestamp"), uint(QDateTime::currentSecsSinceEpoch()));
    data.insert(QStringLiteral("device_name"), MachineId::name());
    data.insert(QStringLiteral("timezone_utc_offset"), DateTimeUtil::timeZoneOffsetString());

    // The reply names the account by its id; the name typed is an address.
    QLOG_SUPPO() << "Sending login request";
    QNetworkReply* reply = postJsonRequest(WebServer, QStringLiteral("/services/login"),
                                           JsonUtil::formatMessage(QVariant(data), false), Login, Post);
    reply->setProperty(loginAttemptProperty, m_loginAttempt);
}

// The number alone is not enough: it still matches after the attempt has failed or succeeded,
// because only login() changes it. A reply without the property reads as 0.
bool WebClient::isCurrentLoginReply(QNetworkReply* reply) const
{
    return isLoginInProgress() && reply->property(loginAttemptProperty).toInt() == m_loginAttempt;
}

bool WebClient::handleLoginReply(QNetworkReply* reply, const QString& body)
{
    // Testing the step as well keeps a second reply of the same attempt from running the sequence
    // again once it has moved on to Steps.
    if (!isCurrentLoginReply(reply) || m_loginStep != LoginStep::Requested) {
        QLOG_SUPPO() << "Ignoring the reply of a login that has already ended";
        return true;
    }
    QVariantMap parsed;
    QString errorText;
    int errorCode = 0;
    if (isNetworkOrJsonError(reply, body, &parsed, schemaForRequestType(Login), &errorText, &errorCode)) {
        QLOG_ERROR() << "Cannot login to the server:" << errorText;
        const QVariantMap errorObject =
            parsed.value(QStringLiteral("Message")).toMap().value(QStringLiteral("Error")).toMap();
        // Written before failLogin(), so that listeners of loginFailed2() already find the update
        // data in m_userInfo.
        if (errorCode == 101) {
            m_userInfo.updateUrl = errorObject.value(QStringLiteral("update_url")).toString();
            m_userInfo.installerUrl = errorObject.value(QStringLiteral("installer_url")).toString();
            m_userInfo.releaseNotesUrl = errorObject.value(QStringLiteral("release_notes_url")).toString();
            m_userInfo.updateMessage = errorObject.value(QStringLiteral("error_msg")).toString();
            m_userInfo.currentVersion = versionNumber(errorObject.value(QStringLiteral("current_version")));
        }
        // Without a service error code the HTTP status is reported as a negative number, so 503
        // becomes -503 and cannot be mistaken for a service code. When no HTTP answer came, the
        // attribute is empty and the code stays 0.
        if (errorCode == 0)
            errorCode = -reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QVariantMap errorMap = errorObject;
        errorMap.insert(QStringLiteral("__url"), reply->url().toString());
        failLogin(errorText, int(reply->error()), errorCode, errorMap);
        return true;
    }

    const QVariantMap data = replyData(body);
    if (data.isEmpty()) {
        failLogin(QStringLiteral("Internal error, invalid JSON for login response"), 0, 0);
        return true;
    }
    // The security policy comes first: a login whose policy cannot be read
    // would run without the idle lock or the limits the server set.
    const QVariant securitySettings = data.value(QStringLiteral("security_settings"));
    // The type is tested before toMap(), which would turn a string or a list into an empty map and
    // hide the mistake. Absent settings pass this test and reach parseSecuritySettings() as an
    // empty map.
    if ((securitySettings.isValid() && securitySettings.type() != QVariant::Map) ||
        !parseSecuritySettings(securitySettings.toMap())) {
        QLOG_ERROR() << "Refusing the login reply: its security settings are of the wrong type";
        failLogin(QStringLiteral("Internal error, unreadable security settings in the login response"), 0, 0);
        return true;
    }
    const QString kivoId = data.value(QStringLiteral("kivo_id")).toString();
    m_userInfo.credentials.kivoId = kivoId;
    m_userInfo.ownUser.kivoId = kivoId;
    m_userInfo.publicKeyMd5 = data.value(QStringLiteral("pubkey_md5")).toString();
    m_userInfo.apiKey = data.value(QStringLiteral("api_key")).toString();
    m_userInfo.fileServerUrl =
        data.value(QStringLiteral("file_server_info")).toMap().value(QStringLiteral("url")).toString();
    m_userInfo.updateUrl = data.value(QStringLiteral("update_url")).toString();
    m_userInfo.installerUrl = data.value(QStringLiteral("installer_url")).toString();
    m_userInfo.releaseNotesUrl = data.value(QStringLiteral("release_notes_url")).toString();
    m_userInfo.updateMessage = data.value(QStringLiteral("update_message")).toString();
    m_userInfo.currentVersion = versionNumber(data.value(QStringLiteral("current_version")));
    m_userInfo.appFeatures = AppFeatures::fromMap(data.value(QStringLiteral("features_info")).toMap());
    m_userInfo.ownUser = KivoUser::fromMap(data.value(QStringLiteral("user")).toMap());
    // Has to follow the assignment of ownUser, which it copies into the SIP account.
    parseSipServerInfo(data.value(QStringLiteral("sip_server_info")).toMap());
    m_latestVersion = data.value(QStringLiteral("current_version")).toInt();
    m_currentVersionText = data.value(QStringLiteral("current_version")).toString();

    QLOG_SUPPO() << "Current user's kivo id from webserver:" << m_userInfo.ownUser.kivoId;
    onUserInfoChanged();
    KivoUserDao::setMyId(m_userInfo.credentials.kivoId);
    m_apiKey = m_userInfo.apiKey;

    // The login acts on the status as every listener was told it: one that
    // reached nobody (unreadable) orders nothing here either, so the login
    // never fails with a wipe that did not run.
    kx::DeviceStatus status;
    // Without this field the callback never runs and the status keeps its default-constructed
    // value for the two tests below.
    if (data.contains(QStringLiteral("device_status"))) {
        const kx::Json statusJson = kx::toJson(data.value(QStringLiteral("device_status")).toMap());
        // The status inside the login reply is handled like a successful answer of the device
        // status service. The callback writes to a local variable that is read right below, so it
        // has to run before handleResponse() returns.
        kx::web::GetDeviceStatusWebService::handleResponse(
            kx::web::KivoWebError(200), statusJson,
            [&status](const kx::web::KivoWebError& error, const kx::DeviceStatus& told) {
                if (error.isSuccess())
                    status = told;
            });
    }
    // A listener told of the status may have ended the attempt (a logout).
    if (!isCurrentLoginReply(reply))
        return true;
    // Lock is tested before wipe: a status that asks for both fails as a lock, with service code
    // 0, and only a wipe without a lock reports 1001.
    if (status.shouldLock()) {
        failLogin(kx::toQt(kx::DeviceStatus::lockStateToDisplayString(status.lockState)), 0, 0);
        return true;
    }
    if (status.shouldWipe()) {
        failLogin(kx::toQt(kx::DeviceStatus::wipeStateToDisplayString(status.wipeState)), 0, 1001);
        return true;
    }

    // Set before the signal, because completeLoginWhenReady() does nothing in any other step and a
    // listener may bring the login to that point.
    m_loginStep = LoginStep::Steps;
    // A copy, since a listener that calls login() raises m_loginAttempt. The step alone would not
    // tell the old attempt from a new one.
    const int attempt = m_loginAttempt;
    emit loginSucceededInit();
    // The application opens the database on loginSucceededInit and may ask
    // for the user configuration, or end the attempt.
    if (m_loginAttempt != attempt || m_loginStep != LoginStep::Steps)
        return true;
    if (m_keyPairNeeded) {
        QLOG_SUPPO() << "not emitting loginSucceeded() because need to get key pair";
        getKeyPair(true);
    } else if (m_waitingForUserConfig) {
        QLOG_SUPPO() << "not emitting loginSucceeded() because need to get user config";
    } else {
        completeLoginWhenReady();
    }
    return true;
}

// Can be called whenever one of the conditions may have been met: it returns early until all hold,
// and the move to LoggedIn makes a second call for the same attempt do nothing.
void WebClient::completeLoginWhenReady()
{
    if (m_loginStep != LoginStep::Steps || m_keyPairNeeded || m_waitingForUserConfig)
        return;
    m_loginStep = LoginStep::LoggedIn;
    m_liveLoginAttempt->store(0);
    // The pair held back during the login goes out before loginSucceeded(). It is copied and the
    // member cleared first, so a listener that starts another login does not disturb the strings
    // being sent.
    if (m_loginKeyPair.size() == 3) {
        const QStringList pair = m_loginKeyPair;
        m_loginKeyPair.clear();
        QLOG_SUPPO() << "emitting keyPairReceived";
        emit keyPairReceived(pair[0], pair[1], pair[2]);
        // A listener may have logged out meanwhile.
        if (m_loginStep != LoginStep::LoggedIn)
            return;
    }
    QLOG_SUPPO() << "emitting loginSucceeded()";
    emit loginSucceeded();
}

// Gives an attempt its one failure: the step goes to Idle before anything else, so a nested or
// repeated call returns at once. The signal comes last, because a listener may start a new login
// whose state must not be cleared afterwards.
void WebClient::failLogin(const QString& error, int networkErrorCode, int serviceErrorCode,
                          const QVariantMap& errorMap)
{
    if (!isLoginInProgress())
        return;
    m_loginStep = LoginStep::Idle;
    m_liveLoginAttempt->store(0);
    m_loginKeyPair.clear();
    // Nothing of a refused attempt stays installed: no key for later
    // requests, no profile for kxlib, no log records of this user queued for
    // whichever log database opens next.
    m_apiKey.clear();
    m_userInfo.apiKey.clear();
    // The flag is set by onUserInfoChanged() when it hands the user to the platform; an attempt
    // that failed before that leaves the session untouched.
    if (m_profileInstalled) {
        kx::Session::instance()->reset();
        m_profileInstalled = false;
    }
    kx::LogDatabase::discardQueuedRecords("the login failed");
    dropHeldLoginConfig(QStringLiteral("The login ended before its user configuration was stored"));
    QLOG_SUPPO() << "Login failed:" << error << "network error:" << networkErrorCode
                 << "service error:" << serviceErrorCode;
    emit loginFailed2(error, networkErrorCode, serviceErrorCode, errorMap);
}

// Missing fields become an empty string, 0 or false. The user and the SIP password come from
// m_userInfo, so the credentials and ownUser must be set before the call.
void WebClient::parseSipServerInfo(const QVariantMap& info)
{
    SipServerInfo& server = m_userInfo.sipAccount.serverInfo;
    server.fqdn = info.value(QStringLiteral("url")).toString();
    server.port = quint16(info.value(QStringLiteral("port")).toInt());
    server.transport = info.value(QStringLiteral("transport")).toString();
    server.multiDevice = info.value(QStringLiteral("multi_device")).toBool();
    m_userInfo.sipAccount.user = m_userInfo.ownUser;
    m_userInfo.sipAccount.password = m_userInfo.credentials.passwordSip();
}

// Bound to the client's thread because it works on m_userInfo; compareAndStoreSipServerInfo()
// touches only its arguments.
void WebClient::compareSipServerInfoAgainstDb(bool* fqdnChanged, bool* configChanged, QSqlDatabase db)
{
    Q_ASSERT(QThread::currentThread() == thread());
    compareAndStoreSipServerInfo(&m_userInfo.sipAccount.serverInfo, fqdnChanged, configChanged, db);
}

bool WebClient::compareAndStoreSipServerInfo(SipServerInfo* info, bool* fqdnChanged, bool* configChanged,
                                             QSqlDatabase db)
{
    *fqdnChanged = false;
    *configChanged = false;
    // Read before the write below, which would otherwise leave nothing to compare with.
    const SipServerInfo stored = SipServerDao::selectFirst(db);
    // An empty stored name counts as no server yet and raises both flags. The same name with a
    // port changed from 5060 to 5061 raises only configChanged. A difference in multiDevice raises
    // neither, though it is still written.
    if (stored.fqdn.isEmpty() || stored.fqdn != info->fqdn) {
        *fqdnChanged = true;
        *configChanged = true;
    } else if (stored.port != info->port || stored.transport != info->transport) {
        *configChanged = true;
    }
    // Taking over the stored id lets the write below address the existing row.
    if (!stored.fqdn.isEmpty())
        info->id = stored.id;
    // The result speaks of the write alone; the two flags are already set even when it fails.
    return SipServerDao::insertOrUpdate(*info, db);
}

void WebClient::onUserInfoChanged()
{
    m_apiKey = m_userInfo.apiKey;
    // Without a platform no profile is installed, and the flag that failLogin() reads stays as it
    // was.
    if (m_platform) {
        m_platform->setMyUser(m_userInfo.ownUser.kivoId, m_userInfo.ownUser.email,
                              m_userInfo.ownUser.displayName(), m_userInfo.credentials.password);
        m_profileInstalled = true;
    }
}

// The assignment comes first because both calls below read m_userInfo.
void WebClient::setUserInfo(const UserInfo& info)
{
    m_userInfo = info;
    onUserInfoChanged();
    doBeforeFirstRequestInitialization(m_userInfo.ownUser.email);
}
