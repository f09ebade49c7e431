#pragma once

#include "sip/SipHeaderList.h"

#include <QByteArray>

namespace kivo::test {

// A SIP peer written by hand: a UDP socket on loopback that sends MESSAGE
// requests exactly as the test writes them (any From, any headers, any
// body) to a proxy, and reads their final answers. For the requests a SIP
// stack would never make; everything else goes through a real stack.
class RawSipPeer
{
public:
    struct Message
    {
        // From as it is written, name-address and all; the peer adds the tag.
        QByteArray from = "<sip:bob@other.test>";
        QByteArray to = "sip:alice@example.test";
        // The request-URI; empty: the To URI.
        QByteArray requestUri;
        QByteArray callId;
        // No Content-Type when empty.
        QByteArray contentType;
        QByteArray body;
        SipHeaderList headers;
    };

    struct Answer
    {
        int status = 0;
        QByteArray reason;
        QByteArray text;
    };

    RawSipPeer();
    ~RawSipPeer();
    RawSipPeer(const RawSipPeer&) = delete;
    RawSipPeer& operator=(const RawSipPeer&) = delete;

    int port() const { return m_port; }

    // Sends the MESSAGE to 127.0.0.1:proxyPort over UDP.
    bool send(int proxyPort, const Message& message);
    // The final answer (status 200 or above) to the request of that Call-ID,
    // read within the time; false when none came.
    bool waitForAnswer(const QByteArray& callId, int timeoutMs, Answer* answer);

private:
    int m_socket = -1;
    int m_port = 0;
    int m_sent = 0;
};

} // namespace kivo::test
