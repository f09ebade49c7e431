/*
 * Keeps multiparty chats in the service state and answers the operations that create, change, read
 * and delete them. Each handler authenticates first and then finds its chat by the kivo id that
 * create_multiparty gave out. Creating and reading share chatReply, which encrypts the chat's
 * private key for the user who asks, while the stored chat keeps the key as it was made. Changing
 * and reading also require the caller to be a participant.
 */
#include "MultipartyOperations.h"

#include "OperationRegistry.h"
#include "json/qt-json/Json.h"

namespace kivo::test {

namespace {

// The service's codes: no such chat, and a user who is not in it.
enum MultipartyError { UnknownChat = 103, NotAParticipant = 105 };

QString sipUri(const QString& kivoId)
{
    return kivoId + QStringLiteral("@sip.example.test");
}

// The chat as its reader gets it, the private key under the reader's password.
OperationReply chatReply(const TestMultiparty& chat, const TestUser& reader)
{
    // Encrypted anew for each reply, since the password differs from reader to reader. An empty
    // result means the encryption failed, and the reply is then an error and not a chat without a
    // key.
    const QString privateKey = ServiceState::encryptPrivateKey(chat.privateKey, reader.password);
    if (privateKey.isEmpty())
        return OperationReply::error(500, QStringLiteral("Cannot protect the chat's key"));
    QVariantList participants;
    for (const QString& kivoId : chat.participants)
        participants << QVariantMap{{QStringLiteral("kivo_id"), kivoId},
                                    {QStringLiteral("sip_uri"), sipUri(kivoId)},
                                    {QStringLiteral("role"), QStringLiteral("")}};
    QVariantMap data{{QStringLiteral("kivo_id"), chat.kivoId},
                     {QStringLiteral("sip_uri"), sipUri(chat.kivoId)},
                     {QStringLiteral("private_key"), privateKey},
                     {QStringLiteral("public_key"), chat.publicKey},
                     {QStringLiteral("participants"), participants}};
    // Name and structured attachments are left out when empty, so a client sees a missing member
    // and not an empty one.
    if (!chat.name.isEmpty())
        data.insert(QStringLiteral("name"), chat.name);
    if (!chat.structuredAttachments.isEmpty())
        data.insert(QStringLiteral("structured_attachments"), chat.structuredAttachments);
    return OperationReply::success(data);
}

OperationReply createMultiparty(OperationContext& context)
{
    OperationReply failure;
    const TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    TestMultiparty chat;
    QString error;
    // Made before the chat is stored, so a failure here leaves no chat behind.
    if (!ServiceState::makeKeyPair(QString(), &chat.publicKey, &chat.privateKey, &error))
        return OperationReply::error(500, error);
    chat.kivoId = context.state.chats.newId(QStringLiteral("mp"));
    chat.name = context.text("multiparty_name");
    // The creator goes in first, which also makes the duplicate check below cover a creator who
    // lists themselves: user A sending A, B, B gets a chat of A and B.
    chat.participants << user->kivoId;
    for (const QVariant& item : context.request.data.value(QStringLiteral("participants")).toList()) {
        const QString kivoId = item.toMap().value(QStringLiteral("kivo_id")).toString();
        // Ids are taken without asking whether the service knows them; modify_multiparty does make
        // that check for those it adds.
        if (!kivoId.isEmpty() && !chat.participants.contains(kivoId))
            chat.participants << kivoId;
    }
    context.state.chats.multiparties.insert(chat.kivoId, chat);
    return chatReply(chat, *user);
}

// People the service does not know are left out of the chat and named in
// "error_info", beside an empty "error_msg"; the rest of the change is made.
OperationReply modifyMultiparty(OperationContext& context)
{
    OperationReply failure;
    const TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    const QString chatId = context.text("multiparty_kivo_id");
    // A mutable iterator into the stored chats, so the edits below take effect at once, without
    // inserting the chat again.
    auto chat = context.state.chats.multiparties.find(chatId);
    if (chat == context.state.chats.multiparties.end())
        return OperationReply::error(UnknownChat, QStringLiteral("No multiparty chat %1").arg(chatId));
    if (!chat->participants.contains(user->kivoId))
        return OperationReply::error(NotAParticipant, QStringLiteral("Not a participant"));
    QStringList leftOut;
    for (const QVariant& item : context.request.data.value(QStringLiteral("participants")).toList()) {
        const QVariantMap operation = item.toMap();
        const QString kivoId = operation.value(QStringLiteral("kivo_id")).toString();
        // Removal comes before the check for known users, so an id the service does not know can
        // still be taken out of a chat. An operation other than "remove", or none, counts as an
        // addition.
        if (operation.value(QStringLiteral("operation")).toString() == QLatin1String("remove")) {
            chat->participants.removeAll(kivoId);
        } else if (!context.state.userById(kivoId)) {
            // The loop goes on after an unknown person. With B known and X not, adding X and B
            // puts B in the chat and answers with X in "error_info".
            leftOut << kivoId;
        } else if (!chat->participants.contains(kivoId)) {
            chat->participants << kivoId;
        }
    }
    // An empty or missing name means no change, so a chat's name cannot be cleared this way.
    if (!context.text("multiparty_name").isEmpty())
        chat->name = context.text("multiparty_name");
    if (leftOut.isEmpty())
        return OperationReply::success();
    const QVariantMap body{
        {QStringLiteral("Message"),
         QVariantMap{{QStringLiteral("Data"), QVariantMap()},
                     {QStringLiteral("Error"), QVariantMap{{QStringLiteral("error_msg"), QString()},
                                                           {QStringLiteral("error_info"), leftOut}}}}}};
    // Neither success nor error fits a reply with both "Data" and "Error", so the whole body is
    // built here and sent raw with HTTP status 200.
    OperationReply reply;
    reply.raw = HttpResponse::raw(200, "application/json", Json::toJson(body).toUtf8());
    return reply;
}

OperationReply getMultiparty(OperationContext& context)
{
    OperationReply failure;
    const TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    const QString chatId = context.text("multiparty_kivo_id");
    // The const lookup suits a handler that only reads: unlike find, it does not make a shared Qt
    // container copy its data.
    const auto chat = context.state.chats.multiparties.constFind(chatId);
    if (chat == context.state.chats.multiparties.constEnd())
        return OperationReply::error(UnknownChat, QStringLiteral("No multiparty chat %1").arg(chatId));
    if (!chat->participants.contains(user->kivoId))
        return OperationReply::error(NotAParticipant, QStringLiteral("Not a participant"));
    return chatReply(*chat, *user);
}

OperationReply deleteMultiparty(OperationContext& context)
{
    OperationReply failure;
    if (!context.authenticate(&failure))
        return failure;
    const QString chatId = context.text("multiparty_kivo_id");
    // remove returns the number of entries taken out, so 0 means there was no such chat, and a
    // second delete of the same id gets the error.
    if (!context.state.chats.multiparties.remove(chatId))
        return OperationReply::error(UnknownChat, QStringLiteral("No multiparty chat %1").arg(chatId));
    return OperationReply::success();
}

} // namespace

void registerMultipartyOperations(OperationRegistry& registry)
{
    registry.add(QStringLiteral("create_multiparty"), createMultiparty);
    registry.add(QStringLiteral("modify_multiparty"), modifyMultiparty);
    registry.add(QStringLiteral("get_multiparty"), getMultiparty);
    registry.add(QStringLiteral("delete_multiparty"), deleteMultiparty);
}

} // namespace kivo::test
