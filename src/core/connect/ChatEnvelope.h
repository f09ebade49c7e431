#pragma once

#include "models/ChatMessage.h"
#include "models/Conversation.h"

#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace core::connect {

// The bodies the chat engine sends: the chat message envelope and the
// acknowledgement envelope. Members whose condition fails are left out, never
// written as null or empty.
class ChatEnvelope
{
public:
    // The "Data" map of a chat message. `createdAt` is the message's time in
    // server time; `recipientContactType` the kind of the addressed
    // recipient's contact row (0 when unknown).
    static QVariantMap chatData(const ChatMessage& message, const Conversation& conversation,
                                const QDateTime& createdAt, int recipientContactType);
    static QVariantList attachmentsData(const ChatMessage& message);
    static QVariantMap attachmentData(const ChatMessageAttachment& attachment);
    // The whole body of a chat message.
    static QString chatBody(const QVariantMap& data);
    // The body of the acknowledgement of the message with that uuid.
    static QString ackBody(const QString& messageUuid);

    // "fyi", "asap", "urgent", "normal" for anything else.
    static QString priorityWord(int priority);
    // "user", "group", "mp", "role"; empty for other kinds.
    static QString recipientTypeWord(int contactType);
};

} // namespace core::connect
