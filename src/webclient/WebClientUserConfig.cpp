// The user configuration, the security settings, the password reset and the
// escalated-call settings of the web client.
#include "webclient/WebClient.h"

#include "dao/DaoTransaction.h"
#include "dao/DaoUtil.h"
#include "dao/KeyValueDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoRoleDao.h"
#include "dao/KivoUserDao.h"
#include "db/DatabaseThread.h"
#include "db/DebugSqlQuery.h"
#include "qslog/QsLog.h"
#include "util/MachineId.h"
#include "util/UiThread.h"
#include "json/JsonUtil.h"
#include "json/qt-json/Json.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaMethod>
#include <QNetworkReply>
#include <QPointer>
#include <QSqlError>
#include <QThread>

#include <algorithm>

namespace {

const char loginProperty[] = "login";
const char loginAttemptProperty[] = "loginAttempt";
// The mail domain of the archive servers' service accounts.
const char archiveServerMailDomain[] = "kivostor.kivo.net";
const char userConfigReason[] = "/services/get_user_config";

QVariantMap replyData(const QString& body)
{
    bool ok = false;
    const QVariantMap root = Json::parse(body, ok).toMap();
    return ok ? root.value(QStringLiteral("Message")).toMap().value(QStringLiteral("Data")).toMap()
              : QVariantMap();
}

// The reply arrived but could not be used or stored.
KivoWebError unusableReply(const QString& message)
{
    return KivoWebError(1, message);
}

} // namespace

// What the database job hands back to the client's thread: the results by
// value, so neither thread touches the other's records.
struct WebClient::UserConfigOutcome
{
    bool stored = false;
    QString error;
    bool loginSequence = false;
    int loginAttempt = 0;
    KivoUser ownUser;
    SipServerInfo serverInfo;
    bool fqdnChanged = false;
    bool configChanged = false;
    bool rolesChanged = false;
    QStringList roleIds;
    QStringList groupsToFetch;
};

// Stores a get_user_config reply on the database thread, all of it or none:
// any statement that fails rolls back everything the job changed. The
// outcome goes back to the client's thread, which tells the listeners.
class WebClient::UserConfigJob : public DatabaseThread::Functor
{
public:
    UserConfigJob(WebClient* client, QNetworkReply* reply, const QString& body,
                  const UserConfigOutcome& start)
        : m_client(client), m_liveLoginAttempt(client->m_liveLoginAttempt), m_reply(reply), m_body(body),
          m_outcome(start)
    {}

    // A job the database thread dropped unrun (the thread had ended) still
    // answers: the login or the caller must not wait for it for ever.
    ~UserConfigJob() override
    {
        if (m_delivered)
            return;
        m_outcome.stored = false;
        m_outcome.error = QStringLiteral("The database closed before the user configuration was stored");
        deliver();
    }

    void operator()(QSqlDatabase db) override
    {
        store(db);
        if (!m_outcome.stored)
            QLOG_ERROR() << m_outcome.error;
        deliver();
    }

private:
    void deliver()
    {
        m_delivered = true;
        const QPointer<WebClient> client = m_client;
        QNetworkReply* reply = m_reply;
        const UserConfigOutcome outcome = m_outcome;
        auto job = [client, reply, outcome] {
            if (client)
                client->onUserConfigStored(reply, outcome);
        };
        if (GuiThread::instance())
            GuiThread::staticPost(job);
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), job, Qt::QueuedConnection);
    }

    void store(QSqlDatabase db)
    {
        const QVariantMap data = replyData(m_body);
        if (data.isEmpty()) {
            m_outcome.error = QStringLiteral("Internal error, invalid JSON for get_user_config response");
            return;
        }
        DaoTransaction transaction(db);
        if (!transaction.isActive()) {
            m_outcome.error = QStringLiteral("Cannot start db transaction: ") + db.lastError().text();
            return;
        }
        QString failedStep;
        if (!storeAll(data, db, &failedStep)) {
            transaction.rollback();
            m_outcome.error =
                QStringLiteral("Cannot store the user configuration (%1); nothing of it was kept")
                    .arg(failedStep);
            return;
        }
        if (m_outcome.loginSequence && m_liveLoginAttempt->load() != m_outcome.loginAttempt) {
            transaction.rollback();
            m_outcome.error = QStringLiteral("The login ended before its user configuration was stored");
            return;
        }
        if (!transaction.commit()) {
            m_outcome.error = QStringLiteral("Cannot commit the user configuration");
            return;
        }
        KivoUserDao::setMyId(m_outcome.ownUser.kivoId);
        m_outcome.stored = true;
    }

    bool storeAll(const QVariantMap& data, QSqlDatabase db, QString* failedStep)
    {
        const auto fail = [failedStep](const char* step) {
            *failedStep = QLatin1String(step);
            return false;
        };
        const QVariantMap server = data.value(QStringLiteral("sip_server_info")).toMap();
        SipServerInfo& info = m_outcome.serverInfo;
        info.fqdn = server.value(QStringLiteral("url")).toString();
        info.port = quint16(server.value(QStringLiteral("port")).toInt());
        info.transport = server.value(QStringLiteral("transport")).toString();
        info.multiDevice = server.value(QStringLiteral("multi_device")).toBool();
        if (!compareAndStoreSipServerInfo(&info, &m_outcome.fqdnChanged, &m_outcome.configChanged, db))
            return fail("SIP server");

        KivoUser& me = m_outcome.ownUser;
        if (!KivoUserDao::insertOrUpdate(me, db))
            return fail("own user");
        const QString escalation =
            Json::toJson(QVariant(data.value(QStringLiteral("escalated_callnotify_info")).toMap()));
        if (!KeyValueDao::insertOrUpdate(QStringLiteral("escalated_call"), escalation, db))
            return fail("escalated call settings");

        if (!KivoUserDao::removeGroupMembershipsForUser(me, db))
            return fail("memberships");
        if (!KivoGroupDao::setAllGroupsDeleted(db))
            return fail("group deletion marks");
        for (const QVariant& element : data.value(QStringLiteral("kivo_groups")).toList()) {
            if (element.type() != QVariant::Map || element.toMap().isEmpty())
                continue;
            if (!storeGroup(element.toMap(), db, failedStep))
                return false;
        }

        const int deleted = KivoUserDao::updateStatusAsDeletedForUsersWithoutSharedGroups(
            me.kivoId, QStringLiteral("no shared groups after get_user_config"), db);
        if (deleted < 0)
            return fail("users without shared groups");
        QLOG_SUPPO() << "After processing get_user_config" << deleted << "users where deleted";

        return storeRoles(data.value(QStringLiteral("kivo_roles")).toList(), db, failedStep);
    }

    bool storeGroup(const QVariantMap& element, QSqlDatabase db, QString* failedStep)
    {
        const auto fail = [failedStep, &element](const char* step) {
            *failedStep = QLatin1String(step) + QStringLiteral(" of group ") +
                          element.value(QStringLiteral("kivo_id")).toString();
            return false;
        };
        const QString accessType = element.value(QStringLiteral("access_type")).toString();
        KivoGroup group = KivoGroup::fromMap(element);
        const QVariantMap archive = element.value(QStringLiteral("kivo_stor_info")).toMap();
        if (!archive.isEmpty()) {
            KivoUser account;
            account.kivoId = archive.value(QStringLiteral("kivo_id")).toString();
            account.email = account.kivoId + QLatin1Char('@') + QLatin1String(archiveServerMailDomain);
            account.accountStatus = KivoUser::KivoStorService;
            account.profession =
                archive.value(QStringLiteral("manager")).toBool() ? QStringLiteral("manager") : QString();
            account.lastUpdateReason = QLatin1String(userConfigReason);
            const KivoUser stored = KivoUserDao::selectOneBy(KivoUserDao::KivoId, account.kivoId, db);
            bool written = false;
            if (!stored.kivoId.isEmpty()) {
                account.publicKey = stored.publicKey;
                written = KivoUserDao::update(account, db);
            } else {
                written = KivoUserDao::insert(account, db);
            }
            if (!written || !KivoGroupDao::setKivoStorForGroup(group, account, db))
                return fail("archive server");
        } else if (!KivoGroupDao::deleteKivoStorForGroup(group, db)) {
            return fail("archive server removal");
        }

        const KivoGroup stored = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, group.kivoId, db);
        if (!stored.kivoId.isEmpty()) {
            group.privateKey = stored.privateKey;
            group.publicKey = stored.publicKey;
            group.deleted = false;
            if (!KivoGroupDao::update(group, true, db))
                return fail("update");
        } else if (!KivoGroupDao::insert(group, db)) {
            return fail("insert");
        }
        if (stored.kivoId.isEmpty() || stored.deleted)
            m_outcome.groupsToFetch << group.kivoId;
        if (!KivoUserDao::addToGroup(&m_outcome.ownUser, group.kivoId, accessType, db))
            return fail("membership");
        return true;
    }

    bool storeRoles(const QVariantList& roles, QSqlDatabase db, QString* failedStep)
    {
        QStringList oldIds;
        for (const KivoRole& role : KivoRoleDao::selectAll(0, 0, db))
            oldIds << role.kivoId;
        DebugSqlQuery query(db);
        if (!DaoUtil::exec(&query, QStringLiteral("DELETE FROM kivo_role"))) {
            *failedStep = QStringLiteral("roles");
            return false;
        }
        QStringList newIds;
        for (const QVariant& element : roles) {
            const KivoRole role = KivoRole::fromMap(element.toMap());
            if (role.isEmpty())
                continue;
            const bool written = KivoRoleDao::exists(QVariant(role.kivoId), db)
                                     ? KivoRoleDao::update(role, db)
                                     : KivoRoleDao::insert(role, db) > 0;
            if (!written) {
                *failedStep = QStringLiteral("role ") + role.kivoId;
                return false;
            }
            newIds << role.kivoId;
        }
        std::sort(oldIds.begin(), oldIds.end());
        std::sort(newIds.begin(), newIds.end());
        m_outcome.rolesChanged = oldIds != newIds;
        m_outcome.roleIds = newIds;
        return true;
    }

    QPointer<WebClient> m_client;
    std::shared_ptr<std::atomic<int>> m_liveLoginAttempt;
    QNetworkReply* m_reply;
    QString m_body;
    UserConfigOutcome m_outcome;
    bool m_delivered = false;
};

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
        if (callback)
            callback(KivoWebError(), QVariant());
        return;
    }
    QVariantMap data = defaultRequestData();
    data.insert(QStringLiteral("empty_database"), emptyDatabase);
    QNetworkReply* reply =
        postJsonRequest(WebServer, QStringLiteral("/services/get_user_config"),
                        JsonUtil::formatMessage(QVariant(data), false), GetUserConfig, Post);
    if (loginSequence) {
        reply->setProperty(loginProperty, true);
        reply->setProperty(loginAttemptProperty, m_loginAttempt);
    }
    setCallback(reply, std::move(callback), callbackContext);
}

bool WebClient::handleGetUserConfigReply(QNetworkReply* reply, const QString& body)
{
    const bool loginSequence = reply->property(loginProperty).toBool();
    const bool inCurrentLogin = loginSequence && isCurrentLoginReply(reply);
    KivoWebError error;
    if (isNetworkOrJsonError(reply, body, &error, schemaForRequestType(GetUserConfig))) {
        QLOG_ERROR() << "Cannot get user config from the server:" << error.toString();
        if (inCurrentLogin)
            failLogin(error.toString(), int(reply->error()),
                      -reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        callCallback(reply, error, QVariant());
        return true;
    }
    const QVariantMap data = replyData(body);
    QString unusable;
    if (loginSequence && !inCurrentLogin)
        unusable = QStringLiteral("The login ended before its user configuration came");
    else if (data.isEmpty())
        unusable = QStringLiteral("Internal error, invalid JSON for get_user_config response");
    else if (!DatabaseThread::instance())
        unusable = QStringLiteral("No database is open to store the user configuration");
    if (!unusable.isEmpty()) {
        QLOG_ERROR() << "Cannot get user config from the server:" << unusable;
        if (inCurrentLogin)
            failLogin(unusable, 0, 0);
        callCallback(reply, unusableReply(unusable), QVariant());
        return true;
    }

    if (inCurrentLogin && m_keyPairNeeded) {
        dropHeldLoginConfig(QStringLiteral("A newer configuration came"));
        m_heldLoginConfigReply = reply;
        m_heldLoginConfigBody = body;
        return false;
    }
    storeUserConfig(reply, body);
    return false;
}

void WebClient::dropHeldLoginConfig(const QString& why)
{
    if (QNetworkReply* reply = m_heldLoginConfigReply.data()) {
        callCallback(reply, unusableReply(why), QVariant());
        cleanupReply(reply);
    }
    m_heldLoginConfigReply = nullptr;
    m_heldLoginConfigBody.clear();
}

void WebClient::storeUserConfig(QNetworkReply* reply, const QString& body)
{
    const QVariantMap data = replyData(body);
    const bool loginSequence = reply->property(loginProperty).toBool();
    m_userInfo.ownUser = KivoUser::fromMap(data.value(QStringLiteral("user")).toMap());
    m_userInfo.appFeatures = AppFeatures::fromMap(data.value(QStringLiteral("features_info")).toMap());
    m_userInfo.fileServerUrl =
        data.value(QStringLiteral("file_server_info")).toMap().value(QStringLiteral("url")).toString();
    if (m_userInfo.ownUser.displayName() != m_userInfo.sipAccount.user.displayName())
        emit userNameChanged();
    m_userInfo.sipAccount.user = m_userInfo.ownUser;

    UserConfigOutcome start;
    start.loginSequence = loginSequence;
    start.loginAttempt = reply->property(loginAttemptProperty).toInt();
    start.ownUser = m_userInfo.ownUser;
    start.serverInfo.id = m_userInfo.sipAccount.serverInfo.id;
    DatabaseThread::staticPost(new UserConfigJob(this, reply, body, start), this);
}

void WebClient::onUserConfigStored(QNetworkReply* reply, const UserConfigOutcome& outcome)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const bool inCurrentLogin =
        outcome.loginSequence && isLoginInProgress() && outcome.loginAttempt == m_loginAttempt;
    if (!outcome.stored) {
        if (inCurrentLogin)
            failLogin(outcome.error, 0, 0);
        callCallback(reply, unusableReply(outcome.error), QVariant());
        cleanupReply(reply);
        return;
    }
    if (outcome.serverInfo.fqdn == m_userInfo.sipAccount.serverInfo.fqdn)
        m_userInfo.sipAccount.serverInfo.id = outcome.serverInfo.id;
    if (outcome.rolesChanged)
        emit userRolesChanged(outcome.roleIds);
    // A configuration outside a running login must not release a login that
    // still waits for its own.
    if (inCurrentLogin || !isLoginInProgress())
        m_waitingForUserConfig = false;
    if (inCurrentLogin) {
        if (!m_keyPairNeeded)
            QLOG_SUPPO() << "emitting loginSucceeded from getUserConfig functor";
        completeLoginWhenReady();
    }
    if (!outcome.groupsToFetch.isEmpty()) {
        if (m_contactDownloadProbe && m_contactDownloadProbe()) {
            QLOG_SUPPO() << "Not calling getGroupContacts because get_paged_contacts is still in progress";
        } else {
            for (const QString& groupId : outcome.groupsToFetch)
                QMetaObject::invokeMethod(
                    this, [this, groupId] { getGroupContacts(groupId); }, Qt::QueuedConnection);
        }
    }
    emit gotUserConfig(outcome.ownUser.kivoId);
    emit usersChanged({outcome.ownUser}, 0);
    if (!outcome.loginSequence) {
        if (!outcome.ownUser.avatarUrl.isEmpty() && m_ownAvatarRefresher)
            QMetaObject::invokeMethod(this, "refreshAvatarForMyself", Qt::QueuedConnection);
        if (outcome.fqdnChanged || outcome.configChanged) {
            QLOG_SUPPO() << "SIP server change detected, fqdn:" << (outcome.fqdnChanged ? "true" : "false")
                         << ", config:" << (outcome.configChanged ? "true" : "false");
            emit sipConfigChanged(outcome.fqdnChanged, outcome.configChanged);
        }
    }
    callCallback(reply, KivoWebError(), QVariant());
    cleanupReply(reply);
}

void WebClient::refreshAvatarForMyself()
{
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

bool WebClient::handleGetSecuritySettingsReply(QNetworkReply* reply, const QString& body)
{
    KivoWebError error;
    if (isNetworkOrJsonError(reply, body, &error, schemaForRequestType(GetSecuritySettings))) {
        QLOG_ERROR() << "Cannot get security settings:" << error.toString();
    } else {
        const QVariantMap data = replyData(body);
        if (!data.isEmpty()) {
            parseSecuritySettings(data);
            emit securitySettingsChanged();
        }
    }
    callCallback(reply, error, QVariant());
    return true;
}

void WebClient::parseSecuritySettings(const QVariantMap& settings)
{
    m_userInfo.securitySettings = SecuritySettings::fromServerMap(settings);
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
    postJsonRequest(WebServer, QStringLiteral("/services/reset_password"),
                    JsonUtil::formatMessage(QVariant(data), false), ResetPassword, Post);
}

bool WebClient::handleResetPasswordReply(QNetworkReply* reply, const QString& body)
{
    QVariantMap parsed;
    QString errorText;
    bool success =
        !isNetworkOrJsonError(reply, body, &parsed, schemaForRequestType(ResetPassword), &errorText, nullptr);
    if (!success)
        QLOG_ERROR() << "Cannot reset password, error:" << errorText;
    else
        success = !parsed.isEmpty();
    emit passwordResetFinished(success, errorText);
    return true;
}

void WebClient::updateEscalatedCallNotifyInfo(const EscalatedCallSettings& settings)
{
    QVariantMap data = defaultRequestData();
    const QVariantMap members = settings.toMap();
    for (auto it = members.constBegin(); it != members.constEnd(); ++it)
        data.insert(it.key(), it.value());
    postJsonRequest(WebServer, QStringLiteral("/services/update_escalated_callnotify_info"),
                    JsonUtil::formatMessage(QVariant(data), false), UpdateEscalatedCallNotifyInfo, Post);
}
