/*
 * Accepts a message for a person addressed by e-mail or mobile number and stores it. The sender is
 * authenticated and the required members are checked before the state changes. The recipient is
 * then looked up by address, or added as a user with a key pair, and the reply carries that user's
 * id and public key.
 */
#include "NonMemberOperations.h"

#include "OperationRegistry.h"

#include <QDateTime>
#include <QUuid>

namespace kivo::test {

namespace {

OperationReply messageToNonMember(OperationContext& context)
{
    OperationReply failure;
    const TestUser* sender = context.authenticate(&failure);
    if (!sender)
        return failure;
    // Copied now, so that the sender pointer is not needed once a user has been added below.
    const QString senderId = sender->kivoId;
    for (const char* member : {"body", "call_id", "conversation_id"}) {
        if (context.text(member).isEmpty())
            return OperationReply::error(MissingMember,
                                         QStringLiteral("%1 is required").arg(QLatin1String(member)));
    }
    const QVariantMap recipient = context.request.data.value(QStringLiteral("recipient_details")).toMap();
    const QString email = recipient.value(QStringLiteral("email")).toString();
    const QString mobile = recipient.value(QStringLiteral("mobile")).toString();
    if (email.isEmpty() && mobile.isEmpty())
        return OperationReply::error(MissingMember,
                                     QStringLiteral("recipient_details needs email or mobile"));

    // The person is found again by the address the first message used.
    const QString address = email.isEmpty() ? mobile : email;
    QString kivoId;
    for (const TestUser& user : context.state.users()) {
        if (user.email == address)
            kivoId = user.kivoId;
    }
    const bool known = !kivoId.isEmpty();
    if (!known) {
        TestUser person;
        // Numbered from the user count before the addition: with three users present, the new one
        // is "nm-4".
        person.kivoId = QStringLiteral("nm-%1").arg(context.state.users().size() + 1);
        person.email = address;
        person.password = QUuid::createUuid().toString(QUuid::WithoutBraces);
        person.lastName = address;
        context.state.addUser(person);
        QString error;
        // The person was added without keys; this fills them in, so it must run before the public
        // key is read for the reply.
        if (!context.state.makeMissingKeyPairs(&error))
            return OperationReply::error(500, error);
        kivoId = person.kivoId;
    }
    StoredMessage message;
    message.from = senderId;
    message.to = kivoId;
    message.body = context.text("body");
    message.timestampMs = QDateTime::currentMSecsSinceEpoch();
    context.state.storeMessage(message);

    QVariantMap data;
    data.insert(QStringLiteral("receiver_kivo_id"), kivoId);
    // Read from the state, because the local person never receives the generated key.
    data.insert(QStringLiteral("receiver_public_key"), context.state.userById(kivoId)->publicKey);
    data.insert(QStringLiteral("connection_state"),
                known ? QStringLiteral("pending") : QStringLiteral("new"));
    return OperationReply::success(data);
}

} // namespace

void registerNonMemberOperations(OperationRegistry& registry)
{
    registry.add(QStringLiteral("kivo_message_to_nonkivo_user"), messageToNonMember);
}

} // namespace kivo::test
