/*
 * Converts broadcast types to text, and plain numbers to broadcast types against a fixed list of
 * accepted values.
 */
#include "models/Conversation.h"

#include "qslog/QsLog.h"
#include "util/EnumFromNumber.h"

QString Conversation::broadcastTypeToString(BroadcastType type)
{
    switch (type) {
    case NotBroadcast:
        return QStringLiteral("none");
    case SentBroadcast:
        return QStringLiteral("sent broadcast");
    case SentPlainTextBroadcast:
        return QStringLiteral("sent plaintext broadcast");
    case ReceivedBroadcast:
        return QStringLiteral("received broadcast");
    case RoleBroadcast:
    case WebTaskBroadcast:
        // The chat engine's own kinds have no text of their own.
        break;
    }
    // Reached by the two kinds above and by a value outside the enumeration; after logging, they
    // read the same as NotBroadcast.
    QLOG_FATAL() << "Unsupported Conversation::BroadcastType:" << static_cast<int>(type);
    return QStringLiteral("none");
}

std::optional<Conversation::BroadcastType> Conversation::broadcastTypeFromNumber(qint64 number)
{
    // A new enumerator has to be added to this list as well, or its number is refused.
    return enumFromNumber(number,
                          {NotBroadcast, SentBroadcast, SentPlainTextBroadcast, ReceivedBroadcast, RoleBroadcast,
                           WebTaskBroadcast},
                          "conversation broadcast type");
}
