#pragma once

#include "sip/SipHeaderList.h"

#include <QByteArray>
#include <QMap>
#include <QSet>

namespace kivo::test {

// A SIP peer written by hand: a socket on loopback (UDP, or TCP with one
// connection per destination port) that sends requests exactly as the test
// writes them (any From, any Via, any headers, any body, or any bytes at
// all) and reads their final answers. Through the Kamailio it can speak for
// one of its users: a challenge (401 or 407) is answered once with the
// user's digest credentials. For the requests a SIP stack would never make;
// everything else goes through a real stack.
class RawSipPeer
{
public:
    enum Transport { Udp, Tcp };

    struct Message
    {
        QByteArray method = "MESSAGE";
        // From as it is written, name-address and all; the peer adds the tag.
        // Bob of the proxy's users by default, who answers its challenge.
        QByteArray from = "<sip:bob@example.test>";
        QByteArray to = "sip:alice@example.test";
        // The request-URI; empty: the To URI.
        QByteArray requestUri;
        QByteArray callId;
        // The whole Via value; empty: this peer's own address and port, with
        // rport, over its transport.
        QByteArray via;
        // No Content-Type when empty.
        QByteArray contentType;
        QByteArray body;
        SipHeaderList headers;
        // Header lines written as they are, each ended with CRLF, after the
        // CSeq: folds, NULs and all.
        QByteArray verbatim;
        // Digest credentials for a challenge; none: a challenge is final.
        QByteArray user = "bob";
        QByteArray password = "bobpw";
    };

    struct Answer
    {
        int status = 0;
        QByteArray reason;
        QByteArray text;
    };

    explicit RawSipPeer(Transport transport = Udp);
    ~RawSipPeer();
    RawSipPeer(const RawSipPeer&) = delete;
    RawSipPeer& operator=(const RawSipPeer&) = delete;

    // The local port: of the UDP socket, or of the last TCP connection made.
    int port() const { return m_port; }

    // Sends the request to 127.0.0.1:port.
    bool send(int port, const Message& message);
    // Sends the bytes as they are, as one datagram or on the connection.
    bool sendBytes(int port, const QByteArray& bytes);
    // The final answer (status 200 or above) to the request of that Call-ID,
    // read within the time; false when none came. A challenge to a message
    // sent with credentials is answered here, and the answer to that is the
    // one returned.
    bool waitForAnswer(const QByteArray& callId, int timeoutMs, Answer* answer);
    // Whether anything at all came back on the socket or connections within
    // the time (a stack that answers garbage would).
    bool receivedAnything(int timeoutMs);
    // TCP: whether the other end closed the connection to that port within
    // the time (what it sent meanwhile is read past). A closed connection is
    // forgotten: the next request to the port makes a new one.
    bool waitForClose(int port, int timeoutMs);
    // TCP: the head, then body bytes (zeros) up to bodyBytes, as fast as the
    // other end reads them, for at most the time. The body bytes written
    // before the other end closed the connection (bodyBytes when it never
    // did; fewer when the time ran out).
    qint64 stream(int port, const QByteArray& head, qint64 bodyBytes, int timeoutMs);

    static QByteArray text(const Message& message, int localPort, Transport transport, int cseq,
                           const QByteArray& authorization = QByteArray());

    // Registers the message's user (its From, user and password) at the
    // proxy on that port with this peer's own address as the contact, so
    // that requests to the user come here; true once the registrar took it.
    bool registerAt(int port, const Message& user, int timeoutMs);
    // The next request of that Call-ID that came (a retransmission of one
    // already answered included), within the time; false when none came.
    bool waitForRequest(const QByteArray& callId, int timeoutMs, QByteArray* request);
    // An answer to a request as it came: its Vias, From, To (with a tag),
    // Call-ID and CSeq, then the headers and the body as the test writes
    // them, and a Content-Length unless the headers say one in any spelling.
    static QByteArray answerText(const QByteArray& request, int status, const QByteArray& reason,
                                 const SipHeaderList& headers, const QByteArray& body);

private:
    int socketFor(int port);
    bool readOne(int timeoutMs, QByteArray* message);
    QByteArray digestFor(const Message& message, const QByteArray& challenge, bool proxy) const;

    Transport m_transport;
    int m_socket = -1;
    int m_port = 0;
    int m_sent = 0;
    QMap<int, int> m_connections; // destination port -> socket
    QMap<QByteArray, QPair<int, Message>> m_pending; // Call-ID -> port, message
    QSet<QByteArray> m_challenged;                    // Call-IDs whose challenge was answered
    QMap<QByteArray, Answer> m_answers;               // final answers nobody waited for yet
    QMap<int, QByteArray> m_streamBuffers; // socket -> bytes not yet read as a message
};

} // namespace kivo::test
