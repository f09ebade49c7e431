// The stress test's datagrams byte by byte, and what a reader makes of bytes
// that are no datagram of ours.

#include "debug/msgtest/StressDatagram.h"

#include <gtest/gtest.h>

namespace {

using msgtest::StressDatagram;

// Pins the wire form of the stress test's datagrams to hand-written bytes and then feeds the
// reader bytes it has to refuse. The first test encodes one filled datagram per message type,
// compares it with its hex, decodes that hex and compares the fields. The second decodes broken
// input and expects an invalid type together with the exact list of errors. Both are tables run by
// one loop, so a new case is one more row, and its name is what a failure prints.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// 2024-03-05 14:07:09.250 local time: Julian day 2460375, 50829250 ms, kind 0 (local time).
const QDateTime sampleTime(QDate(2024, 3, 5), QTime(14, 7, 9, 250), Qt::LocalTime);
// Thirteen bytes, high byte first: eight for the day, four for the milliseconds, one for the kind.
// The cut and patched status datagrams further down count back from the end by this layout.
const char* const sampleTimeBytes = "0000000000258AD7 030797C2 00";

// Everything but the type and the instance id stays at its default, so a text a test doesn't set
// goes out as null.
StressDatagram make(msgtest::MessageType type)
{
    StressDatagram d;
    d.type = type;
    d.instanceId = QStringLiteral("i");
    return d;
}

TEST(StressDatagramTest, EveryTypeHasItsBytes)
{
    struct Case
    {
        const char* name;
        StressDatagram datagram;
        QByteArray bytes;
    };
    StressDatagram heartbeat = make(msgtest::HeartbeatDatagram);
    heartbeat.userName = QStringLiteral("abc");
    heartbeat.address = QStringLiteral("a");
    heartbeat.port = 50000;
    StressDatagram start = make(msgtest::StartTestDatagram);
    start.testName = QStringLiteral("t");
    start.testUuid = QStringLiteral("u");
    StressDatagram ack = make(msgtest::TestAckDatagram);
    ack.testName = QStringLiteral("t");
    // A test name never set is a null text.
    StressDatagram cancel = make(msgtest::CancelTestDatagram);
    StressDatagram sent = make(msgtest::MessageSentDatagram);
    sent.testName = QStringLiteral("t");
    sent.callId = QStringLiteral("c");
    sent.time = sampleTime;
    // A copy of the sent datagram, so the two byte rows differ just in the type and in the status
    // byte 04 between call id and time.
    StressDatagram status = sent;
    status.type = msgtest::MessageStatusDatagram;
    status.status = msgtest::DeliveredStatus;

    // A text is its length in bytes as 32 bits, then UTF-16 with the high byte first: "abc" is
    // 00000006 0061 0062 0063. A null text is the length FFFFFFFF with nothing after it. Port
    // 50000 is C350.
    const Case cases[] = {
        {"heartbeat", heartbeat, hex("01 00000002 0069 00000006 006100620063 00000002 0061 C350")},
        {"start", start, hex("02 00000002 0069 00000002 0074 00000002 0075")},
        {"ack", ack, hex("03 00000002 0069 00000002 0074")},
        {"cancel", cancel, hex("04 00000002 0069 FFFFFFFF")},
        {"sent", sent, hex("05 00000002 0069 00000002 0074 00000002 0063") + hex(sampleTimeBytes)},
        {"status", status, hex("06 00000002 0069 00000002 0074 00000002 0063 04") + hex(sampleTimeBytes)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.datagram.encode().toHex(' '), c.bytes.toHex(' ')) << c.name;
        QStringList errors;
        const StressDatagram back = StressDatagram::decode(c.bytes, &errors);
        EXPECT_TRUE(errors.isEmpty()) << c.name << ": " << errors.join(QLatin1Char('|')).toStdString();
        // Encoding again also covers what the field comparisons below miss: the address, and a
        // null text against an empty one, which QString's == takes as equal.
        EXPECT_EQ(back.encode(), c.bytes) << c.name;
        EXPECT_EQ(back.type, c.datagram.type) << c.name;
        EXPECT_EQ(back.instanceId, c.datagram.instanceId) << c.name;
        EXPECT_EQ(back.userName, c.datagram.userName) << c.name;
        EXPECT_EQ(back.port, c.datagram.port) << c.name;
        EXPECT_EQ(back.testName, c.datagram.testName) << c.name;
        EXPECT_EQ(back.testUuid, c.datagram.testUuid) << c.name;
        EXPECT_EQ(back.callId, c.datagram.callId) << c.name;
        EXPECT_EQ(back.status, c.datagram.status) << c.name;
        EXPECT_EQ(back.time, c.datagram.time) << c.name;
    }
}

TEST(StressDatagramTest, WhatIsNoDatagramOfOursIsDroppedWithItsReason)
{
    QByteArray status = make(msgtest::MessageStatusDatagram).encode();
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QStringList errors;
    };
    // Type 200 is byte C8, which would come out negative if it were read as signed. Cutting five
    // bytes from the status takes its milliseconds and its kind. The offset 00000E10 is 3600
    // seconds, one hour.
    const Case cases[] = {
        {"empty", QByteArray(), {QStringLiteral("Received empty datagram"), QStringLiteral("Invalid datagram received")}},
        {"type 0", hex("00 00000002 0069"), {QStringLiteral("Invalid datagram received")}},
        {"type 9", hex("09 00000002 0069"), {QStringLiteral("Unsupported message type: 9")}},
        {"type 200", hex("C8 00000002 0069"), {QStringLiteral("Unsupported message type: 200")}},
        // Cut short, a heartbeat would announce port 0 and a status nothing.
        {"heartbeat without its port", hex("01 00000002 0069 00000002 0075 00000002 0061 C3"),
         {QStringLiteral("Invalid datagram received")}},
        {"status without its time", status.left(status.size() - 5), {QStringLiteral("Invalid datagram received")}},
        {"text longer than the datagram", hex("02 7FFFFFFE 0069"), {QStringLiteral("Invalid datagram received")}},
        // The times are local (or UTC); a time zone of any name would be taken by Qt's own
        // reader, and such a date-time crashes Qt when written again.
        {"time in a named zone", status.left(status.size() - 1) + hex("03 0000000D") + "Not/A_Zone",
         {QStringLiteral("Invalid datagram received")}},
        {"time with an offset", status.left(status.size() - 1) + hex("02 00000E10"),
         {QStringLiteral("Invalid datagram received")}},
        {"odd text length", hex("03 00000003 006900"), {QStringLiteral("Invalid datagram received")}},
    };
    for (const Case& c : cases) {
        QStringList errors;
        const StressDatagram d = StressDatagram::decode(c.bytes, &errors);
        EXPECT_EQ(d.type, msgtest::InvalidDatagram) << c.name;
        // The whole list is compared, so a second message for the same datagram fails as well.
        EXPECT_EQ(errors, c.errors) << c.name << ": " << errors.join(QLatin1Char('|')).toStdString();
    }
}

} // namespace
