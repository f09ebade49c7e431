/*
 * Sends update and query requests to archive servers over SIP and carries them to a final status
 * for their delegates. A request built by sendUpdate or sendQuery becomes the single active
 * request or waits in a map. The active one advances on SIP statuses matched by serial, on replies
 * matched by sender, subject and request id, on the response timer, or on a cancel. These paths
 * lead to finishRequestAndDequeAnother, which empties the active slot, tells the delegate and
 * starts the next waiting request. Delegates may call back into the client or destroy it, so state
 * is checked again after they return.
 */
#include "core/kivostor/KivoStorClient.h"

#include "core/kivostor/KivoStoreQueryDelegate.h"
#include "core/kivostor/KivoStoreUpdateDelegate.h"
#include "core/kivostor/RequestDescriptor.h"
#include "dao/LastSubjectDao.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"
#include "sip/SipMessage.h"
#include "sip/SipMessageStatusCallback.h"
#include "json/JsonUtil.h"

#include <QDateTime>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <map>
#include <vector>

namespace core {

namespace {

// Shared by every client of the process and never reset, so that no two
// requests of a run carry the same id.
std::atomic<quint32> requestCounter{0};

using RequestPtr = std::unique_ptr<RequestDescriptor>;

// The pointer is only a carrier for the number and must not be dereferenced.
// onSipMessageStatusChanged casts it back to the serial, so a status that arrives late refers to a
// number, not to a freed descriptor.
void* userDataOf(quint32 serial)
{
    return reinterpret_cast<void*>(static_cast<quintptr>(serial));
}

} // namespace

// Is itself the callback object handed to the SIP layer with each request message, so it must be
// unregistered there before it is freed. Its state has no lock and relies on being used from the
// client's thread alone.
class KivoStorClient::Private : public SipMessageStatusCallback
{
public:
    // The timer is a member and also a child of the client. That is sound because `d` is destroyed
    // before the QObject base of the client: the timer has left its parent by the time the parent
    // deletes its children.
    explicit Private(KivoStorClient* client, KivoSip* sipLayer) : q(client), sip(sipLayer), timer(client) {}

    void assertOnOwnThread() const { Q_ASSERT(QThread::currentThread() == q->thread()); }

    // Looked up at each use, so a connection set later also serves requests that are already
    // active or waiting.
    QSqlDatabase database() const { return db.isValid() ? db : QSqlDatabase::database(); }

    // The serial is incremented before use, so the first request gets 1 and 0 can stand for "no
    // request" in cancelAllRequestsForSubject. With serial 3 at second 1700000000 the id is
    // "dsci-1700000000-3": the serial separates requests of one run, the seconds separate runs.
    static void generateRequestId(RequestDescriptor* rd)
    {
        rd->serial = ++requestCounter;
        rd->requestId = QStringLiteral("dsci-%1-%2")
                            .arg(static_cast<quint32>(QDateTime::currentSecsSinceEpoch()))
                            .arg(rd->serial);
    }

    // Describes an upsert: the condition picks the document by its id and `$set` writes the given
    // fields. The requestId must be the descriptor's own, since answersActiveRequest compares the
    // reply with it. The response_required key is written only when it is false.
    static QVariantMap generateUpdateJson(const QVariantMap& document, const QString& uuid,
                                          const QString& requestId, bool responseRequired)
    {
        QVariantMap data;
        data.insert(QStringLiteral("requestId"), requestId);
        data.insert(QStringLiteral("flags"), QStringLiteral("upsert"));
        data.insert(QStringLiteral("condition"),
                    QVariantMap{{QStringLiteral("_id"), QStringLiteral("ObjectId(\"%1\")").arg(uuid)}});
        data.insert(QStringLiteral("modifier"), QVariantMap{{QStringLiteral("$set"), document}});
        if (!responseRequired)
            data.insert(QStringLiteral("response_required"), false);
        return data;
    }

    void sendRequest(RequestPtr rd);
    void sendCancelRequest(const RequestDescriptor& rd);
    // Tells the delegate the final status; the request is freed after.
    // False when the client went during the call.
    bool finishRequest(RequestPtr rd);
    // Finishes the active request with its status and sends the next
    // waiting one, unless a delegate made another request active meanwhile.
    void finishRequestAndDequeAnother();
    void startNext();
    void scheduleResponseTimeOutTimerForRequest();
    void processSipStatus(quint32 serial, int status);
    void processDataServerUpdateStatusChange();
    // The reply names the active request's id; otherwise it is logged and
    // changes nothing.
    bool answersActiveRequest(const QVariantMap& data, const char* kind) const
    {
        // The caller must have made sure that there is an active request. An absent id reads as an
        // empty text and is refused before the comparison.
        const QString receivedId = data.value(QStringLiteral("requestId")).toString();
        if (!receivedId.isEmpty() && receivedId == activeRequest->requestId)
            return true;
        QLOG_ERROR() << "Received requestId doesn't match the sent one for" << activeRequest->subject << kind
                     << ", received:" << receivedId << ", sent:" << activeRequest->requestId;
        return false;
    }
    static QString databaseUuidOf(const QVariantMap& data)
    {
        return data.value(QStringLiteral("databaseInfo"))
            .toMap()
            .value(QStringLiteral("databaseUuid"))
            .toString();
    }
    void processDataServerUpdateResponse(const QVariantMap& data, const QString& kivoStorId);
    void processDataServerQueryPage(const QVariantMap& data, const QString& kivoStorId);
    void cancelAllRequestsForSubject(const QString& subject);

    void onSipMessageStatusChanged(const SipMessage* message, const QString& callId, int status) override;

    // The test to repeat after a delegate call: the slot may by then be empty or hold another
    // request, and only the serial tells them apart.
    bool isActive(quint32 serial) const { return activeRequest && activeRequest->serial == serial; }

    KivoStorClient* q;
    // Becomes null when the SIP layer is destroyed first; sending and the destructor check it.
    QPointer<KivoSip> sip;
    QString kivoStorUserId;
    // Null when nothing is on the wire. Owns the descriptor, so references into it end as soon as
    // the slot is moved from or filled again.
    RequestPtr activeRequest;
    // Keyed by subject, which allows one waiting query for a subject.
    std::map<QString, RequestPtr> queuedQueries;
    // Keyed by document uuid, so one subject can have several waiting updates.
    std::map<QString, RequestPtr> queuedUpdates;
    QTimer timer;
    // Taken from the latest matching reply even when that reply names no database, which leaves it
    // empty.
    QString recentDatabaseUuid;
    QSqlDatabase db;
    // Inside our own call of the SIP layer's send: a status it reports at
    // once is taken up from the event loop, after the caller of sendUpdate
    // or sendQuery has its request id.
    bool sending = false;
};

// Fills the active slot before anything is sent, so the slot must be free and a failure below
// still finds its request. Returning with the request active means that its status is awaited from
// the SIP layer.
void KivoStorClient::Private::sendRequest(RequestPtr rd)
{
    activeRequest = std::move(rd);
    RequestDescriptor& request = *activeRequest;
    const quint32 serial = request.serial;
    const bool update = request.type == Update;
    if (!sip) {
        QLOG_ERROR() << "No SIP layer to send the archive request" << request.requestId;
    } else {
        // Updates ask the service to keep the message for an archive server
        // that is not registered; their Call-ID names the document.
        SipMessage message =
            sip->toSipMessage(request.to, request.body, update, false, false, this, userDataOf(serial),
                              update ? QStringLiteral("qsp-") + request.uuid : QString(), -1, QString());
        message.extraHeaders = request.extraHeaders;
        sending = true;
        const int result = sip->sendMessage(message);
        sending = false;
        if (result >= 0)
            return;
    }
    // Not sent, and not always reported by the layer: the request ends as a
    // sending failure rather than waiting for ever. A status the layer did
    // report comes first and this one is then ignored.
    QMetaObject::invokeMethod(
        q, [this, serial] { processSipStatus(serial, KivoSip::StatusStackRefused); }, Qt::QueuedConnection);
}

// Sent without a callback or user data, so no status of the cancel itself is followed. The
// descriptor is only read; ending the request is left to the caller.
void KivoStorClient::Private::sendCancelRequest(const RequestDescriptor& rd)
{
    if (!sip)
        return;
    const QString body =
        JsonUtil::formatMessage(QStringLiteral("request"), QStringLiteral("cancel"), rd.subject,
                                QVariantMap{{QStringLiteral("requestId"), rd.requestId}});
    QLOG_DEBUG() << "The cancel for request for" << rd.subject << "of type" << static_cast<int>(rd.type)
                 << "has been sent";
    sip->sendMessage(rd.to, body, false, false, false, nullptr, nullptr, QString(), -1, QString());
}

// Takes ownership, so the descriptor outlives the delegate call even if the client does not. The
// QPointer lives on the stack for the same reason. After a false result the caller must return
// without touching a member, because this object is gone.
bool KivoStorClient::Private::finishRequest(RequestPtr rd)
{
    QPointer<KivoStorClient> self(q);
    if (rd->type == Update) {
        if (rd->updateDelegate)
            rd->updateDelegate->onUpdateFinished(rd->to, rd->subject, rd->requestId, rd->uuid, rd->status);
    } else if (rd->queryDelegate) {
        rd->queryDelegate->onQueryFinished(rd->to, rd->subject, rd->requestId, rd->status);
    }
    return !self.isNull();
}

void KivoStorClient::Private::finishRequestAndDequeAnother()
{
    // The slot is emptied before the delegate is told, so a request the delegate sends from its
    // callback goes out at once instead of being queued. The timer is stopped first too, otherwise
    // it could time out that new request.
    RequestPtr finished = std::move(activeRequest);
    timer.stop();
    if (!finished || !finishRequest(std::move(finished)))
        return;
    // A delegate that has sent a new request has filled the slot again; starting a waiting one now
    // would overwrite it.
    if (!activeRequest)
        startNext();
}

void KivoStorClient::Private::startNext()
{
    // Updates go out only when no query waits. With queries for "b" and "a" and one update
    // waiting, the order is "a", "b", then the update, since a map begins with its smallest key.
    std::map<QString, RequestPtr>& queue = !queuedQueries.empty() ? queuedQueries : queuedUpdates;
    if (queue.empty())
        return;
    RequestPtr next = std::move(queue.begin()->second);
    // The entry is taken out before sending, so the key is free again and no moved-from pointer
    // stays in the map.
    queue.erase(queue.begin());
    QLOG_DEBUG() << "The waiting" << (next->type == Query ? "query" : "update") << "for" << next->subject
                 << "goes out now";
    sendRequest(std::move(next));
}

// Needs an active request. Runs on the SIP 200 and again after each query page but the last, so
// the limit applies to each wait separately and not to the whole query.
void KivoStorClient::Private::scheduleResponseTimeOutTimerForRequest()
{
    timer.stop();
    activeRequest->status = Accepted;
    timer.start();
}

void KivoStorClient::Private::onSipMessageStatusChanged(const SipMessage* message, const QString& callId,
                                                        int status)
{
    Q_UNUSED(callId)
    assertOnOwnThread();
    // Undoes userDataOf. The serial is read here because the queued call below must not depend on
    // the message still existing.
    const quint32 serial = static_cast<quint32>(reinterpret_cast<quintptr>(message->userData));
    if (sending) {
        QMetaObject::invokeMethod(
            q, [this, serial, status] { processSipStatus(serial, status); }, Qt::QueuedConnection);
        return;
    }
    processSipStatus(serial, status);
}

void KivoStorClient::Private::processSipStatus(quint32 serial, int status)
{
    // Also covers a reply that overtook its SIP status and already ended the request: the late
    // status must not be applied to the next one.
    if (!isActive(serial)) {
        // A request cancelled or timed out before its status came.
        QLOG_DEBUG() << "SIP status" << status << "for an archive request that is no longer active";
        return;
    }
    RequestDescriptor& request = *activeRequest;
    // A 200 means different things for the two types. A query now waits for its pages with the
    // timer running, while an update is finished at once by the next call, which also stops the
    // timer again.
    if (status == 200) {
        scheduleResponseTimeOutTimerForRequest();
        if (request.type == Update)
            processDataServerUpdateStatusChange();
        return;
    }
    // An update given 202, for example, counts as delivered. A query given 202 goes on to the
    // failure path below, as does any other status that is not 200.
    if (status > 200 && status < 300 && request.type == Update) {
        processDataServerUpdateStatusChange();
        return;
    }
    // The delegate hears of a failure twice: first through the sending-failed call here, then
    // through the finished call with SendingFailed. The guard is needed because the first call may
    // destroy the client.
    QPointer<KivoStorClient> self(q);
    if (request.type == Update) {
        if (request.updateDelegate)
            request.updateDelegate->onUpdateSendingFailed(request.to, request.subject, request.requestId,
                                                          request.uuid, status);
    } else if (request.queryDelegate) {
        request.queryDelegate->onQuerySendingFailed(request.to, request.subject, request.requestId);
    }
    // The delegate may have cancelled the request, or the session ended.
    if (!self || !isActive(serial))
        return;
    activeRequest->status = SendingFailed;
    finishRequestAndDequeAnother();
}

// Reports success on the strength of the SIP status alone, so the metadata holds only the uuid
// that was sent and no revision.
void KivoStorClient::Private::processDataServerUpdateStatusChange()
{
    if (!activeRequest || activeRequest->type != Update) {
        QLOG_ERROR() << "The active request isn't of update type";
        return;
    }
    const quint32 serial = activeRequest->serial;
    RequestDescriptor& request = *activeRequest;
    QPointer<KivoStorClient> self(q);
    if (request.updateDelegate) {
        Metadata metadata;
        metadata.uuid = request.uuid;
        request.updateDelegate->onUpdateSuccessful(request.to, request.subject, request.requestId,
                                                   request.uuid, metadata);
    }
    // `self` has to be tested first, since isActive reads members that are gone with the client.
    // From here on `request` may dangle, so the code goes through activeRequest.
    if (!self || !isActive(serial))
        return;
    activeRequest->status = Succeeded;
    finishRequestAndDequeAnother();
}

// Reached when the reply comes while the update is still active, that is, before its SIP success
// has been processed. onMessageReceived has already checked that a request is active and that
// sender and subject match.
void KivoStorClient::Private::processDataServerUpdateResponse(const QVariantMap& data,
                                                              const QString& kivoStorId)
{
    if (activeRequest->type != Update) {
        QLOG_ERROR() << "The active request isn't of update type";
        return;
    }
    if (!answersActiveRequest(data, "update"))
        return;
    RequestDescriptor& request = *activeRequest;
    const quint32 serial = request.serial;
    const QString databaseUuid = databaseUuidOf(data);
    recentDatabaseUuid = databaseUuid;
    // A reply without a database uuid skips this check, while a named one also differs from an
    // empty recorded value. The delegate then gets only the finished call with DatabaseChanged,
    // neither success nor failure.
    if (!databaseUuid.isEmpty() && databaseUuid != request.databaseUuid) {
        QLOG_WARN() << "The archive database of" << kivoStorId << "for" << request.subject
                    << "is not the one recorded";
        // Recorded now, as queries do: the next update to this server is
        // judged against the database it actually writes to, rather than
        // every later reply ending here too.
        LastSubjectDao::setDatabaseUuid(databaseUuid, request.subject, kivoStorId, LastSubjectDao::Update,
                                        database());
        request.status = DatabaseChanged;
        finishRequestAndDequeAnother();
        return;
    }
    const QVariantMap result = data.value(QStringLiteral("result")).toMap();
    const QVariantMap error = data.value(QStringLiteral("error")).toMap();
    QPointer<KivoStorClient> self(q);
    // Success needs a non-empty result and no error; a reply carrying both counts as refused. An
    // error without a code is reported as code 0.
    if (result.isEmpty() || !error.isEmpty()) {
        QLOG_WARN() << "The archive server" << kivoStorId << "refused the update" << request.requestId;
        if (request.updateDelegate)
            request.updateDelegate->onUpdateFailed(kivoStorId, request.subject, request.requestId,
                                                   request.uuid, error.value(QStringLiteral("code")).toInt(),
                                                   error.value(QStringLiteral("message")).toString());
        if (!self || !isActive(serial))
            return;
        activeRequest->status = ServerError;
    } else {
        const QVariantMap stored = result.value(QStringLiteral("metadata")).toMap();
        Metadata metadata;
        metadata.uuid = stored.value(QStringLiteral("uuid")).toString();
        metadata.rev = stored.value(QStringLiteral("rev")).toString();
        if (request.updateDelegate)
            request.updateDelegate->onUpdateSuccessful(kivoStorId, request.subject, request.requestId,
                                                       metadata.uuid, metadata);
        if (!self || !isActive(serial))
            return;
        activeRequest->status = Succeeded;
        if (!databaseUuid.isEmpty())
            LastSubjectDao::setDatabaseUuid(databaseUuid, activeRequest->subject, kivoStorId,
                                            LastSubjectDao::Update, database());
    }
    finishRequestAndDequeAnother();
}

// Handles one page; the query stays active between pages. Sequence and database checks come before
// the delegate call, so the delegate sees pages only in order and from the recorded database.
void KivoStorClient::Private::processDataServerQueryPage(const QVariantMap& data, const QString& kivoStorId)
{
    if (activeRequest->type != Query)
        return;
    if (!answersActiveRequest(data, "query"))
        return;
    RequestDescriptor& request = *activeRequest;
    const quint32 serial = request.serial;
    // Absent or non-numeric values become 0, which the sequence check below rejects for page and
    // pageCount.
    const int pageCount = data.value(QStringLiteral("pageCount")).toInt();
    const int page = data.value(QStringLiteral("page")).toInt();
    const int count = data.value(QStringLiteral("count")).toInt();
    const QString databaseUuid = databaseUuidOf(data);
    recentDatabaseUuid = databaseUuid;
    // One copy serves the whole page, so the delegate and the writes after it use the same
    // connection even if setDatabase is called meanwhile.
    const QSqlDatabase connection = database();
    if (!databaseUuid.isEmpty() && databaseUuid != request.databaseUuid) {
        QLOG_WARN() << "The archive database of" << kivoStorId << "for" << request.subject
                    << "is not the one recorded; the next query reads the subject from the start";
        // Sequence numbers belong to one database, so the stored one is put back to 0 together
        // with recording the new uuid. Otherwise the next query would skip the documents numbered
        // below the old value.
        LastSubjectDao::setSequence(0, request.subject, kivoStorId, LastSubjectDao::Query, false, connection);
        LastSubjectDao::setDatabaseUuid(databaseUuid, request.subject, kivoStorId, LastSubjectDao::Query,
                                        connection);
        request.status = DatabaseChanged;
        finishRequestAndDequeAnother();
        return;
    }
    if (pageCount >= 1)
        request.pageCount = pageCount;
    // Pages must follow one another without gaps or repeats. With lastPage 2 of 5 only page 3
    // passes; a second page 2 or a jump to page 4 ends the query as BadPage.
    if (pageCount < 1 || page < 1 || page > pageCount || page != request.lastPage + 1) {
        QLOG_WARN() << "Query page" << page << "of" << pageCount << "for" << request.subject
                    << "is out of sequence after page" << request.lastPage;
        request.status = BadPage;
        finishRequestAndDequeAnother();
        return;
    }
    // Recorded before the delegate runs, so the page counts as received whatever the delegate
    // answers.
    request.lastPage = page;
    bool accepted = true;
    if (request.queryDelegate) {
        QPointer<KivoStorClient> self(q);
        // Set anew before each page, so no value left from an earlier page or another client is
        // carried over.
        request.queryDelegate->recordSequences = true;
        request.queryDelegate->m_database = connection;
        accepted = request.queryDelegate->onQueryPageReceived(kivoStorId, request.subject, request.requestId,
                                                              data.value(QStringLiteral("result")).toList(),
                                                              page, pageCount, count);
        if (!self || !isActive(serial))
            return;
    }
    // A refusal ends the query at once; further pages then no longer match an active request and
    // are dropped.
    if (!accepted) {
        activeRequest->status = PageRejected;
        finishRequestAndDequeAnother();
        return;
    }
    if (!databaseUuid.isEmpty())
        LastSubjectDao::setDatabaseUuid(databaseUuid, activeRequest->subject, kivoStorId,
                                        LastSubjectDao::Query, connection);
    // With a pageCount of 3, pages 1 and 2 restart the timer and page 3 finishes the query.
    if (page == pageCount) {
        activeRequest->status = Succeeded;
        finishRequestAndDequeAnother();
    } else {
        scheduleResponseTimeOutTimerForRequest();
    }
}

void KivoStorClient::Private::cancelAllRequestsForSubject(const QString& subject)
{
    // Matching requests are first moved out of both maps and only then reported. A delegate may
    // send or cancel from its callback, which would otherwise change a map while it is being
    // walked.
    std::vector<RequestPtr> cancelled;
    const auto query = queuedQueries.find(subject);
    if (query != queuedQueries.end()) {
        cancelled.push_back(std::move(query->second));
        queuedQueries.erase(query);
    }
    // Updates are keyed by uuid, so the subject has to be compared entry by entry.
    for (auto it = queuedUpdates.begin(); it != queuedUpdates.end();) {
        if (it->second->subject == subject) {
            cancelled.push_back(std::move(it->second));
            it = queuedUpdates.erase(it);
        } else {
            ++it;
        }
    }
    // Remembered before any delegate is told. A callback may end this request and start another
    // for the same subject, and that new one must not be cancelled in its place.
    const quint32 activeSerial =
        activeRequest && activeRequest->subject == subject ? activeRequest->serial : 0;
    for (RequestPtr& rd : cancelled) {
        rd->status = Cancelled;
        // If the client is destroyed here, the remaining requests are freed with the local vector
        // and their delegates hear nothing.
        if (!finishRequest(std::move(rd)))
            return;
    }
    if (activeSerial == 0 || !isActive(activeSerial))
        return;
    // Sent while the descriptor still supplies the address and id, and before the next waiting
    // request goes out.
    sendCancelRequest(*activeRequest);
    // Its SIP status or reply may still come; matched by id, it then finds
    // no request. The final status says what happened to the request, not
    // how far it had got.
    activeRequest->status = Cancelled;
    finishRequestAndDequeAnother();
}

KivoStorClient::KivoStorClient(KivoSip* sip, QObject* parent) : QObject(parent), d(new Private(this, sip))
{
    // Single shot, because each wait is started explicitly and ends at most once.
    d->timer.setSingleShot(true);
    d->timer.setInterval(DefaultResponseTimeoutMs);
    connect(&d->timer, &QTimer::timeout, this, &KivoStorClient::onTimerTimedout);
    if (sip)
        connect(sip, &KivoSip::messageReceived, this, &KivoStorClient::onMessageReceived);
}

KivoStorClient::~KivoStorClient()
{
    // The SIP layer holds a plain pointer to the callback object, and `d` is still alive in the
    // destructor body, so this is the place to withdraw it.
    if (d->sip)
        d->sip->unregisterMessageStatusCallback(d.get());
}

void KivoStorClient::setDatabase(const QSqlDatabase& database)
{
    d->db = database;
}

void KivoStorClient::setResponseTimeout(int milliseconds)
{
    // Qt restarts a running timer when its interval changes, so the current wait begins again with
    // the new length.
    d->timer.setInterval(milliseconds);
}

int KivoStorClient::responseTimeout() const
{
    return d->timer.interval();
}

QString KivoStorClient::sendUpdate(const QString& to, const QVariantMap& document,
                                   const QMap<QString, QString>& extraHeaders, const QString& uuid,
                                   const QString& subject, KivoStoreUpdateDelegate* delegate,
                                   bool responseRequired)
{
    d->assertOnOwnThread();
    // The assertion stops debug builds only; in release builds the check below refuses the request
    // with an empty id.
    Q_ASSERT(delegate);
    if (!delegate) {
        QLOG_ERROR() << "An archive update for" << subject << "without a delegate is not sent";
        return QString();
    }
    auto rd = std::make_unique<RequestDescriptor>();
    const auto waiting = d->queuedUpdates.find(uuid);
    if (waiting != d->queuedUpdates.end()) {
        QLOG_DEBUG() << "There is already an existing update request for" << subject << ", overwriting it";
        // The replaced update has never been sent, so its id and serial can be taken over, and the
        // id returned to the earlier caller stays valid for the new document.
        rd->requestId = waiting->second->requestId;
        rd->serial = waiting->second->serial;
    } else {
        Private::generateRequestId(rd.get());
    }
    rd->to = to;
    rd->subject = subject;
    rd->uuid = uuid;
    rd->status = Pending;
    rd->updateDelegate = delegate;
    rd->type = Update;
    rd->extraHeaders = extraHeaders;
    // Built after the request id is settled, because the id is part of the body.
    rd->body =
        JsonUtil::formatMessage(QStringLiteral("request"), QStringLiteral("update"), subject,
                                Private::generateUpdateJson(document, uuid, rd->requestId, responseRequired));
    // Read when the request is made, not when it is sent; the reply is compared with this value.
    rd->databaseUuid = LastSubjectDao::databaseUuid(subject, to, LastSubjectDao::Update, d->database());
    delegate->attachTo(this);
    // Copied before `rd` is moved away below.
    const QString requestId = rd->requestId;
    if (d->activeRequest) {
        QLOG_DEBUG() << "The update for" << subject << "uuid" << uuid << "has been queued";
        // A waiting update of the same document is replaced without a word.
        d->queuedUpdates[uuid] = std::move(rd);
    } else {
        QLOG_DEBUG() << "The update for" << subject << "uuid" << uuid << "has been sent";
        d->sendRequest(std::move(rd));
    }
    return requestId;
}

QString KivoStorClient::sendUpdate(const QVariantMap& document, const QString& uuid, const QString& subject,
                                   KivoStoreUpdateDelegate* delegate, bool responseRequired)
{
    return sendUpdate(d->kivoStorUserId, document, QMap<QString, QString>(), uuid, subject, delegate,
                      responseRequired);
}

QString KivoStorClient::sendQuery(const QString& to, const QString& subject, KivoStoreQueryDelegate* delegate,
                                  int limit, int sinceSeq)
{
    d->assertOnOwnThread();
    Q_ASSERT(delegate);
    if (!delegate) {
        QLOG_ERROR() << "An archive query for" << subject << "without a delegate is not sent";
        return QString();
    }
    // Refusing a second query here also means that the insertion into queuedQueries further down
    // never replaces a waiting one.
    if ((d->activeRequest && d->activeRequest->type == Query && d->activeRequest->subject == subject) ||
        d->queuedQueries.count(subject) != 0) {
        QLOG_DEBUG() << "Already have an outstanding query for:" << subject;
        return QString();
    }
    auto rd = std::make_unique<RequestDescriptor>();
    Private::generateRequestId(rd.get());
    const QSqlDatabase db = d->database();
    // With a stored sequence of 41, a sinceSeq of -1 asks for documents above 41, while 0 asks for
    // those above 0 regardless of what is stored.
    const qint64 since =
        sinceSeq < 0 ? static_cast<qint64>(LastSubjectDao::sequence(subject, to, LastSubjectDao::Query, db))
                     : sinceSeq;
    QVariantMap data;
    data.insert(
        QStringLiteral("query"),
        QVariantMap{{QStringLiteral("$query"), QVariantMap{{QStringLiteral("metadata.seq"),
                                                            QVariantMap{{QStringLiteral("$gt"), since}}}}},
                    {QStringLiteral("$orderby"), QVariantMap{{QStringLiteral("metadata.seq"), 1}}}});
    data.insert(QStringLiteral("requestId"), rd->requestId);
    // Zero and negative limits are left out of the request.
    if (limit > 0)
        data.insert(QStringLiteral("limit"), limit);
    rd->to = to;
    rd->subject = subject;
    rd->status = Pending;
    rd->queryDelegate = delegate;
    rd->type = Query;
    rd->body = JsonUtil::formatMessage(QStringLiteral("request"), QStringLiteral("query"), subject, data);
    rd->databaseUuid = LastSubjectDao::databaseUuid(subject, to, LastSubjectDao::Query, db);
    delegate->attachTo(this);
    const QString requestId = rd->requestId;
    if (d->activeRequest) {
        QLOG_DEBUG() << "The query for" << subject << "has been queued";
        d->queuedQueries[subject] = std::move(rd);
    } else {
        QLOG_DEBUG() << "The query for" << subject << "has been sent";
        d->sendRequest(std::move(rd));
    }
    return requestId;
}

QString KivoStorClient::sendQuery(const QString& subject, KivoStoreQueryDelegate* delegate, int limit,
                                  int sinceSeq)
{
    return sendQuery(d->kivoStorUserId, subject, delegate, limit, sinceSeq);
}

void KivoStorClient::cancelAllRequestsForSubject(const QString& subject)
{
    d->assertOnOwnThread();
    d->cancelAllRequestsForSubject(subject);
}

bool KivoStorClient::hasRequestInProgress(RequestType type, const QString& key) const
{
    if (d->activeRequest && d->activeRequest->type == type && d->activeRequest->subject == key)
        return true;
    return (type == Query ? d->queuedQueries : d->queuedUpdates).count(key) != 0;
}

// Read when one of the short overloads is called; requests already made keep the address they were
// given.
void KivoStorClient::setKivoStorUserId(const QString& kivoId)
{
    d->kivoStorUserId = kivoId;
}

QString KivoStorClient::recentDatabaseUuid() const
{
    return d->recentDatabaseUuid;
}

KivoSip* KivoStorClient::sip() const
{
    return d->sip;
}

void KivoStorClient::onMessageReceived(const QString& to, const QString& from, const QVariantMap& message,
                                       const QVariantMap& extraHeaders)
{
    Q_UNUSED(to)
    Q_UNUSED(extraHeaders)
    d->assertOnOwnThread();
    // Other message types on the same signal are ignored here. The check for an active request
    // that follows is what allows the handlers to use it without testing.
    if (message.value(QStringLiteral("Type")).toString() != QLatin1String("response"))
        return;
    if (!d->activeRequest)
        return;
    const QString command = message.value(QStringLiteral("Command")).toString();
    const QString subject = message.value(QStringLiteral("Subject")).toString();
    // Only the server the request went to answers it, whatever the reply
    // says: another account that learnt a request id ends nobody's request.
    if (from != d->activeRequest->to || subject != d->activeRequest->subject) {
        QLOG_WARN() << "An archive reply from" << from << "for" << subject << "does not answer the request to"
                    << d->activeRequest->to << "for" << d->activeRequest->subject;
        return;
    }
    const QVariantMap data = message.value(QStringLiteral("Data")).toMap();
    // A reply with any other command changes nothing, and the timer keeps running.
    if (command == QLatin1String("query"))
        d->processDataServerQueryPage(data, from);
    else if (command == QLatin1String("update"))
        d->processDataServerUpdateResponse(data, from);
}

// Nothing is sent to the server. A reply that comes later fails the checks against whatever
// request is active by then.
void KivoStorClient::onTimerTimedout()
{
    if (!d->activeRequest)
        return;
    QLOG_WARN() << "No reply from the archive server" << d->activeRequest->to << "for"
                << d->activeRequest->subject << "request" << d->activeRequest->requestId;
    d->activeRequest->status = TimedOut;
    d->finishRequestAndDequeAnother();
}

// Waiting requests are freed without a finished call, since the delegate they would report to is
// the one going away.
void KivoStorClient::forgetDelegate(KivoStorDelegate* delegate)
{
    const auto matches = [delegate](const RequestDescriptor& rd) {
        return static_cast<KivoStorDelegate*>(rd.updateDelegate) == delegate ||
               static_cast<KivoStorDelegate*>(rd.queryDelegate) == delegate;
    };
    for (std::map<QString, RequestPtr>* queue : {&d->queuedQueries, &d->queuedUpdates}) {
        for (auto it = queue->begin(); it != queue->end();) {
            if (matches(*it->second))
                it = queue->erase(it);
            else
                ++it;
        }
    }
    // The active request keeps its slot, so its status, reply or time-out still ends it and starts
    // the next one. Clearing both pointers makes the handlers skip their delegate calls.
    if (d->activeRequest && matches(*d->activeRequest)) {
        d->activeRequest->updateDelegate = nullptr;
        d->activeRequest->queryDelegate = nullptr;
    }
}

} // namespace core
