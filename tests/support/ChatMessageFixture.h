#pragma once

#include "models/ChatMessage.h"
#include "models/Metadata.h"

#include <QDateTime>
#include <QString>

namespace kivo::test {

// A chat text as the engine holds one that reached its recipient: a new
// uuid, sent and delivered now, unread. Not stored.
inline core::connect::ChatMessage unreadChatMessage(int conversationId, const QString& from, const QString& to,
                                                    const QString& text, int priority)
{
    core::connect::ChatMessage m;
    m.conversationId = conversationId;
    m.fromUserId = from;
    m.toUserId = to;
    m.text = text;
    m.priority = priority;
    m.metadata = core::Metadata::createNew();
    m.timestamp = static_cast<unsigned int>(QDateTime::currentSecsSinceEpoch());
    m.lastSentAt = m.timestamp;
    m.deliveryStatus = 200;
    return m;
}

} // namespace kivo::test
