/*
 * Finds this process's TCP connections by peer port and reads or sets TCP_NODELAY on them. Both
 * public functions share one walk over the open descriptors and differ only in the callback they
 * pass to it. Nothing is remembered between calls, so a connection opened later is untouched until
 * the next call. Outside Linux both return zeros.
 */
#include "service/LowDelaySockets.h"

#ifdef Q_OS_LINUX
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <functional>

namespace {

#ifdef Q_OS_LINUX
// Calls `visit` with every TCP socket descriptor of this process whose peer
// port is `port`. A descriptor closed and reused meanwhile at worst gets a
// harmless option or is skipped.
void forEachConnectionToPort(quint16 port, const std::function<void(int)>& visit)
{
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return;
    // The listing includes the descriptor that reads it, so that one is skipped below.
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // For "." and ".." strtol consumes nothing and leaves end at the start of the name.
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        struct stat info {};
        if (fstat(int(fd), &info) != 0 || !S_ISSOCK(info.st_mode))
            continue;
        int type = 0;
        int domain = 0;
        socklen_t length = sizeof(type);
        if (getsockopt(int(fd), SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
            continue;
        length = sizeof(domain);
        // Unix-domain sockets can be SOCK_STREAM too but have no port, hence the check of the
        // address family.
        if (getsockopt(int(fd), SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0
            || (domain != AF_INET && domain != AF_INET6))
            continue;
        sockaddr_storage peer {};
        socklen_t peerLength = sizeof(peer);
        // Fails for a listening or not yet connected socket, which has no peer.
        if (getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
            continue;
        const quint16 peerPort = peer.ss_family == AF_INET6
                                     ? ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port)
                                     : ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
        if (peerPort == port)
            visit(int(fd));
    }
    closedir(folder);
}

bool hasLowDelay(int fd)
{
    // A failed query counts as "not set".
    int on = 0;
    socklen_t length = sizeof(on);
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on != 0;
}
#endif

} // namespace

namespace LowDelaySockets {

Count connectionsToPort(quint16 port)
{
    Count count;
#ifdef Q_OS_LINUX
    forEachConnectionToPort(port, [&count](int fd) {
        ++count.connections;
        if (hasLowDelay(fd))
            ++count.lowDelay;
    });
#else
    Q_UNUSED(port);
#endif
    return count;
}

int setOnConnectionsToPort(quint16 port)
{
    int changed = 0;
#ifdef Q_OS_LINUX
    forEachConnectionToPort(port, [&changed](int fd) {
        const int on = 1;
        // Connections that already have the option are left out, so a repeated call returns 0
        // unless new ones have appeared.
        if (!hasLowDelay(fd) && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0)
            ++changed;
    });
#else
    Q_UNUSED(port);
#endif
    return changed;
}

} // namespace LowDelaySockets
