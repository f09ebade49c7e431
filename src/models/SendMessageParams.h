#pragma once

#include "models/ChatMessage.h"
#include "models/Conversation.h"

#include <QString>
#include <QVariantMap>

namespace core::connect {

// What the chat view asks the chat engine to send: one message.
class SendMessageParams
{
public:
    // A user, a group or a multiparty chat; also the message's recipient.
    QString to;
    QString text;
    bool ackRequired = false;
    ChatMessage::Priority priority = ChatMessage::Normal;
    ChatMessage::Type type = ChatMessage::NormalType;
    // Used when a conversation has to be found or created.
    QString subject;
    // 0: find or create one.
    int conversationId = 0;
    // A local file to attach; empty for none.
    QString attachmentPath;
    // Empty: a new uuid.
    QString uuid;
    // Finds or creates the conversation across the user's devices.
    QString conversationUuid;
    // Empty: the signed-in user.
    QString fromUserId;
    Conversation::BroadcastType broadcastType = Conversation::NotBroadcast;
    QString responseToMessageUuid;
    // Copied into the message.
    QVariantMap payload;
};

} // namespace core::connect
