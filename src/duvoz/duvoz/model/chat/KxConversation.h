#pragma once

#include <string>

namespace kx {

// A conversation as kxlib knows it. Only id, uuid and subject travel to and
// from the table; the rest is filled by whoever builds the record.
struct Conversation
{
    // The numbering of the table's is_broadcast column.
    enum BroadcastType : int {
        NoBroadcast = 0,
        SentBroadcast = 1,
        SentPlaintextBroadcast = 2,
        ReceivedBroadcast = 3,
        RoleConversation = 4, // carried through a role group
    };

    int id = 0; // row id; 0 for an empty record
    std::string uuid;
    std::string subject;
    long createdAt = 0; // seconds since 1970 UTC
    std::string contactKivoId;
    BroadcastType broadcastType = NoBroadcast;
    // Messages of the conversation go to this kivo id instead of the contact, when set.
    std::string redirectKivoId;
    // Carried for the desktop's record; nothing here sets or reads them.
    long lastUpdated = 0;
    int status = 0;
    bool isMuted = false;

    bool isEmpty() const { return id == 0; }
    bool isSentBroadcast() const
    {
        return broadcastType == SentBroadcast || broadcastType == SentPlaintextBroadcast;
    }
};

} // namespace kx
