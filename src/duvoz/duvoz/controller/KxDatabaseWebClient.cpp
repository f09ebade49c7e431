#include "duvoz/duvoz/controller/KxDatabaseWebClient.h"

#include "duvoz/duvoz/dao/web/KxWebRequestDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/web/KxWebClient.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>

namespace kx {

namespace {

std::atomic<DatabaseWebClient*> s_defaultInstance{nullptr};

// The server took the request: a status of 2xx and no error object.
bool wasTaken(const web::KivoWebError& error)
{
    return error.jsonError() == 0 && error.status() >= 200 && error.status() <= 299;
}

// The condition text of the log line when nothing is pending, in the words
// of the statement it stands for.
std::string conditionText(const std::set<int>& skipped, int afterId)
{
    std::string text;
    if (!skipped.empty()) {
        text = "id NOT IN (";
        bool first = true;
        for (const int id : skipped) {
            text += (first ? "" : ", ") + std::to_string(id);
            first = false;
        }
        text += ")";
    }
    if (afterId > 0)
        text += (text.empty() ? "" : " AND ") + std::string("id > ") + std::to_string(afterId);
    return text;
}

} // namespace

class DatabaseWebClient::Private
{
public:
    web::WebClient* client = nullptr;
    std::set<int> inFlightIds;
    // Rows whose last attempt failed: the finish of their own request does
    // not send them again at once (that would repeat a rejected request for
    // ever); any other finished request, the session's start and the
    // network's return do.
    std::set<int> failedIds;
    // Set by the completion of a request of ours that failed, which the web
    // client reports just before that request's finish.
    bool ownRequestJustFailed = false;
    // Rows whose body was replaced while their request was in flight: that
    // body has not been sent yet, so the row outlives the request's success.
    std::set<int> changedInFlightIds;
    bool sessionStarted = false;
    // Lives on the outbox's thread: network changes are queued to it.
    QObject threadContext;

    void newRound() { failedIds.clear(); }
};

DatabaseWebClient::DatabaseWebClient(web::WebClient* client) : d(std::make_shared<Private>())
{
    d->client = client;
    Session::instance()->addListener(this);
}

DatabaseWebClient::~DatabaseWebClient()
{
    Session::instance()->removeListener(this);
    // Once this returns no monitor thread is inside onNetworkChanged, and what
    // it queued dies with the thread context.
    if (NetworkMonitor* monitor = NetworkMonitor::instance())
        monitor->removeListener(this);
    DatabaseWebClient* self = this;
    s_defaultInstance.compare_exchange_strong(self, nullptr);
}

DatabaseWebClient* DatabaseWebClient::defaultInstance()
{
    return s_defaultInstance.load();
}

void DatabaseWebClient::setDefaultInstance(DatabaseWebClient* outbox)
{
    s_defaultInstance.store(outbox);
}

web::WebClient::OutboxFactory DatabaseWebClient::outboxFactory()
{
    return [](web::WebClient* client) -> std::unique_ptr<web::WebRequestOutbox> {
        auto outbox = std::make_unique<DatabaseWebClient>(client);
        setDefaultInstance(outbox.get());
        return outbox;
    };
}

const std::set<int>& DatabaseWebClient::inFlightIds() const
{
    return d->inFlightIds;
}

void DatabaseWebClient::postJsonRequest(const char* path, const Json& body, const std::string& uuid)
{
    WebRequest request;
    request.serverType = web::WebClient::WebServer;
    request.path = path ? path : "";
    request.json = json::dump(body);
    request.uuid = uuid;
    if (WebRequestDao::insertOrUpdate(&request, *KxDatabase::database()) == 0) {
        KXLOG_ERROR("Cannot store db web request to {}, not sending it", request.path);
        return;
    }
    if (d->inFlightIds.count(request.id) != 0) {
        d->changedInFlightIds.insert(request.id);
        return;
    }
    postRequest(request);
}

void DatabaseWebClient::postRequest(const WebRequest& request)
{
    Q_ASSERT(QThread::currentThread() == d->threadContext.thread());
    if (request.isEmpty() || d->inFlightIds.count(request.id) != 0)
        return;
    d->inFlightIds.insert(request.id);
    KXLOG_PRINTF(4, "Sending db web request(%d, %s, %s)", request.id, request.path.c_str(),
                 request.uuid.c_str());
    const Json body = json::parse(request.json);
    const std::weak_ptr<Private> outbox = d;
    auto completion = [outbox, id = request.id, path = request.path,
                       uuid = request.uuid](const web::KivoWebError& error, const Json&) {
        const std::shared_ptr<Private> self = outbox.lock();
        if (self)
            self->inFlightIds.erase(id);
        if (!wasTaken(error)) {
            if (self) {
                self->failedIds.insert(id);
                self->ownRequestJustFailed = true;
                // The next attempt reads the newest body from the row anyway.
                self->changedInFlightIds.erase(id);
            }
            return;
        }
        if (self && self->changedInFlightIds.erase(id) != 0)
            return; // its newer body goes next
        KXLOG_PRINTF(4, "Completed db web request (%d, %s, %s)", id, path.c_str(), uuid.c_str());
        WebRequestDao::remove(id, *KxDatabase::database());
    };
    web::WebClient::ServerType server = web::WebClient::WebServer;
    if (!web::WebClient::serverTypeOf(request.serverType, &server)) {
        // No server to send it to, now or later: the row goes.
        KXLOG_ERROR("Dropping db web request {} to {}: unknown server type {}", request.id, request.path,
                    request.serverType);
        d->inFlightIds.erase(request.id);
        WebRequestDao::remove(request.id, *KxDatabase::database());
        processOne(request.id);
        return;
    }
    if (!d->client) {
        completion(web::KivoWebError::applicationError("no web client for the outbox"), Json());
        return;
    }
    d->client->postJsonRequest(server, request.path, body, std::move(completion), std::string(),
                               std::string(), web::WebClient::IsCancelled());
}

void DatabaseWebClient::processOne(int afterId)
{
    Q_ASSERT(QThread::currentThread() == d->threadContext.thread());
    std::set<int> skipped = d->inFlightIds;
    skipped.insert(d->failedIds.begin(), d->failedIds.end());
    const WebRequest request = WebRequestDao::oldest(skipped, afterId, *KxDatabase::database());
    if (request.isEmpty()) {
        KXLOG_PRINTF(1, "No pending db web requests matching: %s", conditionText(skipped, afterId).c_str());
        return;
    }
    postRequest(request);
}

void DatabaseWebClient::onRequestFinished(int networkError, int httpStatus)
{
    const bool ownFailure = d->ownRequestJustFailed;
    d->ownRequestJustFailed = false;
    if (!d->sessionStarted || networkError != 0 || (httpStatus >= 500 && httpStatus <= 599))
        return;
    if (!ownFailure)
        d->newRound();
    KXLOG_PRINTF(1, "Web request finished, attempting to process any pending");
    processOne(0);
}

void DatabaseWebClient::onSessionStarted()
{
    d->sessionStarted = true;
    if (NetworkMonitor* monitor = NetworkMonitor::instance())
        monitor->addListener(this);
    else
        KXLOG_PRINTF(3, "No NetworkMonitor instance");
    KXLOG_PRINTF(4, "Session started, attempting to process any pending web requests");
    d->newRound();
    processOne(0);
}

void DatabaseWebClient::onSessionFinished()
{
    d->sessionStarted = false;
}

void DatabaseWebClient::onNetworkChanged(bool online)
{
    if (!online)
        return;
    if (QThread::currentThread() != d->threadContext.thread()) {
        QMetaObject::invokeMethod(
            &d->threadContext, [this] { onNetworkChanged(true); }, Qt::QueuedConnection);
        return;
    }
    // Without a session there are no credentials and no user database to send from.
    if (!d->sessionStarted)
        return;
    KXLOG_PRINTF(4, "Online, attempting to process any pending web requests");
    d->newRound();
    processOne(0);
}

} // namespace kx
