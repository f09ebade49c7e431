/*
 * Answers operations about other users and about the state of a device, out of the users held in
 * context.state. Handlers for contacts authenticate first, then read the request's members, look
 * up the user and build the reply; "ami_kivo_user" instead refuses credentials. The two device
 * handlers share deviceOrUser(), which also admits a known device without a password. They work on
 * the same deviceStatus: one answers it, the other keeps the client's report and moves an ordered
 * state to its finished one.
 */
#include "ContactOperations.h"

#include "OperationRegistry.h"

namespace kivo::test {

namespace {

// The service's codes for a contact it does not know (any more).
enum ContactError { UnknownUser = 103, NotAContact = 104 };

// Takes whatever the user was looked up by, so the text may name an email or a mobile number as
// well as an id.
OperationReply unknownUser(const QString& kivoId)
{
    return OperationReply::error(UnknownUser, QStringLiteral("No user %1").arg(kivoId));
}

OperationReply getContactPubKey(OperationContext& context)
{
    OperationReply failure;
    if (!context.authenticate(&failure))
        return failure;
    // An empty id has no check of its own here: it goes through the lookup like any other.
    const QString kivoId = context.text("kivo_id");
    const TestUser* user = context.state.userById(kivoId);
    if (!user)
        return unknownUser(kivoId);
    QVariantMap data;
    data.insert(QStringLiteral("kivo_id"), user->kivoId);
    data.insert(QStringLiteral("public_key"), user->publicKey);
    return OperationReply::success(data);
}

// Looks up by the first non-empty member in the order kivo_id, email, mobile. The others are then
// ignored: an unknown kivo_id fails even when the email beside it would match.
OperationReply getContactInfo(OperationContext& context)
{
    OperationReply failure;
    if (!context.authenticate(&failure))
        return failure;
    const QString kivoId = context.text("kivo_id");
    const QString email = context.text("email");
    if (kivoId.isEmpty() && email.isEmpty() && context.text("mobile").isEmpty())
        return OperationReply::error(MissingMember, QStringLiteral("kivo_id, email or mobile is required"));
    const QString mobile = context.text("mobile");
    const TestUser* user = nullptr;
    if (!kivoId.isEmpty()) {
        user = context.state.userById(kivoId);
    } else if (!email.isEmpty()) {
        user = context.state.userByEmail(email);
    } else {
        // The loop runs to the end, so of several users with one number the last is answered. The
        // lookup by id gets a pointer from the state itself instead of one to the loop's element.
        for (const TestUser& candidate : context.state.users())
            if (candidate.mobile == mobile)
                user = context.state.userById(candidate.kivoId);
    }
    if (!user)
        return unknownUser(!kivoId.isEmpty() ? kivoId : !email.isEmpty() ? email : mobile);
    QVariantMap data;
    data.insert(QStringLiteral("user"), context.state.userObject(*user));
    // The desktop's handler reads the user under this name.
    data.insert(QStringLiteral("kivo_user"), context.state.userObject(*user));
    return OperationReply::success(data);
}

OperationReply getPresenceStatus(OperationContext& context)
{
    OperationReply failure;
    if (!context.authenticate(&failure))
        return failure;
    const QString kivoId = context.text("kivo_id");
    const TestUser* user = context.state.userById(kivoId);
    if (!user)
        return unknownUser(kivoId);
    QVariantMap data;
    data.insert(QStringLiteral("kivo_id"), user->kivoId);
    // The state holds presence as a number, while the reply carries its word.
    data.insert(QStringLiteral("presence_status"), ServiceState::presenceWord(user->presenceStatus));
    data.insert(QStringLiteral("presence_message"), user->presenceMessage);
    data.insert(QStringLiteral("forwarding_kivo_id"), user->forwardingKivoId);
    return OperationReply::success(data);
}

OperationReply deletePersonalContact(OperationContext& context)
{
    OperationReply failure;
    TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    const QString kivoId = context.text("kivo_id");
    // removeOne() reports whether the id was in the list, so a second delete of the same contact
    // gets 104. The other user's own contact list stays as it is.
    if (!user->contacts.removeOne(kivoId))
        return OperationReply::error(NotAContact, QStringLiteral("%1 is not a contact").arg(kivoId));
    return OperationReply::success();
}

OperationReply sendMessage(OperationContext& context)
{
    OperationReply failure;
    const TestUser* sender = context.authenticate(&failure);
    if (!sender)
        return failure;
    const QString recipient = context.text("recipient_kivo_id");
    // The recipient is checked first: an unknown one gives 103 even if call_id and body are
    // missing too.
    if (!context.state.userById(recipient))
        return unknownUser(recipient);
    // call_id must be present, but it is not kept with the stored message.
    if (context.text("call_id").isEmpty() || context.text("body").isEmpty())
        return OperationReply::error(MissingMember, QStringLiteral("call_id and body are required"));
    StoredMessage message;
    message.from = sender->kivoId;
    message.to = recipient;
    message.body = context.text("body");
    context.state.storeMessage(message);
    return OperationReply::success();
}

// Asked before any login: the device's user is named by "my_id" alone.
OperationReply amIKivoUser(OperationContext& context)
{
    // The presence of the member counts, not its value: an empty password is refused as well.
    if (context.request.data.contains(QStringLiteral("username")) ||
        context.request.data.contains(QStringLiteral("password")))
        return OperationReply::error(NotAuthorized, QStringLiteral("no credentials are taken here"));
    if (context.text("device_uuid").isEmpty())
        return OperationReply::error(MissingMember, QStringLiteral("device_uuid is required"));
    const QString kivoId = context.text("my_id");
    const TestUser* user = context.state.userById(kivoId);
    if (!user)
        return unknownUser(kivoId);
    QVariantMap group;
    // The first group in the user's list is answered as the primary one. Without groups, or when
    // the state does not know that group, "primary_group" is an empty map.
    if (!user->groups.isEmpty()) {
        if (const TestGroup* primary = context.state.group(user->groups.first())) {
            group.insert(QStringLiteral("name"), primary->name);
            group.insert(QStringLiteral("sso_authentication"), false);
        }
    }
    QVariantMap data;
    data.insert(QStringLiteral("kivo_id"), user->kivoId);
    data.insert(QStringLiteral("first_name"), user->firstName);
    data.insert(QStringLiteral("last_name"), user->lastName);
    data.insert(QStringLiteral("middle_name"), QString());
    data.insert(QStringLiteral("primary_email"), user->email);
    data.insert(QStringLiteral("title"), QString());
    data.insert(QStringLiteral("thumb_url"), QString());
    data.insert(QStringLiteral("primary_group"), group);
    return OperationReply::success(data);
}

// A request without a password and without an API key comes from a device
// on its own, as a lock-out after failed logins has no password to give: it
// names the user and a device that user signed in from before. Anything
// else authenticates as usual.
TestUser* deviceOrUser(OperationContext& context, OperationReply* failure)
{
    // A password member sends the request to authenticate() even when it is empty, so a failed
    // login cannot fall back to the device's own way in.
    if (context.request.data.contains(QStringLiteral("password")) ||
        !context.request.header("Authorization").isNull())
        return context.authenticate(failure);
    TestUser* user = context.state.userByEmail(context.text("username"));
    const QString device = context.text("device_uuid");
    // One message covers an unknown user, a missing device_uuid and a device not in the user's
    // list. The caller gets null and the filled-in failure.
    if (!user || device.isEmpty() || !user->devices.contains(device)) {
        *failure = OperationReply::error(NotAuthorized, QStringLiteral("Unknown device"));
        return nullptr;
    }
    return user;
}

OperationReply getDeviceStatus(OperationContext& context)
{
    OperationReply failure;
    const TestUser* user = deviceOrUser(context, &failure);
    if (!user)
        return failure;
    QVariantMap data = user->deviceStatus;
    // With nothing ordered the reply says unlocked and not wiped. These defaults go into the copy;
    // the user's deviceStatus stays empty.
    if (data.isEmpty()) {
        data.insert(QStringLiteral("lock_state"), QStringLiteral("unlocked"));
        data.insert(QStringLiteral("wipe_state"), QStringLiteral("none"));
    }
    return OperationReply::success(data);
}

OperationReply setDeviceStatus(OperationContext& context)
{
    OperationReply failure;
    TestUser* user = deviceOrUser(context, &failure);
    if (!user)
        return failure;
    // A device on its own reports its lock state only: a wipe is
    // acknowledged by a signed-in session.
    const QString wipe = context.text("wipe_state");
    // A missing wipe_state and "none" both pass, so a device without a password can still report
    // its lock state.
    if (!context.request.data.contains(QStringLiteral("password")) && !wipe.isEmpty() &&
        wipe != QLatin1String("none"))
        return OperationReply::error(NotAuthorized, QStringLiteral("A wipe needs the user's credentials"));
    // Credentials and the device id are taken out, so a test reads just the reported states. The
    // latest report is kept by itself and also appended to the list of them all.
    QVariantMap reported = context.request.data;
    for (const char* credential : {"username", "password", "device_uuid"})
        reported.remove(QString::fromLatin1(credential));
    user->reportedDeviceStatus = reported;
    user->deviceStatusReports.append(reported);
    // The client's finished states end what was ordered, as the service's
    // dashboard shows them: a wipe is over once "wiped" came back.
    const auto finish = [&](const char* key, const char* ordered, const char* done) {
        const QString name = QString::fromLatin1(key);
        if (user->deviceStatus.value(name).toString() == QLatin1String(ordered) &&
            reported.value(name).toString() == QLatin1String(done))
            user->deviceStatus.insert(name, QString::fromLatin1(done));
    };
    finish("wipe_state", "wiping", "wiped");
    // At most one of the two lock calls takes effect: after "locking" has become "locked", the
    // stored value no longer equals "unlocking".
    finish("lock_state", "locking", "locked");
    finish("lock_state", "unlocking", "unlocked");
    return OperationReply::success();
}

} // namespace

void registerContactOperations(OperationRegistry& registry)
{
    registry.add(QStringLiteral("get_contact_pubkey"), getContactPubKey);
    registry.add(QStringLiteral("get_contact_info"), getContactInfo);
    registry.add(QStringLiteral("get_presence_status"), getPresenceStatus);
    registry.add(QStringLiteral("delete_personal_contact"), deletePersonalContact);
    registry.add(QStringLiteral("kivo_message_to_kivo_user"), sendMessage);
    registry.add(QStringLiteral("ami_kivo_user"), amIKivoUser);
}

// Registered apart from the contact operations, so a registry can be given either set without the
// other.
void registerDeviceOperations(OperationRegistry& registry)
{
    registry.add(QStringLiteral("get_device_status"), getDeviceStatus);
    registry.add(QStringLiteral("set_device_status"), setDeviceStatus);
}

} // namespace kivo::test
