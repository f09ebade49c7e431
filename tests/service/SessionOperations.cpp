/*
 * Answers the calls that open, describe and close a user's session. Each handler authenticates
 * first and returns the failure it was handed when there is no user. login checks the password,
 * notes the device, opens the session and returns its API key; the later calls identify themselves
 * with that key in the Authorization header. Presence follows the sessions: login turns offline
 * into online, and logout turns it back once the last session is closed. Server details and policy
 * come from the user's own settings, or from defaults when those are empty.
 */
#include "SessionOperations.h"

#include "OperationRegistry.h"

#include <QCryptographicHash>
#include <QDateTime>

namespace kivo::test {

namespace {

// Replies carry times in milliseconds, beyond 32 bits, as the service's do.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The user's map replaces the defaults as a whole. A test that sets only "port" gets a reply
// without "url" and "transport", so it has to fill in each member it needs.
QVariantMap sipServerInfo(const TestUser& user)
{
    if (!user.sipServerInfo.isEmpty())
        return user.sipServerInfo;
    QVariantMap info;
    info.insert(QStringLiteral("url"), QStringLiteral("sip.example.test"));
    info.insert(QStringLiteral("port"), 5061);
    info.insert(QStringLiteral("transport"), QStringLiteral("TLS"));
    info.insert(QStringLiteral("multi_device"), true);
    return info;
}

// The address is read at the time of the reply, so serviceUrl has to be set before the first
// login.
QVariantMap fileServerInfo(const ServiceState& state)
{
    QVariantMap info;
    info.insert(QStringLiteral("url"), state.serviceUrl);
    return info;
}

} // namespace

// Outside the unnamed namespace, unlike the helpers around it, so that other files can link to it.
// As with the SIP server, a non-empty map is returned as it stands and is not merged with the
// defaults.
QVariantMap securitySettingsOf(const TestUser& user)
{
    if (!user.securitySettings.isEmpty())
        return user.securitySettings;
    QVariantMap security;
    security.insert(QStringLiteral("inactivity_time"), 30);
    security.insert(QStringLiteral("enforce_pin"), false);
    security.insert(QStringLiteral("login_failure_attempts"), 5);
    security.insert(QStringLiteral("lock_out_time"), 15);
    return security;
}

namespace {

// A missing device_uuid is reported only after the credentials were accepted, and before anything
// changes: a refused login records no device, opens no session and leaves the presence alone.
OperationReply login(OperationContext& context)
{
    OperationReply failure;
    TestUser* user = context.authenticateCredentials(&failure);
    if (!user)
        return failure;
    if (context.text("device_uuid").isEmpty())
        return OperationReply::error(MissingMember, QStringLiteral("device_uuid is required"));
    // Signing in again from the same device must not list it twice.
    if (!user->devices.contains(context.text("device_uuid")))
        user->devices.append(context.text("device_uuid"));
    // Signing in puts an offline user online; a presence the user chose
    // (away, do not disturb) stays.
    if (user->presenceStatus == 0)
        user->presenceStatus = 1;

    const QVariantMap security = securitySettingsOf(*user);
    // A copy, so the unlocked defaults below go into the reply only and the user's stored status
    // stays empty.
    QVariantMap deviceStatus = user->deviceStatus;
    if (deviceStatus.isEmpty()) {
        deviceStatus.insert(QStringLiteral("lock_state"), QStringLiteral("unlocked"));
        deviceStatus.insert(QStringLiteral("wipe_state"), QString());
    }

    QVariantMap data;
    data.insert(QStringLiteral("kivo_id"), user->kivoId);
    data.insert(QStringLiteral("api_key"), context.state.openSession(user->kivoId));
    // Hashes the PEM text as stored, not the key inside it, so even a different line break changes
    // the value. A user without a key pair gets the hash of empty input.
    data.insert(QStringLiteral("pubkey_md5"),
                QString::fromLatin1(
                    QCryptographicHash::hash(user->publicKey.toUtf8(), QCryptographicHash::Md5).toHex()));
    data.insert(QStringLiteral("current_version"), QStringLiteral("88"));
    data.insert(QStringLiteral("release_date"), QStringLiteral("2024-12-01"));
    data.insert(QStringLiteral("config_changed"), user->configChanged);
    data.insert(QStringLiteral("app_subscriptions"), QVariantList());
    data.insert(QStringLiteral("security_settings"), security);
    data.insert(QStringLiteral("device_status"), deviceStatus);
    data.insert(QStringLiteral("features_info"), user->features);
    data.insert(QStringLiteral("file_server_info"), fileServerInfo(context.state));
    data.insert(QStringLiteral("sip_server_info"), sipServerInfo(*user));
    // Built after the presence change above, so a user who was offline already reads as "online"
    // here.
    data.insert(QStringLiteral("user"), context.state.userObject(*user));
    data.insert(QStringLiteral("server_time"), nowMs());
    // Comes last because insert() replaces: an offered "current_version" takes the place of the
    // "88" set above.
    for (auto member = context.state.updateOffer.cbegin(); member != context.state.updateOffer.cend(); ++member)
        data.insert(member.key(), member.value());
    return OperationReply::success(data);
}

OperationReply logout(OperationContext& context)
{
    OperationReply failure;
    TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    const QByteArray authorization = context.request.header("Authorization");
    // "Basic " is six characters, and what follows is used as the API key itself, just as
    // openSession returned it, without any Base64 decoding. With another kind of header no session
    // is closed, yet the reply is still a success.
    if (authorization.startsWith("Basic "))
        context.state.closeSession(QString::fromLatin1(authorization.mid(6)));
    // The last session gone, an online user is offline again.
    if (!context.state.hasSession(user->kivoId) && user->presenceStatus == 1)
        user->presenceStatus = 0;
    return OperationReply::success();
}

// A request that authenticate accepts is still refused when it has no Authorization header.
OperationReply getUserConfig(OperationContext& context)
{
    OperationReply failure;
    TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    // Configuration is for a signed-in session only.
    if (context.request.header("Authorization").isNull())
        return OperationReply::error(NotAuthorized, QStringLiteral("API key required"));

    QVariantList groups;
    for (const QString& groupId : user->groups) {
        // Ids of groups the state does not know are passed over without an error. The object keeps
        // the default `belongs` of true, since these are the user's own groups.
        if (const TestGroup* group = context.state.group(groupId)) {
            QVariantMap object = context.state.groupObject(*group);
            if (!group->kivoStorInfo.isEmpty())
                object.insert(QStringLiteral("kivo_stor_info"), group->kivoStorInfo);
            groups << object;
        }
    }
    const QVariantMap userObject = context.state.userObject(*user);
    QVariantMap data;
    data.insert(QStringLiteral("user"), userObject);
    data.insert(QStringLiteral("kivo_groups"), groups);
    data.insert(QStringLiteral("kivo_roles"), user->roles);
    data.insert(QStringLiteral("sip_server_info"), sipServerInfo(*user));
    data.insert(QStringLiteral("file_server_info"), fileServerInfo(context.state));
    data.insert(QStringLiteral("features_info"), user->features);
    data.insert(QStringLiteral("escalated_callnotify_info"), user->escalatedCallNotifyInfo);
    data.insert(QStringLiteral("server_time"), nowMs());
    return OperationReply::success(data);
}

// The user's key pair as the service keeps it, the private key under the
// login password; for a signed-in session only.
OperationReply getKeyPair(OperationContext& context)
{
    OperationReply failure;
    TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    if (context.request.header("Authorization").isNull())
        return OperationReply::error(NotAuthorized, QStringLiteral("API key required"));
    QVariantMap data;
    data.insert(QStringLiteral("public_key"), user->publicKey);
    // Handed out as stored, so the client needs the password the key was encrypted under to open
    // it.
    data.insert(QStringLiteral("private_key"), user->privateKey);
    return OperationReply::success(data);
}

} // namespace

// The handlers have internal linkage, so this registration is how the rest of the program reaches
// them, by the names given here.
void registerSessionOperations(OperationRegistry& registry)
{
    registry.add(QStringLiteral("login"), login);
    registry.add(QStringLiteral("logout"), logout);
    registry.add(QStringLiteral("get_user_config"), getUserConfig);
    registry.add(QStringLiteral("get_key_pair"), getKeyPair);
}

} // namespace kivo::test
