/*
 * Sends chat messages through the web service, one copy per call: first the user's own, and the
 * recipient's once the own copy is marked delivered. The send() taking parameters stores the
 * message and the one taking an id loads it; both go on to the send() that picks the addressee and
 * builds the envelope and headers. The two sendOutgoingMessage() steps then fetch the key, encrypt
 * and post. The outcome comes back through a completion that updates the message row before the
 * caller's callback hears of it.
 */
#include "duvoz/duvoz/controller/KxKivoMessageToKivoUserTask.h"

#include "duvoz/duvoz/controller/KxPublicKeyProvider.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/dao/KxKivoUserDao.h"
#include "duvoz/duvoz/dao/KxSipContactDao.h"
#include "duvoz/duvoz/dao/chat/KxChatMessageDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/KxKivoUser.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/model/KxSipServerInfo.h"
#include "duvoz/duvoz/util/KxDevice.h"
#include "duvoz/duvoz/util/KxUuid.h"
#include "duvoz/duvoz/util/MD5.h"
#include "duvoz/duvoz/web/KxKivoWebError.h"
#include "duvoz/duvoz/web/KxSendMessageWebService.h"

#include <ctime>

namespace kx {

namespace {

// The contact-key row of the recipient. A user with no row yet is still a
// user: the key download needs to know which kind of id it fetches for.
SipContact recipientContact(const std::string& kivoId, SQLite::Database& database)
{
    // The row wins when there is one. For a known user without a row only the id and type are
    // filled in, and an id found in neither table gives a contact with an empty kivoId.
    SipContact contact =
        KxBaseDao<SipContact>::selectOneBy(SipContactDao::ContactKivoId, kivoId, 0, database);
    if (contact.kivoId.empty() && KxBaseDao<KivoUser>::exists(KivoUserDao::KivoId, kivoId, database)) {
        contact.kivoId = kivoId;
        contact.type = SipContact::UserType;
    }
    return contact;
}

// Users without a key pair yet, whom an encrypted message could not reach.
bool hasNoKeyYet(const std::string& kivoId, SQLite::Database& database)
{
    const std::string status = KxBaseDao<KivoUser>::selectOneRowColumnBy(
        KivoUserDao::Status, KivoUserDao::KivoId, kivoId, 0, database);
    // Any other status counts as having a key, so a message is encrypted unless the user is known
    // to be without one.
    return status == "inactive" || status == "pending";
}

} // namespace

class KivoMessageToKivoUserTask::Private
{
};

KivoMessageToKivoUserTask::KivoMessageToKivoUserTask() : d(std::make_unique<Private>()) {}

KivoMessageToKivoUserTask::~KivoMessageToKivoUserTask() = default;

const char* KivoMessageToKivoUserTask::plainTextStatusText()
{
    return "Sent unencrypted through the web service: the recipient has no key yet";
}

// Only data goes through the JSON writer. The other three are inserted as they stand, so they must
// hold no quotes, backslashes or control characters. With "u2u", "extended-im", "text" and an
// empty object the result is
// {"Message":{"Type":"u2u","Command":"extended-im","Subject":"text","Data":{}}}.
std::string KivoMessageToKivoUserTask::formatMessageEnvelope(const std::string& type,
                                                             const std::string& command,
                                                             const std::string& subject, const Json& data)
{
    // A text that is not UTF-8 must not stop the message: its bad bytes are replaced.
    const std::string dataText = data.dump(-1, ' ', false, Json::error_handler_t::replace);
    return "{\"Message\":{\"Type\":\"" + type + "\",\"Command\":\"" + command + "\",\"Subject\":\"" +
           subject + "\",\"Data\":" + dataText + "}}";
}

Json KivoMessageToKivoUserTask::messageData(const ChatMessage& message, const Conversation& conversation,
                                            const SipContact& recipient)
{
    return message.toJson(conversation, recipient);
}

// The target is whoever this copy goes to, not always the message's recipient: the user's own copy
// of a group message has a target of user type and so gets no group headers.
KivoMessageToKivoUserTask::Headers
KivoMessageToKivoUserTask::messageHeaders(const ChatMessage& message, const Conversation& conversation,
                                          const SipContact& target,
                                          const std::string& senderDisplayName, const std::string& sipDomain)
{
    Headers headers;
    if (!conversation.uuid.empty())
        headers.emplace("X-conversation-uuid", conversation.uuid);
    if (message.priority != ChatMessage::NoPriority)
        headers.emplace("X-priority", ChatMessage::priorityToString(message.priority));
    if (conversation.isSentBroadcast())
        headers.emplace("X-group-broadcast", "yes");
    // A timestamp of 1000 becomes "at=1000;".
    headers.emplace("X-created", "at=" + std::to_string(message.timestamp) + ";");
    headers.emplace("X-offline", "yes");
    headers.emplace("X-pushnotify", "yes");
    headers.emplace("X-sendername", senderDisplayName);
    switch (target.type) {
    case SipContact::GroupType:
        headers.emplace("X-groupmessage", "yes");
        break;
    case SipContact::MultipartyType:
        headers.emplace("X-groupmessage", "no");
        break;
    // A role is marked as a group too, and needs two ids: the message's toUserId for the key pair
    // and the role's own for the address, so role r1 in domain d gives "r1@d".
    case SipContact::RoleType:
        headers.emplace("X-groupmessage", "yes");
        headers.emplace("X-to-role", "yes");
        headers.emplace("X-keypair-kivo-id", message.toUserId);
        headers.emplace("X-multiparty", target.kivoId + "@" + sipDomain);
        break;
    default:
        break;
    }
    return headers;
}

void KivoMessageToKivoUserTask::send(int messageId, Callback&& callback)
{
    KxDatabase::Connection database = KxDatabase::database();
    ChatMessage message =
        KxBaseDao<ChatMessage>::selectOneBy(ChatMessageDao::Id, std::to_string(messageId), 0, *database);
    // The attachment sits in a table of its own under the message's uuid and has to be added
    // before the message is turned into JSON.
    if (message.hasAttachment) {
        message.attachments.push_back(KxBaseDao<ChatMessageAttachment>::selectOneBy(
            ChatMessageAttachmentDao::Uuid, message.uuid, 0, *database));
    }
    const Conversation conversation = ConversationDao::select(message.conversationId, *database);
    send(message, conversation, std::move(callback));
}

void KivoMessageToKivoUserTask::send(const ChatMessage& message, const Conversation& conversation,
                                     Callback&& callback)
{
    // Nothing is sent and the message row stays as it was; only the callback hears of it.
    if (conversation.isEmpty()) {
        KXLOG_PRINTF(5, "Empty conversation passed when attempting to send message id %d, uuid: %s",
                     message.id, message.uuid.c_str());
        if (callback)
            callback("Internval application error (empty conversation)");
        return;
    }
    KxDatabase::Connection database = KxDatabase::database();
    const SipContact recipient = recipientContact(message.toUserId, *database);
    const UserProfile profile = Session::instance()->profile();
    // Any status from 200 to 299 means the user's own copy has arrived. With 0 or 404 this call
    // sends the own copy, with 202 it sends the recipient's.
    const bool selfDelivery = message.selfDeliveryStatus < 200 || message.selfDeliveryStatus > 299;
    // The user's own copy always goes encrypted, with the user's own key,
    // which is always at hand; only a recipient who has no key yet gets the
    // plain envelope.
    const bool encrypt = selfDelivery ||
                         !(recipient.type == SipContact::UserType && hasNoKeyYet(message.toUserId, *database));

    // Built from the recipient in both cases, before the target below may become the user. Only
    // the headers, the address and the key follow the target.
    const Json data = messageData(message, conversation, recipient);
    const std::string envelope = formatMessageEnvelope("u2u", "extended-im", "text", data);

    SipContact target = recipient;
    if (selfDelivery) {
        target = SipContact();
        target.kivoId = profile.kivoId;
        target.type = SipContact::UserType;
    }
    const Headers headers =
        messageHeaders(message, conversation, target, profile.displayName, SipServerInfo::load().url);
    if (!encrypt) {
        // Never the text itself: only that it went this way.
        KXLOG_WARN("Message {} goes unencrypted to {}: the recipient has no key yet", message.uuid,
                   target.kivoId);
    }

    const int messageId = message.id;
    // Captures values and not the task, because the key and the web reply can come after the task
    // is gone. For the same reason it takes a database connection of its own.
    auto completion = [messageId, selfDelivery, encrypt,
                       callback = std::move(callback)](const web::KivoWebError& error) {
        const bool success = error.isSuccess();
        KxDatabase::Connection database = KxDatabase::database();
        ChatMessage row;
        row.id = messageId;
        const auto column = selfDelivery ? ChatMessageDao::SelfDeliveryStatus : ChatMessageDao::DeliveryStatus;
        // The 202 lies within the range tested above, so a later send by id passes on to the
        // recipient's copy; a 0 lies outside it, so the own copy is tried again.
        KxBaseDao<ChatMessage>::updateColumn(column, success ? "202" : "0", row, *database);
        // Concerns the recipient's copy only, since encrypt is true for every own copy.
        if (success && !encrypt)
            KxBaseDao<ChatMessage>::updateColumn(ChatMessageDao::StatusText, plainTextStatusText(), row, *database);
        if (callback)
            callback(success ? std::string() : error.toString());
    };
    sendOutgoingMessage(profile.kivoId, target, envelope, encrypt, message.uuid, headers,
                        std::move(completion));
}

void KivoMessageToKivoUserTask::send(const SendMessageParams& params, Callback&& callback)
{
    KxDatabase::Connection database = KxDatabase::database();
    Conversation conversation;
    if (params.conversationId > 0) {
        conversation = ConversationDao::select(params.conversationId, *database);
        // An unknown id does not end the send: it is logged, and a new conversation is made below
        // as if no id had been given.
        if (conversation.isEmpty())
            KXLOG_PRINTF(5, "Cannot find existing conversation with id: %d", params.conversationId);
    }
    if (conversation.isEmpty()) {
        conversation = ConversationDao::insert(
            params.recipientKivoId, params.subject,
            static_cast<Conversation::BroadcastType>(params.broadcastType), std::string(), *database);
        if (conversation.isEmpty()) {
            if (callback)
                callback("Cannot save conversation in database");
            return;
        }
    }
    ChatMessage message;
    message.conversationId = conversation.id;
    // The uuid also becomes the call id of the web request, and the lookup key for the attachment
    // when the message is sent by id.
    message.uuid = params.uuid.empty() ? Uuid::generate() : params.uuid;
    message.timestamp = static_cast<long>(std::time(nullptr));
    message.fromUserId =
        params.senderKivoId.empty() ? Session::instance()->profile().kivoId : params.senderKivoId;
    message.toUserId = params.recipientKivoId;
    message.text = params.text;
    message.ackRequired = params.requiresAcknowledgement;
    message.priority = static_cast<ChatMessage::Priority>(params.priority);
    message.type = static_cast<ChatMessage::Type>(params.type);
    // The row must exist before sending, because the completion writes the delivery status to it
    // by message.id.
    if (ChatMessageDao::insert(&message, *database) <= 0) {
        if (callback)
            callback("Cannot save chat message in database");
        return;
    }
    send(message, conversation, std::move(callback));
}

void KivoMessageToKivoUserTask::sendOutgoingMessage(const std::string& senderKivoId,
                                                    const SipContact& contact, const std::string& plainBody,
                                                    bool encrypt, const std::string& callId,
                                                    const Headers& headers, Completion&& completion)
{
    // Shared so that the body and the remaining headers can be filled in when the key arrives,
    // after this function may have returned.
    auto outgoing = std::make_shared<OutgoingMessage>();
    outgoing->callId = callId;
    outgoing->headers = headers;
    outgoing->senderKivoId = senderKivoId;
    outgoing->recipientKivoId = contact.kivoId;
    outgoing->contentType = encrypt ? "application/octet-stream" : "text/plain";
    outgoing->plainBody = plainBody;
    // Plain text needs no key, so it is posted at once and carries no X-hash header.
    if (!encrypt) {
        outgoing->body = plainBody;
        sendOutgoingMessage(outgoing, completion);
        return;
    }
    PublicKeyProvider::instance()->publicKey(
        contact.kivoId, contact.type,
        [outgoing, completion = std::move(completion)](
            PublicKeyProvider::Error error, const std::string& kivoId, const std::string& publicKey) {
            // Each failure in here calls the completion once and returns, so the row gets its 0
            // and the caller an error text, and nothing is posted.
            if (error != PublicKeyProvider::NoError) {
                KXLOG_ERROR("Cannot send message {} to {}: no public key", outgoing->callId, kivoId);
                completion(web::KivoWebError::applicationError("cannot get the public key of " + kivoId));
                return;
            }
            bool ok = false;
            outgoing->body = Crypto::encryptToBase64WithKey(outgoing->plainBody, publicKey, &ok);
            if (!ok) {
                KXLOG_PRINTF(5, "Cannot encrypt message %s to %s (Crypto error)", outgoing->callId.c_str(),
                             outgoing->recipientKivoId.c_str());
                completion(web::KivoWebError::applicationError("Crypto error"));
                return;
            }
            // Names the key the body was encrypted with. It is computed from the very key used
            // above.
            outgoing->headers.emplace("X-hash", md5(publicKey));
            sendOutgoingMessage(outgoing, completion);
        });
}

void KivoMessageToKivoUserTask::sendOutgoingMessage(const std::shared_ptr<OutgoingMessage>& outgoing,
                                                    const Completion& completion)
{
    // Taken over the body as it is posted, so for an encrypted message it covers the encrypted
    // text and not the envelope. The body must therefore be final before this step.
    outgoing->headers.emplace("X-checksum", md5(outgoing->body));
    const std::string deviceUuid = Device::uuid();
    // Without a device uuid the header is left out instead of being sent with an empty urn.
    if (!deviceUuid.empty())
        outgoing->headers.emplace("X-instance", "<urn:uuid:" + deviceUuid + ">");
    web::SendMessageWebService().call(outgoing->recipientKivoId, outgoing->body, outgoing->contentType,
                                      outgoing->callId, outgoing->headers, completion);
}

} // namespace kx
