/*
 * Sends a message to a person known by e-mail address or mobile number, then brings the local
 * database in line with the server. call() checks the attachments, fills in missing ids and posts
 * requestData(); handleResponse() stores the recipient, then marks the message as waiting or has
 * the chat engine create it. The uuid in callId ties these steps together: it goes to the server,
 * finds the row in the database and is preset on a message the engine makes. Once the recipient is
 * known, a failed local step does not stop the ones behind it.
 */
#include "duvoz/duvoz/web/KxKivoMessageToNonKivoUserWebService.h"

#include "duvoz/duvoz/controller/KxEventNotifier.h"
#include "duvoz/duvoz/dao/KxKivoUserDao.h"
#include "duvoz/duvoz/dao/KxSipContactDao.h"
#include "duvoz/duvoz/dao/chat/KxChatMessageDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/chat/KxChatMessage.h"
#include "duvoz/duvoz/util/KxUuid.h"
#include "duvoz/duvoz/web/KxGetContactInfoWebService.h"

#include <SQLiteCpp/Database.h>

namespace kx::web {

namespace {

// The attachments as sent: absent when empty, null when not JSON.
Json parsedAttachments(const std::string& text)
{
    return text.empty() ? Json() : json::parse(text);
}

// Combines the ids in the reply with the address in the request. The address serves as the last
// name; when both are given, the e-mail address names the user and the mobile number is still kept
// in its own field. A missing receiver_kivo_id leaves kivoId empty, which handleResponse() tests.
KivoUser recipientUser(const KivoMessageToNonKivoUserWebService::Request& request, const Json& data)
{
    KivoUser user;
    user.kivoId = json::stringValue(data, "receiver_kivo_id");
    user.publicKey = json::stringValue(data, "receiver_public_key");
    user.email = request.email;
    user.mobile = request.mobile;
    user.accountStatus = KivoUser::Inactive;
    if (!request.email.empty()) {
        user.firstName = "Email";
        user.lastName = request.email;
    } else {
        user.firstName = "Mobile";
        user.lastName = request.mobile;
    }
    return user;
}

// Stores the person as a user with the contact's key, unless already
// stored; false when a write failed.
bool storeUser(const KivoUser& user, SQLite::Database& database)
{
    // A known user is left as is: neither the key nor the row is touched, and no added event goes
    // out.
    if (KxBaseDao<KivoUser>::exists(user.kivoId, database))
        return true;
    const SipContact& contact = user;
    SipContact keyRow = contact;
    keyRow.privateKey.clear();
    // A key row of the contact may exist already (its key fetched before):
    // it takes the server's key.
    const bool keyStored = KxBaseDao<SipContact>::exists(keyRow.kivoId, database)
                               ? KxBaseDao<SipContact>::update(keyRow, database)
                               : KxBaseDao<SipContact>::insert(keyRow, database) > 0 ||
                                     KxBaseDao<SipContact>::exists(keyRow.kivoId, database);
    // An insert that adds nothing still counts as stored if the row is there afterwards. The user
    // row is tried even when the key row failed, since the two results are combined only at the
    // return.
    const bool userStored =
        KxBaseDao<KivoUser>::insert(user, database) > 0 || KxBaseDao<KivoUser>::exists(user.kivoId, database);
    EventNotifier::staticPostEvent(EventNotifier::Event(KivoUser::addedEventName(), user));
    return keyStored && userStored;
}

// The message made through the chat engine, with its history and the event
// that announces it; false when it could not be made or stored.
bool createMessage(ChatMessageCreator* creator, const KivoMessageToNonKivoUserWebService::Request& request,
                   const KivoUser& user, SQLite::Database& database)
{
    ChatMessageCreator::Params params;
    params.recipientKivoId = user.kivoId;
    params.text = request.body;
    params.subject = request.subject;
    params.attachmentPath = request.attachmentPath;
    // Makes the engine use the uuid the server already knows, so that a later lookup by callId can
    // find this message.
    params.presetUuid = request.callId;
    params.conversationUuid = request.conversationId;
    ChatMessageCreator::Created created;
    // An id of 0 counts as no message even if the engine reports success: the history entries
    // below need an id to refer to.
    if (!creator->createMessage(params, &created) || created.id == 0) {
        KXLOG_ERROR("The chat engine made no message {} for {}", request.callId, user.kivoId);
        return false;
    }
    bool stored = ChatMessageDao::setWaitingForRecipient(created.id, request.callId, database);
    // Two history entries share the message id and timestamp: the first records the sending, the
    // second, a copy with status 202 and the recipient's id, the wait for the recipient.
    MessageStatusLog::Entry sending;
    sending.messageId = created.id;
    sending.timestamp = static_cast<int>(created.lastSentAt);
    sending.status = MessageStatusLog::Sending;
    MessageStatusLog::Entry waiting = sending;
    waiting.status = 202;
    waiting.kivoId = user.kivoId;
    // The insert stands left of the && so that it runs even when an earlier write failed; once
    // false, the result stays false.
    stored = KxBaseDao<MessageStatusLog::Entry>::insert(sending, database) > 0 && stored;
    stored = KxBaseDao<MessageStatusLog::Entry>::insert(waiting, database) > 0 && stored;

    ChatMessage message;
    message.id = created.id;
    message.conversationId = created.conversationId;
    message.uuid = request.callId;
    message.timestamp = created.timestamp;
    message.fromUserId = created.fromUserId;
    message.toUserId = created.toUserId;
    message.text = created.text;
    message.subject = created.subject;
    message.ackRequired = created.ackRequired;
    EventNotifier::staticPostEvent(EventNotifier::Event(ChatMessage::sentEventName(), message));
    return stored;
}

} // namespace

KivoMessageToNonKivoUserWebService::KivoMessageToNonKivoUserWebService(WebClient* webClient)
    : BaseWebService(webClient)
{}

KivoMessageToNonKivoUserWebService::~KivoMessageToNonKivoUserWebService() = default;

Json KivoMessageToNonKivoUserWebService::requestData(const Request& request)
{
    Json data = Json::object();
    data["api_version"] = 3;
    data["notify_recipient"] = true;
    data["body"] = request.body;
    data["call_id"] = request.callId;
    data["conversation_id"] = request.conversationId;
    // Empty optional fields are left out instead of being sent as empty strings, while
    // recipient_details is sent even without a member.
    if (!request.subject.empty())
        data["subject"] = request.subject;
    Json recipient = Json::object();
    if (!request.email.empty())
        recipient["email"] = request.email;
    if (!request.mobile.empty())
        recipient["mobile"] = request.mobile;
    data["recipient_details"] = std::move(recipient);
    Json attachments = parsedAttachments(request.attachments);
    if (!attachments.is_null())
        data["attachments"] = std::move(attachments);
    return data;
}

void KivoMessageToNonKivoUserWebService::call(Request request, Callback callback)
{
    if (!request.attachments.empty() && parsedAttachments(request.attachments).is_null()) {
        KXLOG_ERROR("Attachments of message {} are not JSON, not sent", request.callId);
        callback(KivoWebError::applicationError("attachments are not valid JSON"));
        return;
    }
    if (request.conversationId.empty())
        request.conversationId = Uuid::generate();
    if (request.callId.empty())
        request.callId = Uuid::generate();
    // Built after the ids are set and before the request is moved into the reply handler, so the
    // server and the local row get the same ids.
    const Json data = requestData(request);
    postJson("/services/kivo_message_to_nonkivo_user", data,
             [webClient = m_webClient, creator = ListenerRef<ChatMessageCreator>(m_creator),
              request = std::move(request),
              callback = std::move(callback)](const KivoWebError& error, const Json& reply) {
                 handleResponse(webClient, creator, request, error, reply, callback);
             });
}

void KivoMessageToNonKivoUserWebService::handleResponse(WebClient* webClient,
                                                        const ListenerRef<ChatMessageCreator>& creator,
                                                        const Request& request, const KivoWebError& error,
                                                        const Json& data, const Callback& callback)
{
    if (!error.isSuccess()) {
        callback(error);
        return;
    }
    const KivoUser user = recipientUser(request, data);
    if (user.kivoId.empty()) {
        callback(KivoWebError(KivoWebError::UnusableReplyCode, "receiver_kivo_id is missing"));
        return;
    }
    const KxDatabase::Connection connection = KxDatabase::database();
    SQLite::Database& database = *connection;
    // Holds the last failure only: if first the recipient and then the statuses cannot be stored,
    // the caller reads about the statuses.
    std::string failure;
    if (!storeUser(user, database))
        failure = "the recipient could not be stored";

    const ChatMessage message =
        KxBaseDao<ChatMessage>::selectOneBy(ChatMessageDao::Uuid, request.callId, 0, database);
    // A row with this uuid is the message just sent, so only its statuses change and no second
    // message is made. Both columns are written before either result is tested.
    if (!message.isEmpty()) {
        const bool self = KxBaseDao<ChatMessage>::updateColumn(ChatMessageDao::SelfDeliveryStatus, "202",
                                                               message, database);
        const bool delivery =
            KxBaseDao<ChatMessage>::updateColumn(ChatMessageDao::DeliveryStatus, "202", message, database);
        if (!self || !delivery)
            failure = "the message statuses could not be stored";
    } else if (ChatMessageCreator* engine = creator.get()) {
        if (!createMessage(engine, request, user, database))
            failure = "the message could not be created";
    } else {
        KXLOG_FATAL("Assertion failed: m_riruDodevar");
        failure = "no chat engine to create the message";
    }

    // Any state but pending, a missing one included, has the contact's details fetched. The empty
    // callback ignores the outcome, which has no bearing on the message.
    if (json::stringValue(data, "connection_state") != "pending" && webClient) {
        GetContactInfoWebService::Request contact;
        contact.kivoId = user.kivoId;
        GetContactInfoWebService(webClient).call(contact, [](const KivoWebError&) {});
    }
    // The server has accepted the message by now, so this error speaks of the local storage, not
    // of the sending.
    if (!failure.empty()) {
        KXLOG_ERROR("Message {} to {} went out, but {}", request.callId, user.kivoId, failure);
        callback(KivoWebError::applicationError(failure));
        return;
    }
    callback(error);
}

} // namespace kx::web
