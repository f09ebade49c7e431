/*
 * Plays a SIP registrar on one loopback UDP socket. The constructor binds the socket and starts a
 * thread that receives datagrams, records requests and responses in two lists under the mutex, and
 * answers REGISTER with 200. sendFromProxy() uses the same socket, so its texts come from the
 * address the client registered with, and the client's responses arrive in answers(). The
 * destructor stops and joins the thread before closing the socket.
 */
#include "FakeRegistrar.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivo::test {

namespace {

// Cuts at the first colon, so "Call-ID: a:b" gives "a:b"; trimming also removes the "\r" left by
// the split. Returns the first match, or an empty array if there is none.
QByteArray headerOf(const QByteArray& text, const QByteArray& name)
{
    for (const QByteArray& line : text.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

// Every header of that name, in order, as whole lines.
QByteArray linesOf(const QByteArray& text, const QByteArray& name)
{
    // A response has to repeat the Via headers of its request in their order, so they are kept as
    // whole lines.
    QByteArray lines;
    for (const QByteArray& line : text.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            lines += line.trimmed() + "\r\n";
    }
    return lines;
}

} // namespace

FakeRegistrar::FakeRegistrar()
{
    m_socket = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Bound to port 0, so the kernel chooses a free port; getsockname() then tells which.
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

FakeRegistrar::~FakeRegistrar()
{
    // The thread sees the flag within about one 20 ms poll. The socket is closed after the join,
    // so the thread does not use a closed descriptor.
    m_stop.store(true);
    m_thread.join();
    close(m_socket);
}

QList<FakeRegistrar::Request> FakeRegistrar::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool FakeRegistrar::sendFromProxy(int port, const QByteArray& text)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sendto(m_socket, text.constData(), static_cast<size_t>(text.size()), 0,
                  reinterpret_cast<const sockaddr*>(&target), sizeof target) == text.size();
}

QList<QByteArray> FakeRegistrar::answers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers;
}

void FakeRegistrar::run()
{
    while (!m_stop.load()) {
        pollfd poller{m_socket, POLLIN, 0};
        if (poll(&poller, 1, 20) <= 0)
            continue;
        char buffer[65536];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t received =
            recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (received <= 0)
            continue;
        const QByteArray text(buffer, static_cast<int>(received));
        // A response begins with the SIP version, a request with its method.
        if (text.startsWith("SIP/2.0")) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answers.append(text);
            continue;
        }
        if (text.trimmed().isEmpty())
            continue; // a keep-alive
        Request request;
        request.method = text.left(text.indexOf(' '));
        request.callId = headerOf(text, "Call-ID");
        // "2 REGISTER" gives 2; a missing header gives 0.
        request.cseq = headerOf(text, "CSeq").split(' ').value(0).toInt();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            bool seen = false;
            // A retransmission repeats method, Call-ID and CSeq, so it is listed once. It is still
            // answered below, as the first answer may have been lost.
            for (const Request& earlier : m_requests)
                seen = seen || (earlier.method == request.method && earlier.callId == request.callId &&
                                earlier.cseq == request.cseq);
            if (!seen)
                m_requests.append(request);
        }
        // Other methods are recorded but get no answer, and neither does REGISTER while
        // m_answeringRegister is false.
        if (request.method != "REGISTER" || !m_answeringRegister.load())
            continue;
        const QByteArray expires = headerOf(text, "Expires").isEmpty() ? "600" : headerOf(text, "Expires");
        QByteArray answer = "SIP/2.0 200 OK\r\n";
        // Via, From, Call-ID and CSeq are echoed so the client can match the answer to its
        // request; To gains the tag that the answering side adds.
        answer += linesOf(text, "Via");
        answer += "From: " + headerOf(text, "From") + "\r\n";
        answer += "To: " + headerOf(text, "To") + ";tag=fake\r\n";
        answer += "Call-ID: " + request.callId + "\r\n";
        answer += "CSeq: " + headerOf(text, "CSeq") + "\r\n";
        // "Expires: 0" removes the registration, so that answer lists no contact. Otherwise the
        // contact comes back with the requested lifetime, or 600 when the request has no Expires
        // header.
        if (expires != "0")
            answer += "Contact: " + headerOf(text, "Contact") + ";expires=" + expires + "\r\n";
        answer += "Expires: " + expires + "\r\nContent-Length: 0\r\n\r\n";
        sendto(m_socket, answer.constData(), static_cast<size_t>(answer.size()), 0,
               reinterpret_cast<const sockaddr*>(&from), fromLength);
    }
}

} // namespace kivo::test
