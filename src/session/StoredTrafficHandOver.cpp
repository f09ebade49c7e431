#include "session/StoredTrafficHandOver.h"

#include "qslog/QsLog.h"
#include "session/ChangeNotificationReceiver.h"
#include "sip/KivoSip.h"

#include <QMetaObject>
#include <QThread>
#include <QVariantMap>

namespace {

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

StoredTrafficHandOver::StoredTrafficHandOver(const std::string& kivoId, KivoSip* sip) : m_kivoId(kivoId), m_sip(sip)
{}

void StoredTrafficHandOver::detach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sip = nullptr;
}

void StoredTrafficHandOver::receiveStoredMessage(const StoredSipMessage& message)
{
    // Every header as the service kept it, each name once: the SIP layer
    // reads them by the header map of a request from the stack.
    SipHeaderList headers;
    for (const auto& header : message.headers)
        headers.append(
            qMakePair(QByteArray::fromStdString(header.first), QByteArray::fromStdString(header.second)));
    const QString callId = qt(message.callId);
    // Both addresses as the service recorded them: the SIP layer reads them
    // as it reads those of a request from the stack.
    const QString to = qt(message.to);
    const QString from = qt(message.from);
    const bool decrypted = message.decrypted;
    const QString body = qt(message.body);
    const QString contentType = qt(message.contentType);
    // Posting never blocks, so the lock cannot wait on the GUI thread; an
    // event posted to a SIP layer that is deleted later is dropped with it.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_sip)
        return;
    KivoSip* sip = m_sip;
    QMetaObject::invokeMethod(
        sip,
        [sip, to, from, callId, body, contentType, headers, decrypted] {
            sip->onKeptMessageReceived(to, from, callId, body, contentType, headers, decrypted);
        },
        Qt::QueuedConnection);
}

void StoredTrafficHandOver::parkUndecryptableMessage(const StoredSipMessage& message)
{
    // The SIP layer's receive path tries the keys it has and reports what
    // it cannot read, as for a message that came over SIP.
    receiveStoredMessage(message);
}

void StoredTrafficHandOver::receiveStatus(const std::string& callId, const std::string& status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sip)
        KivoSip::processEventValue(qt(callId), qt(status), 0, 0);
}

void StoredTrafficHandOver::setChangeNotificationReceiver(ChangeNotificationReceiver* receiver)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changeNotifications = receiver;
}

bool StoredTrafficHandOver::canReceiveChangeNotifications() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_changeNotifications.isNull();
}

void StoredTrafficHandOver::receiveChangeNotification(const std::string& messageJson)
{
    QPointer<ChangeNotificationReceiver> receiver;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        receiver = m_changeNotifications;
    }
    // Carried out outside the lock: a notification may end the session.
    if (!receiver) {
        QLOG_WARN() << "A stored change notification without a receiver is dropped";
        return;
    }
    Q_ASSERT(QThread::currentThread() == receiver->thread());
    receiver->onJsonMessageReceivedString(messageJson);
}

void StoredTrafficHandOver::countReceivedMessages(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_sip)
        return;
    KivoSip* sip = m_sip;
    QMetaObject::invokeMethod(sip, [sip, count] { sip->incrementStatReceivedMessages(count); }, Qt::QueuedConnection);
}

void StoredTrafficHandOver::countReceivedNotifies(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_sip)
        return;
    KivoSip* sip = m_sip;
    QMetaObject::invokeMethod(sip, [sip, count] { sip->incrementStatReceivedNotifies(count); }, Qt::QueuedConnection);
}
