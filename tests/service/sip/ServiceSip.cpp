/*
 * Runs a SIP user agent that registers through a proxy, relays MESSAGEs to groups and chats, and
 * can keep items for users who are away. Incoming work arrives on the stack's worker:
 * onIncomingRequest answers, relays or stores a request, and onRequestCompleted records the
 * result, tells the original sender and sends the user's next kept item. Other threads send
 * through the public operations and watch the records with waitFor. One mutex guards those
 * records; sends happen after it is released, because the send methods take it themselves. Call
 * serve before start; stop halts the worker before the service is let go.
 */
#include "service/sip/ServiceSip.h"

#include "TestService.h"
#include "core/Crypto.h"
#include "sip/SipIncomingRequest.h"

#include <QJsonDocument>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace kivo::testservice {

namespace {

// The user part of "sip:user@host".
QByteArray userOf(const QByteArray& uri)
{
    const int colon = uri.indexOf(':');
    const int at = uri.indexOf('@');
    if (at < 0)
        return QByteArray();
    return uri.mid(colon + 1, at - colon - 1);
}

} // namespace

ServiceSip::ServiceSip(Options options) : m_options(std::move(options)), m_stack(this)
{
    // Before any other hook: the service looks at every request first.
    m_stack.addRequestHook(0, this);
}

ServiceSip::~ServiceSip()
{
    // Members are destroyed in reverse order of declaration, so the mutex and the records would go
    // before m_stack. The worker has to be stopped while they still exist, because its callbacks
    // use them.
    stop();
}

bool ServiceSip::start(QString* error, int timeoutMs)
{
    SipStackConfig config;
    config.transport = m_options.transport;
    config.bindAddress = m_options.bindAddress;
    config.userAgent = "kivo-test-service";
    config.allowedMethods = {"MESSAGE", "NOTIFY", "OPTIONS", "LOGOUT"};
    config.dnsHostsFile = m_options.dnsHostsFile;
    config.tlsRootCertificates = m_options.tlsRootCertificates;
    if (!m_stack.start(config, error))
        return false;

    SipAccountConfig account;
    account.accountUri = "sip:" + m_options.user + '@' + m_options.domain;
    account.registrarUri = "sip:" + m_options.domain;
    // With the default options this begins "sip:example.test:5060;lr;transport=". The "lr"
    // parameter marks the proxy as a loose router, so a request sent through it keeps its real
    // target in the request URI.
    account.proxyUri = "sip:" + m_options.proxyHost + ':' + QByteArray::number(m_options.proxyPort) +
                       ";lr;transport=" + m_options.transport.uriParameter();
    account.realm = m_options.domain;
    account.username = m_options.user;
    account.password = m_options.password;
    account.registrationExpirySeconds = m_options.registrationExpirySeconds;
    account.firstRetryIntervalMs = 500;
    account.retryIntervalMs = 1000;
    account.keepAliveIntervalMs = 0;
    if (!m_stack.addAccount(account, error))
        return false;
    if (!waitFor([this] { return m_registered; }, timeoutMs)) {
        // A time-out leaves the stack running; stop or the destructor ends it.
        if (error)
            *error = QStringLiteral("The service did not register");
        return false;
    }
    return true;
}

void ServiceSip::serve(test::TestService& service)
{
    m_service = &service;
    service.withState([this](test::ServiceState& state) { state.notifier = this; });
}

void ServiceSip::stop()
{
    // The stack goes first: membersOf reads m_service on the worker without a lock, so the pointer
    // may only be cleared once no callback can run.
    m_stack.stop(2000);
    if (m_service) {
        m_service->withState([this](test::ServiceState& state) {
            // Another notifier may have been put in the state since serve; only our own entry is
            // withdrawn.
            if (state.notifier == this)
                state.notifier = nullptr;
        });
        m_service = nullptr;
    }
}

QByteArray ServiceSip::uri() const
{
    return "sip:" + m_options.user + '@' + m_options.domain;
}

bool ServiceSip::isRegistered() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registered;
}

void ServiceSip::setPendingCount(const QByteArray& user, int count)
{
    // This number is added to the items really kept for the user: with 3 set here and 2 kept, the
    // reginfo announces 5. It is not used up by a registration, so each later reginfo counts it
    // again until it is set anew.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending[user] = count;
}

bool ServiceSip::sendNotify(const QByteArray& user, const QByteArray& xEvent, int eventCode,
                            const QByteArray& callId)
{
    return sendNotifyLocked(user, xEvent, eventCode, callId);
}

// Despite its name this takes m_mutex itself, so a caller holding the mutex would deadlock. The
// isRegisteredLocked method is the opposite case and needs the mutex held.
bool ServiceSip::sendNotifyLocked(const QByteArray& user, const QByteArray& xEvent, int eventCode,
                                  const QByteArray& callId)
{
    quintptr index = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The record is appended before the request is sent, so a completion that arrives on the
        // worker at once already finds its entry.
        m_notifies.append(SentNotify{user, xEvent, callId, 0});
        // The size after the append is the entry's position counted from 1: the first record gets
        // 1, and onRequestCompleted subtracts 1 to reach element 0. A null userData therefore
        // never names an entry. Entries must not be removed or reordered, or requests under way
        // would update the wrong record.
        index = static_cast<quintptr>(m_notifies.size());
    }
    SipOutgoingRequest notify;
    notify.method = "NOTIFY";
    notify.targetUri = "sip:" + user + '@' + m_options.domain;
    notify.callId = callId;
    notify.headers.append(qMakePair(QByteArray("X-Event"), xEvent));
    if (eventCode != 0)
        notify.headers.append(qMakePair(QByteArray("Event"), QByteArray::number(eventCode)));
    notify.userData = reinterpret_cast<void*>(index);
    if (m_stack.sendRequest(notify))
        return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    // No completion is awaited for a request that could not be sent, so -1 sets it apart from 0,
    // which means still unanswered.
    m_notifies[static_cast<int>(index) - 1].status = -1;
    return false;
}

bool ServiceSip::sendMessage(const QByteArray& user, const QByteArray& callId, const QByteArray& contentType,
                             const QByteArray& body, const SipHeaderList& headers, const QByteArray& to)
{
    // The empty sender marks this as the service's own message: onRequestCompleted then counts no
    // delivery and sends no "m-status" notice for it.
    return sendMessageFor(user, callId, contentType, body, headers, QByteArray(), to);
}

// The sender and the recipients are only written to the record, not to the request;
// onRequestCompleted reads them back to build the delivery notice. Whatever "X-sender" the message
// is to carry must already be in the headers.
bool ServiceSip::sendMessageFor(const QByteArray& user, const QByteArray& callId, const QByteArray& contentType,
                                const QByteArray& body, const SipHeaderList& headers, const QByteArray& sender,
                                const QByteArray& to, int recipients)
{
    quintptr index = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // MESSAGEs share the list with NOTIFYs so that one index identifies either kind; the
        // accessors notifies and messages separate them by method.
        m_notifies.append(SentNotify{user, QByteArray(), callId, 0, "MESSAGE", sender, recipients});
        index = static_cast<quintptr>(m_notifies.size());
    }
    SipOutgoingRequest message;
    message.method = "MESSAGE";
    message.targetUri = "sip:" + user + '@' + m_options.domain;
    message.callId = callId;
    message.contentType = contentType;
    message.body = body;
    message.headers = headers;
    // The request still goes to the user's own address; only the To header names the chat or
    // group, which tells the client where the message belongs.
    if (!to.isEmpty())
        message.toUri = "sip:" + to + '@' + m_options.domain;
    message.userData = reinterpret_cast<void*>(index);
    if (m_stack.sendRequest(message))
        return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notifies[static_cast<int>(index) - 1].status = -1;
    return false;
}

bool ServiceSip::seal(const QByteArray& envelope, const QByteArray& publicKeyPem, QByteArray* body,
                     QByteArray* checksum)
{
    std::string sealed;
    // The outputs are written only after the encryption succeeded, so on false the caller's body
    // and checksum are unchanged.
    if (!core::Crypto::encryptWithKeyToBase64(envelope.toStdString(), publicKeyPem.toStdString(), &sealed))
        return false;
    *body = QByteArray::fromStdString(sealed);
    // The checksum covers the Base64 text that travels as the body, not the plain envelope, so a
    // receiver can check it before decrypting. Callers that need none pass null.
    if (checksum)
        *checksum = QByteArray::fromStdString(core::Crypto::md5(sealed.data(), static_cast<unsigned>(sealed.size())));
    return true;
}

bool ServiceSip::sendEncryptedMessage(const QByteArray& user, const QByteArray& publicKeyPem,
                                      const QByteArray& envelope, const QByteArray& callId)
{
    QByteArray body;
    QByteArray checksum;
    if (!seal(envelope, publicKeyPem, &body, &checksum))
        return false;
    // The identifier is made here rather than left to the stack, so the record holds the Call-ID
    // from the moment of sending.
    const QByteArray id = callId.isEmpty() ? QUuid::createUuid().toByteArray(QUuid::WithoutBraces) : callId;
    return sendMessage(user, id, "application/octet-stream", body, {qMakePair(QByteArray("X-checksum"), checksum)});
}

bool ServiceSip::sendChatMessage(const QByteArray& user, const QByteArray& chat, const QByteArray& chatPublicKeyPem,
                                 const QByteArray& sender, const QByteArray& envelope, const QByteArray& callId)
{
    QByteArray body;
    QByteArray checksum;
    if (!seal(envelope, chatPublicKeyPem, &body, &checksum))
        return false;
    const QByteArray id = callId.isEmpty() ? QUuid::createUuid().toByteArray(QUuid::WithoutBraces) : callId;
    return sendMessage(user, id, "application/octet-stream", body, chatHeaders(chat, sender, checksum), chat);
}

SipHeaderList ServiceSip::chatHeaders(const QByteArray& chat, const QByteArray& sender,
                                      const QByteArray& checksum) const
{
    return {qMakePair(QByteArray("X-checksum"), checksum),
            qMakePair(QByteArray("X-multiparty"), chat + '@' + m_options.domain),
            qMakePair(QByteArray("X-groupmessage"), QByteArray("no")), qMakePair(QByteArray("X-sender"), sender)};
}

// The data is sealed once with the chat's key, and all participants get the same body and headers.
// Unlike fanOut, this does not leave the sender out, and each copy has a Call-ID of its own. If
// sealing fails, nobody is sent anything.
void ServiceSip::sendToChat(const test::TestMultiparty& chat, const QString& sender, const QVariantMap& data)
{
    QByteArray body;
    QByteArray checksum;
    if (!seal(chatEnvelope(data), chat.publicKey.toLatin1(), &body, &checksum))
        return;
    const QByteArray chatId = chat.kivoId.toLatin1();
    const SipHeaderList headers = chatHeaders(chatId, sender.toLatin1(), checksum);
    QList<QByteArray> now;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const QString& participant : chat.participants) {
            const QByteArray member = participant.toLatin1();
            // Registered members are only collected under the lock and sent to after it, since
            // sendMessage locks m_mutex too. Without storeAndForward an absent participant gets
            // nothing.
            if (isRegisteredLocked(member)) {
                now.append(member);
            } else if (m_options.storeAndForward) {
                // The stored sender stays empty, so delivering this copy later produces no
                // "m-status" notice.
                Stored stored;
                stored.callId = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
                stored.contentType = "application/octet-stream";
                stored.body = body;
                stored.headers = headers;
                stored.to = chatId;
                m_stored[member].append(stored);
            }
        }
    }
    for (const QByteArray& member : now)
        sendMessage(member, QUuid::createUuid().toByteArray(QUuid::WithoutBraces), "application/octet-stream", body,
                    headers, chatId);
    changed();
}

QByteArray ServiceSip::chatEnvelope(const QVariantMap& data)
{
    // The literal leaves two objects open and the final "}}" closes them: a text of "hi" ends as
    // "Data":{"text":"hi"}}}, where the first brace belongs to the data itself.
    return R"({"Message":{"Type":"u2u","Command":"extended-im","Subject":"text","Data":)" +
           QJsonDocument::fromVariant(data).toJson(QJsonDocument::Compact) + "}}";
}

QVariantMap ServiceSip::sealedStructuredAttachments(const QVariantList& items, const QByteArray& chatPublicKeyPem)
{
    const QVariantMap record{
        {QStringLiteral("Message"),
         QVariantMap{{QStringLiteral("Data"), QVariantMap{{QStringLiteral("structuredAttachments"), items}}}}}};
    QByteArray body;
    if (!seal(QJsonDocument::fromVariant(record).toJson(QJsonDocument::Compact), chatPublicKeyPem, &body, nullptr))
        return {};
    return {{QStringLiteral("content_type"), QStringLiteral("application/octet-stream")},
            {QStringLiteral("body"), QString::fromLatin1(body)}};
}

QVariantMap ServiceSip::sealedStructuredAttachments(const QVariantList& items, const QString& chatPublicKey) const
{
    return sealedStructuredAttachments(items, chatPublicKey.toLatin1());
}

QByteArray ServiceSip::changeNotification(const QByteArray& subject, const QByteArray& data)
{
    // Both arguments are inserted as they are, so the data must already be JSON text and the
    // subject must need no escaping.
    return R"({"Message":{"Type":"a2a","Command":"change-notification","Subject":")" + subject +
           R"(","Data":)" + data + "}}";
}

QByteArray ServiceSip::bulkChangeNotification(const QList<QByteArray>& envelopes)
{
    QByteArray items;
    // The comma goes before each envelope but the first: two envelopes give "[a,b]", and an empty
    // list gives "[]".
    for (const QByteArray& envelope : envelopes)
        items += (items.isEmpty() ? "" : ",") + envelope;
    return R"({"Message":{"Type":"a2a","Command":"bulk-cn","Data":[)" + items + "]}}";
}

QList<ServiceSip::Registration> ServiceSip::registrations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registrations;
}

QList<ServiceSip::ReceivedStatus> ServiceSip::statuses() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_statuses;
}

QList<ServiceSip::Logout> ServiceSip::logouts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logouts;
}

QList<ServiceSip::SentNotify> ServiceSip::notifies() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<SentNotify> notifies;
    for (const SentNotify& sent : m_notifies)
        if (sent.method == "NOTIFY")
            notifies.append(sent);
    return notifies;
}

QList<ServiceSip::SentNotify> ServiceSip::messages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<SentNotify> messages;
    for (const SentNotify& sent : m_notifies)
        if (sent.method == "MESSAGE")
            messages.append(sent);
    return messages;
}

// The condition is asked at least once, even with a time-out of 0, and once more after a wait that
// reached the deadline, so a change at the last moment still counts. The caller must not hold
// m_mutex, and on the worker this would hold up the callbacks it is waiting for.
bool ServiceSip::waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Asked without the lock: conditions read the records through the
        // accessors, which take it.
        lock.unlock();
        const bool met = condition();
        lock.lock();
        if (met)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // A change between the question and this wait is caught at the next turn.
        m_changed.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
    }
}

void ServiceSip::renewConnections()
{
    m_stack.closeConnections();
}

bool ServiceSip::registerAgain(QString* error)
{
    return m_stack.setRegistration(true, error);
}

void ServiceSip::changed()
{
    // Notified without the mutex; a waiter that misses it asks again within 50 ms.
    m_changed.notify_all();
}

void ServiceSip::onRegistrationState(const SipRegistrationReport& report)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // This follows losses as well as successes, so isRegistered gives the latest reported
        // state, not whether the service ever registered.
        m_registered = report.registered;
    }
    changed();
}

void ServiceSip::onRequestCompleted(const SipRequestResult& result)
{
    // Undoes the count from 1 made when sending; a request without userData becomes -1 and fails
    // the range check below.
    const int index = static_cast<int>(reinterpret_cast<quintptr>(result.userData)) - 1;
    QByteArray user;
    QByteArray sender;
    int recipients = 1;
    int delivered = 0;
    const bool reached = result.statusCode >= 200 && result.statusCode <= 299;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (index >= 0 && index < m_notifies.size()) {
            m_notifies[index].status = result.statusCode;
            // The Call-ID is taken from the result because a NOTIFY may be sent without one, and
            // the record would otherwise stay empty.
            m_notifies[index].callId = result.callId;
            user = m_notifies[index].user;
            sender = m_notifies[index].sender;
            recipients = m_notifies[index].recipients;
            // Copies of one group message share its Call-ID, so they share a counter. For a group
            // of a, b and c with a sending, the first 2xx gives dcount=1 and the second dcount=2,
            // both with rcount=2. Refused copies are not counted.
            if (!sender.isEmpty() && reached)
                delivered = ++m_deliveredCounts[result.callId];
        }
    }
    changed();
    // A relayed message (kept, or a group's) reached a recipient: its sender
    // hears so, with how many of how many have it now; a sender away hears
    // it after the next registration.
    if (!sender.isEmpty() && reached) {
        const QByteArray event = "id=m-status; delivered-to=" + user + "; rcount=" + QByteArray::number(recipients) +
                                 "; dcount=" + QByteArray::number(delivered) + "; delivered-at=" +
                                 QByteArray::number(static_cast<qint64>(std::time(nullptr)));
        bool kept = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Without storeAndForward the notice is sent even to a sender who is not registered;
            // there is nowhere to keep it.
            if (m_options.storeAndForward && !isRegisteredLocked(sender)) {
                Stored notice;
                notice.method = "NOTIFY";
                notice.xEvent = event;
                notice.eventCode = 200;
                notice.callId = result.callId;
                m_stored[sender].append(notice);
                kept = true;
            }
        }
        // The notice is recorded without a sender, so its own completion does not lead to another
        // notice.
        if (!kept)
            sendNotifyLocked(sender, event, 200, result.callId);
    }
    // Runs whatever the status was: the answer to the reginfo starts a waiting delivery, and a
    // refused item does not hold back those behind it.
    if (!user.isEmpty())
        sendNextStored(user);
}

int ServiceSip::storedCount(const QByteArray& user) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts kept NOTIFYs as well as MESSAGEs. Items leave this count when a registration moves
    // them to m_deliveries, before they are sent.
    return m_stored.value(user).size();
}

void ServiceSip::sendNextStored(const QByteArray& user)
{
    Stored next;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // For two kept items a and b the list is a, b, message-end. Four completions use it up:
        // the reginfo's sends a, a's sends b, b's sends the message-end, and the last finds the
        // list empty and removes the entry. Until then the entry shows that a delivery is under
        // way.
        auto it = m_deliveries.find(user);
        if (it == m_deliveries.end())
            return;
        if (it->isEmpty()) {
            m_deliveries.erase(it);
            return;
        }
        // The item is taken out under the lock and sent after it, because both send methods lock
        // m_mutex again.
        next = it->takeFirst();
    }
    if (next.method == "NOTIFY")
        sendNotifyLocked(user, next.xEvent, next.eventCode, next.callId);
    else
        sendMessageFor(user, next.callId, next.contentType, next.body, next.headers, next.sender, next.to,
                       next.recipients);
}

QList<QByteArray> ServiceSip::membersOf(const QByteArray& to) const
{
    // A group in the options hides one with the same id in the service's state, even when its
    // member list is empty.
    if (m_options.groups.contains(to))
        return m_options.groups.value(to);
    QList<QByteArray> members;
    if (!m_service)
        return members;
    // Read now, under the service's lock and none of ours: a chat made or
    // changed a moment ago through the web side counts.
    const QStringList names =
        m_service->withState([&](const test::ServiceState& state) { return state.members(QString::fromLatin1(to)); });
    for (const QString& name : names)
        members.append(name.toLatin1());
    return members;
}

bool ServiceSip::isRegisteredLocked(const QByteArray& user) const
{
    // The newest record of the user decides: after (bob, 600) and then (bob, 0) bob is away.
    // Elapsed time is not considered, so an expiry counts only once it has been reported. The
    // caller must hold m_mutex.
    for (auto it = m_registrations.crbegin(); it != m_registrations.crend(); ++it) {
        if (it->user == user)
            return it->expires > 0;
    }
    return false;
}

SipHeaderList ServiceSip::relayedHeaders(const SipIncomingRequest& request, const QByteArray& sender) const
{
    SipHeaderList headers;
    bool senderWritten = false;
    for (const auto& header : request.headers()) {
        if (!header.first.startsWith("X-"))
            continue;
        // With keepSendersHeaders off the sender's own "X-sender" is dropped and the service's
        // added below; with it on, the copied one stands and none is added.
        const bool xSender = header.first.compare("X-sender", Qt::CaseInsensitive) == 0;
        if (xSender && !m_options.keepSendersHeaders)
            continue;
        senderWritten = senderWritten || xSender;
        headers.append(header);
    }
    if (!senderWritten)
        headers.append(qMakePair(QByteArray("X-sender"), sender));
    return headers;
}

void ServiceSip::fanOut(SipIncomingRequest& request, const QByteArray& group, const QList<QByteArray>& groupMembers)
{
    const QByteArray sender = userOf(request.fromUri());
    // Only a member's own MESSAGE, through the proxy, is handed on; one of
    // the service's own copies comes back here when its member went away
    // meanwhile, and must not go round again.
    if (!request.cameThroughProxy() || sender == m_options.user || !groupMembers.contains(sender)) {
        request.respond(403);
        return;
    }
    const SipHeaderList headers = relayedHeaders(request, sender);
    // Counts every member but the sender, registered or not, because this is the "rcount" the
    // sender sees: three members including the sender give 2.
    const int recipients = static_cast<int>(
        std::count_if(groupMembers.cbegin(), groupMembers.cend(), [&](const QByteArray& m) { return m != sender; }));
    QList<QByteArray> members;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const QByteArray& member : groupMembers) {
            if (member == sender)
                continue;
            if (isRegisteredLocked(member)) {
                members.append(member);
            } else if (m_options.storeAndForward) {
                Stored stored;
                // Copies keep the original Call-ID, so the later delivery notice refers to the
                // message the sender knows.
                stored.callId = request.callId();
                stored.contentType = request.contentType();
                stored.body = request.body();
                stored.headers = headers;
                stored.sender = sender;
                stored.to = group;
                stored.recipients = recipients;
                m_stored[member].append(stored);
            }
        }
    }
    // The sender is answered before any copy goes out; 202 means accepted, and the deliveries are
    // reported separately.
    request.respond(202);
    for (const QByteArray& member : members)
        sendMessageFor(member, request.callId(), request.contentType(), request.body(), headers, sender, group,
                       recipients);
    changed();
}

// The order of the branches matters. Status MESSAGEs are taken first, or they would be relayed or
// kept like ordinary messages. Groups come before the store branch, or a group's message would be
// kept under the group's id, which never registers. A request that no branch takes is left
// unanswered by this hook.
void ServiceSip::onIncomingRequest(SipIncomingRequest& request)
{
    const QByteArray method = request.method();
    if (method == "NOTIFY" && request.headerMap().value("Event") == "kivo-registration") {
        // Only the registrar, through the proxy, says who registered.
        if (!request.cameThroughProxy() || userOf(request.fromUri()) != m_options.registrarUser) {
            request.respond(403);
            return;
        }
        request.respond(200);
        const QByteArray user = request.headerMap().value("X-Registered-User");
        // A missing or unreadable number becomes 0 and so counts as an un-registration.
        const int expires = request.headerMap().value("X-Registered-Expires").toInt();
        int pending = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_registrations.append(Registration{user, expires});
            pending = m_pending.value(user, 0);
        }
        changed();
        // Kept messages follow the reginfo that counts them, each after the
        // answer to the one before, and a message-end closes them.
        if (expires > 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            QList<Stored> stored = m_stored.take(user);
            // If an earlier delivery to this user is still under way, the items go back to
            // m_stored and wait for another registration; they are not counted in this reginfo.
            if (!stored.isEmpty() && !m_deliveries.contains(user)) {
                // Counted before the message-end is appended, so the closing NOTIFY is not
                // announced as an item.
                pending += stored.size();
                Stored end;
                end.method = "NOTIFY";
                end.xEvent = "id=message-end";
                stored.append(end);
                // The list must be in place before the reginfo below is sent, because the
                // completion of that NOTIFY sends the first item.
                m_deliveries.insert(user, stored);
            } else if (!stored.isEmpty()) {
                m_stored.insert(user, stored);
            }
        }
        // Every registration is answered with the service's clock and the
        // number of stored items that follow.
        if (expires > 0)
            sendNotifyLocked(
                user,
                "id=reginfo; tse=" + QByteArray::number(static_cast<qint64>(std::time(nullptr))) +
                    "; pending-messages=" + QByteArray::number(pending),
                0);
        return;
    }
    if (method == "MESSAGE" &&
        (request.headerMap().value("X-status") == "opened" ||
         request.headerMap().value("X-status") == "acked") &&
        userOf(request.toUri()) != m_options.user) {
        // A recipient read or acknowledged the message: its sender hears so
        // under the Call-ID of the status ("ac-" and the uuid for an
        // acknowledgement), once the status is confirmed.
        if (!request.cameThroughProxy()) {
            request.respond(403);
            return;
        }
        request.respond(220);
        sendNotifyLocked(
            userOf(request.toUri()),
            "id=" + request.headerMap().value("X-status") + "; by=" + userOf(request.fromUri()) +
                "; rcount=1; count=1; at=" + QByteArray::number(static_cast<qint64>(std::time(nullptr))),
            0, request.callId());
        changed();
        return;
    }
    if (method == "MESSAGE" && request.headerMap().value("X-status").startsWith("deleted") &&
        userOf(request.toUri()) != m_options.user) {
        // A recall for the message's recipient, or a deletion for the
        // sender's own devices: told to that user as a "deleted" NOTIFY.
        if (!request.cameThroughProxy()) {
            request.respond(403);
            return;
        }
        // Checked before anything is recorded, so a refused status appears neither in statuses nor
        // in m_stored.
        if (const int refusal = m_deletedStatusAnswer.load()) {
            request.respond(refusal);
            return;
        }
        const QByteArray status = request.headerMap().value("X-status");
        const QByteArray to = userOf(request.toUri());
        const QByteArray from = userOf(request.fromUri());
        // Any deleted status without this text is told as "reason=user", and without who sent it
        // or when.
        const bool recall = status.contains("reason=recall");
        const QByteArray event =
            recall ? "id=deleted; reason=recall; by=" + from + "; at=" +
                         QByteArray::number(static_cast<qint64>(std::time(nullptr)))
                   : QByteArray("id=deleted; reason=user");
        request.respond(220);
        bool registered = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Only deleted statuses are recorded here; opened and acked ones are passed on without
            // an entry.
            m_statuses.append(ReceivedStatus{from, to, request.callId(), status});
            registered = isRegisteredLocked(to);
            // An absent user's notice is kept with storeAndForward and otherwise dropped, though
            // the status was already answered 220.
            if (!registered && m_options.storeAndForward) {
                Stored stored;
                stored.method = "NOTIFY";
                stored.xEvent = event;
                stored.callId = request.callId();
                m_stored[to].append(stored);
            }
        }
        if (registered)
            sendNotifyLocked(to, event, 0, request.callId());
        changed();
        return;
    }
    if (method == "MESSAGE") {
        const QByteArray to = userOf(request.toUri());
        const QList<QByteArray> members = membersOf(to);
        if (!members.isEmpty()) {
            fanOut(request, to, members);
            return;
        }
    }
    if (method == "MESSAGE" && userOf(request.toUri()) != m_options.user) {
        // The proxy found the recipient not registered and handed it here.
        if (!m_options.storeAndForward || !request.cameThroughProxy()) {
            request.respond(404);
            return;
        }
        Stored stored;
        stored.callId = request.callId();
        stored.contentType = request.contentType();
        stored.body = request.body();
        // The headers are settled now, while the request is at hand; recipients keeps its default
        // of 1, so the delivery notice will say rcount=1.
        stored.headers = relayedHeaders(request, userOf(request.fromUri()));
        stored.sender = userOf(request.fromUri());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stored[userOf(request.toUri())].append(stored);
        }
        // Accepted, waiting for the recipient.
        request.respond(202);
        changed();
        return;
    }
    if (method == "LOGOUT") {
        if (!request.cameThroughProxy()) {
            request.respond(403);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A logout is only recorded; the user counts as registered until the registrar reports
            // the un-registration.
            m_logouts.append(
                Logout{userOf(request.fromUri()), request.callId(), request.headerMap().value("Contact")});
        }
        request.respond(200);
        changed();
    }
}

} // namespace kivo::testservice
