/*
 * Carries datagrams over two UDP sockets and passes the payload of whatever either one receives to
 * the same signal, so a listener cannot tell from the signal which socket a datagram came in on.
 * The bind calls come first: bindDiscovery also fixes the port that announce sends to, and
 * ownAddress and ownPort have an endpoint to report only after bindOwn. Results of the two send
 * calls are not passed back.
 */
#include "debug/msgtest/StressTestSockets.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <netinet/in.h>
#include <sys/socket.h>

namespace msgtest {

namespace {

// Qt joins a group on an interface by its first address, which for the
// loopback interface may be ::1; the socket options name 127.0.0.1 itself.
bool useLoopbackForGroup(QUdpSocket* socket, const QHostAddress& group)
{
    const int fd = static_cast<int>(socket->socketDescriptor());
    // The descriptor is -1 until a bind has made the native socket, so the options can only be set
    // after it.
    if (fd < 0)
        return false;
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = htonl(group.toIPv4Address());
    membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    in_addr outgoing{};
    outgoing.s_addr = htonl(INADDR_LOOPBACK);
    const unsigned char loop = 1;
    // The chain stops at the first option refused. Loop switched on hands group datagrams back to
    // sockets on this machine.
    return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0 &&
           setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) == 0 &&
           setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0;
}

} // namespace

const QHostAddress& StressTestSockets::discoveryGroup()
{
    static const QHostAddress group(QStringLiteral("239.255.77.55"));
    return group;
}

StressTestSockets::StressTestSockets(QObject* parent)
    : QObject(parent), m_discovery(new QUdpSocket(this)), m_own(new QUdpSocket(this))
{
    connect(m_discovery, &QUdpSocket::readyRead, this, [this] { readPending(m_discovery); });
    connect(m_own, &QUdpSocket::readyRead, this, [this] { readPending(m_own); });
}

StressTestSockets::~StressTestSockets() = default;

bool StressTestSockets::bindDiscovery(quint16 port)
{
    m_discoveryPort = port;
    // Bound to the group, the socket hears only the group's datagrams.
    return m_discovery->bind(discoveryGroup(), port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint) &&
           useLoopbackForGroup(m_discovery, discoveryGroup());
}

bool StressTestSockets::bindOwn()
{
    // Port 0 lets the system choose.
    return m_own->bind(QHostAddress::LocalHost, 0, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
}

QHostAddress StressTestSockets::ownAddress() const
{
    return m_own->localAddress();
}

quint16 StressTestSockets::ownPort() const
{
    return m_own->localPort();
}

void StressTestSockets::announce(const QByteArray& datagram)
{
    m_discovery->writeDatagram(datagram, discoveryGroup(), m_discoveryPort);
}

void StressTestSockets::sendTo(const QByteArray& datagram, const QHostAddress& address, quint16 port)
{
    m_own->writeDatagram(datagram, address, port);
}

void StressTestSockets::readPending(QUdpSocket* socket)
{
    // Drained to the end: Qt does not emit readyRead again for datagrams while earlier ones are
    // left unread.
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram();
        emit datagramReceived(datagram.data());
    }
}

} // namespace msgtest
