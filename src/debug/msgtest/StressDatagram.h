#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace msgtest {

// The kinds of datagram between two running programs; the number is the
// first byte on the wire.
enum MessageType : quint8 {
    InvalidDatagram = 0,
    HeartbeatDatagram = 1,
    StartTestDatagram = 2,
    TestAckDatagram = 3,
    CancelTestDatagram = 4,
    MessageSentDatagram = 5,
    MessageStatusDatagram = 6,
};

// A moment in a test message's life; each fills one column of the table.
enum StatusType : qint8 {
    NoStatus = 0,
    SentStatus = 1,
    WfrStatus = 2,
    ReceivedStatus = 3,
    DeliveredStatus = 4,
};

// One datagram, every field of every kind; a kind uses only its own fields.
struct StressDatagram
{
    MessageType type = InvalidDatagram;
    QString instanceId;
    // Heartbeat.
    QString userName;
    QString address;
    quint16 port = 0;
    // Start, ack, cancel, message sent, message status.
    QString testName;
    // Start.
    QString testUuid;
    // Message sent, message status.
    QString callId;
    QDateTime time;
    // Message status; any byte the peer wrote.
    qint8 status = NoStatus;

    // The bytes on the wire: a Qt 5.14 data stream, big-endian.
    QByteArray encode() const;

    // Reads what a peer sent. A datagram that is empty, of type 0, of an
    // unknown type or cut short comes back with type InvalidDatagram and the
    // lines that say why in `errors`; it is never half read into a valid one.
    static StressDatagram decode(const QByteArray& bytes, QStringList* errors);
};

} // namespace msgtest
