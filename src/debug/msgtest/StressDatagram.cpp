#include "debug/msgtest/StressDatagram.h"

#include <QDataStream>

namespace msgtest {

namespace {

// Both ends name the format, so a later Qt on one side still reads the other.
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_5_14;

// The Qt 5.14 form of a date-time (Julian day, milliseconds since midnight,
// the kind of time), read by hand: the protocol's times are local, and Qt's
// own reader takes a time zone of any name, whose date-time crashes Qt when
// it is written again. Local and UTC times are read; any other kind fails.
bool readTime(QDataStream& in, QDateTime* time)
{
    qint64 julianDay = 0;
    quint32 msecs = 0;
    qint8 kind = 0;
    in >> julianDay >> msecs >> kind;
    if (in.status() != QDataStream::Ok || (kind != Qt::LocalTime && kind != Qt::UTC))
        return false;
    *time = QDateTime(QDate::fromJulianDay(julianDay), QTime::fromMSecsSinceStartOfDay(int(msecs)),
                      static_cast<Qt::TimeSpec>(kind));
    return true;
}

} // namespace

QByteArray StressDatagram::encode() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    out << static_cast<qint8>(type) << instanceId;
    switch (type) {
    case HeartbeatDatagram:
        // A port above 32767 passes through the signed field with its 16 bits unchanged.
        out << userName << address << static_cast<qint16>(port);
        break;
    case StartTestDatagram:
        out << testName << testUuid;
        break;
    case TestAckDatagram:
    case CancelTestDatagram:
        out << testName;
        break;
    case MessageSentDatagram:
        out << testName << callId << time;
        break;
    case MessageStatusDatagram:
        out << testName << callId << status << time;
        break;
    case InvalidDatagram:
        break;
    }
    return bytes;
}

StressDatagram StressDatagram::decode(const QByteArray& bytes, QStringList* errors)
{
    StressDatagram d;
    if (bytes.isEmpty())
        errors->append(QStringLiteral("Received empty datagram"));
    QDataStream in(bytes);
    in.setVersion(StreamVersion);
    qint8 type = 0;
    in >> type;
    const auto typeByte = static_cast<quint8>(type);
    if (typeByte == InvalidDatagram) {
        errors->append(QStringLiteral("Invalid datagram received"));
        return d;
    }
    in >> d.instanceId;
    switch (typeByte) {
    case HeartbeatDatagram: {
        qint16 port = 0;
        in >> d.userName >> d.address >> port;
        d.port = static_cast<quint16>(port);
        break;
    }
    case StartTestDatagram:
        in >> d.testName >> d.testUuid;
        break;
    case TestAckDatagram:
    case CancelTestDatagram:
        in >> d.testName;
        break;
    case MessageSentDatagram:
        in >> d.testName >> d.callId;
        if (!readTime(in, &d.time))
            in.setStatus(QDataStream::ReadCorruptData);
        break;
    case MessageStatusDatagram:
        in >> d.testName >> d.callId >> d.status;
        if (!readTime(in, &d.time))
            in.setStatus(QDataStream::ReadCorruptData);
        break;
    default:
        errors->append(QStringLiteral("Unsupported message type: %1").arg(typeByte));
        return StressDatagram();
    }
    // A datagram cut short would act on empty fields (a heartbeat with
    // port 0, a status of nothing); it is dropped as a whole instead.
    if (in.status() != QDataStream::Ok) {
        errors->append(QStringLiteral("Invalid datagram received"));
        return StressDatagram();
    }
    d.type = static_cast<MessageType>(typeByte);
    return d;
}

} // namespace msgtest
