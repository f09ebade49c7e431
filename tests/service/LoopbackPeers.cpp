/*
 * Holds loopback ports for tests that need a peer which refuses or stays silent. Both classes take
 * their socket from boundSocket and keep it open for their whole life, which is what reserves the
 * port.
 */
#include "LoopbackPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivo::test {

namespace {

// A TCP socket bound to a free port of 127.0.0.1; -1 on failure.
int boundSocket(quint16* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname below reads back which it was.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

} // namespace

RefusingPort::RefusingPort()
{
    m_fd = boundSocket(&m_port);
}

RefusingPort::~RefusingPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

SilentPort::SilentPort()
{
    m_fd = boundSocket(&m_port);
    if (m_fd >= 0 && ::listen(m_fd, 64) != 0) {
        ::close(m_fd);
        m_fd = -1;
        // Back to 0, so that port() reports the failure.
        m_port = 0;
    }
}

SilentPort::~SilentPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace kivo::test
