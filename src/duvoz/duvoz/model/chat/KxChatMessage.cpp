/*
 * Turns a chat message into the JSON object that describes it to the recipient's side, along with
 * the words used for its priority and type. toJson combines the message with its conversation,
 * which supplies subject, uuid and redirect, and with the contact, of which only the type is used.
 * Several members are left out at their usual value, so a reader must take absence as that value.
 */
#include "duvoz/duvoz/model/chat/KxChatMessage.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/TimeUtil.h"

namespace kx {

std::string ChatMessage::priorityToString(Priority priority)
{
    switch (priority) {
    case NoPriority:
        return std::string();
    case Normal:
        return "normal";
    case Fyi:
        return "fyi";
    case Asap:
        return "asap";
    case Urgent:
        return "urgent";
    }
    // Each enumerator returns above, so only a number cast from outside the enum gets here; it is
    // logged and treated as no priority.
    KXLOG_FATAL("Uknown ChatMessage::Priority: {}", static_cast<int>(priority));
    return std::string();
}

std::string ChatMessage::typeToString(Type type)
{
    switch (type) {
    case NoType:
    case TextType:
        return std::string();
    case EventType:
        return "event";
    }
    KXLOG_FATAL("Uknown ChatMessage::Type: {}", static_cast<int>(type));
    return std::string();
}

std::string ChatMessage::timestampToString(long timestamp)
{
    // In strftime terms this is a 12-hour clock with an AM/PM mark: 14:07 reads "02:07 PM".
    return TimeUtil::toString(timestamp, "%b %d %Y, %I:%M %p");
}

namespace {

const char* recipientType(SipContact::Type type)
{
    switch (type) {
    case SipContact::UserType:
        return "user";
    case SipContact::GroupType:
        return "group";
    case SipContact::MultipartyType:
        return "mp";
    case SipContact::RoleType:
        return "role";
    default:
        // Null makes toJson omit "recipientType", as happens for a bare contact of NoType.
        return nullptr;
    }
}

Json attachmentJson(const ChatMessageAttachment& attachment)
{
    Json object = Json::object();
    object["mime"] = attachment.mime;
    object["key"] = attachment.encryptionKey;
    object["fileName"] = attachment.fileName;
    object["url"] = attachment.url;
    object["encryptionMethod"] = attachment.encryptionMethod;
    object["size"] = attachment.fileSize;
    // Thumbnail and checksum are optional; the six members above are written even when empty.
    if (!attachment.thumbnail.empty())
        object["thumbnail"] = attachment.thumbnail;
    if (!attachment.checksum.empty())
        object["checksum"] = attachment.checksum;
    return object;
}

} // namespace

Json ChatMessage::toJson(const Conversation& conversation, const SipContact& contact) const
{
    Json object = Json::object();
    object["text"] = text;
    object["requiresAcknowledgement"] = ackRequired;
    object["conversationSubject"] = conversation.subject;
    object["messageId"] = uuid;
    object["createdAt"] = TimeUtil::toIsoStringWithOffset(timestamp);
    // A role conversation keeps the role as its recipient: the redirect names
    // the person who answered for it, not the address.
    const bool redirected =
        !conversation.redirectKivoId.empty() && conversation.broadcastType != Conversation::RoleConversation;
    // With toUserId "a" and redirect "b" the recipient is "b", but in a role conversation it stays
    // "a". An empty redirect also gives "a".
    object["toUserId"] = redirected ? conversation.redirectKivoId : toUserId;
    if (const char* word = recipientType(contact.type))
        object["recipientType"] = word;
    if (!conversation.uuid.empty())
        object["conversationUuid"] = conversation.uuid;
    // Normal is the one priority left out. NoPriority differs from it, so it is written as an
    // empty text.
    if (priority != Normal)
        object["priority"] = priorityToString(priority);
    // NoType likewise is written as an empty text, while TextType is omitted.
    if (type != TextType)
        object["type"] = typeToString(type);
    // The flag decides, not the list: attachments without it are left out, and the flag with an
    // empty list writes an empty array.
    if (hasAttachment) {
        Json list = Json::array();
        for (const ChatMessageAttachment& attachment : attachments)
            list.push_back(attachmentJson(attachment));
        object["attachments"] = std::move(list);
    }
    return object;
}

} // namespace kx
