#pragma once

#include "ServiceNotifier.h"
#include "sip/SipRequestHook.h"
#include "sip/SipStack.h"
#include "sip/SipStackListener.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kivo::test {
class TestService;
}

namespace kivo::testservice {

// The service's own SIP behaviour, which a registrar and proxy such as
// Kamailio does not have: a SIP user agent registered through the proxy like
// a client, under the service's identity. The proxy tells it of every
// registration and un-registration (a NOTIFY with "Event: kivo-registration"
// from the registrar's identity, see tests/sip/harness/kamailio.cfg.in); it
// answers each registration with a "reginfo" NOTIFY to the user, naming the
// stored items it is about to deliver, and answers a client's LOGOUT.
// Further NOTIFYs (message statuses) go out through sendNotify. An opened
// status the proxy hands to the service (a MESSAGE with "X-status: opened"
// for another user, see the harness's statusesToService) is answered 220 and
// told to that user as an "opened" NOTIFY under its Call-ID, its sender in
// "by"; an acknowledgement ("X-status: acked", Call-ID "ac-" and the uuid)
// likewise as an "acked" NOTIFY. A deleted status ("X-status: deleted; reason=recall" to a message's
// recipient, "reason=user" to the user's own devices) is answered 220 and
// told to the user it names as a "deleted" NOTIFY, kept for after the user's
// next registration when the user is not registered (with storeAndForward).
//
// Serving a test service (serve), it is that service's SIP side: a MESSAGE
// for one of its groups, multiparty chats or care channels goes on to the
// members its state names, and what its web operations open is told to the
// users concerned (a care channel's opening message).
//
// All SIP work runs on the stack's worker thread; the operations below are
// safe from any thread, and the records are read under a lock.
class ServiceSip : private SipStackListener, private SipRequestHook, private test::ServiceNotifier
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
        // MESSAGEs for users who are not registered (the proxy hands them
        // to the service) are kept and delivered after the user's next
        // registration: the reginfo NOTIFY counts them, then each follows
        // from the service with "X-sender" naming its sender, one after the
        // other's answer, then a "message-end" NOTIFY; so are the delivery
        // notices of a sender who is away when a relayed message arrives.
        // Off: they are answered 404.
        bool storeAndForward = false;
        // Groups by id, with their members, besides those of the service
        // served (see serve). A MESSAGE for a group or multiparty chat (which
        // never registers, so the proxy hands it here) goes on to each
        // member registered now except its sender, under its own Call-ID,
        // body and X- headers, with the group as its To and "X-sender"
        // naming its sender (with storeAndForward, to the others after their
        // next registration); the sender is answered 202, and told of each
        // member's copy delivered by an "m-status" NOTIFY under its Call-ID
        // ("rcount" the members it went to, "dcount" those that have it).
        QMap<QByteArray, QList<QByteArray>> groups;
        // What a relayed MESSAGE (kept, or handed on to a group) carries of
        // its sender's "X-" headers: off, all but the sender's "X-sender",
        // which the service writes itself; on, every one as the sender wrote
        // it, as a service does that keeps a message's "X-" headers whole
        // (its own "X-sender" then only where the sender wrote none).
        bool keepSendersHeaders = false;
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

    // A status MESSAGE the service took ("X-status"), from whom, for whom.
    struct ReceivedStatus
    {
        QByteArray from;
        QByteArray to;
        QByteArray callId;
        QByteArray status;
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
        // A kept MESSAGE delivered: whose it was (told of its delivery).
        QByteArray sender = QByteArray();
        // How many the sender's message went to (a group's members), as
        // the sender's delivery notices count them.
        int recipients = 1;
    };

    explicit ServiceSip(Options options);
    ~ServiceSip() override;

    ServiceSip(const ServiceSip&) = delete;
    ServiceSip& operator=(const ServiceSip&) = delete;

    // Becomes the SIP side of that service, before start: the members of
    // its groups, multiparty chats and care channels are read from its
    // state whenever a MESSAGE for one comes, and its web operations tell
    // users through this side. Until stop; the service outlives that.
    void serve(test::TestService& service);

    // Starts the stack and waits until the service is registered.
    bool start(QString* error = nullptr, int timeoutMs = 10000);
    void stop();
    bool isRegistered() const;
    // "sip:user@domain", the service's identity.
    QByteArray uri() const;

    // The number of stored items the reginfo NOTIFY announces to the user
    // (0 unless set).
    void setPendingCount(const QByteArray& user, int count);
    // A code other than 0: every deleted status (a recall or a deletion) is
    // answered with it instead of being taken, told to nobody and kept
    // nowhere, a service that cannot deliver it.
    void setDeletedStatusAnswer(int code) { m_deletedStatusAnswer.store(code); }

    // A NOTIFY from the service to the user with this X-Event text and, when
    // not 0, an Event header with the code; under the Call-ID given (the
    // reported message's), else a new one. False when it cannot be sent.
    bool sendNotify(const QByteArray& user, const QByteArray& xEvent, int eventCode = 0,
                    const QByteArray& callId = QByteArray());

    // A MESSAGE from the service to the user, with the Call-ID, body and
    // headers given. False when it cannot be sent.
    // `to`, when not empty, is the id the To header names instead of the user.
    bool sendMessage(const QByteArray& user, const QByteArray& callId, const QByteArray& contentType,
                     const QByteArray& body, const SipHeaderList& headers = {}, const QByteArray& to = {});

    // An application message of the service to the user as the service
    // sends one: the envelope encrypted for the user's public key (Base64 of
    // RSA blocks) with its "X-checksum", under the Call-ID given or a new
    // one. False when it cannot be encrypted or sent.
    bool sendEncryptedMessage(const QByteArray& user, const QByteArray& publicKeyPem,
                              const QByteArray& envelope, const QByteArray& callId = QByteArray());
    // A message of a multiparty chat as the service hands one on to a member
    // (see `groups`): To the chat, "X-sender" naming who wrote it, the
    // envelope encrypted for the chat's public key. False when it cannot be
    // encrypted or sent.
    bool sendChatMessage(const QByteArray& user, const QByteArray& chat, const QByteArray& chatPublicKeyPem,
                         const QByteArray& sender, const QByteArray& envelope,
                         const QByteArray& callId = QByteArray());
    // A chat message's envelope ("u2u", "extended-im") around its data
    // ("text", "messageId", "conversationUuid", ...).
    static QByteArray chatEnvelope(const QVariantMap& data);
    // Records that travel with a multiparty chat, as its get_multiparty
    // answer carries them under "structured_attachments": the items in the
    // service's envelope, encrypted for the chat's public key. Empty when
    // they cannot be encrypted.
    static QVariantMap sealedStructuredAttachments(const QVariantList& items, const QByteArray& chatPublicKeyPem);
    // The chat's message to each participant: at once to those registered,
    // with storeAndForward after their next registration to the others.
    void sendToChat(const test::TestMultiparty& chat, const QString& sender, const QVariantMap& data) override;
    // Envelopes of the service's change notifications: one ("Type" "a2a",
    // "Command" "change-notification", the subject, `data` as JSON text),
    // and a "bulk-cn" of such envelopes.
    static QByteArray changeNotification(const QByteArray& subject, const QByteArray& data);
    static QByteArray bulkChangeNotification(const QList<QByteArray>& envelopes);

    // MESSAGEs kept for users who were not registered, not delivered yet.
    int storedCount(const QByteArray& user) const;

    QList<Registration> registrations() const;
    QList<Logout> logouts() const;
    QList<SentNotify> notifies() const;
    QList<SentNotify> messages() const;
    QList<ReceivedStatus> statuses() const;

    // Waits until the condition holds; it may read the records through the
    // accessors above.
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

    // Closes the SIP connections; the next request opens new ones. After
    // the proxy was down, the UDP channel to it can stay in error and drop
    // the requests the proxy relays (the registrar's notifications): a test
    // that restarts the proxy renews them, as the client's layer does after
    // a time-out.
    void renewConnections();
    // Sends a new REGISTER at once, as after a restart of the registrar that
    // lost the service's registration; false when it cannot be sent. A test
    // waits for the registrar's record of it.
    bool registerAgain(QString* error = nullptr);

private:
    // ServiceNotifier.
    QVariantMap sealedStructuredAttachments(const QVariantList& items, const QString& chatPublicKey) const override;

    // SipStackListener and SipRequestHook, on the worker.
    void onRegistrationState(const SipRegistrationReport& report) override;
    void onRequestCompleted(const SipRequestResult& result) override;
    void onIncomingRequest(SipIncomingRequest& request) override;

    // The envelope encrypted for the key (Base64 of RSA blocks) and its checksum.
    static bool seal(const QByteArray& envelope, const QByteArray& publicKeyPem, QByteArray* body,
                     QByteArray* checksum);
    // The headers of a chat's MESSAGE as the service hands one on.
    SipHeaderList chatHeaders(const QByteArray& chat, const QByteArray& sender, const QByteArray& checksum) const;
    // Who a MESSAGE to this id reaches: a group of the options or a group
    // or chat of the service served; empty for anyone else.
    QList<QByteArray> membersOf(const QByteArray& to) const;
    bool sendNotifyLocked(const QByteArray& user, const QByteArray& xEvent, int eventCode,
                          const QByteArray& callId = QByteArray());
    bool sendMessageFor(const QByteArray& user, const QByteArray& callId, const QByteArray& contentType,
                        const QByteArray& body, const SipHeaderList& headers, const QByteArray& sender,
                        const QByteArray& to = {}, int recipients = 1);
    void changed();

    // A MESSAGE kept for a user, or a NOTIFY of the delivery that follows.
    struct Stored
    {
        QByteArray method = "MESSAGE";
        QByteArray callId;
        QByteArray contentType;
        QByteArray body;
        SipHeaderList headers;
        QByteArray xEvent;
        // A NOTIFY's Event code; 0: none.
        int eventCode = 0;
        QByteArray sender;
        // A group's or chat's message: the To it is delivered under, and
        // how many members it went to.
        QByteArray to;
        int recipients = 1;
    };
    // Worker: sends the next item of the user's delivery, if any.
    void sendNextStored(const QByteArray& user);
    // Worker: hands a group's MESSAGE on to its registered members.
    void fanOut(SipIncomingRequest& request, const QByteArray& group, const QList<QByteArray>& groupMembers);
    // The headers a relayed MESSAGE of that sender carries (see keepSendersHeaders).
    SipHeaderList relayedHeaders(const SipIncomingRequest& request, const QByteArray& sender) const;
    bool isRegisteredLocked(const QByteArray& user) const;

    Options m_options;
    SipStack m_stack;
    // Set before start, cleared after the worker stopped.
    test::TestService* m_service = nullptr;

    mutable std::mutex m_mutex;
    std::atomic<int> m_deletedStatusAnswer{0};
    std::condition_variable m_changed;
    bool m_registered = false;
    QMap<QByteArray, int> m_pending;
    QList<Registration> m_registrations;
    QList<Logout> m_logouts;
    QList<SentNotify> m_notifies;
    QList<ReceivedStatus> m_statuses;
    QMap<QByteArray, QList<Stored>> m_stored;
    // Deliveries under way, one item at a time so that they arrive in order.
    QMap<QByteArray, QList<Stored>> m_deliveries;
    // How many recipients a sender's message (by Call-ID) reached so far.
    QHash<QByteArray, int> m_deliveredCounts;
};

} // namespace kivo::testservice
