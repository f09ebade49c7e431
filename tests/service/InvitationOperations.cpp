/*
 * Answers the invitation and quick message operations from the state the test service keeps in
 * memory. Each handler first authenticates the caller and, when that fails, returns the reply that
 * authenticate filled in. Invitations are stored under a fresh UUID, which create_invitation hands
 * out and invitation_action must send back. Quick messages are kept in one list for each user,
 * under the user's kivo id, so a caller reads and changes that list alone.
 * registerInvitationOperations ties the handlers to their operation names.
 */
#include "MultipartyOperations.h"

#include "OperationRegistry.h"

#include <QUuid>

namespace kivo::test {

namespace {

// UnknownInvitation also answers a delete of a quick message that is not in the caller's list.
enum InvitationError { UnknownInvitation = 103, NoRecipient = 105 };

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A known user who is already a contact of the inviter is "active"; a known
// user who is not, or a new person (given a kivo id of their own), "pending".
OperationReply createInvitation(OperationContext& context)
{
    OperationReply failure;
    const TestUser* inviter = context.authenticate(&failure);
    if (!inviter)
        return failure;
    const QVariantMap details = context.request.data.value(QStringLiteral("recipient_details")).toMap();
    const QString email = details.value(QStringLiteral("email")).toString();
    // Either address is enough, so the request is refused when both are empty or absent; a missing
    // member reads as an empty string.
    if (email.isEmpty() && details.value(QStringLiteral("mobile")).toString().isEmpty())
        return OperationReply::error(NoRecipient,
                                     QStringLiteral("An e-mail address or mobile number is required"));
    // The lookup goes by e-mail alone. An invitation with just a mobile number therefore has a
    // null receiver and is handled as one to a new person.
    const TestUser* receiver = email.isEmpty() ? nullptr : context.state.userByEmail(email);
    TestInvitation invitation;
    invitation.uuid = newUuid();
    invitation.inviterId = inviter->kivoId;
    // The new person gets an id here but is not added to the users, so a second invitation to the
    // same unknown address asks for another id.
    invitation.receiverId = receiver ? receiver->kivoId : context.state.chats.newId(QStringLiteral("inv"));
    context.state.chats.invitations.insert(invitation.uuid, invitation);
    // The contact list checked is the inviter's; whether the receiver lists the inviter plays no
    // part.
    const bool active = receiver && inviter->contacts.contains(receiver->kivoId);
    // A person new to the service gets a key pair of their own.
    QString publicKey = receiver ? receiver->publicKey : QString();
    if (!receiver) {
        QString privateKey;
        QString error;
        if (!ServiceState::makeKeyPair(QString(), &publicKey, &privateKey, &error))
            return OperationReply::error(500, error);
    }
    return OperationReply::success(
        {{QStringLiteral("receiver_kivo_id"), invitation.receiverId},
         {QStringLiteral("receiver_public_key"), publicKey},
         {QStringLiteral("sip_uri"), invitation.receiverId + QStringLiteral("@sip.example.test")},
         {QStringLiteral("invitation_url"), QStringLiteral("https://invite.example.test/") + invitation.uuid},
         {QStringLiteral("invitation_guid"), invitation.uuid},
         {QStringLiteral("connection_state"),
          active ? QStringLiteral("active") : QStringLiteral("pending")}});
}

OperationReply invitationAction(OperationContext& context)
{
    OperationReply failure;
    if (!context.authenticate(&failure))
        return failure;
    const QString uuid = context.text("invitation_guid");
    // The iterator points at the stored invitation, so the append below changes the state itself
    // and not a copy.
    auto invitation = context.state.chats.invitations.find(uuid);
    if (invitation == context.state.chats.invitations.end())
        return OperationReply::error(UnknownInvitation, QStringLiteral("No invitation %1").arg(uuid));
    // Actions pile up in the order they arrive and their text is not interpreted: "accept"
    // followed by "decline" leaves both in the list.
    invitation->actions << context.text("action");
    return OperationReply::success();
}

// Without an order when the message has none.
QVariantMap quickMessageObject(const TestQuickMessage& message)
{
    QVariantMap object{{QStringLiteral("uuid"), message.uuid},
                       {QStringLiteral("category"), message.category},
                       {QStringLiteral("message"), message.message}};
    // isValid tells an order that was never set from an order of 0, which is still sent.
    if (message.order.isValid())
        object.insert(QStringLiteral("order"), message.order);
    return object;
}

OperationReply getQuickMessages(OperationContext& context)
{
    OperationReply failure;
    const TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    QVariantList list;
    // value gives an empty list for a user without quick messages, so the reply is then a success
    // with an empty "quick_messages" and no entry is created.
    for (const TestQuickMessage& message : context.state.chats.quickMessages.value(user->kivoId))
        list << quickMessageObject(message);
    return OperationReply::success({{QStringLiteral("quick_messages"), list}});
}

OperationReply addQuickMessage(OperationContext& context)
{
    OperationReply failure;
    const TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    // operator[] creates the list on a user's first message, and the reference lets the append
    // below reach the stored list.
    QList<TestQuickMessage>& messages = context.state.chats.quickMessages[user->kivoId];
    TestQuickMessage message;
    message.uuid = newUuid();
    message.category = context.text("category");
    message.message = context.text("message");
    // Counted from the present length before the append: with two messages stored, the new one
    // gets order 3.
    message.order = messages.size() + 1;
    messages << message;
    return OperationReply::success(
        {{QStringLiteral("quick_messages"), QVariantList{quickMessageObject(message)}}});
}

OperationReply deleteQuickMessage(OperationContext& context)
{
    OperationReply failure;
    const TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    const QString uuid = context.text("uuid");
    QList<TestQuickMessage>& messages = context.state.chats.quickMessages[user->kivoId];
    for (int i = 0; i < messages.size(); ++i) {
        if (messages.at(i).uuid == uuid) {
            // Returning straight after the removal matters, as the later entries have moved down
            // by one and the index no longer fits them.
            messages.removeAt(i);
            return OperationReply::success();
        }
    }
    return OperationReply::error(UnknownInvitation, QStringLiteral("No quick message %1").arg(uuid));
}

} // namespace

void registerInvitationOperations(OperationRegistry& registry)
{
    registry.add(QStringLiteral("create_invitation"), createInvitation);
    registry.add(QStringLiteral("invitation_action"), invitationAction);
    registry.add(QStringLiteral("get_quick_messages"), getQuickMessages);
    // Despite the plural name, one request adds one message; the reply still wraps it in a list,
    // the shape get_quick_messages uses.
    registry.add(QStringLiteral("add_quick_messages"), addQuickMessage);
    registry.add(QStringLiteral("delete_quick_messages"), deleteQuickMessage);
}

} // namespace kivo::test
