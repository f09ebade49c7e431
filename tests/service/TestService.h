#pragma once

#include "Fault.h"
#include "HttpMessage.h"
#include "OperationRegistry.h"
#include "ServiceState.h"
#include "TestCertificates.h"

#include <QHash>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>
#include <optional>

class QThread;

namespace kivo::test {

class HttpsServer;

// The local HTTPS test service the web client is tested against: POST
// /services/<operation> on loopback with the service's JSON envelope, keeping
// users, groups, contacts, presence and messages in its ServiceState. It runs
// on a thread of its own, so a test may drive the client on its own thread
// and read what the service received at any time.
//
// Besides the operations it serves "/echo..." (any method; the request
// described in the reply's "Data") and "/bytes/<n>" (n bytes of
// application/octet-stream), for tests of redirects and downloads.
//
// Faults are scripted per operation and used up in order: the next
// request(s) of that operation get the fault instead of the operation's answer.
// Every request is recorded as it arrived, faulted or not.
class TestService
{
public:
    struct Options
    {
        ServiceState state = ServiceState::sample();
        quint16 port = 0; // 0: a free port
        bool makeMissingKeyPairs = false;
    };

    TestService();
    ~TestService(); // stops
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    // Makes the certificates, starts the thread and listens on 127.0.0.1.
    bool start(const Options& options, QString* error = nullptr);
    bool start(QString* error = nullptr) { return start(Options(), error); }
    void stop();
    bool isRunning() const { return m_server != nullptr; }

    // "https://127.0.0.1:<port>", and that followed by a path.
    QString url() const;
    QUrl url(const QString& path) const;
    quint16 port() const { return m_port; }
    QString caCertificatePath() const { return m_certificates.caCertificatePath(); }
    QSslCertificate caCertificate() const { return m_certificates.caCertificate(); }
    QSslCertificate certificate(TestCertificates::Kind kind) const
    {
        return m_certificates.certificate(kind);
    }

    // Adds an operation, or replaces one; callable before and after start.
    // Handlers run on the service's thread under its lock, so they must not
    // call back into this object.
    void addOperation(const QString& name, OperationHandler handler);

    // The next `times` requests of the operation ("login", or a path such as
    // "/echo/a") get the fault; a negative count means every later request.
    void addFault(const QString& operation, const Fault& fault, int times = 1);
    void clearFaults();
    // Answers the held requests of the operation with the operation's own
    // answer now, the first `count` of them in arrival order (all when
    // negative); the number answered.
    int releaseHeld(const QString& operation, int count = -1);
    // The certificate new connections are offered.
    void setCertificate(TestCertificates::Kind kind);

    QList<HttpRequest> requests(const QString& operation = QString()) const;
    int requestCount(const QString& operation = QString()) const;
    void clearRequests();

    // Runs `function` with the state, under the service's lock.
    template <typename Function> auto withState(Function&& function)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return function(m_state);
    }

    // The operation name of a request path: "login" for "/services/login",
    // the path itself for any other.
    static QString operationName(const QString& path);

private:
    struct ScriptedFault
    {
        Fault fault;
        int remaining;
    };

    std::optional<HttpResponse> handle(HttpRequest& request);
    std::optional<HttpResponse> answer(HttpRequest& request);

    TestCertificates m_certificates;
    QThread* m_thread = nullptr;
    QObject* m_threadContext = nullptr; // lives on m_thread
    HttpsServer* m_server = nullptr;    // lives on m_thread
    quint16 m_port = 0;

    mutable std::mutex m_mutex;
    ServiceState m_state;
    OperationRegistry m_operations;
    QHash<QString, QList<ScriptedFault>> m_faults;
    QList<HttpRequest> m_held;
    QList<HttpRequest> m_requests;
};

// Makes this process's TLS clients trust the service's CA for its lifetime,
// as a deployment would with its own CA; nothing else about verification changes.
class TrustedCertificateAuthority
{
public:
    explicit TrustedCertificateAuthority(const QSslCertificate& ca);
    ~TrustedCertificateAuthority();
    TrustedCertificateAuthority(const TrustedCertificateAuthority&) = delete;
    TrustedCertificateAuthority& operator=(const TrustedCertificateAuthority&) = delete;

private:
    QSslConfiguration m_previous;
};

} // namespace kivo::test
