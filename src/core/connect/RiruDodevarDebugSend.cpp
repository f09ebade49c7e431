// The diagnostic send: a reduced chat envelope in plain text, straight to the
// recipient's kivo id. Nothing stores or tracks it, so its status changes
// nothing.
#include "core/connect/RiruDodevar.h"

#include "core/connect/ChatEnvelope.h"
#include "core/connect/RiruDodevarPrivate.h"

#include "sip/KivoSip.h"

namespace core::connect {

void RiruDodevar::debugSipSendMessage(ChatMessage* message)
{
    if (message)
        d->debugSipSendMessage(message);
}

void RiruDodevar::Private::debugSipSendMessage(ChatMessage* message)
{
    QVariantMap data;
    data.insert(QStringLiteral("text"), message->text);
    data.insert(QStringLiteral("requiresAcknowledgement"), message->ackRequired);
    data.insert(QStringLiteral("conversationSubject"), message->subject);
    data.insert(QStringLiteral("messageId"), message->metadata.uuid);
    if (message->priority != ChatMessage::Normal)
        data.insert(QStringLiteral("priority"), ChatEnvelope::priorityWord(message->priority));
    if (message->type != ChatMessage::NormalType)
        data.insert(QStringLiteral("type"),
                    ChatMessage::typeToString(static_cast<ChatMessage::Type>(message->type)));
    const QString body = ChatEnvelope::chatBody(data);
    message->lastSentAt = static_cast<unsigned int>(QDateTime::currentSecsSinceEpoch());
    if (!sip)
        return;
    // No user data: the record is the caller's and may be gone (its address
    // taken by another record) when the status comes back.
    SipMessage sipMessage = sip->toSipMessage(message->toUserId, body, true, false, false, this, nullptr,
                                              message->metadata.uuid, message->priority, QString());
    sipMessage.createdAt = sip->adjustTimeForNetwork(QDateTime::fromSecsSinceEpoch(message->timestamp));
    sipMessage.from = message->fromUserId;
    sip->sendPlainTextMessage(sipMessage, KivoSip::mimeTypePlain());
}

} // namespace core::connect
