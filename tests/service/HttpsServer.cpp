/*
 * Runs an HTTPS server that buffers what each connection sends, passes complete requests to a
 * handler and writes the responses, plain or shaped by their Delivery. readRequests takes one
 * request at a time through takeRequest and goes on only while send() reports the connection free.
 * The `silenced` flag holds back further requests while an answer is withheld or under way;
 * respond() or the end of a paced delivery clears it and reads on. Handlers and closing sockets
 * can remove entries from m_connections, so connections are looked up again after such steps.
 */
#include "HttpsServer.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace kivo::test {

namespace {

constexpr int MaxHeadBytes = 64 * 1024;

void answerAndClose(QSslSocket* socket, int status, const QByteArray& text)
{
    HttpResponse response = HttpResponse::raw(status, "text/plain", text);
    response.headers.append(qMakePair(QByteArray("Connection"), QByteArray("close")));
    socket->write(response.serialize());
    // Closes only after the written bytes have gone out, where abort() would drop them.
    socket->disconnectFromHost();
}

} // namespace

HttpsServer::HttpsServer(const TestCertificates& certificates, Handler handler, QObject* parent)
    : QTcpServer(parent), m_certificates(certificates), m_handler(std::move(handler))
{}

HttpsServer::~HttpsServer()
{
    closeConnections();
}

void HttpsServer::closeConnections()
{
    // The map is emptied before any socket is touched, so a readRequests call still on the stack
    // finds its connection gone and returns.
    const QList<QSslSocket*> sockets = m_connections.keys();
    m_connections.clear();
    for (QSslSocket* socket : sockets) {
        // abort() can emit disconnected, whose slot would also remove and delete the socket, so
        // the signals to this object are cut first.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

bool HttpsServer::respond(int connectionId, const HttpResponse& response)
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->id != connectionId)
            continue;
        QSslSocket* socket = it.key();
        // Has to come before send(), which sets the flag again for a shaped answer. Clearing it
        // afterwards would let new requests in during a paced delivery.
        it->silenced = false;
        if (send(socket, response, false))
            readRequests(socket); // requests that came in behind the held one
        return true;
    }
    return false;
}

void HttpsServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Read anew for each connection, so a changed certificate kind applies to the connections that
    // come after it.
    const auto kind = static_cast<TestCertificates::Kind>(m_certificate.load());
    socket->setLocalCertificate(m_certificates.certificate(kind));
    socket->setPrivateKey(m_certificates.privateKey());
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    Connection connection;
    connection.id = ++m_lastConnectionId;
    m_connections.insert(socket, connection);
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { readRequests(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        m_connections.remove(socket);
        socket->deleteLater();
    });
    // A client that refuses the certificate just goes away.
    connect(socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), socket,
            [socket](const QList<QSslError>&) { socket->abort(); });
    socket->startServerEncryption();
}

void HttpsServer::readRequests(QSslSocket* socket)
{
    auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    // Bytes are collected even while the connection is silenced; requests among them wait here
    // until reading goes on.
    found->buffer += socket->readAll();
    HttpRequest request;
    while (!found->silenced && takeRequest(socket, *found, &request)) {
        const bool close = request.header("Connection").toLower() == "close";
        const std::optional<HttpResponse> response = m_handler(request);
        // The handler may have stopped the server and its connections.
        found = m_connections.find(socket);
        if (found == m_connections.end())
            return;
        if (!response) {
            // The request has already left the buffer, so the connection just stays quiet until
            // respond() is called with its id.
            found->silenced = true;
            return;
        }
        if (!send(socket, *response, close))
            return;
        if (close) {
            socket->disconnectFromHost();
            return;
        }
        // takeRequest does not set every member, so the next round starts from a fresh request.
        request = HttpRequest();
    }
}

void HttpsServer::sendRepeated(QSslSocket* socket, const HttpResponse& response)
{
    const Delivery& delivery = response.delivery;
    const qint64 total = delivery.repeatedBodyBytes;
    const QByteArray piece = response.body.isEmpty() ? QByteArray(64 * 1024, 'x') : response.body;
    auto found = m_connections.find(socket);
    if (found != m_connections.end())
        found->silenced = true;
    socket->write(response.serializeHead(total));
    // Shared because connect() stores a copy of the lambda: that copy and the direct call below
    // must count in the same number.
    auto sent = std::make_shared<qint64>(0);
    const std::shared_ptr<std::atomic<qint64>> counter = delivery.bodyBytesSent;
    // Tops the connection up to a few pieces queued each time some went out.
    auto topUp = [socket, piece, total, sent, counter] {
        // Counts both the bytes waiting for encryption and the encrypted ones waiting for the
        // network. With pieces of 64 KiB, writing pauses once 256 KiB are queued and resumes when
        // encryptedBytesWritten calls this again.
        while (*sent < total && socket->state() == QAbstractSocket::ConnectedState &&
               socket->encryptedBytesToWrite() + socket->bytesToWrite() < 4 * piece.size()) {
            const qint64 next = qMin<qint64>(piece.size(), total - *sent);
            socket->write(piece.constData(), next);
            *sent += next;
            if (counter)
                counter->fetch_add(next);
        }
        // The body is whole: the end of the connection ends a body without a length.
        if (*sent >= total && socket->state() == QAbstractSocket::ConnectedState)
            socket->disconnectFromHost();
    };
    connect(socket, &QSslSocket::encryptedBytesWritten, socket, topUp);
    topUp();
}

// Returns true when the caller may go on with the connection at once. False means that this call,
// or the timer it starts, decides whether the connection closes, stays silent or reads on.
bool HttpsServer::send(QSslSocket* socket, const HttpResponse& response, bool closeWhenDone)
{
    const Delivery& delivery = response.delivery;
    if (!delivery.isShaped()) {
        socket->write(response.serialize());
        return true;
    }
    if (delivery.repeatedBodyBytes >= 0) {
        sendRepeated(socket, response);
        return false;
    }
    if (delivery.length == Delivery::NoLength || delivery.length == Delivery::ClaimedLength) {
        // The body as it is, then the end of the connection, whatever the head said.
        auto found = m_connections.find(socket);
        if (found != m_connections.end())
            found->silenced = true;
        socket->write(response.serializeHead(response.body.size()) + response.body);
        socket->disconnectFromHost();
        return false;
    }
    const QByteArray data = response.serialize();
    const int head = data.indexOf("\r\n\r\n") + 4;
    const qint64 bodyEnd = delivery.cutAfterBodyBytes >= 0
                               ? qMin<qint64>(delivery.cutAfterBodyBytes, response.body.size())
                               : response.body.size();
    // Positions count from the start of the head. With a head of 100 bytes, a body of 1000 and a
    // cut after 300, `end` is 400 of 1100 bytes, so `cut` is true. A cut at 1000 or beyond leaves
    // it false, and the answer ends like a whole one.
    const qint64 end = head + bodyEnd;
    const bool cut = end < data.size();
    auto found = m_connections.find(socket);
    if (found != m_connections.end())
        found->silenced = true;

    // Called when everything that is to be sent has gone.
    auto finish = [this, socket, cut, closeWhenDone, delivery] {
        if (cut && !delivery.closeAfterCut)
            return; // stalled: open and silent until the server closes it
        if (cut || closeWhenDone) {
            socket->disconnectFromHost();
            return;
        }
        auto connection = m_connections.find(socket);
        if (connection != m_connections.end()) {
            connection->silenced = false;
            readRequests(socket);
        }
    };
    if (delivery.chunkBytes <= 0) {
        socket->write(data.left(int(end)));
        // This can run readRequests from within readRequests, so the false returned next makes the
        // outer call stop before it uses its old iterator.
        finish();
        return false;
    }
    // With a body of 1000 bytes and chunks of 400, the head goes out with 400 bytes, two ticks
    // send 400 and 200, and a third tick runs finish.
    socket->write(data.left(int(qMin<qint64>(end, head + delivery.chunkBytes))));
    // As a child of the socket the timer is deleted with it, so a client that leaves also ends the
    // delivery.
    auto* timer = new QTimer(socket);
    auto position = std::make_shared<qint64>(qMin<qint64>(end, head + delivery.chunkBytes));
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, data, position, end, delivery, finish] {
        if (*position >= end) {
            timer->stop();
            timer->deleteLater();
            finish();
            return;
        }
        const qint64 next = qMin<qint64>(end, *position + delivery.chunkBytes);
        socket->write(data.mid(int(*position), int(next - *position)));
        *position = next;
    });
    timer->start(delivery.intervalMs);
    return false;
}

// Moves one complete request from the front of the buffer into `request`. False means either that
// more bytes are needed or that the request was refused and the connection is closing.
bool HttpsServer::takeRequest(QSslSocket* socket, Connection& connection, HttpRequest* request)
{
    const int headEnd = connection.buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (connection.buffer.size() > MaxHeadBytes)
            answerAndClose(socket, 400, "request head too long");
        return false;
    }
    const QList<QByteArray> lines = connection.buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        answerAndClose(socket, 400, "bad request line");
        return false;
    }
    HeaderList headers;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0) {
            answerAndClose(socket, 400, "bad header line");
            return false;
        }
        headers.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
    }
    // Without a Content-Length the end of such a body would not be found here, and its bytes would
    // be taken for the next request.
    if (!headerValue(headers, "Transfer-Encoding").isNull()) {
        answerAndClose(socket, 411, "only bodies with a Content-Length are read");
        return false;
    }
    bool lengthOk = true;
    const QByteArray lengthText = headerValue(headers, "Content-Length");
    // No Content-Length counts as no body. Text that is not a number, or one too large for an int,
    // clears lengthOk.
    const int length = lengthText.isNull() ? 0 : lengthText.toInt(&lengthOk);
    if (!lengthOk || length < 0) {
        answerAndClose(socket, 400, "bad Content-Length");
        return false;
    }
    const int bodyStart = headEnd + 4;
    // The buffer is left as it is, so the head is parsed again when more bytes arrive.
    if (connection.buffer.size() - bodyStart < length)
        return false;

    const QByteArray target = requestLine[1];
    const int question = target.indexOf('?');
    request->method = requestLine[0];
    // Split off at the question mark before decoding, so that an encoded %3F stays part of the
    // path.
    request->path = QUrl::fromPercentEncoding(question < 0 ? target : target.left(question));
    request->query = question < 0 ? QString() : QString::fromUtf8(target.mid(question + 1));
    request->headers = headers;
    request->body = connection.buffer.mid(bodyStart, length);
    request->connection = connection.id;
    request->host = QString::fromUtf8(headerValue(headers, "Host"));
    // Removes just this request; bytes behind it are the start of the next one.
    connection.buffer.remove(0, bodyStart + length);
    return true;
}

} // namespace kivo::test
