#pragma once

#include "Fault.h"
#include "HttpMessage.h"
#include "TestCertificates.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <mutex>
#include <optional>

class QThread;

namespace kivo::test {

class HttpsServer;
class ServiceThreadRunner;

// A loopback double of the support team's outside ticket tracker: its REST
// host and its large-file upload host, two HTTPS ports with certificates
// made at start (trust caCertificate()). The REST host serves, below
// "/v1/spaces/<namespace>": "users.json", "tickets/my_active.json",
// "tickets.json" (GET a page, POST {"ticket":{...}} to create),
// "tickets/<number>.json" (GET, DELETE), "tickets/id/<id>.json" and
// "documents.json" (GET a page); the upload host takes the multipart POST of
// "documents.json". Pages take "page" (from 1) and "per_page" (10 unless
// given). Every request must carry the API key and secret it was started
// with, or is answered 401. Each request is recorded as it arrived, and the
// next request(s) of an operation can be made to fail (addFault).
//
// Operations, for faults and requests(): "users", "my_active", "tickets",
// "create", "ticket", "ticket_by_id", "delete", "documents", "upload",
// and "unknown" for anything else.
class TrackerDouble
{
public:
    enum class Host { Rest, Upload };

    struct Options
    {
        QString apiKey = QStringLiteral("0123456789abcdef0123");
        QString apiSecret = QStringLiteral("00112233445566778899aabbccddeeff00112233");
        QString namespaceName = QStringLiteral("kivo-support");
    };

    struct Request
    {
        Host host = Host::Rest;
        QString operation;
        HttpRequest http;
    };

    // What the tracker holds, as JSON objects of its own replies.
    struct State
    {
        QList<QJsonObject> users;
        QList<QJsonObject> tickets;
        QList<QJsonObject> documents;
        // The uploaded files by document id.
        QHash<QString, QByteArray> files;
        int nextTicketId = 9001;
        int nextTicketNumber = 57;
        int nextDocumentId = 1;
    };

    TrackerDouble() = default;
    ~TrackerDouble(); // stops
    TrackerDouble(const TrackerDouble&) = delete;
    TrackerDouble& operator=(const TrackerDouble&) = delete;

    bool start(const Options& options, QString* error = nullptr);
    bool start(QString* error = nullptr) { return start(Options(), error); }
    // Waits for the double's thread to close its servers: call it while the
    // application object still exists, as with the test service; after the
    // program was torn down it has been seen to wait for ever.
    void stop();

    const Options& options() const { return m_options; }
    QSslCertificate caCertificate() const { return m_certificates.caCertificate(); }
    QString caCertificatePath() const { return m_certificates.caCertificatePath(); }
    // "https://127.0.0.1:<port>/v1/spaces/"
    QString restUrl() const;
    // "https://127.0.0.1:<port>"
    QString uploadUrl() const;
    // The web interface's address, which nothing here serves.
    static QString webUrl() { return QStringLiteral("https://tracker.invalid"); }

    // The installer's values (group "Assembla") that point the client at
    // this double; the system scope must already be a test folder (TempHome).
    void writeInstallerValues() const;

    // The next `times` requests of the operation get the fault's answer (a
    // silence keeps them unanswered); negative: every later one.
    void addFault(const QString& operation, const Fault& fault, int times = 1);
    QList<Request> requests(const QString& operation = QString()) const;
    int requestCount(const QString& operation = QString()) const { return requests(operation).size(); }

    template <typename Function> auto withState(Function&& function)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return function(m_state);
    }

private:
    struct ScriptedFault
    {
        Fault fault;
        int remaining;
    };

    std::optional<HttpResponse> handle(Host host, HttpRequest& request);
    QString operationOf(Host host, const HttpRequest& request) const;
    HttpResponse answer(Host host, const QString& operation, const HttpRequest& request);

    Options m_options;
    TestCertificates m_certificates;
    QThread* m_thread = nullptr;
    ServiceThreadRunner* m_runner = nullptr; // lives on m_thread
    HttpsServer* m_rest = nullptr;           // lives on m_thread
    HttpsServer* m_upload = nullptr;         // lives on m_thread
    quint16 m_restPort = 0;
    quint16 m_uploadPort = 0;

    mutable std::mutex m_mutex;
    State m_state;
    QHash<QString, QList<ScriptedFault>> m_faults;
    QList<Request> m_requests;
};

} // namespace kivo::test
