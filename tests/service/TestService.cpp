/*
 * Runs an HTTPS server on its own thread and answers each request from scripted faults or from the
 * registered operations. A request enters through handle(), which parses and records it, uses up a
 * fault if one is queued for its operation, and otherwise passes it to answer(). One mutex guards
 * the state, the operations, the faults and the recorded and held requests, because tests reach
 * them from their own thread. The server object is created, used for held answers and deleted
 * through the runner on the service's thread. start() and stop() may alternate on the same object.
 */
#include "TestService.h"

#include "AccountOperations.h"
#include "ContactOperations.h"
#include "DirectoryOperations.h"
#include "FaxOperations.h"
#include "FileOperations.h"
#include "HttpsServer.h"
#include "NonMemberOperations.h"
#include "PatientSearchOperations.h"
#include "ReportOperations.h"
#include "RtcOperations.h"
#include "MultipartyOperations.h"
#include "ServiceThreadRunner.h"
#include "SessionOperations.h"
#include "StoredTrafficOperations.h"
#include "UploadOperations.h"
#include "json/qt-json/Json.h"

#include <QHostAddress>
#include <QThread>

namespace kivo::test {

namespace {

// Fills parts, envelopeValid and data. The body {"Message":{"Data":{"per_page":5}}} is valid and
// gives data with per_page 5. A null Data also counts as valid, since only its presence is tested,
// and leaves data empty.
void readEnvelope(HttpRequest& request)
{
    // An upload carries its envelope in the part "json".
    request.parts = parseFormParts(request.header("Content-Type"), request.body);
    QByteArray envelope = request.body;
    for (const FormPart& part : request.parts) {
        if (part.name == "json")
            envelope = part.body;
    }
    bool ok = false;
    const QVariantMap root = Json::parse(QString::fromUtf8(envelope), ok).toMap();
    const QVariant message = root.value(QStringLiteral("Message"));
    request.envelopeValid =
        ok && message.type() == QVariant::Map && message.toMap().contains(QStringLiteral("Data"));
    request.data = message.toMap().value(QStringLiteral("Data")).toMap();
}

HttpResponse echo(const HttpRequest& request)
{
    // A map holds one value per name, so a header sent twice shows up with the later value.
    QVariantMap headers;
    for (const auto& header : request.headers)
        headers.insert(QString::fromUtf8(header.first), QString::fromUtf8(header.second));
    QVariantMap data;
    data.insert(QStringLiteral("method"), QString::fromLatin1(request.method));
    data.insert(QStringLiteral("path"), request.path);
    data.insert(QStringLiteral("query"), request.query);
    data.insert(QStringLiteral("headers"), headers);
    // Not the body itself: tests read it from the recorded requests, and a log
    // of this reply must not repeat what the request kept out of the log.
    data.insert(QStringLiteral("body_size"), request.body.size());
    return HttpResponse::envelope(data);
}

// The member is declared as a plain QObject; the cast holds because start() assigns nothing but a
// ServiceThreadRunner to it.
ServiceThreadRunner* runner(QObject* context)
{
    return static_cast<ServiceThreadRunner*>(context);
}

HttpResponse bytes(const QString& count)
{
    bool ok = false;
    const int size = count.toInt(&ok);
    // toInt fails on text that is no number or overflows int; sizes above 64 MiB (67108864) are
    // refused before anything is allocated.
    if (!ok || size < 0 || size > 64 * 1024 * 1024)
        return HttpResponse::error(400, QStringLiteral("bad size"), 400);
    QByteArray body(size, '\0');
    // 251 is prime, so the pattern does not line up with blocks of a power of two: byte 256 is 5,
    // not 0, and a lost or swapped block changes the content.
    for (int i = 0; i < size; ++i)
        body[i] = char(i % 251);
    return HttpResponse::raw(200, "application/octet-stream", body);
}

} // namespace

TestService::TestService()
{
    registerDirectoryOperations(m_operations);
    registerSessionOperations(m_operations);
    registerContactOperations(m_operations);
    registerDeviceOperations(m_operations);
    registerFileOperations(m_operations);
    registerRtcOperations(m_operations);
    registerUploadOperations(m_operations);
    registerAccountOperations(m_operations);
    registerReportOperations(m_operations);
    registerStoredTrafficOperations(m_operations);
    registerNonMemberOperations(m_operations);
    registerMultipartyOperations(m_operations);
    registerInvitationOperations(m_operations);
    registerOnCallOperations(m_operations);
    registerFaxOperations(m_operations);
    registerPatientSearchOperations(m_operations);
}

TestService::~TestService()
{
    stop();
}

// Stops a running service first, then replaces the state by the one in the options. Recorded
// requests and scripted faults are left as they are, so faults can be added before the start. A
// failure before the thread exists just returns; a later one goes through stop().
bool TestService::start(const Options& options, QString* error)
{
    stop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = options.state;
        if (options.makeMissingKeyPairs && !m_state.makeMissingKeyPairs(error))
            return false;
    }
    // Made once per service object; a restart keeps them.
    if (m_certificates.caCertificate().isNull() && !m_certificates.make(error))
        return false;

    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("TestService"));
    m_threadContext = new ServiceThreadRunner();
    m_threadContext->moveToThread(m_thread);
    m_thread->start();

    QString listenError;
    // The server is made inside the service's thread so that it belongs to that thread. The local
    // listenError is captured by reference, which relies on runAndWait returning only after the
    // function has run.
    runner(m_threadContext)->runAndWait([this, &listenError, port = options.port] {
        auto* server =
            new HttpsServer(m_certificates, [this](HttpRequest& request) { return handle(request); });
        if (!server->listen(QHostAddress::LocalHost, port)) {
            listenError = server->errorString();
            delete server;
            return;
        }
        m_server = server;
        m_port = server->serverPort();
    });
    if (!m_server) {
        if (error)
            *error = QStringLiteral("cannot listen on 127.0.0.1: %1").arg(listenError);
        stop();
        return false;
    }
    // With port 0 the system picks the port, so the address is known only after listening and
    // enters the state last.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.serviceUrl = url();
    return true;
}

// Does nothing when no thread exists, so start(), a failed start and the destructor can all call
// it. The order matters: the server is deleted on its own thread while that still runs, then the
// thread is ended and waited for, and only then are the runner and the thread object deleted.
void TestService::stop()
{
    if (!m_thread)
        return;
    runner(m_threadContext)->runAndWait([this] {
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

QString TestService::url() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(m_port);
}

QUrl TestService::url(const QString& path) const
{
    return QUrl(url() + path);
}

void TestService::addOperation(const QString& name, OperationHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_operations.add(name, std::move(handler));
}

void TestService::addFault(const QString& operation, const Fault& fault, int times)
{
    // A zero must not be queued: handle() removes a fault when its count drops from 1 to 0, so one
    // that began at 0 would stay for good, like a negative count.
    if (times == 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[operation].append(ScriptedFault{fault, times});
}

void TestService::clearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

// The operation runs now, not when the request arrived, so the answer reflects the state at
// release. The answers are worked out under the lock on the caller's thread and sent on the
// service's thread, where the connections live.
int TestService::releaseHeld(const QString& operation, int count)
{
    QList<QPair<int, HttpResponse>> answers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int released = 0;
        for (auto it = m_held.begin(); it != m_held.end();) {
            // Requests of other operations keep their place in the list. With count 2 and three
            // held logins, the first two are released and the third stays.
            if (it->operation != operation || (count >= 0 && released >= count)) {
                ++it;
                continue;
            }
            if (std::optional<HttpResponse> response = answer(*it))
                answers.append(qMakePair(it->connection, *response));
            it = m_held.erase(it);
            ++released;
        }
    }
    // Without a running service there is no thread to send from.
    if (!answers.isEmpty() && m_threadContext) {
        runner(m_threadContext)->post([this, answers] {
            for (const auto& answer : answers)
                m_server->respond(answer.first, answer.second);
        });
    }
    return answers.size();
}

void TestService::setCertificate(TestCertificates::Kind kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_server)
        m_server->setCertificate(kind);
}

QList<HttpRequest> TestService::requests(const QString& operation) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (operation.isEmpty())
        return m_requests;
    QList<HttpRequest> matching;
    for (const HttpRequest& request : m_requests) {
        if (request.operation == operation)
            matching << request;
    }
    return matching;
}

// Must not take the lock itself: requests() does, and a std::mutex cannot be locked twice by one
// thread.
int TestService::requestCount(const QString& operation) const
{
    return requests(operation).size();
}

void TestService::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

QString TestService::operationName(const QString& path)
{
    static const QString services = QStringLiteral("/services/");
    return path.startsWith(services) ? path.mid(services.size()) : path;
}

// Called by the server on the service's thread, with the lock held to the end; that is why an
// operation handler must not call back into the service.
std::optional<HttpResponse> TestService::handle(HttpRequest& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    request.operation = operationName(request.path);
    readEnvelope(request);
    // Recorded after parsing, so tests see the operation, parts and data, and before the faults,
    // so a faulted request is recorded too.
    m_requests.append(request);

    auto faults = m_faults.find(request.operation);
    if (faults != m_faults.end() && !faults->isEmpty()) {
        ScriptedFault& next = faults->first();
        // Copied, because removeFirst() below destroys the entry that next refers to. A count of 2
        // goes to 1 and then 0, where the entry is removed; a negative one is not counted down and
        // keeps later faults of that operation waiting.
        const Fault fault = next.fault;
        if (next.remaining > 0 && --next.remaining == 0)
            faults->removeFirst();
        // The copy keeps the connection number, by which releaseHeld() finds where to send the
        // answer.
        if (fault.kind == Fault::Hold)
            m_held.append(request);
        // A shaped answer comes from the real operation, with its effects on the state; only the
        // data and the delivery are altered.
        if (fault.kind == Fault::Shaped) {
            std::optional<HttpResponse> response = answer(request);
            if (response && fault.changeData) {
                // The maps are copies, so the changed data has to be put back level by level
                // before the body is written again.
                QVariantMap root = Json::parse(QString::fromUtf8(response->body)).toMap();
                QVariantMap message = root.value(QStringLiteral("Message")).toMap();
                QVariantMap data = message.value(QStringLiteral("Data")).toMap();
                fault.changeData(data);
                message.insert(QStringLiteral("Data"), data);
                root.insert(QStringLiteral("Message"), message);
                response->body = Json::toJson(root).toUtf8();
            }
            if (response)
                response->delivery = fault.delivery;
            return response;
        }
        return fault.response();
    }
    return answer(request);
}

// Expects the lock to be held. The first matching rule wins: the test paths, public files and FHIR
// come before the operations, and those need /services/, POST, a valid envelope and a registered
// name, checked in that order with 404, 405, 400 and 404.
std::optional<HttpResponse> TestService::answer(HttpRequest& request)
{
    if (request.path.startsWith(QLatin1String("/echo")))
        return echo(request);
    // The prefix has seven characters, so "/bytes/1024" passes on "1024".
    if (request.path.startsWith(QLatin1String("/bytes/")))
        return bytes(request.path.mid(7));
    if (request.method == "GET" && m_state.hasPublicFile(request.path))
        return HttpResponse::raw(200, "application/octet-stream", m_state.publicFile(request.path));
    HttpResponse fhir;
    if (answerFhir(request, m_state, &fhir))
        return fhir;
    if (!request.path.startsWith(QLatin1String("/services/")))
        return HttpResponse::error(UnknownOperation, QStringLiteral("No such path"), 404);
    if (request.method != "POST")
        return HttpResponse::error(405, QStringLiteral("Operations are POSTed"), 405);
    if (!request.envelopeValid)
        return HttpResponse::error(400, QStringLiteral("The body is not {\"Message\":{\"Data\":...}}"), 400);
    const OperationHandler* handler = m_operations.find(request.operation);
    if (!handler)
        return HttpResponse::error(UnknownOperation, QStringLiteral("Unknown operation ") + request.operation,
                                   404);
    OperationContext context(request, m_state);
    const OperationReply reply = (*handler)(context);
    // An operation may supply a complete HTTP response, which is sent without the JSON envelope.
    if (reply.raw)
        return *reply.raw;
    return reply.ok ? HttpResponse::envelope(reply.data)
                    : HttpResponse::error(reply.errorCode, reply.errorMessage);
}

// Adds the CA to the process-wide default, which Qt uses for new connections; those already open
// keep their configuration.
TrustedCertificateAuthority::TrustedCertificateAuthority(const QSslCertificate& ca)
    : m_previous(QSslConfiguration::defaultConfiguration())
{
    QSslConfiguration configuration = m_previous;
    configuration.addCaCertificate(ca);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

// Puts back the whole saved configuration, so changes made to the default in between are lost, and
// nested objects must end in reverse order.
TrustedCertificateAuthority::~TrustedCertificateAuthority()
{
    QSslConfiguration::setDefaultConfiguration(m_previous);
}

} // namespace kivo::test
