#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// One conversation of the local database: with a user, a group or a
// multiparty chat, possibly a broadcast.
class Conversation
{
public:
    enum Status : int {
        Active = 0,
        Deleted = 2,
    };

    enum BroadcastType : int {
        NotBroadcast = 0,
        SentBroadcast = 1,
        SentPlainTextBroadcast = 2,
        ReceivedBroadcast = 3,
        // Carried through a role group: the copies name the role's member.
        RoleBroadcast = 4,
        // Sent through the web task instead of SIP.
        WebTaskBroadcast = 5,
    };

    // A care channel is a conversation tied to a FHIR encounter: the
    // encounter's uuid is the conversation's uuid.
    enum Type : int {
        Ordinary = 0,
        CareChannel = 1,
    };

    static QString broadcastTypeToString(BroadcastType type);
    // The one way from a stored or received number to a broadcast type;
    // nothing for a number no version writes (logged).
    static std::optional<BroadcastType> broadcastTypeFromNumber(qint64 number);

    // 0 until stored.
    int id = 0;
    QString subject;
    QDateTime createdAt;
    QDateTime lastUpdated;
    Status status = Active;
    QString contactKivoId;
    // Of the contact's key row: 1 user, 2 group, 3 multiparty chat.
    int contactType = 0;
    // The same on every device.
    QString conversationUuid;
    BroadcastType broadcastType = NotBroadcast;
    QString redirectKivoId;
    bool isMuted = false;
    // -1 until the table code has counted the unread messages.
    int unreadCount = -1;
};
