#include "RawSipPeer.h"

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

// The value of the first header of that name in a SIP text (names without case).
QByteArray headerOf(const QByteArray& text, const QByteArray& name)
{
    for (const QByteArray& line : text.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

} // namespace

RawSipPeer::RawSipPeer()
{
    m_socket = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
}

RawSipPeer::~RawSipPeer()
{
    close(m_socket);
}

bool RawSipPeer::send(int proxyPort, const Message& message)
{
    const QByteArray n = QByteArray::number(++m_sent);
    QByteArray text =
        "MESSAGE " + (message.requestUri.isEmpty() ? message.to : message.requestUri) + " SIP/2.0\r\n";
    text += "Via: SIP/2.0/UDP 127.0.0.1:" + QByteArray::number(m_port) + ";branch=z9hG4bK-raw-" + n + "-" +
            message.callId + ";rport\r\n";
    text += "Max-Forwards: 70\r\n";
    text += "From: " + message.from + ";tag=raw-" + n + "\r\n";
    text += "To: <" + message.to + ">\r\n";
    text += "Call-ID: " + message.callId + "\r\n";
    text += "CSeq: " + n + " MESSAGE\r\n";
    if (!message.contentType.isEmpty())
        text += "Content-Type: " + message.contentType + "\r\n";
    for (const auto& header : message.headers)
        text += header.first + ": " + header.second + "\r\n";
    text += "Content-Length: " + QByteArray::number(message.body.size()) + "\r\n\r\n";
    text += message.body;
    const sockaddr_in proxy = loopback(proxyPort);
    return sendto(m_socket, text.constData(), static_cast<size_t>(text.size()), 0,
                  reinterpret_cast<const sockaddr*>(&proxy), sizeof proxy) == text.size();
}

bool RawSipPeer::waitForAnswer(const QByteArray& callId, int timeoutMs, Answer* answer)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd poller{m_socket, POLLIN, 0};
        if (poll(&poller, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[65536];
        const ssize_t received = recv(m_socket, buffer, sizeof buffer, 0);
        if (received <= 0)
            continue;
        const QByteArray text(buffer, static_cast<int>(received));
        if (!text.startsWith("SIP/2.0 ") || headerOf(text, "Call-ID") != callId)
            continue;
        const QByteArray statusLine = text.left(text.indexOf("\r\n"));
        const int status = statusLine.mid(8, 3).toInt();
        if (status < 200)
            continue;
        answer->status = status;
        answer->reason = statusLine.mid(12);
        answer->text = text;
        return true;
    }
}

} // namespace kivo::test
