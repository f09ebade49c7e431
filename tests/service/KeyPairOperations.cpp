/*
 * Hands a signed-in user the key pair of one group. The handler authenticates, looks the group up
 * in the service state, checks the user's own group list and then copies both keys into the reply.
 */
#include "KeyPairOperations.h"

#include "OperationRegistry.h"

namespace kivo::test {

namespace {

// The service's codes for a group it does not know or the user is not in.
enum GroupError { UnknownGroup = 110, NotAMember = 111 };

OperationReply getGroupKeypair(OperationContext& context)
{
    OperationReply failure;
    const TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    const QString groupId = context.text("group_kivo_id");
    const TestGroup* group = context.state.group(groupId);
    // Existence is checked before membership, so an unknown id gives 110 even though the user
    // cannot be in that group either.
    if (!group)
        return OperationReply::error(UnknownGroup, QStringLiteral("No group %1").arg(groupId));
    if (!user->groups.contains(groupId))
        return OperationReply::error(NotAMember, QStringLiteral("Not a member of %1").arg(groupId));
    QVariantMap data;
    data.insert(QStringLiteral("group_kivo_id"), group->kivoId);
    data.insert(QStringLiteral("public_key"), group->publicKey);
    // Sent as the group holds it, without the password encryption that multiparty chats apply.
    data.insert(QStringLiteral("private_key"), group->privateKey);
    return OperationReply::success(data);
}

} // namespace

void registerKeyPairOperations(OperationRegistry& registry)
{
    registry.add(QStringLiteral("get_group_keypair"), getGroupKeypair);
}

} // namespace kivo::test
