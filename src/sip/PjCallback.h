#pragma once

#include "sip/SipHeaderRules.h"
#include "sip/SipRegistrationReport.h"
#include "sip/SipServiceIdentity.h"
#include "sip/SipStackListener.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

class SipIncomingRequest;

// The URI of a SIP address without its decoration, and the kivo id in it
// (kx::SipUtil's rules, on UTF-8 texts).
QString stripSip(const QString& address);
QString kivoIdFromSipUri(const QString& uri);

// The bridge between the SIP stack's worker thread and the SIP layer on the
// GUI thread: it is the stack's listener, and what the stack reports becomes
// Qt signals of this object, emitted on the thread it lives on (the GUI
// thread), in the order the reports were made. The reports wait in a queue
// of the bridge's own under a std::mutex, which ThreadSanitizer sees (Qt's
// queue it does not: QtCore is not built with it); only a wake-up travels
// through Qt's queue, one at a time. The reports run in slices of about
// SliceMs, and the event loop turns between slices: a backlog (the message
// dump at login) never freezes the window for longer than one slice. The SIP layer creates one as its child, owns the
// connections, and stops the stack (joining its worker) before the bridge
// goes, so no report ever reaches a destroyed bridge.
//
// Reports of the registration, the transport and of requests other than
// MESSAGE name the account they belong to: the SIP layer drops those of a
// stack it stopped before a restart. Received messages and the final status
// of sent MESSAGEs are never dropped.
class PjCallback : public QObject, public SipStackListener
{
    Q_OBJECT

public:
    explicit PjCallback(QObject* parent = nullptr);

    // The account of the stack that reports from now on; -1 while none runs.
    void setAccountId(int accountId);
    int accountId() const { return m_accountId.load(); }

    // Who the sender and recipient of a MESSAGE are
    // (SipServiceIdentity::partyOf: one of another domain is refused), and
    // which of its "X-" headers its writer may set (SipHeaderRules: the rest
    // is dropped from the headers and logged). holdsRole is asked on the
    // stack's worker.
    void setServiceIdentity(const SipServiceIdentity& service,
                            SipHeaderRules::RoleHolderLookup holdsRole = SipHeaderRules::RoleHolderLookup());

    static constexpr int SliceMs = 10;

    // Reports queued and not yet emitted; any thread.
    int pendingCount() const { return m_pending.load(); }

    // Any thread: the report runs on the bridge's thread after every report
    // queued before it. The SIP layer sends its own reports from the worker
    // (NOTIFYs, the end of the dump) this way, so that they keep their place
    // among the messages.
    void post(std::function<void()> report);

    // The bridge's thread: emits every report queued so far, now. The layer
    // calls it when it stops, so what the stack reported before it stopped
    // is handled first.
    void deliverPending();

    // SipStackListener, on the stack's worker.
    void onIncomingMessage(const SipIncomingRequest& request) override;
    void onRequestCompleted(const SipRequestResult& result) override;
    void onRegistrationState(const SipRegistrationReport& report) override;
    void onTransportState(bool connected) override;
    void onKeepAliveSent(int connections) override;

signals:
    // A MESSAGE the stack answered with 200; to and from are kivo ids of the
    // parsed URIs (of the account's domain), text the body as UTF-8 (plain when the encryption hook
    // decrypted it), mime its type/subtype, extraHeaders its header map
    // (SipHeaderMap::toVariantMap) without what its writer may not set.
    void new_im2(const QString& to, const QString& from, const QString& text, const QString& mime,
                 const QVariantMap& extraHeaders, bool fromSipStack);
    // Just before new_im2 of the same MESSAGE: the "X-" headers its writer
    // may not set (SipHeaderRules), which new_im2 does not carry; none when
    // nothing was dropped.
    void headersDropped(const QString& callId, const QVariantMap& dropped);
    // The final status of a MESSAGE: its Call-ID, the recipient's kivo id,
    // the body sent, and the user data it was sent with.
    void pagerStatusChanged2(const QString& callId, const QString& to, const QString& message, int status,
                             void* userData);
    void registrationStateChanged(int accId, const SipRegistrationReport& report);
    // A connection of the transport failed (false), or traffic passes again.
    void transportStateChanged(int accId, bool connected);
    // A request other than MESSAGE ended (the LOGOUT, say).
    void requestCompleted(int accId, const QByteArray& method, const QByteArray& callId, int status);
    void keepAliveSent(int accId, int connections);
    // A log text meant for the SIP layer's listeners (the SIP debug view).
    void new_log_message(const QString& text);

private:
    // The worker: the report's emission, to run on the bridge's thread.
    void queue(std::function<void()> report) { post(std::move(report)); }
    // One slice; the next one is asked for when reports remain.
    Q_INVOKABLE void deliverQueued();
    // Takes the oldest report; false (and no wake-up outstanding any more)
    // when none is left.
    bool takeReport(std::function<void()>* report);

    std::atomic<int> m_accountId{-1};
    std::mutex m_serviceMutex;
    SipServiceIdentity m_service{QByteArray()};
    SipHeaderRules::RoleHolderLookup m_holdsRole;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_reports;
    // A wake-up is on its way through Qt's queue (under m_mutex).
    bool m_wakeUpPosted = false;
    std::atomic<int> m_pending{0};
};

Q_DECLARE_METATYPE(SipRegistrationReport)
