#include "models/Conversation.h"

#include "qslog/QsLog.h"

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
    }
    QLOG_FATAL() << "Unsupported Conversation::BroadcastType:" << static_cast<int>(type);
    return QStringLiteral("none");
}
