/*
 * Accepts loopback connections on a thread of its own, reads one request head from each, and then
 * either answers with an error status and closes or joins the client to a local port and copies
 * bytes both ways. start() builds thread, runner and listening server; stop() takes them down in
 * the opposite order. A connection goes from incomingConnection() through handleRequest() to
 * answer() or to the tunnel's connected handler, and both of these record the outcome. The
 * recorded requests are shared between the proxy's thread and the callers, so m_mutex guards them.
 */
#include "ConnectProxy.h"

#include "ServiceThreadRunner.h"
#include "TestCertificates.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace kivo::test {

namespace {

// Checked while the blank line that ends a head is still missing, so a client that sends no such
// line cannot grow the buffer without end.
constexpr int MaxHeadBytes = 16 * 1024;

// The first match wins and an absent header gives an empty array. Lines were split at '\n' and
// still carry their '\r', which trimmed() takes off.
QByteArray headerOf(const QList<QByteArray>& lines, const QByteArray& name)
{
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0 && lines[i].left(colon).trimmed().toLower() == name.toLower())
            return lines[i].mid(colon + 1).trimmed();
    }
    return QByteArray();
}

bool isLoopback(const QByteArray& host)
{
    return host == "127.0.0.1" || host == "localhost" || host == TestCertificates::ProxiedHostName;
}

} // namespace

// The listening side, on the proxy's thread: one client socket and, once the
// tunnel stands, one socket to the target per connection.
class ConnectProxyServer : public QTcpServer
{
public:
    ConnectProxyServer(ConnectProxy* owner, QByteArray expectedAuthorization)
        : m_owner(owner), m_expectedAuthorization(std::move(expectedAuthorization))
    {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // The server is the parent, so deleting it in stop() closes the connections still open.
        auto* client = new QTcpSocket(this);
        if (!client->setSocketDescriptor(descriptor)) {
            delete client;
            return;
        }
        // A head may arrive in several pieces. The handler's captured pointer keeps the buffer
        // alive between them.
        auto buffer = std::make_shared<QByteArray>();
        connect(client, &QTcpSocket::readyRead, client, [this, client, buffer] {
            *buffer += client->readAll();
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0) {
                if (buffer->size() > MaxHeadBytes)
                    client->abort();
                return;
            }
            // Bytes behind the blank line already belong to the tunnel; they are kept for the
            // target.
            const QByteArray rest = buffer->mid(end + 4);
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            // From here until the target is connected nobody reads the client, so what it sends
            // stays in the socket's own buffer.
            disconnect(client, &QTcpSocket::readyRead, client, nullptr);
            handleRequest(client, lines, rest);
        });
        // Deferred, because the socket is still emitting this signal. The target socket is its
        // child and goes with it.
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }

private:
    void answer(QTcpSocket* client, ConnectProxy::Request request, int status, const QByteArray& text,
                const QByteArray& extraHeaders = QByteArray())
    {
        // Recorded before the reply is written, so a client that has the answer finds its request
        // in requests().
        request.status = status;
        m_owner->record(request);
        client->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + text + "\r\n" + extraHeaders +
                      "Content-Length: 0\r\nConnection: close\r\n\r\n");
        client->disconnectFromHost();
    }

    void handleRequest(QTcpSocket* client, const QList<QByteArray>& lines, const QByteArray& rest)
    {
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        ConnectProxy::Request request;
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        request.proxyAuthorization = headerOf(lines, "Proxy-Authorization");
        if (request.method != "CONNECT")
            return answer(client, request, 405, "Method Not Allowed");
        // The whole header value is compared, scheme included. The method was tested first: a GET
        // without credentials gets 405, not 407.
        if (!m_expectedAuthorization.isEmpty() && request.proxyAuthorization != m_expectedAuthorization)
            return answer(client, request, 407, "Proxy Authentication Required",
                          "Proxy-Authenticate: Basic realm=\"kivo test proxy\"\r\n");
        const int colon = request.target.lastIndexOf(':');
        const QByteArray host = request.target.left(colon);
        bool portOk = false;
        const quint16 port = quint16(request.target.mid(colon + 1).toUInt(&portOk));
        // Never an open proxy: loopback targets only.
        if (colon <= 0 || !portOk || !isLoopback(host))
            return answer(client, request, 403, "Forbidden");

        auto* target = new QTcpSocket(client);
        connect(target, &QTcpSocket::connected, client, [this, client, target, request, rest]() mutable {
            request.status = 200;
            m_owner->record(request);
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            if (!rest.isEmpty())
                target->write(rest);
            // The order matters: the 200 goes out before any target data, and the bytes in rest
            // reach the target before later client data.
            connect(client, &QTcpSocket::readyRead, target,
                    [client, target] { target->write(client->readAll()); });
            connect(target, &QTcpSocket::readyRead, client,
                    [client, target] { client->write(target->readAll()); });
            connect(target, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
            connect(client, &QTcpSocket::disconnected, target, [target] { target->disconnectFromHost(); });
            // Data that came while the target was connecting has already signalled readyRead with
            // no handler attached, so it is fetched by hand.
            if (client->bytesAvailable() > 0)
                target->write(client->readAll());
        });
        connect(target, &QTcpSocket::errorOccurred, client,
                [this, client, target, request](QAbstractSocket::SocketError) {
                    // Once the tunnel is up a 502 would land among the tunnelled bytes; the
                    // disconnected handler ends the connection instead.
                    if (target->state() == QAbstractSocket::ConnectedState)
                        return;
                    answer(client, request, 502, "Bad Gateway");
                });
        // The address is fixed whatever accepted name was asked for, so ProxiedHostName needs no
        // name lookup.
        target->connectToHost(QHostAddress::LocalHost, port);
    }

    ConnectProxy* m_owner;
    QByteArray m_expectedAuthorization;
};

ConnectProxy::ConnectProxy() = default;

ConnectProxy::~ConnectProxy()
{
    stop();
}

bool ConnectProxy::start(const QString& userName, const QString& password)
{
    // A second start() replaces the running proxy. The requests recorded so far are kept.
    stop();
    QByteArray expected;
    // One non-empty part is enough to ask for credentials: "a" and "b" expect "Basic YTpi".
    if (!userName.isEmpty() || !password.isEmpty())
        expected = "Basic " + (userName + QLatin1Char(':') + password).toUtf8().toBase64();
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("ConnectProxy"));
    m_threadContext = new ServiceThreadRunner();
    m_threadContext->moveToThread(m_thread);
    m_thread->start();
    // Through the runner, like the test service: what the calls hand over
    // passes a lock ThreadSanitizer sees, which a blocking queued call does not.
    m_threadContext->runAndWait([this, expected] {
        // Created on the proxy's thread, so that the server and its sockets get their events
        // there.
        auto* server = new ConnectProxyServer(this, expected);
        // Port 0 lets the system choose a free port, read back below. m_server stays null on
        // failure, which is how start() learns of it.
        if (!server->listen(QHostAddress::LocalHost, 0)) {
            delete server;
            return;
        }
        m_server = server;
        m_port = server->serverPort();
    });
    if (!m_server) {
        stop();
        return false;
    }
    return true;
}

void ConnectProxy::stop()
{
    if (!m_thread)
        return;
    // The server must go on its own thread, while that thread still runs its event loop; quit()
    // comes after.
    m_threadContext->runAndWait([this] {
        delete m_server;
        m_server = nullptr;
    });
    m_thread->quit();
    m_thread->wait();
    // Its thread has ended: nothing of it runs any more.
    delete m_threadContext;
    m_threadContext = nullptr;
    delete m_thread;
    m_thread = nullptr;
    m_port = 0;
}

QList<ConnectProxy::Request> ConnectProxy::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

int ConnectProxy::tunnelCount() const
{
    // requests() locks and returns a copy. Holding m_mutex here as well would deadlock, as it is
    // not recursive.
    int count = 0;
    for (const Request& request : requests())
        count += request.status == 200 ? 1 : 0;
    return count;
}

void ConnectProxy::record(const Request& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.append(request);
}

} // namespace kivo::test
