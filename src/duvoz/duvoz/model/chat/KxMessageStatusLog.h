#pragma once

#include <string>
#include <vector>

namespace kx {

// The status history of one message (message_status_log), oldest first.
struct MessageStatusLog
{
    // Codes only the history uses, beside delivery codes such as 200, 202 and 299.
    enum Status : int {
        TextFromServer = -1,
        Created = 1,
        Sending = 2,
        ReceivedByThisDevice = 3,
        SendingAck = 4,
        AckReceived = 5,
        Read = 6,
        AckSent = 7,
        AckDelivered = 8,
        AckSynced = 9,
        Sent = 10,
        ReceivedByAnotherDevice = 11,
        Recalled = 12,
        SentToKivoStor = 13,
        PushNotificationSent = 14,
    };

    struct Entry
    {
        int rowid = 0; // the row's id; 0 for an empty record
        int messageId = 0;
        int timestamp = 0; // seconds since 1970 UTC
        int status = 0;
        std::string kivoId;     // the user the status concerns; empty when none
        std::string statusText; // a text from the server; empty when none

        bool isEmpty() const { return rowid == 0; }
        // The entry's time as local "yyyy-mm-dd hh:mm:ss"; empty without a time.
        std::string timestampText() const;
        // The entry's line (see statusToText), for a message with `count` recipients.
        std::string statusLine(int count) const;
    };

    MessageStatusLog() = default;
    explicit MessageStatusLog(int messageId) : messageId(messageId) {}

    int messageId = 0;
    std::vector<Entry> entries;

    bool isEmpty() const { return entries.empty(); }

    // The text of one code; "Status " and the number for a code without one.
    static std::string statusToText(int status);
    // The line shown for one entry. A kivo id is looked up in the user table
    // on kxlib's connection of the calling thread.
    static std::string statusToText(const std::string& statusText, int status, const std::string& kivoId,
                                    int count);
};

} // namespace kx
