#pragma once

#include <QtGlobal>

namespace kivo::test {

// A loopback port that refuses every connection: a socket bound to it and
// never listening, so the kernel answers each attempt with a reset and no
// other test can take the port meanwhile.
class RefusingPort
{
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    quint16 port() const { return m_port; } // 0 when the socket could not be made

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// A loopback port whose peer never says a word: a listening socket nobody
// accepts on. Connections complete in the kernel's backlog and then nothing
// comes back, not even a TLS handshake, until the object goes.
class SilentPort
{
public:
    SilentPort();
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

} // namespace kivo::test
