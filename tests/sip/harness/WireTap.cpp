/*
 * Relays bytes between a SIP client and a loopback server on a background thread and keeps a timed
 * copy of what the client sends. The constructor binds a free port, opens a wake-up pipe and
 * starts run(), which polls the sockets until the destructor raises m_stop and writes to the pipe.
 * run() has one loop for datagrams and one for streams; both store client bytes through record()
 * before passing them on. Callers use other threads, so m_chunks and m_rewrite are touched under
 * m_mutex.
 */
#include "WireTap.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace kivo::test {

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Port 0 lets the kernel pick a free port, which portOf() reads back. On a failed bind the
// descriptor is already closed and the result is -1, so the caller owns nothing.
int boundSocket(int type, int port)
{
    const int fd = socket(AF_INET, type, 0);
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int portOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

} // namespace

WireTap::WireTap(Protocol protocol, int serverPort) : m_protocol(protocol), m_serverPort(serverPort)
{
    m_listener = boundSocket(protocol == Udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (m_listener < 0)
        return;
    if (protocol == Tcp)
        listen(m_listener, 8);
    m_port = portOf(m_listener);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return;
    m_wakeRead = pipeEnds[0];
    m_wakeWrite = pipeEnds[1];
    // Started last, because run() reads the listener, the wake pipe and the server port without a
    // lock, so they must have their final values by now.
    m_thread = std::thread(&WireTap::run, this);
}

WireTap::~WireTap()
{
    // The flag goes up before the byte is written, so a thread woken by the pipe sees it. The
    // descriptors are closed after the join, since run() polls them until it returns.
    m_stop.store(true);
    if (m_wakeWrite >= 0 && write(m_wakeWrite, "x", 1) < 0) {
        // the thread still ends at its next poll timeout
    }
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : {m_listener, m_wakeRead, m_wakeWrite})
        if (fd >= 0)
            close(fd);
}

double WireTap::now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void WireTap::record(const char* data, long length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The time is taken inside the lock, so times follow the order of the list. The bytes are
    // copied, which lets run() reuse its buffer.
    m_chunks.append(Chunk{now(), QByteArray(data, static_cast<int>(length))});
}

void WireTap::setClientRewrite(Rewrite rewrite)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rewrite = std::move(rewrite);
}

QList<WireTap::Chunk> WireTap::clientChunks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chunks;
}

int WireTap::countClientChunks(const QByteArray& bytes) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int count = 0;
    for (const Chunk& chunk : m_chunks)
        count += chunk.bytes == bytes ? 1 : 0;
    return count;
}

void WireTap::run()
{
    const sockaddr_in server = loopback(m_serverPort);
    char buffer[65536];
    if (m_protocol == Udp) {
        const int upstream = boundSocket(SOCK_DGRAM, 0);
        sockaddr_in client{};
        bool haveClient = false;
        while (!m_stop.load()) {
            // The pipe is polled just to end the wait early. Its byte is not read: m_stop is
            // already set, so the loop condition ends the thread.
            pollfd fds[3] = {{m_listener, POLLIN, 0}, {upstream, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
            if (poll(fds, 3, 200) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                socklen_t length = sizeof client;
                const ssize_t n = recvfrom(m_listener, buffer, sizeof buffer, 0,
                                           reinterpret_cast<sockaddr*>(&client), &length);
                if (n > 0) {
                    haveClient = true;
                    record(buffer, n);
                    // Copied under the lock and called outside it, so a rewrite may itself call
                    // clientChunks() without deadlocking on m_mutex.
                    Rewrite rewrite;
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        rewrite = m_rewrite;
                    }
                    const QByteArray passed =
                        rewrite ? rewrite(QByteArray(buffer, static_cast<int>(n))) : QByteArray(buffer, static_cast<int>(n));
                    sendto(upstream, passed.constData(), static_cast<size_t>(passed.size()), 0,
                           reinterpret_cast<const sockaddr*>(&server), sizeof server);
                }
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t n = recv(upstream, buffer, sizeof buffer, 0);
                // Replies go to the sender of the latest datagram. Before the first one there is
                // no address, so bytes from the server are dropped.
                if (n > 0 && haveClient)
                    sendto(m_listener, buffer, static_cast<size_t>(n), 0,
                           reinterpret_cast<const sockaddr*>(&client), sizeof client);
            }
        }
        close(upstream);
        return;
    }

    struct Pair
    {
        int client;
        int server;
    };
    std::vector<Pair> pairs;
    while (!m_stop.load()) {
        std::vector<pollfd> fds = {{m_listener, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        for (const Pair& pair : pairs) {
            fds.push_back({pair.client, POLLIN, 0});
            fds.push_back({pair.server, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), 200) <= 0)
            continue;
        // New connections go into alive, not pairs: fds has two entries per polled pair (pair 0 at
        // 2 and 3, pair 1 at 4 and 5) and none for a new one, so growing pairs here would index
        // past its end.
        std::vector<Pair> alive;
        if (fds[0].revents & POLLIN) {
            const int client = accept(m_listener, nullptr, nullptr);
            const int upstream = socket(AF_INET, SOCK_STREAM, 0);
            if (client >= 0 &&
                connect(upstream, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0) {
                alive.push_back({client, upstream}); // polled from the next round on
            } else {
                if (client >= 0)
                    close(client);
                close(upstream);
            }
        }
        for (size_t i = 0; i < pairs.size(); ++i) {
            const pollfd& fromClient = fds[2 + 2 * i];
            const pollfd& fromServer = fds[3 + 2 * i];
            bool open = true;
            // POLLHUP and POLLERR are included so that recv() runs and reports the end or the
            // error, which closes the pair. Otherwise poll() would keep returning at once for a
            // dead socket.
            if (fromClient.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = recv(pairs[i].client, buffer, sizeof buffer, 0);
                if (n > 0) {
                    record(buffer, n);
                    // A short send ends the pair rather than leave a gap in the stream.
                    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a
                    // SIGPIPE.
                    open = send(pairs[i].server, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
                } else {
                    open = false;
                }
            }
            if (open && (fromServer.revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = recv(pairs[i].server, buffer, sizeof buffer, 0);
                open = n > 0 && send(pairs[i].client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
            }
            if (open) {
                alive.push_back(pairs[i]);
            } else {
                close(pairs[i].client);
                close(pairs[i].server);
            }
        }
        pairs.swap(alive);
    }
    for (const Pair& pair : pairs) {
        close(pair.client);
        close(pair.server);
    }
}

} // namespace kivo::test
