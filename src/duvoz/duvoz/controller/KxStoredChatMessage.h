#pragma once

#include "duvoz/duvoz/model/KxSipContact.h"
#include "duvoz/duvoz/util/KxJson.h"

#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace kx {

// What the web delivery of a stored chat message reads of the chat tables:
// the message row, its attachment row and its conversation, and the JSON the
// message becomes as the Data of an "extended-im" envelope. The library's
// chat records take this over once they exist; until then the delivery
// reads the rows here, through bound statements on the catalogue's columns.
struct StoredChatAttachment
{
    int id = 0;
    std::string uuid;
    std::string url;
    std::string mime;
    std::string fileName;
    std::string thumbnail;
    std::string encryptionKey;
    std::string checksum;
    int encryptionMethod = 0;
    int fileSize = 0;
};

struct StoredConversation
{
    int id = 0; // 0: none was found
    std::string uuid;
    std::string subject;
    // 1 and 2: a broadcast the user sent; 4: carried through a role.
    int broadcastType = 0;
    // Where the conversation's messages go instead of its contact, when set.
    std::string redirectKivoId;

    bool isEmpty() const { return id == 0; }
    bool isSentBroadcast() const { return broadcastType == 1 || broadcastType == 2; }
};

struct StoredChatMessage
{
    int id = 0; // 0: none was found
    int conversationId = 0;
    std::string uuid;
    long timestamp = 0;
    std::string fromUserId;
    std::string toUserId;
    std::string text;
    bool ackRequired = false;
    int priority = 0; // -1 none, 0 normal, 1 fyi, 2 asap, 3 urgent
    int type = 0;     // -1 none, 0 text, 1 event
    bool hasAttachment = false;
    std::vector<StoredChatAttachment> attachments;
    int deliveryStatus = 0;
    int selfDeliveryStatus = 0;

    bool isEmpty() const { return id == 0; }

    // The Data of the message's "extended-im" envelope; of the recipient's
    // contact only the type is read.
    Json toJson(const StoredConversation& conversation, const SipContact& recipient) const;

    // "normal", "fyi", "asap", "urgent"; empty for -1 and unknown values.
    static std::string priorityToString(int priority);
    // "event" for 1; empty otherwise.
    static std::string typeToString(int type);
};

// Reads by key; an empty record when there is no row or the read fails (the
// failure logged).
class StoredChatTables
{
public:
    enum MessageColumn { DeliveryStatusColumn = 10, SelfDeliveryStatusColumn = 11 };

    static StoredChatMessage message(int id, SQLite::Database& database);
    static StoredConversation conversation(int id, SQLite::Database& database);
    static StoredChatAttachment attachment(const std::string& uuid, SQLite::Database& database);
    // Sets one status column of the message; false when no row changed.
    static bool setStatus(int messageId, MessageColumn column, int status, SQLite::Database& database);
    // A new conversation with the contact, its uuid a new one when none is
    // given, created now; an empty record when it cannot be stored.
    static StoredConversation insertConversation(const std::string& contactKivoId, const std::string& subject,
                                                 int broadcastType, const std::string& uuid,
                                                 SQLite::Database& database);
    // Stores a new message row and gives the record its id; 0 when it cannot be stored.
    static int insertMessage(StoredChatMessage* message, SQLite::Database& database);
    // Sets the message's status text; false when no row changed.
    static bool setStatusText(int messageId, const std::string& text, SQLite::Database& database);
};

} // namespace kx
