/*
 * Speaks SIP over plain loopback sockets: builds requests as text, sends them, and sorts what
 * comes back into answers and requests. Sending first gets a socket through socketFor, because the
 * local port goes into the Via, and remembers the message by Call-ID so that waitForAnswer can
 * rebuild it with credentials when it is challenged. All waits for messages go through readOne,
 * which yields one whole message at a time, a datagram or a piece cut from a connection's buffer.
 * Nothing runs in the background: bytes are read, and challenges answered, only while a caller
 * waits. Final answers for other Call-IDs are kept until asked for.
 */
#include "RawSipPeer.h"

#include "EventLoopWait.h"

#include <QCryptographicHash>
#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace kivo::test {

namespace {

// Port 0 is allowed and, when bound, lets the kernel pick a free port, which localPortOf then
// reads back.
sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Returns 0 when the socket has no readable address, the same value m_port holds before a port is
// known.
int localPortOf(int socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// The value of the first header of that name in a SIP text (names without case).
QByteArray headerOf(const QByteArray& text, const QByteArray& name)
{
    // Only the head is searched, so a body line that looks like a header is never matched; a text
    // without a blank line is searched whole. Splitting at LF leaves a CR on each line, which
    // trimmed() takes off the value.
    const int end = text.indexOf("\r\n\r\n");
    for (const QByteArray& line : (end < 0 ? text : text.left(end)).split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

QByteArray md5Hex(const QByteArray& text)
{
    // Lower-case hex, the form in which digest hashes are fed into the next hash and written in
    // the header.
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// A parameter of a digest challenge ("realm", "nonce", ...), unquoted.
QByteArray challengeParameter(const QByteArray& challenge, const QByteArray& name)
{
    // For realm in 'Digest realm="example.test", nonce="abc"' the rest starts at the opening
    // quote, the closing one is at index 13, and mid(1, 12) gives example.test. An unquoted value
    // such as algorithm=MD5 ends at the next comma or at the end of the text. A missing parameter
    // gives an empty array, which for qop selects the older response form in digestFor.
    const int at = challenge.indexOf(name + '=');
    if (at < 0)
        return QByteArray();
    QByteArray rest = challenge.mid(at + name.size() + 1).trimmed();
    if (rest.startsWith('"'))
        return rest.mid(1, rest.indexOf('"', 1) - 1);
    const int comma = rest.indexOf(',');
    return (comma < 0 ? rest : rest.left(comma)).trimmed();
}

} // namespace

RawSipPeer::RawSipPeer(Transport transport) : m_transport(transport)
{
    // A TCP peer has no socket and port 0 until socketFor makes its first connection.
    if (transport != Udp)
        return;
    m_socket = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = loopback(0);
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        m_port = localPortOf(m_socket);
}

RawSipPeer::~RawSipPeer()
{
    // The peer owns its descriptors, the UDP socket and the connections alike; that is why it
    // can't be copied.
    if (m_socket >= 0)
        close(m_socket);
    for (const int connection : m_connections)
        close(connection);
}

int RawSipPeer::socketFor(int port)
{
    // One UDP socket serves every destination, so the port matters only for TCP, where a
    // connection is made on first use and then reused.
    if (m_transport == Udp)
        return m_socket;
    const auto found = m_connections.constFind(port);
    if (found != m_connections.constEnd())
        return found.value();
    const int connection = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in target = loopback(port);
    if (connection < 0 || ::connect(connection, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        if (connection >= 0)
            close(connection);
        // A failed connection is not remembered, so the next call for that port tries again.
        return -1;
    }
    m_connections.insert(port, connection);
    m_port = localPortOf(connection);
    return connection;
}

QByteArray RawSipPeer::text(const Message& message, int localPort, Transport transport, int cseq,
                            const QByteArray& authorization)
{
    // The number goes into both the CSeq and the Via branch. A request sent again with credentials
    // therefore gets a new branch and a higher CSeq, say 2 after 1, and counts as a new
    // transaction, while its Call-ID and From tag, both derived from callId, stay the same.
    const QByteArray n = QByteArray::number(cseq);
    QByteArray text = message.method + ' ' + (message.requestUri.isEmpty() ? message.to : message.requestUri) +
                      " SIP/2.0\r\n";
    const QByteArray via = message.via.isEmpty()
                               ? QByteArray(transport == Udp ? "SIP/2.0/UDP" : "SIP/2.0/TCP") +
                                     " 127.0.0.1:" + QByteArray::number(localPort) + ";branch=z9hG4bK-raw-" + n +
                                     "-" + message.callId + ";rport"
                               : message.via;
    text += "Via: " + via + "\r\n";
    text += "Max-Forwards: 70\r\n";
    text += "From: " + message.from + ";tag=raw-" + message.callId + "\r\n";
    text += "To: <" + message.to + ">\r\n";
    text += "Call-ID: " + message.callId + "\r\n";
    text += "CSeq: " + n + ' ' + message.method + "\r\n";
    if (!authorization.isEmpty())
        text += authorization + "\r\n";
    text += message.verbatim;
    if (!message.contentType.isEmpty())
        text += "Content-Type: " + message.contentType + "\r\n";
    for (const auto& header : message.headers)
        text += header.first + ": " + header.second + "\r\n";
    text += "Content-Length: " + QByteArray::number(message.body.size()) + "\r\n\r\n";
    text += message.body;
    return text;
}

bool RawSipPeer::sendBytes(int port, const QByteArray& bytes)
{
    const int socket = socketFor(port);
    if (socket < 0)
        return false;
    if (m_transport == Udp) {
        const sockaddr_in target = loopback(port);
        // A short write counts as failure, here and for TCP below.
        return sendto(socket, bytes.constData(), static_cast<size_t>(bytes.size()), 0,
                      reinterpret_cast<const sockaddr*>(&target), sizeof target) == bytes.size();
    }
    // MSG_NOSIGNAL turns a write to a connection the other end has closed into an error; without
    // it SIGPIPE would end the test process.
    return ::send(socket, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

bool RawSipPeer::send(int port, const Message& message)
{
    // Must come before text(): over TCP m_port is set only by connecting, and the Via would
    // otherwise name port 0.
    if (socketFor(port) < 0)
        return false;
    // Kept with its port so that a challenge can be answered by building the request again.
    // Clearing the two other records lets a Call-ID be used again: its new challenge is answered
    // afresh and an old answer isn't taken for the new one.
    m_pending.insert(message.callId, qMakePair(port, message));
    m_challenged.remove(message.callId);
    m_answers.remove(message.callId);
    return sendBytes(port, text(message, m_port, m_transport, ++m_sent));
}

QByteArray RawSipPeer::digestFor(const Message& message, const QByteArray& challenge, bool proxy) const
{
    const QByteArray realm = challengeParameter(challenge, "realm");
    const QByteArray nonce = challengeParameter(challenge, "nonce");
    const QByteArray qop = challengeParameter(challenge, "qop");
    // The same choice as in the request line of text(); the registrar or proxy hashes this URI, so
    // the two have to agree.
    const QByteArray uri = message.requestUri.isEmpty() ? message.to : message.requestUri;
    const QByteArray ha1 = md5Hex(message.user + ':' + realm + ':' + message.password);
    const QByteArray ha2 = md5Hex(message.method + ':' + uri);
    QByteArray value = "Digest username=\"" + message.user + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
                       "\", uri=\"" + uri + "\", algorithm=MD5";
    // qop may be a list: "auth,auth-int" contains auth and takes this branch, while a challenge
    // without qop, or with auth-int alone, gets the form without cnonce and count.
    if (qop.split(',').contains("auth")) {
        // The count nc can stay at 1 because a Call-ID's challenge is answered once. The cnonce is
        // fixed by the Call-ID: harness-own-server gives rawharness-.
        const QByteArray cnonce = "raw" + message.callId.left(8);
        value += ", qop=auth, nc=00000001, cnonce=\"" + cnonce + "\", response=\"" +
                 md5Hex(ha1 + ':' + nonce + ":00000001:" + cnonce + ":auth:" + ha2) + '"';
    } else {
        value += ", response=\"" + md5Hex(ha1 + ':' + nonce + ':' + ha2) + '"';
    }
    // A 407 comes from a proxy and a 401 from a server or registrar, and each expects its own
    // header. The line has no CRLF; text() adds it.
    return QByteArray(proxy ? "Proxy-Authorization: " : "Authorization: ") + value;
}

bool RawSipPeer::readOne(int timeoutMs, QByteArray* message)
{
    // Fixed once, so a message trickling in piece by piece doesn't prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kivo::test::waitMs(timeoutMs));
    for (;;) {
        // A whole message already read on a connection goes first.
        for (auto it = m_streamBuffers.begin(); it != m_streamBuffers.end(); ++it) {
            QByteArray& buffer = it.value();
            // Bare line ends between messages are allowed on a SIP stream, often as keep-alives;
            // left in place, they would stand before the next start line.
            while (buffer.startsWith("\r\n"))
                buffer.remove(0, 2);
            const int end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                continue;
            // A stream has no message borders, so the length decides where one ends: with the
            // blank line at 200 and a Content-Length of 5, the message is 209 bytes. Without the
            // header the length is 0 and the message ends with its head.
            const int length = headerOf(buffer.left(end + 4), "Content-Length").toInt();
            if (buffer.size() < end + 4 + length)
                continue;
            *message = buffer.left(end + 4 + length);
            // Whatever follows is the start of the next message and stays for the next call.
            buffer.remove(0, end + 4 + length);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        std::vector<pollfd> pollers;
        // A peer has either the UDP socket or connections, never both, as the constructor and
        // socketFor see to it.
        if (m_socket >= 0)
            pollers.push_back({m_socket, POLLIN, 0});
        for (const int connection : m_connections)
            pollers.push_back({connection, POLLIN, 0});
        if (pollers.empty() || poll(pollers.data(), pollers.size(), static_cast<int>(left.count())) <= 0)
            continue;
        for (const pollfd& poller : pollers) {
            if (!(poller.revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[65536];
            const ssize_t received = recv(poller.fd, buffer, sizeof buffer, 0);
            if (received <= 0)
                continue;
            // A datagram is a whole message and needs no buffer; stream bytes are collected and
            // looked at on the next round.
            if (poller.fd == m_socket) {
                *message = QByteArray(buffer, static_cast<int>(received));
                return true;
            }
            m_streamBuffers[poller.fd].append(buffer, static_cast<int>(received));
        }
    }
}

bool RawSipPeer::receivedAnything(int timeoutMs)
{
    // The message read is dropped, so a later wait won't find it.
    QByteArray message;
    return readOne(timeoutMs, &message);
}

bool RawSipPeer::waitForClose(int port, int timeoutMs)
{
    const auto found = m_connections.find(port);
    if (found == m_connections.end())
        return false;
    const int connection = found.value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kivo::test::waitMs(timeoutMs));
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd poller{connection, POLLIN, 0};
        if (poll(&poller, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[65536];
        const ssize_t received = recv(connection, buffer, sizeof buffer, 0);
        // Bytes read here don't reach m_streamBuffers, so answers among them are lost to
        // waitForAnswer. End of stream and a receive error both count as closed.
        if (received > 0)
            continue;
        m_connections.erase(found);
        // The kernel may give the same descriptor number to the next connection, which would then
        // inherit the old one's leftover bytes.
        m_streamBuffers.remove(connection);
        close(connection);
        return true;
    }
}

qint64 RawSipPeer::stream(int port, const QByteArray& head, qint64 bodyBytes, int timeoutMs)
{
    // sendBytes makes the connection if there is none yet, so the lookup below finds it.
    if (m_transport != Tcp || !sendBytes(port, head))
        return 0;
    const int connection = m_connections.value(port);
    const QByteArray chunk(256 * 1024, '\0');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kivo::test::waitMs(timeoutMs));
    qint64 written = 0;
    while (written < bodyBytes) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return written;
        pollfd poller{connection, POLLOUT, 0};
        if (poll(&poller, 1, static_cast<int>(left.count())) <= 0)
            continue;
        if (poller.revents & (POLLERR | POLLHUP))
            return written;
        // A body of 300000 bytes goes as 262144 and then 37856, if the socket takes each piece
        // whole.
        const size_t size = static_cast<size_t>(std::min<qint64>(chunk.size(), bodyBytes - written));
        // MSG_DONTWAIT keeps a full send buffer from blocking past the deadline; poll does the
        // waiting instead. What is counted is what the local socket accepted, which can be more
        // than the other end has read.
        const ssize_t sent = ::send(connection, chunk.constData(), size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (sent <= 0)
            return written;
        written += sent;
    }
    return written;
}

bool RawSipPeer::waitForAnswer(const QByteArray& callId, int timeoutMs, Answer* answer)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kivo::test::waitMs(timeoutMs));
    for (;;) {
        // Answers to other requests read while waiting for theirs.
        const auto kept = m_answers.find(callId);
        // The only way out with an answer: one stored at the end of the loop is picked up here on
        // the next round, and taking it removes it, so a second wait for the same Call-ID needs a
        // new answer.
        if (kept != m_answers.end()) {
            *answer = kept.value();
            m_answers.erase(kept);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        QByteArray text;
        if (left.count() <= 0 || !readOne(static_cast<int>(left.count()), &text))
            return false;
        // Requests that arrive during this wait are dropped; waitForRequest sees only what comes
        // later.
        if (!text.startsWith("SIP/2.0 "))
            continue;
        const QByteArray id = headerOf(text, "Call-ID");
        const QByteArray statusLine = text.left(text.indexOf("\r\n"));
        // In "SIP/2.0 404 Not Found" the code is at index 8 and the reason starts at 12.
        // Provisional answers, below 200, are passed over.
        const int status = statusLine.mid(8, 3).toInt();
        if (status < 200)
            continue;
        // A challenge to any request of ours with credentials is answered,
        // once, whichever answer the caller waits for.
        const auto pending = m_pending.constFind(id);
        if ((status == 401 || status == 407) && pending != m_pending.constEnd() &&
            !pending->second.password.isEmpty() && !m_challenged.contains(id)) {
            // Marked before sending, so a second challenge, as after a wrong password, is stored
            // as the final answer instead of being answered over and over.
            m_challenged.insert(id);
            const bool proxy = status == 407;
            const QByteArray challenge = headerOf(text, proxy ? "Proxy-Authenticate" : "WWW-Authenticate");
            const Message& message = pending->second;
            if (!sendBytes(pending->first,
                           RawSipPeer::text(message, m_port, m_transport, ++m_sent,
                                            digestFor(message, challenge, proxy))))
                return false;
            continue;
        }
        Answer final;
        final.status = status;
        final.reason = statusLine.mid(12);
        final.text = text;
        m_answers.insert(id, final);
    }
}

bool RawSipPeer::registerAt(int port, const Message& user, int timeoutMs)
{
    // The Call-ID and the Contact below are built from m_port, which a TCP peer has only once
    // connected.
    if (socketFor(port) < 0)
        return false;
    Message registration = user;
    registration.method = "REGISTER";
    const QByteArray address = user.from.mid(user.from.indexOf('<') + 1);
    registration.to = address.left(address.indexOf('>'));
    registration.requestUri = "sip:" + registration.to.mid(registration.to.indexOf('@') + 1);
    // Registering again from the same port repeats the Call-ID, with a higher CSeq from m_sent.
    registration.callId = "raw-register-" + QByteArray::number(m_port);
    registration.contentType.clear();
    registration.body.clear();
    registration.headers = {{"Contact", "<sip:" + user.user + "@127.0.0.1:" + QByteArray::number(m_port) +
                                            (m_transport == Tcp ? ";transport=tcp>" : ">")},
                            {"Expires", "600"}};
    Answer answer;
    return send(port, registration) && waitForAnswer(registration.callId, timeoutMs, &answer) &&
           answer.status == 200;
}

bool RawSipPeer::waitForRequest(const QByteArray& callId, int timeoutMs, QByteArray* request)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kivo::test::waitMs(timeoutMs));
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        QByteArray text;
        if (left.count() <= 0 || !readOne(static_cast<int>(left.count()), &text))
            return false;
        // Answers and requests of other Call-IDs read here are dropped, not kept, so collect an
        // awaited answer before waiting for a request.
        if (text.startsWith("SIP/2.0 ") || headerOf(text, "Call-ID") != callId)
            continue;
        *request = text;
        return true;
    }
}

QByteArray RawSipPeer::answerText(const QByteArray& request, int status, const QByteArray& reason,
                                  const SipHeaderList& headers, const QByteArray& body)
{
    // Only builds the text; the caller sends it, for instance with sendBytes.
    QByteArray text = "SIP/2.0 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    const int end = request.indexOf("\r\n\r\n");
    for (const QByteArray& line : request.left(end).split('\n')) {
        const QByteArray bare = line.trimmed();
        const int colon = bare.indexOf(':');
        const QByteArray name = colon > 0 ? bare.left(colon).trimmed().toLower() : QByteArray();
        // Lines are copied in the order they came, which keeps several Vias in the order the
        // answer has to travel back. The one-letter names are SIP's compact forms.
        if (name == "via" || name == "v" || name == "from" || name == "f" || name == "call-id" || name == "i" ||
            name == "cseq")
            text += bare + "\r\n";
        else if (name == "to" || name == "t")
            text += bare + (bare.contains(";tag=") ? "" : ";tag=raw-answer") + "\r\n";
    }
    // Lets a test state a length of its own, even one that doesn't fit the body, without a second
    // header contradicting it.
    bool length = false;
    for (const auto& header : headers) {
        const QByteArray name = header.first.trimmed().toLower();
        length = length || name == "content-length" || name == "l";
        text += header.first + ": " + header.second + "\r\n";
    }
    if (!length)
        text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

} // namespace kivo::test
