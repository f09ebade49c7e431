/*
 * Answers a signed-in user's request for the public key of any user the service knows, whether or
 * not that user is in the contact list. ContactOperations.cpp has a handler under the same
 * operation name that reports an unknown id as 103.
 */
#include "ContactKeyOperations.h"

#include "OperationRegistry.h"

namespace kivo::test {

namespace {

OperationReply getContactPubkey(OperationContext& context)
{
    OperationReply failure;
    if (!context.authenticate(&failure))
        return failure;
    const QString kivoId = context.text("kivo_id");
    // Tested before the lookup, so a missing id and an unknown one get different codes.
    if (kivoId.isEmpty())
        return OperationReply::error(MissingMember, QStringLiteral("kivo_id is required"));
    const TestUser* contact = context.state.userById(kivoId);
    if (!contact)
        return OperationReply::error(NoSuchContact, QStringLiteral("No such contact"));
    QVariantMap data;
    data.insert(QStringLiteral("kivo_id"), contact->kivoId);
    data.insert(QStringLiteral("public_key"), contact->publicKey);
    return OperationReply::success(data);
}

} // namespace

void registerContactKeyOperations(OperationRegistry& registry)
{
    registry.add(QStringLiteral("get_contact_pubkey"), getContactPubkey);
}

} // namespace kivo::test
