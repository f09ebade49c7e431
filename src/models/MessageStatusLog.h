#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>

// The status history of one chat message: one entry for each thing that
// happened to it.
class MessageStatusLog
{
public:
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
        PendingForKivoStor = 16,
        PermanentKivoStorFailure = 17,
        ResponseReceived = 18,
        Delivered = 200,
        WaitingForRecipient = 202,
        UserLoggedOut = 204,
        Synced = 299,
    };

    class Entry
    {
    public:
        bool isEmpty() const { return status == 0; }
        // The full text: the status with the name of the person concerned,
        // read through the connection.
        QString statusText(int recipientCount, QSqlDatabase connection) const;

        int id = 0;
        int messageId = 0;
        // Seconds since 1970-01-01 UTC.
        unsigned int timestamp = 0;
        int status = 0;
        // Empty when the entry concerns no single person.
        QString kivoId;
        // Text that came with the status (column status_text), usually from
        // the server; named apart from statusText(), the full text.
        QString text;
    };

    MessageStatusLog() = default;
    explicit MessageStatusLog(int messageId) : messageId(messageId) {}

    bool isEmpty() const { return entries.isEmpty(); }

    // The text of a code; codes without one of their own take the delivery status text.
    static QString statusToText(int status);
    static QString statusToText(const QString& statusText, int status, const QString& kivoId,
                                int recipientCount, QSqlDatabase connection);

    int messageId = 0;
    QList<Entry> entries;
};
