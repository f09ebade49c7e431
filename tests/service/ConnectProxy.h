#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <mutex>

class QThread;

namespace kivo::test {

class ConnectProxyServer;
class ServiceThreadRunner;

// A small HTTP proxy on 127.0.0.1 that tunnels CONNECT requests to loopback
// ports only (TestCertificates::ProxiedHostName counts as loopback), asking for Basic credentials when it has
// some: without the right Proxy-Authorization it answers 407 and closes. It runs on a thread of its own, like
// the test service, and records every request it was sent.
class ConnectProxy
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray target;             // "127.0.0.1:8443"
        QByteArray proxyAuthorization; // as sent; empty when none
        int status = 0;                // what the proxy answered: 200, 403, 407 or 502
    };

    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    // Empty credentials: every request is tunnelled without asking.
    bool start(const QString& userName = QString(), const QString& password = QString());
    void stop();
    quint16 port() const { return m_port; }

    QList<Request> requests() const;
    int tunnelCount() const; // requests answered 200

private:
    friend class ConnectProxyServer;
    void record(const Request& request);

    QThread* m_thread = nullptr;
    ServiceThreadRunner* m_threadContext = nullptr; // lives on m_thread
    ConnectProxyServer* m_server = nullptr; // lives on m_thread
    quint16 m_port = 0;
    mutable std::mutex m_mutex;
    QList<Request> m_requests;
};

} // namespace kivo::test
