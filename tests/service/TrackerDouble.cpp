/*
 * Imitates a ticket tracker with two HTTPS servers, one for its REST calls and one for uploads,
 * both on a single thread of their own. Each request is given an operation name from its host,
 * method and path, recorded under that name, and then answered by a scripted fault, a credentials
 * error or the stored data. Tickets and documents created here go into the same lists that later
 * requests read. One mutex covers handling a request as well as the test's access to faults and
 * recorded requests. The URLs hold the chosen ports, so they are of use only after start().
 */
#include "TrackerDouble.h"

#include "HttpsServer.h"
#include "ServiceThreadRunner.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <QUrlQuery>

namespace kivo::test {

namespace {

HttpResponse json(int status, const QJsonDocument& document)
{
    return HttpResponse::raw(status, "application/json; charset=utf-8", document.toJson(QJsonDocument::Compact));
}

HttpResponse object(int status, const QJsonObject& value)
{
    return json(status, QJsonDocument(value));
}

// The tracker's own error form: an HTTP error status with {"error": text}.
HttpResponse failure(int status, const QString& text)
{
    return object(status, QJsonObject{{QStringLiteral("error"), text}});
}

// The page of `items` the query asks for; pages count from 1.
HttpResponse page(const QList<QJsonObject>& items, const QString& query)
{
    const QUrlQuery parameters(query);
    bool pageOk = false;
    bool perPageOk = false;
    int number = parameters.queryItemValue(QStringLiteral("page")).toInt(&pageOk);
    int perPage = parameters.queryItemValue(QStringLiteral("per_page")).toInt(&perPageOk);
    // A missing, malformed or non-positive value falls back to page 1 and ten items per page
    // instead of an error.
    if (!pageOk || number < 1)
        number = 1;
    if (!perPageOk || perPage < 1)
        perPage = 10;
    QJsonArray array;
    // Page 3 with per_page 10 starts at index 20, so 25 items leave five for it; a page past the
    // end is an empty array. The product is computed in 64 bits because two large int parameters
    // would overflow an int.
    const qint64 first = qint64(number - 1) * perPage;
    for (qint64 i = first; i < items.size() && i < first + perPage; ++i)
        array.append(items.at(int(i)));
    return json(200, QJsonDocument(array));
}

// Gives the index of the first match, or -1. A member that is absent or no integer reads as 0.
int findBy(const QList<QJsonObject>& items, const QString& key, int value)
{
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).value(key).toInt() == value)
            return i;
    }
    return -1;
}

} // namespace

TrackerDouble::~TrackerDouble()
{
    stop();
}

// Makes the certificates once and keeps them over restarts. Both servers must listen for a start
// to count: if one fails, stop() takes down the other together with the thread.
bool TrackerDouble::start(const Options& options, QString* error)
{
    stop();
    m_options = options;
    if (m_certificates.caCertificate().isNull() && !m_certificates.make(error))
        return false;

    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("TrackerDouble"));
    m_runner = new ServiceThreadRunner();
    m_runner->moveToThread(m_thread);
    m_thread->start();

    QString listenError;
    m_runner->runAndWait([this, &listenError] {
        // Both servers share one handle(); the host captured by value tells it which of them a
        // request came to. Port 0 lets the system choose, so several instances can run side by
        // side.
        auto listen = [this, &listenError](Host host) -> HttpsServer* {
            auto* server = new HttpsServer(m_certificates,
                                           [this, host](HttpRequest& request) { return handle(host, request); });
            if (!server->listen(QHostAddress::LocalHost, 0)) {
                listenError = server->errorString();
                delete server;
                return nullptr;
            }
            return server;
        };
        m_rest = listen(Host::Rest);
        m_upload = listen(Host::Upload);
        // The ports are copied out here so that restUrl() and uploadUrl() need not touch the
        // servers from another thread.
        if (m_rest)
            m_restPort = m_rest->serverPort();
        if (m_upload)
            m_uploadPort = m_upload->serverPort();
    });
    if (!m_rest || !m_upload) {
        if (error)
            *error = QStringLiteral("cannot listen on 127.0.0.1: %1").arg(listenError);
        stop();
        return false;
    }
    return true;
}

// Returns at once when nothing runs. The servers go first, on their own thread, because it must
// still be running to delete them; the runner and the thread object follow once the thread has
// ended.
void TrackerDouble::stop()
{
    if (!m_thread)
        return;
    m_runner->runAndWait([this] {
        delete m_rest;
        m_rest = nullptr;
        delete m_upload;
        m_upload = nullptr;
    });
    m_thread->quit();
    m_thread->wait();
    delete m_runner;
    m_runner = nullptr;
    delete m_thread;
    m_thread = nullptr;
    m_restPort = 0;
    m_uploadPort = 0;
}

QString TrackerDouble::restUrl() const
{
    // Ends with a slash, ready for the namespace to be appended; operationOf() expects that same
    // path in front of each request.
    return QStringLiteral("https://127.0.0.1:%1/v1/spaces/").arg(m_restPort);
}

QString TrackerDouble::uploadUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(m_uploadPort);
}

// Call it after start(), since the URLs contain the ports. The key and secret written are those
// handle() compares, so a client that reads its settings from here is let in.
void TrackerDouble::writeInstallerValues() const
{
    // The system scope is shared by all users of the machine, so writing it usually needs elevated
    // rights.
    QSettings settings(QSettings::SystemScope, QStringLiteral("KivoSOFT"), QStringLiteral("riruDODEVAR"));
    settings.beginGroup(QStringLiteral("Assembla"));
    settings.setValue(QStringLiteral("RestUrl"), restUrl());
    settings.setValue(QStringLiteral("UploadUrl"), uploadUrl());
    settings.setValue(QStringLiteral("WebUrl"), webUrl());
    settings.setValue(QStringLiteral("Namespace"), m_options.namespaceName);
    settings.setValue(QStringLiteral("SpaceId"), QStringLiteral("aBcDeFgHiJkLmNoPqRsTuV"));
    settings.setValue(QStringLiteral("ApiKey"), m_options.apiKey);
    settings.setValue(QStringLiteral("ApiSecret"), m_options.apiSecret);
    settings.setValue(QStringLiteral("DefaultReporterId"), QStringLiteral("reporter0000000000000A"));
    settings.setValue(QStringLiteral("DefaultReporterLogin"), QStringLiteral("support-desk"));
    settings.setValue(QStringLiteral("DefaultAssigneeId"), QStringLiteral("assignee0000000000000B"));
    settings.setValue(QStringLiteral("DefaultAssigneeLogin"), QStringLiteral("triage"));
    settings.setValue(QStringLiteral("DefaultAssigneeName"), QStringLiteral("Triage Nurse"));
    settings.endGroup();
    // Writes the values out now, so that another process started next can read them.
    settings.sync();
}

void TrackerDouble::addFault(const QString& operation, const Fault& fault, int times)
{
    // A zero count would never be used up, because handle() drops a fault only when a positive
    // count reaches 0.
    if (times == 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[operation].append(ScriptedFault{fault, times});
}

QList<TrackerDouble::Request> TrackerDouble::requests(const QString& operation) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (operation.isEmpty())
        return m_requests;
    QList<Request> matching;
    for (const Request& request : m_requests) {
        if (request.operation == operation)
            matching << request;
    }
    return matching;
}

// Runs on the servers' thread under the lock. Recording comes first, so requests that are faulted
// or refused are listed as well.
std::optional<HttpResponse> TrackerDouble::handle(Host host, HttpRequest& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    request.parts = parseFormParts(request.header("Content-Type"), request.body);
    const QString operation = operationOf(host, request);
    m_requests.append(Request{host, operation, request});

    auto faults = m_faults.find(operation);
    if (faults != m_faults.end() && !faults->isEmpty()) {
        ScriptedFault& next = faults->first();
        // Taken as a copy before the entry may be removed from the list. A count of 1 drops to 0
        // and the entry goes; a negative count stays in front for every later request of the
        // operation.
        const Fault fault = next.fault;
        if (next.remaining > 0 && --next.remaining == 0)
            faults->removeFirst();
        // Faults are applied before the credentials are looked at, so a faulted request gets its
        // fault even with a wrong key.
        return fault.response();
    }
    if (request.header("X-Api-Key") != m_options.apiKey.toUtf8() ||
        request.header("X-Api-Secret") != m_options.apiSecret.toUtf8())
        return failure(401, QStringLiteral("Unauthorized"));
    return answer(host, operation, request);
}

// The names returned are the ones addFault() and requests() take. Whatever fits no rule is
// "unknown", which is recorded, can be faulted too, and otherwise ends as a 404 once the
// credentials match.
QString TrackerDouble::operationOf(Host host, const HttpRequest& request) const
{
    const QString space = QStringLiteral("/v1/spaces/") + m_options.namespaceName;
    // The slash is part of the test so that a namespace does not match a longer one that begins
    // with it.
    if (!request.path.startsWith(space + QLatin1Char('/')))
        return QStringLiteral("unknown");
    // The slash stays in front: what follows the namespace in a request for ticket 7 is
    // "/tickets/7.json".
    const QString path = request.path.mid(space.size());
    const QByteArray& method = request.method;
    // Uploads are accepted on their own host only; the same POST sent to the REST host is
    // "unknown".
    if (host == Host::Upload)
        return method == "POST" && path == QLatin1String("/documents.json") ? QStringLiteral("upload")
                                                                             : QStringLiteral("unknown");
    if (method == "GET" && path == QLatin1String("/users.json"))
        return QStringLiteral("users");
    if (method == "GET" && path == QLatin1String("/tickets/my_active.json"))
        return QStringLiteral("my_active");
    if (path == QLatin1String("/tickets.json"))
        return method == "GET" ? QStringLiteral("tickets")
                               : method == "POST" ? QStringLiteral("create") : QStringLiteral("unknown");
    if (method == "GET" && path == QLatin1String("/documents.json"))
        return QStringLiteral("documents");
    // The two patterns exclude each other: "/tickets/id/7.json" asks by id, "/tickets/7.json" by
    // number. A minus sign is allowed, so a negative number gets the ticket's own 404.
    static const QRegularExpression byId(QStringLiteral("^/tickets/id/-?\\d+\\.json$"));
    static const QRegularExpression byNumber(QStringLiteral("^/tickets/-?\\d+\\.json$"));
    if (method == "GET" && byId.match(path).hasMatch())
        return QStringLiteral("ticket_by_id");
    if (byNumber.match(path).hasMatch())
        return method == "GET" ? QStringLiteral("ticket")
                               : method == "DELETE" ? QStringLiteral("delete") : QStringLiteral("unknown");
    return QStringLiteral("unknown");
}

// Expects the lock to be held and the credentials checked. It chooses by the operation name alone,
// as operationOf() has already matched host, method and path.
HttpResponse TrackerDouble::answer(Host host, const QString& operation, const HttpRequest& request)
{
    Q_UNUSED(host);
    static const QRegularExpression number(QStringLiteral("(-?\\d+)\\.json$"));
    // Gives 7 for "/tickets/id/7.json" and 0 for a path without a number; only the ticket
    // operations use it, and their patterns guarantee digits.
    const int pathNumber = number.match(request.path).captured(1).toInt();
    // The fixed query replaces the client's, so the reply is the first 1000 entries whatever
    // paging was asked for.
    if (operation == QLatin1String("users"))
        return page(m_state.users, QStringLiteral("per_page=1000"));
    // The tickets are not filtered by user or status: each stored one counts as active.
    if (operation == QLatin1String("my_active"))
        return page(m_state.tickets, QStringLiteral("per_page=1000"));
    if (operation == QLatin1String("tickets"))
        return page(m_state.tickets, request.query);
    if (operation == QLatin1String("documents"))
        return page(m_state.documents, request.query);
    if (operation == QLatin1String("ticket") || operation == QLatin1String("ticket_by_id")) {
        const int index = findBy(m_state.tickets,
                                 operation == QLatin1String("ticket") ? QStringLiteral("number") : QStringLiteral("id"),
                                 pathNumber);
        return index < 0 ? failure(404, QStringLiteral("Not found")) : object(200, m_state.tickets.at(index));
    }
    if (operation == QLatin1String("delete")) {
        // Deletion goes by the ticket's number, not its id.
        const int index = findBy(m_state.tickets, QStringLiteral("number"), pathNumber);
        if (index < 0)
            return failure(404, QStringLiteral("Not found"));
        m_state.tickets.removeAt(index);
        return HttpResponse::raw(204, QByteArray(), QByteArray());
    }
    if (operation == QLatin1String("create")) {
        QJsonParseError parseError;
        // Text that is not valid JSON gives an empty object, and a summary that is absent or no
        // string reads as empty; both end in the 422.
        const QJsonObject body = QJsonDocument::fromJson(request.body, &parseError).object();
        QJsonObject ticket = body.value(QStringLiteral("ticket")).toObject();
        if (parseError.error != QJsonParseError::NoError || ticket.value(QStringLiteral("summary")).toString().isEmpty())
            return failure(422, QStringLiteral("Summary can't be blank"));
        // An id or number sent by the client is overwritten. The counters move on with each
        // ticket, so deleting one does not free its number here.
        ticket.insert(QStringLiteral("id"), m_state.nextTicketId++);
        ticket.insert(QStringLiteral("number"), m_state.nextTicketNumber++);
        if (!ticket.contains(QStringLiteral("priority")))
            ticket.insert(QStringLiteral("priority"), 3);
        m_state.tickets.append(ticket);
        return object(201, ticket);
    }
    if (operation == QLatin1String("upload")) {
        QJsonObject document;
        QByteArray file;
        bool hasFile = false;
        // Takes the members out of part names such as "document[position]"; parts named otherwise
        // are skipped.
        for (const FormPart& part : request.parts) {
            static const QRegularExpression member(QStringLiteral("^document\\[(\\w+)\\]$"));
            const QRegularExpressionMatch match = member.match(QString::fromUtf8(part.name));
            if (!match.hasMatch())
                continue;
            const QString key = match.captured(1);
            if (key == QLatin1String("file")) {
                file = part.body;
                hasFile = true;
                // The name of the file part serves only while no other is known. An explicit
                // "document[filename]" wins in either order: coming later it replaces this one,
                // coming earlier it keeps this one out.
                if (!part.fileName.isNull() && !document.contains(QStringLiteral("file_name")))
                    document.insert(QStringLiteral("file_name"), QString::fromUtf8(part.fileName));
            } else if (key == QLatin1String("filename")) {
                document.insert(QStringLiteral("file_name"), QString::fromUtf8(part.body));
            } else if (key == QLatin1String("attachable_id") || key == QLatin1String("position")) {
                // These two are stored as JSON numbers, the other members as strings; text that is
                // no number becomes 0.
                document.insert(key, part.body.toInt());
            } else {
                document.insert(key, QString::fromUtf8(part.body));
            }
        }
        // Tests for the part, not for its content, so an empty file is accepted with a filesize of
        // 0.
        if (!hasFile)
            return failure(422, QStringLiteral("File can't be blank"));
        const QString id = QStringLiteral("doc%1").arg(m_state.nextDocumentId++);
        document.insert(QStringLiteral("id"), id);
        document.insert(QStringLiteral("filesize"), file.size());
        // The bytes are kept apart under the document's id, so the document lists carry only the
        // description.
        m_state.files.insert(id, file);
        m_state.documents.append(document);
        return object(201, document);
    }
    return failure(404, QStringLiteral("Not found"));
}

} // namespace kivo::test
