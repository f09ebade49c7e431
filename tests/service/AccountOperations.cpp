#include "AccountOperations.h"

#include "OperationRegistry.h"
#include "SessionOperations.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace kivo::test {

namespace {

enum AccountError {
    UnknownUser = 103,
    NotAMember = 104,
    NoKeyPair = 107,
};

// The private key encrypted under the password with the openssl command line
// (the password in its environment, never on its command line); empty on failure.
QString protectedUnder(const QString& clearPem, const QString& password)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KIVO_KEY_PASSWORD"), password);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("openssl"),
                  {QStringLiteral("pkey"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-passout"),
                   QStringLiteral("env:KIVO_KEY_PASSWORD")});
    if (!process.waitForStarted(30000))
        return QString();
    process.write(clearPem.toLatin1());
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(1000);
        return QString();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString();
    return QString::fromLatin1(process.readAllStandardOutput());
}

OperationReply getGroupKeyPair(OperationContext& context)
{
    OperationReply failure;
    TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    const QString groupId = context.text("group_kivo_id");
    const TestGroup* group = context.state.group(groupId);
    if (!group)
        return OperationReply::error(UnknownUser, QStringLiteral("No such group"));
    if (!user->groups.contains(groupId))
        return OperationReply::error(NotAMember, QStringLiteral("Not a member of the group"));
    if (group->publicKey.isEmpty() && group->privateKey.isEmpty() && group->privateKeyClear.isEmpty())
        return OperationReply::error(NoKeyPair, QStringLiteral("The group has no key pair"));
    // A prepared private key is served as it stands, even empty, so tests can
    // hand out broken pairs.
    const QString privateKey = group->privateKeyClear.isEmpty()
                                   ? group->privateKey
                                   : protectedUnder(group->privateKeyClear, user->password);
    if (privateKey.isEmpty() && !group->privateKeyClear.isEmpty())
        return OperationReply::error(NoKeyPair, QStringLiteral("The group's key cannot be protected"));
    QVariantMap data;
    data.insert(QStringLiteral("private_key"), privateKey);
    data.insert(QStringLiteral("public_key"), group->publicKey);
    return OperationReply::success(data);
}

OperationReply getSecuritySettings(OperationContext& context)
{
    OperationReply failure;
    TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    return OperationReply::success(securitySettingsOf(*user));
}

OperationReply updateEscalatedCallNotifyInfo(OperationContext& context)
{
    OperationReply failure;
    TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    QVariantMap info;
    for (const char* key :
         {"escalation_number", "escalate_weekdays", "escalate_weeknights", "escalate_weekends"})
        info.insert(QLatin1String(key), context.request.data.value(QLatin1String(key)));
    user->escalatedCallNotifyInfo = info;
    return OperationReply::success();
}

// Asked before any login: the address alone, no credentials.
OperationReply resetPassword(OperationContext& context)
{
    if (context.request.data.contains(QStringLiteral("password")))
        return OperationReply::error(NotAuthorized, QStringLiteral("No credentials are taken here"));
    if (context.text("device_uuid").isEmpty())
        return OperationReply::error(MissingMember, QStringLiteral("device_uuid is required"));
    if (!context.state.userByEmail(context.text("email")))
        return OperationReply::error(UnknownUser, QStringLiteral("No account with that address"));
    return OperationReply::success();
}

} // namespace

void registerAccountOperations(OperationRegistry& registry)
{
    registry.add(QStringLiteral("get_group_keypair"), getGroupKeyPair);
    registry.add(QStringLiteral("get_security_settings"), getSecuritySettings);
    registry.add(QStringLiteral("update_escalated_callnotify_info"), updateEscalatedCallNotifyInfo);
    registry.add(QStringLiteral("reset_password"), resetPassword);
}

} // namespace kivo::test
