// The user configuration, the security settings, the password reset and the
// escalated-call settings of the web client.
#include "webclient/WebClient.h"

#include "webclient/ProcessGetUserConfigDatabaseFunctor.h"

#include "db/DatabaseThread.h"
#include "qslog/QsLog.h"
#include "util/MachineId.h"
#include "json/JsonUtil.h"

#include <QDateTime>
#include <QNetworkReply>
#include <QThread>

namespace {

// Both marks travel as dynamic properties on the reply itself, so the later steps can tell what it
// was sent for. A reply sent outside a login has neither, and they read back as false and 0.
const char loginProperty[] = "login";
const char loginAttemptProperty[] = "loginAttempt";

// The reply arrived but could not be used or stored.
KivoWebError unusableReply(const QString& message)
{
    return KivoWebError(1, message);
}

} // namespace

// Only posts the request. The callback runs much later on the usual path: after
// handleGetUserConfigReply has refused the reply, or after onUserConfigStored has seen the outcome
// of the database job.
void WebClient::getUserConfig(bool loginSequence, bool emptyDatabase, Callback callback,
                              QObject* callbackContext)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // The server answers the user's own avatar upload with a notice that asks
    // for the configuration again; the upload's own reply already said it all.
    if (!loginSequence && m_ownAvatarChangedAt.isValid() &&
        m_ownAvatarChangedAt.msecsTo(QDateTime::currentDateTimeUtc()) <= 14000) {
        QLOG_SUPPO() << "Ignoring call to get_user_config which is in response to user 'CN' because user has "
                        "just changed his own avatar";
        // A skipped call counts as a success with no data, and its callback runs before
        // getUserConfig returns. With the avatar changed at 10:00:00.000, a call at 10:00:14.000
        // is still skipped and one at 10:00:14.001 goes out. A login is not skipped, since it
        // needs the configuration to finish.
        if (callback)
            callback(KivoWebError(), QVariant());
        return;
    }
    QVariantMap data = defaultRequestData();
    data.insert(QStringLiteral("empty_database"), emptyDatabase);
    QNetworkReply* reply =
        postJsonRequest(WebServer, QStringLiteral("/services/get_user_config"),
                        JsonUtil::formatMessage(QVariant(data), false), GetUserConfig, Post);
    // The attempt number ties the reply to one login. onUserConfigStored compares it with
    // m_loginAttempt, so a configuration asked for by an earlier attempt cannot complete a later
    // one.
    if (loginSequence) {
        reply->setProperty(loginProperty, true);
        reply->setProperty(loginAttemptProperty, m_loginAttempt);
    }
    setCallback(reply, std::move(callback), callbackContext);
}

// Returns true when the reply is finished with here, and false when it must live on. A held or
// stored reply is ended later by cleanupReply, in dropHeldLoginConfig or onUserConfigStored.
bool WebClient::handleGetUserConfigReply(QNetworkReply* reply, const QString& body)
{
    const bool loginSequence = reply->property(loginProperty).toBool();
    // A late reply of a login that has ended has loginSequence true and this one false. Its caller
    // is still told, but it must not fail the login running now.
    const bool inCurrentLogin = loginSequence && isCurrentLoginReply(reply);
    KivoWebError error;
    if (isNetworkOrJsonError(reply, body, &error, schemaForRequestType(GetUserConfig))) {
        QLOG_ERROR() << "Cannot get user config from the server:" << error.toString();
        // The HTTP status is passed negated: 503 goes in as -503. When no HTTP response came, the
        // attribute is invalid and gives 0.
        if (inCurrentLogin)
            failLogin(error.toString(), int(reply->error()),
                      -reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        callCallback(reply, error, QVariant());
        return true;
    }
    const QVariantMap data = ProcessGetUserConfigDatabaseFunctor::dataOf(parsedReply(reply, body));
    // The own record is taken from the reply before the database job stores
    // the rest, which refuses the other members of the wrong type.
    QStringList misread;
    // Parsed only to fill misread; the record itself is dropped here and read again in
    // storeUserConfig, once the reply is accepted.
    KivoUser::fromMap(data.value(QStringLiteral("user")).toMap(), &misread);
    // The first reason that applies is the one reported, so a reply of an ended login is refused
    // as such even when its data is empty too. An empty text means the reply can be used.
    QString unusable;
    if (loginSequence && !inCurrentLogin)
        unusable = QStringLiteral("The login ended before its user configuration came");
    else if (data.isEmpty())
        unusable = QStringLiteral("Internal error, invalid JSON for get_user_config response");
    else if (!DatabaseThread::instance())
        unusable = QStringLiteral("No database is open to store the user configuration");
    else if (!misread.isEmpty())
        unusable =
            QStringLiteral("The own user's %1 is of the wrong type").arg(misread.join(QStringLiteral(", ")));
    if (!unusable.isEmpty()) {
        QLOG_ERROR() << "Cannot get user config from the server:" << unusable;
        if (inCurrentLogin)
            failLogin(unusable, 0, 0);
        callCallback(reply, unusableReply(unusable), QVariant());
        return true;
    }

    // While the key pair is still needed, the configuration is held and neither m_userInfo nor the
    // database changes. Only one can be held, so an earlier one is dropped, and its caller told,
    // before its pointer is overwritten. The body is kept as well because storeUserConfig takes
    // both.
    if (inCurrentLogin && m_keyPairNeeded) {
        dropHeldLoginConfig(QStringLiteral("A newer configuration came"));
        m_heldLoginConfigReply = reply;
        m_heldLoginConfigBody = body;
        return false;
    }
    storeUserConfig(reply, body);
    return false;
}

// With nothing held this just resets the two members, so it may be called at any time. Otherwise
// the waiting caller gets the reason as an error before the reply is cleaned up.
void WebClient::dropHeldLoginConfig(const QString& why)
{
    if (QNetworkReply* reply = m_heldLoginConfigReply.data()) {
        callCallback(reply, unusableReply(why), QVariant());
        cleanupReply(reply);
    }
    m_heldLoginConfigReply = nullptr;
    m_heldLoginConfigBody.clear();
}

// Works in two halves: the own user, the features and the file server change in memory at once,
// the rest waits for the database job. The server info is taken over only in onUserConfigStored,
// as it was stored.
void WebClient::storeUserConfig(QNetworkReply* reply, const QString& body)
{
    const QVariantMap data = ProcessGetUserConfigDatabaseFunctor::dataOf(parsedReply(reply, body));
    const bool loginSequence = reply->property(loginProperty).toBool();
    m_userInfo.ownUser = KivoUser::fromMap(data.value(QStringLiteral("user")).toMap());
    m_userInfo.appFeatures = AppFeatures::fromMap(data.value(QStringLiteral("features_info")).toMap());
    m_userInfo.fileServerUrl =
        data.value(QStringLiteral("file_server_info")).toMap().value(QStringLiteral("url")).toString();
    // Must come before the assignment below: sipAccount.user still holds the previous name, and
    // after the copy the two would always be equal.
    if (m_userInfo.ownUser.displayName() != m_userInfo.sipAccount.user.displayName())
        emit userNameChanged();
    m_userInfo.sipAccount.user = m_userInfo.ownUser;

    // Gives the job what it cannot read from the body: which login the request belonged to and the
    // id of the SIP server known so far.
    UserConfigOutcome start;
    start.loginSequence = loginSequence;
    start.loginAttempt = reply->property(loginAttemptProperty).toInt();
    start.ownUser = m_userInfo.ownUser;
    start.serverInfo.id = m_userInfo.sipAccount.serverInfo.id;
    // The reply has to outlive the job, because onUserConfigStored still calls its callback and
    // then cleans it up.
    DatabaseThread::staticPost(new ProcessGetUserConfigDatabaseFunctor(this, reply, body, start), this);
}

void WebClient::onUserConfigStored(QNetworkReply* reply, const UserConfigOutcome& outcome)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Checked again because the login may have ended or restarted while the job ran. If attempt 3
    // is stored while attempt 4 is running, 3 != 4: the configuration is kept, but login 4 goes on
    // waiting for its own.
    const bool inCurrentLogin =
        outcome.loginSequence && isLoginInProgress() && outcome.loginAttempt == m_loginAttempt;
    // Nothing below runs on a failed store: the server info and m_waitingForUserConfig stay as
    // they were, and no signal tells of a new configuration.
    if (!outcome.stored) {
        if (inCurrentLogin)
            failLogin(outcome.error, 0, 0);
        callCallback(reply, unusableReply(outcome.error), QVariant());
        cleanupReply(reply);
        return;
    }
    // The server as stored, whole: a re-registration on sipConfigChanged
    // reads it from here.
    m_userInfo.sipAccount.serverInfo = outcome.serverInfo;
    if (outcome.rolesChanged)
        emit userRolesChanged(outcome.roleIds);
    // A configuration outside a running login must not release a login that
    // still waits for its own.
    if (inCurrentLogin || !isLoginInProgress())
        m_waitingForUserConfig = false;
    if (inCurrentLogin) {
        if (!m_keyPairNeeded)
            QLOG_SUPPO() << "emitting loginSucceeded from getUserConfig functor";
        // Has to follow the clearing of m_waitingForUserConfig, the flag that keeps the login
        // waiting for this configuration.
        completeLoginWhenReady();
    }
    // Without a probe set, the groups are fetched straight away.
    if (!outcome.groupsToFetch.isEmpty()) {
        if (m_contactDownloadProbe && m_contactDownloadProbe()) {
            QLOG_SUPPO() << "Not calling getGroupContacts because get_paged_contacts is still in progress";
        } else {
            // Queued, so the requests start from the event loop after this method has ended the
            // reply. The lambda copies groupId because outcome is only a reference and may be gone
            // by then.
            for (const QString& groupId : outcome.groupsToFetch)
                QMetaObject::invokeMethod(
                    this, [this, groupId] { getGroupContacts(groupId); }, Qt::QueuedConnection);
        }
    }
    emit gotUserConfig(outcome.ownUser.kivoId);
    emit usersChanged({outcome.ownUser}, 0);
    // During a login neither the avatar refresh nor sipConfigChanged is triggered from here,
    // whatever the outcome says.
    if (!outcome.loginSequence) {
        // Called by name, so the compiler does not check it: refreshAvatarForMyself must stay
        // invokable through Qt's meta-object system, and renaming it means changing this string
        // too.
        if (!outcome.ownUser.avatarUrl.isEmpty() && m_ownAvatarRefresher)
            QMetaObject::invokeMethod(this, "refreshAvatarForMyself", Qt::QueuedConnection);
        if (outcome.fqdnChanged || outcome.configChanged) {
            QLOG_SUPPO() << "SIP server change detected, fqdn:" << (outcome.fqdnChanged ? "true" : "false")
                         << ", config:" << (outcome.configChanged ? "true" : "false");
            emit sipConfigChanged(outcome.fqdnChanged, outcome.configChanged);
        }
    }
    // The caller is told last, when m_userInfo is up to date and the signals are out. The reply
    // must not be used after the cleanup.
    callCallback(reply, KivoWebError(), QVariant());
    cleanupReply(reply);
}

void WebClient::refreshAvatarForMyself()
{
    // Tested again because the call arrives queued, and the refresher may have been taken away in
    // between.
    if (m_ownAvatarRefresher)
        m_ownAvatarRefresher(m_userInfo.ownUser.kivoId);
}

// --- security settings ---

void WebClient::getSecuritySettings(Callback callback, QObject* callbackContext)
{
    QNetworkReply* reply = postJsonRequest(WebServer, QStringLiteral("/services/get_security_settings"),
                                           JsonUtil::formatMessage(QVariant(defaultRequestData()), false),
                                           GetSecuritySettings, Post);
    setCallback(reply, std::move(callback), callbackContext);
}

// An empty data object is no error: the settings in force stay, no signal is sent and the callback
// reports success. Settings with a member of the wrong type give InvalidReplyStatus instead.
bool WebClient::handleGetSecuritySettingsReply(QNetworkReply* reply, const QString& body)
{
    KivoWebError error;
    if (isNetworkOrJsonError(reply, body, &error, schemaForRequestType(GetSecuritySettings))) {
        QLOG_ERROR() << "Cannot get security settings:" << error.toString();
    } else {
        const QVariantMap data = ProcessGetUserConfigDatabaseFunctor::dataOf(parsedReply(reply, body));
        if (!data.isEmpty()) {
            if (parseSecuritySettings(data))
                emit securitySettingsChanged();
            else
                error = KivoWebError(KivoWebError::InvalidReplyStatus);
        }
    }
    callCallback(reply, error, QVariant());
    return true;
}

// All or nothing: one misread member refuses the whole set, so m_userInfo never holds a mix of new
// settings and replaced ones.
bool WebClient::parseSecuritySettings(const QVariantMap& settings)
{
    QStringList misread;
    const SecuritySettings read = SecuritySettings::fromServerMap(settings, &misread);
    if (!misread.isEmpty()) {
        QLOG_ERROR() << "Refusing the security settings:" << misread.join(QStringLiteral(", "))
                     << "of the wrong type; the ones in force stay";
        return false;
    }
    m_userInfo.securitySettings = read;
    return true;
}

// Changes memory only and emits nothing. It lasts until parseSecuritySettings next accepts a set
// from the server, which replaces the whole record.
void WebClient::disableInactivityLock()
{
    m_userInfo.securitySettings.isInactivityLockEnabled = false;
}

// --- password reset and escalated calls ---

void WebClient::resetPassword(const QString& email)
{
    if (email.isEmpty()) {
        QLOG_ERROR() << "BUG: email is empty";
        return;
    }
    // Before any login: the server is chosen for this address.
    doBeforeFirstRequestInitialization(email);
    const QVariantMap data{{QStringLiteral("email"), email},
                           {QStringLiteral("device_uuid"), MachineId::id()}};
    // No callback is attached; the result goes out through passwordResetFinished.
    postJsonRequest(WebServer, QStringLiteral("/services/reset_password"),
                    JsonUtil::formatMessage(QVariant(data), false), ResetPassword, Post);
}

bool WebClient::handleResetPasswordReply(QNetworkReply* reply, const QString& body)
{
    QVariantMap parsed;
    QString errorText;
    // Success takes two things: no network or JSON error, and a parsed object that is not empty.
    bool success =
        !isNetworkOrJsonError(reply, body, &parsed, schemaForRequestType(ResetPassword), &errorText, nullptr);
    if (!success)
        QLOG_ERROR() << "Cannot reset password, error:" << errorText;
    else
        success = !parsed.isEmpty();
    emit passwordResetFinished(success, errorText);
    return true;
}

void WebClient::updateEscalatedCallNotifyInfo(const EscalatedCallSettings& settings, Callback callback,
                                               QObject* callbackContext)
{
    QVariantMap data = defaultRequestData();
    const QVariantMap members = settings.toMap();
    // The settings go in flat beside the default members, not as a nested object. A setting with
    // the same key as a default member would replace it.
    for (auto it = members.constBegin(); it != members.constEnd(); ++it)
        data.insert(it.key(), it.value());
    QNetworkReply* reply =
        postJsonRequest(WebServer, QStringLiteral("/services/update_escalated_callnotify_info"),
                        JsonUtil::formatMessage(QVariant(data), false), UpdateEscalatedCallNotifyInfo, Post);
    holdLogoutFor(reply);
    setCallback(reply, std::move(callback), callbackContext);
}

bool WebClient::handleUpdateEscalatedCallNotifyInfoReply(QNetworkReply* reply, const QString& body)
{
    KivoWebError error;
    if (isNetworkOrJsonError(reply, body, &error, schemaForRequestType(UpdateEscalatedCallNotifyInfo))) {
        QLOG_ERROR() << "The escalated call settings were not changed:" << error.toString();
        // The error's own message is preferred; toString() stands in only when that is empty.
        tellLostAtLogout(UpdateEscalatedCallNotifyInfo, error.message.isEmpty() ? error.toString() : error.message);
    }
    callCallback(reply, error, QVariant());
    return true;
}
