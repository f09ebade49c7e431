#include "util/platform/LoopbackPeer.h"

#include <QFile>
#include <QList>

#include <cstring>

namespace platform {

namespace {

// 127.0.0.1 as the table prints an address: the four bytes in network
// order read as one number of this machine's order, in hex.
QByteArray loopbackAddress()
{
    const unsigned char bytes[4] = {127, 0, 0, 1};
    quint32 value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return QByteArray::number(value, 16).rightJustified(8, '0').toUpper();
}

bool matches(const QByteArray& endpoint, const QByteArray& address, quint16 port)
{
    const int colon = endpoint.indexOf(':');
    if (colon < 0 || endpoint.left(colon).toUpper() != address)
        return false;
    bool ok = false;
    return endpoint.mid(colon + 1).toUInt(&ok, 16) == port && ok;
}

} // namespace

bool loopbackPeerOwnerIn(const QByteArray& table, quint16 serverPort, quint16 peerPort, uint* ownerId)
{
    const QByteArray loopback = loopbackAddress();
    const QList<QByteArray> lines = table.split('\n');
    // The first line holds the column names.
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 8)
            continue;
        // The peer's own socket: its local end is the peer, its remote end the server.
        if (!matches(fields.at(1), loopback, peerPort) || !matches(fields.at(2), loopback, serverPort))
            continue;
        bool ok = false;
        const uint owner = fields.at(7).toUInt(&ok, 10);
        if (!ok)
            return false;
        *ownerId = owner;
        return true;
    }
    return false;
}

bool loopbackPeerOwner(quint16 serverPort, quint16 peerPort, uint* ownerId)
{
    QFile file(QStringLiteral("/proc/net/tcp"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A file of the proc file system has no size: read to its end.
    return loopbackPeerOwnerIn(file.readAll(), serverPort, peerPort, ownerId);
}

} // namespace platform
