#pragma once

#include <QHostAddress>
#include <QObject>

class QUdpSocket;

namespace msgtest {

// The two UDP sockets of a running stress test, both on the loopback
// interface so that nothing leaves the machine:
// - the discovery socket, bound to a multicast group and port that every
//   program on the machine shares, sends and hears the heartbeats; a group
//   joined on 127.0.0.1 reaches every socket bound to it, where a broadcast
//   reaches none bound to loopback and a unicast only one of them;
// - the own socket, bound to 127.0.0.1 and a port the system picks, which
//   the heartbeats announce; every other datagram travels between own sockets.
// Both feed one signal, one datagram at a time.
class StressTestSockets : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 DefaultDiscoveryPort = 7755;
    static const QHostAddress& discoveryGroup();

    explicit StressTestSockets(QObject* parent = nullptr);
    ~StressTestSockets() override;

    // Binds the discovery socket to the group and the port, and joins the
    // group on the loopback interface.
    bool bindDiscovery(quint16 port);
    // Binds the own socket to 127.0.0.1 and a free port.
    bool bindOwn();

    QHostAddress ownAddress() const;
    quint16 ownPort() const;

    // To every program listening on the discovery port, this one included.
    void announce(const QByteArray& datagram);
    void sendTo(const QByteArray& datagram, const QHostAddress& address, quint16 port);

signals:
    void datagramReceived(const QByteArray& bytes);

private:
    void readPending(QUdpSocket* socket);

    QUdpSocket* m_discovery;
    QUdpSocket* m_own;
    quint16 m_discoveryPort = DefaultDiscoveryPort;
};

} // namespace msgtest
