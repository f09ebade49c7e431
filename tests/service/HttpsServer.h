#pragma once

#include "HttpMessage.h"
#include "TestCertificates.h"

#include <QHash>
#include <QTcpServer>

#include <atomic>
#include <functional>
#include <optional>

class QSslSocket;

namespace kivo::test {

// HTTP/1.1 over TLS on a QTcpServer (Qt 5.15 has no QSslServer): requests
// with a Content-Length body, several per connection. Each complete request
// goes to the handler; no response means silence, and the connection then
// stays open and unanswered until the server closes it. Lives on the thread
// that created it.
class HttpsServer : public QTcpServer
{
    Q_OBJECT

public:
    using Handler = std::function<std::optional<HttpResponse>(HttpRequest& request)>;

    HttpsServer(const TestCertificates& certificates, Handler handler, QObject* parent = nullptr);
    ~HttpsServer() override;

    // For connections accepted from now on; callable from any thread.
    void setCertificate(TestCertificates::Kind kind) { m_certificate = kind; }
    void closeConnections();
    // Answers the request a connection is waiting on after its handler gave
    // no response; false when the connection is gone.
    bool respond(int connectionId, const HttpResponse& response);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection
    {
        int id = 0;
        QByteArray buffer;
        bool silenced = false;
    };

    void readRequests(QSslSocket* socket);
    // Writes the response as its delivery says; false while it is still
    // going out or was cut, when the connection takes no further request.
    bool send(QSslSocket* socket, const HttpResponse& response, bool closeWhenDone);
    // A repeated body (Delivery::repeatedBodyBytes), as fast as the client
    // reads it; the connection closes after it.
    void sendRepeated(QSslSocket* socket, const HttpResponse& response);
    // False when the buffer does not yet hold a whole request; a request the
    // server cannot read is answered and the connection closed.
    bool takeRequest(QSslSocket* socket, Connection& connection, HttpRequest* request);

    const TestCertificates& m_certificates;
    Handler m_handler;
    std::atomic<int> m_certificate{TestCertificates::Trusted};
    QHash<QSslSocket*, Connection> m_connections;
    int m_lastConnectionId = 0;
};

} // namespace kivo::test
