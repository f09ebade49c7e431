#pragma once

#include <QByteArray>

#include <sys/types.h>

namespace kivo::test {

// A stranger that opens TCP connections to a port on 127.0.0.1 from a
// loopback address of its own and holds them: some say nothing at all, some
// send only CRLF keep-alives. It runs in a child process, so the connections
// cost the process under test only what it accepts of them, and it holds
// them until letGo() or the object goes.
class ConnectionFlood
{
public:
    struct Plan
    {
        // Where the connections come from; another host than a proxy on
        // 127.0.0.1.
        QByteArray fromAddress = "127.0.0.2";
        int silent = 0;
        int keepAlive = 0;
        // "\r\n\r\n" sent this many times on each keep-alive connection.
        int keepAliveRounds = 3;
        // For every connection to be made or fail.
        int connectTimeoutMs = 30000;
    };

    ConnectionFlood() = default;
    ~ConnectionFlood();
    ConnectionFlood(const ConnectionFlood&) = delete;
    ConnectionFlood& operator=(const ConnectionFlood&) = delete;

    // Starts the child; false when it cannot (too few descriptors allowed to
    // hold the plan's connections, among others).
    bool start(int port, const Plan& plan);
    // Waits until every connection was made (or failed) and the keep-alives
    // went out; *connected: the connections the handshake completed.
    bool waitUntilHeld(int timeoutMs, int* connected = nullptr);
    // Closes every connection and waits for the child to end.
    void letGo();

private:
    pid_t m_child = -1;
    int m_report = -1; // read end: the child's count of connections made
    int m_hold = -1;   // write end: closed to let go
};

} // namespace kivo::test
