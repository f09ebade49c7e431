#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo::test {

// A relay between one SIP client and its server on loopback that keeps every
// chunk of bytes the client sends: what is on the wire, keep-alives included.
// UDP: one client address at a time, relayed through one socket towards the
// server (the server sees and answers the relay). TCP (also carrying TLS):
// each accepted connection gets its own connection to the server. The relay
// runs on a thread of its own until the object goes.
class WireTap
{
public:
    enum Protocol { Udp, Tcp };

    struct Chunk
    {
        double time; // seconds on a steady clock
        QByteArray bytes;
    };

    WireTap(Protocol protocol, int serverPort);
    ~WireTap();

    WireTap(const WireTap&) = delete;
    WireTap& operator=(const WireTap&) = delete;

    // The port clients send to; 0 when the tap could not listen.
    int port() const { return m_port; }

    // What clients sent so far, oldest first.
    QList<Chunk> clientChunks() const;
    // Chunks that are exactly the bytes (a UDP datagram, or a TCP read).
    int countClientChunks(const QByteArray& bytes) const;

    static double now();

    // UDP: what the relay passes on in place of each datagram the client
    // sent (the recorded chunk stays what the client sent); called on the
    // relay's thread. Null: every datagram as it came.
    using Rewrite = std::function<QByteArray(const QByteArray& datagram)>;
    void setClientRewrite(Rewrite rewrite);

private:
    void run();
    void record(const char* data, long length);

    Protocol m_protocol;
    int m_serverPort;
    int m_listener = -1;
    int m_port = 0;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QList<Chunk> m_chunks;
    Rewrite m_rewrite;
};

} // namespace kivo::test
