#include "sip/SipStreamGate.h"

#include "qslog/QsLog.h"
#include "sip/SipChannelTap.h"

#include <QDateTime>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// What belle-sip 5.1 exports without installing its declaration: how its own
// TCP listening point turns an accepted socket into a channel of its own.
extern "C" {
typedef struct belle_sip_channel belle_sip_channel_t;
belle_sip_channel_t* belle_sip_stream_channel_new_child(belle_sip_stack_t* stack, belle_sip_socket_t sock,
                                                        struct sockaddr* remoteAddress, socklen_t length);
void belle_sip_listening_point_add_channel(belle_sip_listening_point_t* lp, belle_sip_channel_t* chan);
}

namespace {

// Accepted in one turn of the loop at most, so a flood shares the worker
// with the proxy's traffic.
const int kAcceptsPerTurn = 64;
// Refusals are logged at most this often; a flood would fill the log.
const qint64 kRefusalLogIntervalMs = 1000;

int listeningSocket(const QByteArray& address, int* port, QString* error)
{
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(address.constData(), "0", &hints, &found) != 0 || !found) {
        *error = QStringLiteral("Not a numeric address to listen on: %1").arg(QString::fromLatin1(address));
        return -1;
    }
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    bool ok = fd >= 0;
    const int on = 1;
    const int off = 0;
    if (ok)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // "::" takes IPv4 peers too, as belle-sip's own socket did.
    if (ok && found->ai_family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    // A long queue: what waits in it costs no descriptor, and the gate
    // empties it faster than a flood fills it.
    ok = ok && bind(fd, found->ai_addr, found->ai_addrlen) == 0 && listen(fd, SOMAXCONN) == 0;
    freeaddrinfo(found);
    struct sockaddr_storage local;
    socklen_t length = sizeof local;
    ok = ok && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    if (!ok) {
        *error = QStringLiteral("Cannot listen on %1 over TCP: %2")
                     .arg(QString::fromLatin1(address), QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    *port = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    return fd;
}

} // namespace

QByteArray SipStreamGate::localAddressToward(const QByteArray& host)
{
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(host.constData(), "9", &hints, &found) != 0 || !found)
        return QByteArray();
    QByteArray local;
    const int fd = socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_storage address;
    socklen_t length = sizeof address;
    // A datagram socket's connect only picks the route.
    if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        local = SipChannelTap::numericHost(reinterpret_cast<sockaddr*>(&address), length);
    if (fd >= 0)
        ::close(fd);
    freeaddrinfo(found);
    return local;
}

SipStreamGate* SipStreamGate::open(belle_sip_stack_t* stack, belle_sip_listening_point_t* listeningPoint,
                                   const QByteArray& address, Rules rules, QString* error)
{
    int port = 0;
    const int fd = listeningSocket(address, &port, error);
    if (fd < 0)
        return nullptr;
    auto* gate = new SipStreamGate;
    gate->m_stack = stack;
    gate->m_listeningPoint = listeningPoint;
    gate->m_loop = belle_sip_stack_get_main_loop(stack);
    gate->m_rules = std::move(rules);
    gate->m_socket = fd;
    gate->m_port = port;
    gate->m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The port requests of ours name in their Via and Contact when the
    // listening point has an address of its own, as with belle-sip's socket.
    belle_sip_uri_set_port(const_cast<belle_sip_uri_t*>(belle_sip_listening_point_get_uri(listeningPoint)),
                           port);
    gate->m_source =
        belle_sip_socket_source_new(&SipStreamGate::onReadable, gate, fd, BELLE_SIP_EVENT_READ, -1);
    belle_sip_main_loop_add_source(gate->m_loop, gate->m_source);
    return gate;
}

void SipStreamGate::close(SipStreamGate* gate)
{
    if (!gate)
        return;
    belle_sip_main_loop_remove_source(gate->m_loop, gate->m_source);
    belle_sip_object_unref(gate->m_source);
    ::close(gate->m_socket);
    if (gate->m_spare >= 0)
        ::close(gate->m_spare);
    for (const auto& entry : gate->m_channels) {
        if (entry.second.timer)
            belle_sip_main_loop_cancel_source(gate->m_loop, entry.second.timer);
        belle_sip_object_weak_unref(entry.first, &SipStreamGate::onChannelGone, gate);
    }
    delete gate;
}

int SipStreamGate::onReadable(void* data, unsigned int /*events*/)
{
    auto* gate = static_cast<SipStreamGate*>(data);
    for (int i = 0; i < kAcceptsPerTurn && gate->acceptOne(); ++i) {
    }
    return BELLE_SIP_CONTINUE;
}

bool SipStreamGate::acceptOne()
{
    struct sockaddr_storage peer;
    socklen_t length = sizeof peer;
    const int fd = accept4(m_socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == ECONNABORTED || errno == EINTR)
            return true;
        if ((errno == EMFILE || errno == ENFILE) && m_spare >= 0) {
            // Out of descriptors: take the waiting connection off the queue
            // and close it, or the loop would wake for it without end.
            ::close(m_spare);
            const int dropped = accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (dropped >= 0)
                ::close(dropped);
            m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            QLOG_WARN() << "Out of descriptors: closed a SIP connection as it came";
        }
        return false;
    }
    const QByteArray host = SipChannelTap::numericHost(reinterpret_cast<sockaddr*>(&peer), length);
    if (!m_rules.isProxyHost || !m_rules.isProxyHost(host)) {
        refuse(fd, host, "not the proxy's host");
        return true;
    }
    if (static_cast<int>(m_channels.size()) >= m_rules.maxConnections) {
        refuse(fd, host, "too many connections");
        return true;
    }
    belle_sip_channel_t* channel =
        belle_sip_stream_channel_new_child(m_stack, fd, reinterpret_cast<sockaddr*>(&peer), length);
    if (!channel) {
        ::close(fd);
        return true;
    }
    belle_sip_listening_point_add_channel(m_listeningPoint, channel);
    // The gate finds its connection through the timer, never through data
    // set on the channel: belle-sip frees no removed entry's list node, and
    // the gate would have to remove it from channels that outlive it.
    belle_sip_object_t* object = BELLE_SIP_OBJECT(channel);
    belle_sip_object_weak_ref(object, &SipStreamGate::onChannelGone, this);
    Connection& connection = m_channels[object];
    connection.gate = this;
    connection.channel = object;
    connection.timer = belle_sip_main_loop_add_timeout(m_loop, &SipStreamGate::onDeadline, &connection,
                                                       static_cast<unsigned int>(m_rules.firstMessageDeadlineMs));
    return true;
}

void SipStreamGate::refuse(int socket, const QByteArray& host, const char* why)
{
    ::close(socket);
    ++m_refusedSinceLog;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_refusedSinceLog == 1 || now - m_lastRefusalLogMs >= kRefusalLogIntervalMs) {
        QLOG_WARN() << "Refused" << m_refusedSinceLog << "SIP connection(s), the last from" << host << "("
                    << why << ")";
        m_refusedSinceLog = 0;
        m_lastRefusalLogMs = now;
    }
}

int SipStreamGate::onDeadline(void* data, unsigned int /*events*/)
{
    // Runs only while the connection is the gate's: its going and the
    // gate's closing cancel the timer.
    auto* connection = static_cast<Connection*>(data);
    connection->timer = 0;
    SipStreamGate* gate = connection->gate;
    if (!SipChannelTap::deliveredMessage(connection->channel)) {
        QLOG_WARN() << "Closing a SIP connection that sent no whole message within"
                    << gate->m_rules.firstMessageDeadlineMs << "ms";
        SipChannelTap::closeChannel(gate->m_loop, gate->m_listeningPoint, connection->channel);
    }
    return BELLE_SIP_STOP;
}

void SipStreamGate::onChannelGone(void* data, belle_sip_object_t* channel)
{
    auto* gate = static_cast<SipStreamGate*>(data);
    auto found = gate->m_channels.find(channel);
    if (found == gate->m_channels.end())
        return;
    if (found->second.timer)
        belle_sip_main_loop_cancel_source(gate->m_loop, found->second.timer);
    gate->m_channels.erase(found);
}
