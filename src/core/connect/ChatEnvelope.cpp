#include "core/connect/ChatEnvelope.h"

#include "models/SipContact.h"
#include "util/DateTimeUtil.h"
#include "json/JsonUtil.h"

namespace core::connect {

QString ChatEnvelope::priorityWord(int priority)
{
    switch (priority) {
    case ChatMessage::Fyi:
        return QStringLiteral("fyi");
    case ChatMessage::Asap:
        return QStringLiteral("asap");
    case ChatMessage::Urgent:
        return QStringLiteral("urgent");
    default:
        return QStringLiteral("normal");
    }
}

QString ChatEnvelope::recipientTypeWord(int contactType)
{
    switch (contactType) {
    case SipContact::User:
        return QStringLiteral("user");
    case SipContact::Group:
        return QStringLiteral("group");
    case SipContact::Multiparty:
        return QStringLiteral("mp");
    case SipContact::Role:
        return QStringLiteral("role");
    default:
        return QString();
    }
}

QVariantMap ChatEnvelope::attachmentData(const ChatMessageAttachment& attachment)
{
    QVariantMap map;
    map.insert(QStringLiteral("mime"), attachment.mime);
    map.insert(QStringLiteral("key"), attachment.encryptionKey);
    map.insert(QStringLiteral("fileName"), attachment.fileName);
    map.insert(QStringLiteral("url"), attachment.url);
    map.insert(QStringLiteral("encryptionMethod"), attachment.encryptionMethod);
    map.insert(QStringLiteral("size"), attachment.fileSize);
    if (!attachment.thumbnail.isEmpty())
        map.insert(QStringLiteral("thumbnail"), attachment.thumbnail);
    if (!attachment.checksum.isEmpty())
        map.insert(QStringLiteral("checksum"), attachment.checksum);
    return map;
}

QVariantList ChatEnvelope::attachmentsData(const ChatMessage& message)
{
    QVariantList list;
    for (const ChatMessageAttachmentSharedPtr& attachment : message.attachments()) {
        if (attachment)
            list.append(attachmentData(*attachment));
    }
    return list;
}

QVariantMap ChatEnvelope::chatData(const ChatMessage& message, const Conversation& conversation,
                                   const QDateTime& createdAt, int recipientContactType)
{
    QVariantMap data;
    data.insert(QStringLiteral("text"), message.text);
    data.insert(QStringLiteral("requiresAcknowledgement"), message.ackRequired);
    data.insert(QStringLiteral("conversationSubject"), message.subject);
    data.insert(QStringLiteral("messageId"), message.metadata.uuid);
    data.insert(QStringLiteral("createdAt"), DateTimeUtil::toIsoStringWithTz(createdAt));
    // A redirected conversation addresses its target, except a role
    // conversation, whose copies name the role's member.
    const bool redirected = !conversation.redirectKivoId.isEmpty() && conversation.broadcastType != Conversation::RoleBroadcast;
    data.insert(QStringLiteral("toUserId"), redirected ? conversation.redirectKivoId : message.toUserId);
    const QString recipientType = recipientTypeWord(recipientContactType);
    if (!recipientType.isEmpty())
        data.insert(QStringLiteral("recipientType"), recipientType);
    if (!conversation.conversationUuid.isEmpty())
        data.insert(QStringLiteral("conversationUuid"), conversation.conversationUuid);
    if (message.priority != ChatMessage::Normal)
        data.insert(QStringLiteral("priority"), priorityWord(message.priority));
    if (message.type != ChatMessage::NormalType)
        data.insert(QStringLiteral("type"),
                    ChatMessage::typeToString(static_cast<ChatMessage::Type>(message.type)));
    if (message.hasAttachment)
        data.insert(QStringLiteral("attachments"), attachmentsData(message));
    if (!message.responseToMessageUuid.isEmpty())
        data.insert(QStringLiteral("responseToMessageId"), message.responseToMessageUuid);
    if (!message.payload.isEmpty())
        data.insert(QStringLiteral("payload"), message.payload);
    return data;
}

QString ChatEnvelope::chatBody(const QVariantMap& data)
{
    return JsonUtil::formatMessage(QStringLiteral("u2u"), QStringLiteral("extended-im"),
                                   QStringLiteral("text"), QVariant(data));
}

QString ChatEnvelope::ackBody(const QString& messageUuid)
{
    QVariantMap data;
    data.insert(QStringLiteral("messageId"), messageUuid);
    return JsonUtil::formatMessage(QStringLiteral("u2u"), QStringLiteral("im-acknowledgement"),
                                   QStringLiteral("text"), QVariant(data));
}

} // namespace core::connect
