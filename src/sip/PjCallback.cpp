/*
 * Turns the stack's reports into closures that emit Qt signals, and carries them from the worker
 * to the bridge's thread. Each listener callback copies what it needs, because the closure runs
 * after the callback may have returned. post() appends to one queue, which deliverQueued() empties
 * in slices and deliverPending() in one go. Incoming messages are first checked for their domain
 * and their headers, so a refused one queues nothing.
 */
#include "sip/PjCallback.h"

#include "duvoz/duvoz/model/sip/KxSipUtil.h"
#include "qslog/QsLog.h"
#include "sip/SipIncomingRequest.h"
#include "sip/SipRequestResult.h"

#include <QElapsedTimer>
#include <QThread>

QString stripSip(const QString& address)
{
    return QString::fromStdString(kx::SipUtil::stripSip(address.toStdString()));
}

QString kivoIdFromSipUri(const QString& uri)
{
    return QString::fromStdString(kx::SipUtil::kivoIdFromSipUri(uri.toStdString()));
}

PjCallback::PjCallback(QObject* parent) : QObject(parent)
{
    // A queued connection can carry this type as a signal argument only once it is registered.
    qRegisterMetaType<SipRegistrationReport>();
}

void PjCallback::setServiceIdentity(const SipServiceIdentity& service,
                                    SipHeaderRules::RoleHolderLookup holdsRole)
{
    // The identity and the role lookup change together under the lock, so the worker never pairs
    // one account's identity with another's lookup.
    std::lock_guard<std::mutex> lock(m_serviceMutex);
    m_service = service;
    m_holdsRole = std::move(holdsRole);
}

void PjCallback::setAccountId(int accountId)
{
    m_accountId.store(accountId);
}

void PjCallback::post(std::function<void()> report)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(std::move(report));
        // Counted before the lock is released, so the count is raised before the report can be
        // taken and lowered.
        m_pending.fetch_add(1);
        // Three posts before the bridge's thread gets its turn send one wake-up: the first finds
        // the flag false, the others find it true.
        wake = !m_wakeUpPosted;
        m_wakeUpPosted = true;
    }
    if (wake)
        QMetaObject::invokeMethod(this, "deliverQueued", Qt::QueuedConnection);
}

bool PjCallback::takeReport(std::function<void()>* report)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_reports.empty()) {
        // Cleared under the same lock that found the queue empty. Otherwise a post in between
        // would still see the flag set, send no wake-up, and leave its report waiting.
        m_wakeUpPosted = false;
        return false;
    }
    *report = std::move(m_reports.front());
    m_reports.pop_front();
    return true;
}

void PjCallback::deliverQueued()
{
    Q_ASSERT(QThread::currentThread() == thread());
    QElapsedTimer slice;
    slice.start();
    std::function<void()> report;
    while (takeReport(&report)) {
        // Runs without m_mutex held, so a slot reached from here may call post() without deadlock.
        report();
        m_pending.fetch_sub(1);
        // Measured after a report has run, so every slice delivers at least one and a slow report
        // is not cut short. The wake-up flag stays true on this way out, and posts made before the
        // next slice add no second wake-up.
        if (slice.elapsed() >= SliceMs) {
            // The next slice after the event loop's turn: Qt delivers an
            // event posted now in its next pass, after timers and input.
            QMetaObject::invokeMethod(this, "deliverQueued", Qt::QueuedConnection);
            return;
        }
    }
}

// Leaves m_wakeUpPosted alone: a wake-up still under way finds the queue empty and clears the
// flag. Reports posted while this loop runs are delivered too, as it ends only on an empty queue.
void PjCallback::deliverPending()
{
    Q_ASSERT(QThread::currentThread() == thread());
    for (;;) {
        std::function<void()> report;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_reports.empty())
                return;
            report = std::move(m_reports.front());
            m_reports.pop_front();
        }
        report();
        m_pending.fetch_sub(1);
    }
}

void PjCallback::onIncomingMessage(const SipIncomingRequest& request)
{
    // What the hooks read, handed on as they read it.
    QVariantMap headers = request.headerMap().toVariantMap();
    SipServiceIdentity service{QByteArray()};
    SipHeaderRules::RoleHolderLookup holdsRole;
    {
        // Copies are taken so that the lookup runs without the lock held.
        std::lock_guard<std::mutex> lock(m_serviceMutex);
        service = m_service;
        holdsRole = m_holdsRole;
    }
    // The parsed URIs, never the display names: a display name is the
    // sender's own text.
    const SipServiceIdentity::Party sender =
        service.partyOf(request.fromUri(), SipServiceIdentity::AddressOf::Wire);
    const SipServiceIdentity::Party recipient =
        service.partyOf(request.toUri(), SipServiceIdentity::AddressOf::Wire);
    if (sender.kind == SipServiceIdentity::Party::Foreign ||
        recipient.kind == SipServiceIdentity::Party::Foreign) {
        QLOG_WARN() << "Refusing a message from" << request.fromUri() << "to" << request.toUri()
                    << "of another domain, Call-ID:" << request.callId();
        return;
    }
    const QString to = recipient.kivoId;
    const QString from = sender.kivoId;
    const QString text = QString::fromUtf8(request.body());
    const QString mime = QString::fromLatin1(request.contentType());
    SipHeaderRules::Writer writer;
    writer.from = from;
    writer.to = to;
    writer.me = QString::fromUtf8(service.accountUser());
    writer.fromService = service.isFromService(request);
    writer.ownCopy = service.isOwnCopy(request);
    QVariantMap dropped;
    if (!SipHeaderRules::keepAllowed(&headers, writer, holdsRole, &dropped)) {
        QLOG_WARN() << "Refusing a relayed message that names the service as its writer, Call-ID:"
                    << request.callId();
        return;
    }
    const QString callId = QString::fromUtf8(request.callId());
    SipHeaderRules::logDropped(dropped, from, callId, "a message");
    // Both signals go out from one report, so no other report can come between the dropped headers
    // and their message.
    queue([this, to, from, text, mime, headers, callId, dropped] {
        if (!dropped.isEmpty())
            emit headersDropped(callId, dropped);
        emit new_im2(to, from, text, mime, headers, true);
    });
}

void PjCallback::onRequestCompleted(const SipRequestResult& result)
{
    // A request that could not be sent is logged here and still reported below with that status.
    if (result.statusCode == SipRequestResult::notSent)
        QLOG_ERROR() << "Cannot send a" << result.method << "request to" << result.targetUri << "Call-ID:"
                     << result.callId << "-" << result.reason;
    if (result.method == "MESSAGE") {
        const QString callId = QString::fromUtf8(result.callId);
        const QString to = kivoIdFromSipUri(stripSip(QString::fromUtf8(result.targetUri)));
        const QString body = QString::fromUtf8(result.body);
        const int status = result.statusCode;
        void* userData = result.userData;
        queue([this, callId, to, body, status, userData] {
            emit pagerStatusChanged2(callId, to, body, status, userData);
        });
        return;
    }
    // Read now, not at delivery: a report queued before setAccountId() changes the id keeps the
    // old one.
    const int accId = m_accountId.load();
    const QByteArray method = result.method;
    const QByteArray callId = result.callId;
    const int status = result.statusCode;
    queue([this, accId, method, callId, status] { emit requestCompleted(accId, method, callId, status); });
}

void PjCallback::onRegistrationState(const SipRegistrationReport& report)
{
    const int accId = m_accountId.load();
    queue([this, accId, report] { emit registrationStateChanged(accId, report); });
}

void PjCallback::onTransportState(bool connected)
{
    const int accId = m_accountId.load();
    queue([this, accId, connected] { emit transportStateChanged(accId, connected); });
}

void PjCallback::onKeepAliveSent(int connections)
{
    const int accId = m_accountId.load();
    queue([this, accId, connections] { emit keepAliveSent(accId, connections); });
}
