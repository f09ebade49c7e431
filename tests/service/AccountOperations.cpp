/*
 * Answers a test service's requests about accounts and groups from its in-memory state.
 * registerAccountOperations() ties each request name to a handler, which gets the request and the
 * shared state through its context and returns either data or an error code with a text. Handlers
 * that act for a user log in first and pass on the login's own failure; the password reset works
 * from an address alone.
 */
#include "AccountOperations.h"

#include "OperationRegistry.h"
#include "SessionOperations.h"

namespace kivo::test {

namespace {

enum AccountError {
    UnknownUser = 103,
    NotAMember = 104,
    NoKeyPair = 107,
};

OperationReply getGroupKeyPair(OperationContext& context)
{
    OperationReply failure;
    TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    const QString groupId = context.text("group_kivo_id");
    const TestGroup* group = context.state.group(groupId);
    // A missing group is reported with the same code, 103, as an unknown account; only the text
    // differs.
    if (!group)
        return OperationReply::error(UnknownUser, QStringLiteral("No such group"));
    if (!user->groups.contains(groupId))
        return OperationReply::error(NotAMember, QStringLiteral("Not a member of the group"));
    // Refused only when all three keys are empty. A group with just a public key passes and is
    // answered with an empty private key.
    if (group->publicKey.isEmpty() && group->privateKey.isEmpty() && group->privateKeyClear.isEmpty())
        return OperationReply::error(NoKeyPair, QStringLiteral("The group has no key pair"));
    // A prepared private key is served as it stands, even empty, so tests can
    // hand out broken pairs.
    const QString privateKey = group->privateKeyClear.isEmpty()
                                   ? group->privateKey
                                   : ServiceState::encryptPrivateKey(group->privateKeyClear, user->password);
    // Reached with an empty key only if a clear key was there and encrypting it gave nothing.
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
    // Only these four members are kept, and the new map replaces the old one whole. A member the
    // request leaves out is stored as an invalid value, not taken from the earlier settings.
    for (const char* key :
         {"escalation_number", "escalate_weekdays", "escalate_weeknights", "escalate_weekends"})
        info.insert(QLatin1String(key), context.request.data.value(QLatin1String(key)));
    user->escalatedCallNotifyInfo = info;
    return OperationReply::success();
}

// Asked before any login: the address alone, no credentials.
OperationReply resetPassword(OperationContext& context)
{
    // A request that carries a password is refused, not just stripped of it, so a client that
    // sends one is noticed.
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
