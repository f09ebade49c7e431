#pragma once

#include "sip/SipRequestHook.h"
#include "sip/SipStack.h"
#include "sip/SipStackListener.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace kivo::testservice {

// The service's own SIP behaviour, which a registrar and proxy such as
// Kamailio does not have: a SIP user agent registered through the proxy like
// a client, under the service's identity. The proxy tells it of every
// registration and un-registration (a NOTIFY with "Event: kivo-registration"
// from the registrar's identity, see tests/sip/harness/kamailio.cfg.in); it
// answers each registration with a "reginfo" NOTIFY to the user, naming the
// stored items it is about to deliver, and answers a client's LOGOUT.
// Further NOTIFYs (message statuses) go out through sendNotify.
//
// All SIP work runs on the stack's worker thread; the operations below are
// safe from any thread, and the records are read under a lock.
class ServiceSip : private SipStackListener, private SipRequestHook
{
public:
    struct Options
    {
        SipTransport transport;
        QByteArray domain = "example.test";
        // The proxy (the registrar) the service registers through.
        QByteArray proxyHost = "example.test";
        int proxyPort = 5060;
        QByteArray user = "notifier";
        QByteArray password;
        // Whose NOTIFYs tell of registrations.
        QByteArray registrarUser = "registrar";
        int registrationExpirySeconds = 600;
        QString bindAddress = QStringLiteral("127.0.0.1");
        QString dnsHostsFile;
        QString tlsRootCertificates;
    };

    struct Registration
    {
        QByteArray user;
        int expires = 0;
    };

    struct Logout
    {
        QByteArray user;
        QByteArray callId;
        QByteArray contact;
    };

    // A NOTIFY or MESSAGE the service sent.
    struct SentNotify
    {
        QByteArray user;
        QByteArray xEvent;
        QByteArray callId;
        // Final status; 0 while unanswered.
        int status = 0;
        QByteArray method = "NOTIFY";
    };

    explicit ServiceSip(Options options);
    ~ServiceSip() override;

    ServiceSip(const ServiceSip&) = delete;
    ServiceSip& operator=(const ServiceSip&) = delete;

    // Starts the stack and waits until the service is registered.
    bool start(QString* error = nullptr, int timeoutMs = 10000);
    void stop();
    bool isRegistered() const;
    // "sip:user@domain", the service's identity.
    QByteArray uri() const;

    // The number of stored items the reginfo NOTIFY announces to the user
    // (0 unless set).
    void setPendingCount(const QByteArray& user, int count);

    // A NOTIFY from the service to the user with this X-Event text and, when
    // not 0, an Event header with the code. False when it cannot be sent.
    bool sendNotify(const QByteArray& user, const QByteArray& xEvent, int eventCode = 0);

    // A MESSAGE from the service to the user, with the Call-ID, body and
    // headers given. False when it cannot be sent.
    bool sendMessage(const QByteArray& user, const QByteArray& callId, const QByteArray& contentType,
                     const QByteArray& body, const SipHeaderList& headers = {});

    QList<Registration> registrations() const;
    QList<Logout> logouts() const;
    QList<SentNotify> notifies() const;
    QList<SentNotify> messages() const;

    // Waits until the condition holds; it may read the records through the
    // accessors above.
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

private:
    // SipStackListener and SipRequestHook, on the worker.
    void onRegistrationState(const SipRegistrationReport& report) override;
    void onRequestCompleted(const SipRequestResult& result) override;
    void onIncomingRequest(SipIncomingRequest& request) override;

    bool sendNotifyLocked(const QByteArray& user, const QByteArray& xEvent, int eventCode);
    void changed();

    Options m_options;
    SipStack m_stack;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_registered = false;
    QMap<QByteArray, int> m_pending;
    QList<Registration> m_registrations;
    QList<Logout> m_logouts;
    QList<SentNotify> m_notifies;
};

} // namespace kivo::testservice
