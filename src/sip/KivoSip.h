#pragma once

#include "models/EncryptedSipMessage.h"
#include "models/KivoUser.h"
#include "sip/SipAccountSettings.h"
#include "sip/SipHeaderList.h"
#include "sip/SipLayerOptions.h"
#include "sip/SipMessage.h"

#include <QDateTime>
#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class GetAnySipContactOrPrivateKeyHelper;
class PjCallback;
class SipContactDirectory;
class SipKeySource;
class SipMessageStatusCallback;
class WebClient;
struct SipRegistrationReport;

namespace core {
class Crypto;
}

// The SIP layer of a session: one stack (our user agent over belle-sip) with
// one account on the service's SIP server, its registration and the
// supervision around it, the traffic-ignore switch, the message-dump
// accounting and the statistics. One object exists from the moment the
// session creates it until the session deletes it; instance() is null
// outside that.
//
// The object lives on the GUI thread; every public operation and slot runs
// there. The stack's worker thread reaches it only through reports queued
// to this thread, and through the operations whose names end in
// FromSipThread, the statistics and the flags, which are atomic.
class KivoSip : public QObject
{
    Q_OBJECT

public:
    explicit KivoSip(WebClient* webClient = nullptr, QObject* parent = nullptr);
    ~KivoSip() override;

    static KivoSip* instance();

    // Configuration, before start.
    void setAccountSettings(const SipAccountSettings& settings);
    SipAccountSettings accountSettings() const;
    void setCrypto(core::Crypto* crypto);
    core::Crypto* crypto() const;
    KivoUser me() const;
    void setOptions(const SipLayerOptions& options);
    // Where keys missing from the contact-key table are downloaded from.
    void setKeySource(SipKeySource* keySource);
    // The connection key and group lookups of this (the GUI) thread use;
    // without one, the application's default connection.
    void setDatabase(const QSqlDatabase& database);
    // Where unknown senders, groups, chats and missing group keys are looked
    // up (the web client, in the application).
    void setContactDirectory(SipContactDirectory* directory);
    // The resolver of unknown ids; it lives and dies with this object.
    GetAnySipContactOrPrivateKeyHelper* getAnyContactHelper() const;
    void setLogPlainTextSipMessage(bool enabled);
    bool logPlainTextSipMessage() const;
    // The stack's own log text goes here while debug SIP logging is on.
    void setLogFile(const QString& path);
    // Process log level (saved), corrected to 3 above it; the stack logs every
    // message in full while debug SIP logging is on, otherwise errors only.
    void setLogLevel(int level);
    static void setEnableDebugSipLog(bool enabled);
    static bool enableDebugSipLog();

    // Lifetime of the stack.
    void stop();
    void stopWithLogout();
    // Sets the switch with the reason logged; while set, incoming MESSAGE and
    // NOTIFY requests are refused with 485. Only a successful start clears
    // it: neither a connectivity event nor a transport change re-opens
    // traffic after a logout or a change of the user's credentials.
    static void setIgnoreTraffic(bool ignore, const char* reason);
    static bool isIgnoringTraffic();
    // Closes the transport's connections, so the next request opens fresh
    // ones (after the network changed under the stack).
    void recreateTransport();
    bool isStarted() const;
    // The local port of the stack's listening point; 0 while none runs.
    int localPort() const;

    // Accessors.
    WebClient* webClient() const;
    // The bridge that turns the stack's reports into queued signals.
    PjCallback* callbackBridge() const;
    // The calling thread's own connection "sip_db-thread-<id>" to the main
    // database, made on first use; a thread other than the GUI thread closes
    // its connection itself when it ends (the stack's worker among them),
    // the GUI thread's goes with this object.
    QSqlDatabase sipDatabaseConnection();
    bool isMultiDeviceSupported() const { return true; }
    int serverTimeDelta() const;
    QDateTime adjustedTimeFromNetwork(const QDateTime& time) const;
    QDateTime adjustTimeForNetwork(const QDateTime& time) const;
    bool isDuringMessageDump() const;
    int pendingMessagesAndNotifiesCount() const;
    int receivedMessagesAndNotifiesCount() const;
    int statReceivedMessages() const;
    int statReceivedNotifies() const;
    int statSentMessages() const;
    void incrementStatReceivedMessages(int n);
    void incrementStatReceivedNotifies(int n);
    void incrementStatSentMessages(int n);
    KivoUser::PresenceStatus onlineStatus() const;
    QString userAgent() const;
    // The service's SIP identity ("sip:notifier@host"); empty before the
    // account settings name a host.
    QByteArray serviceUri() const;
    // The user part of that identity ("notifier"): the kivo id the layer's
    // received messages carry when the service itself sent them.
    QString serviceUser() const;

    // The plain-text body (UTF-8) of the last MESSAGE handed to the stack when
    // callId is empty or equals that message's Call-ID (byte for byte); empty
    // otherwise. Called from the SIP stack's thread while the sending side
    // records the next message, hence the lock.
    std::string lastMessagePlainTextBody(const std::string& callId) const;

    static QString mimeTypePlain() { return QStringLiteral("text/plain"); }
    static QString mimeTypeEncrypted() { return QStringLiteral("application/octet-stream"); }
    static QString headerCallId() { return QStringLiteral("Call-ID"); }
    static QString kivoIdFromSipUri(const QString& uri);

    bool haveLoginCredentialsChanged(const QString& kivoId, const QString& email,
                                     const QString& publicKeyMd5) const;
    // The body of the server's login-credentials notification: when it says
    // that this user's e-mail or public key changed, traffic is ignored. The
    // encryption hook hands it over, queued, once the notification proved to
    // be the service's own.
    void processLoginCredentialsChangedNotification(const QString& text);

    // Codes a sender hears besides SIP answers.
    static constexpr int StatusStackRefused = -1;
    static constexpr int StatusStopped = 491;        // SIP stopped: in flight or parked
    static constexpr int StatusSameKey = 1001;       // the new key is the one the recipient could not use
    static constexpr int StatusUnknownKivoId = 1012; // neither a user nor a group
    static constexpr int StatusKeyUnusable = 1104;   // the downloaded key was empty

    // Outgoing messages (GUI thread). The send operations return the
    // sequence number of the message handed to the stack, 0 when it waits
    // for the recipient's key, -1 when it was not sent.
    SipMessage toSipMessage(const QString& to, const QString& body, bool offline, bool pushNotify,
                            bool multiparty, SipMessageStatusCallback* callback, void* userData,
                            const QString& callId, int priority, const QString& alsoNotify);
    int sendMessage(SipMessage& message);
    // The public key of a user contact whose row has none, asked for now (a
    // conversation with them opened, say) so that the first message need not
    // wait for the download. Nothing for other contacts, a user with a key,
    // or a key already asked for; the outcome takes the download's usual way.
    void prefetchPublicKey(const QString& kivoId);
    int sendMessage(const QString& to, const QString& body, bool offline, bool pushNotify, bool multiparty,
                    SipMessageStatusCallback* callback, void* userData, const QString& callId, int priority,
                    const QString& alsoNotify);
    int sendEncryptedMessage(SipMessage message, const QString& publicKey);
    int sendEncryptedMessage(const QString& to, const QString& body, const QString& publicKey, bool offline,
                             bool pushNotify, bool multiparty, SipMessageStatusCallback* callback,
                             void* userData, const QString& callId, int priority, const QString& alsoNotify);
    int sendPlainTextMessage(SipMessage& message, const QString& mimeType);
    int sendPlainTextMessage(const QString& to, const QString& body, const QString& plainTextBody,
                             const QString& publicKey, const QString& mimeType, bool offline, bool pushNotify,
                             bool multiparty, SipMessageStatusCallback* callback, void* userData,
                             const QString& callId, int priority, const QString& alsoNotify);
    int sendPlainTextMessage(const QString& to, const QString& text, bool offline, bool pushNotify,
                             bool multiparty, SipMessageStatusCallback* callback, void* userData,
                             const QString& callId, const QString& alsoNotify);
    // Hands the record to the stack as it is; may write its seq and Call-ID.
    bool pjSend(SipMessage& message, const QString& mimeType);
    // Status messages: their Call-ID is that of the message they report on.
    void sendStatus(const QString& status, const QString& to, const QString& callId,
                    const QString& serverContext, const QString& alsoNotify,
                    const QMap<QString, QString>& extraHeaders);
    void sendOpenedStatus(const QString& to, const QString& callId, const QString& serverContext,
                          const QMap<QString, QString>& extraHeaders = {});
    void sendDeletedStatus(const QString& callId, const QString& serverContext,
                           const QMap<QString, QString>& extraHeaders = {});
    void sendRecalledStatus(const QString& to, const QString& callId, const QString& serverContext,
                            const QString& alsoNotify, const QMap<QString, QString>& extraHeaders = {});

    // Status tracking (GUI thread).
    // 400, 406 and 493: the sender should send the message again.
    static bool sipStatusCodeRequiresResending(int code);
    // Before the callback goes: later statuses of its messages reach only the
    // status function and messageStatusChanged.
    void unregisterMessageStatusCallback(SipMessageStatusCallback* callback);
    // Every message in flight, then every parked one, hears 491; both tables
    // end empty.
    void notifyPendingStatusAndClearSentMessages();
    int trackedMessageCount() const;
    int parkedMessageCount() const;

    // Registration supervision.
    bool isRegistered() const;
    int lastRegistrationStatus() const;

    // One event of a NOTIFY's X-Event text (id=kind; key=value; ...), with the
    // numeric code of its Event header or 0, for the layer that exists (the
    // paged download of stored statuses), or for this layer (its NOTIFY
    // handling). Runs on the thread that parsed the request.
    static void processEventValue(const QString& callId, const QString& value, int status, int cseq);
    void processEvent(const QString& callId, const QString& value, int status, int cseq);

    // Received messages. The duplicate table keeps the keys of the current
    // and the previous minute; both are searched. Any thread.
    enum DuplicateCheckAction { CheckOnly = 0, CheckAndAdd = 1, AddOnly = 2 };
    bool isRecentDuplicate(const QString& key, DuplicateCheckAction action);
    // Messages held until their sender's contact record arrives; they are
    // kept in the database too, and start() takes them up again.
    int heldMessageCount() const;
    void restoreHeldMessages();
    // Group and multiparty messages parked for their chat's key: delivered
    // now when the key is stored, else its look-up is filed again. start()
    // and every stored key pair run it.
    // Parked messages are bounded (SipLayerOptions: count, bytes, age, the
    // oldest dropped first), each tried once per key the chat gets, off
    // this thread, and dropped with a log line once the chat's current key
    // does not open it or the service has no key for the chat.
    void restoreParkedMessages();
    void retryParkedMessages(const QString& kivoId);
    // Parked messages decrypted so far by a retry (of those on this thread).
    int parkedDecryptionCount(bool onGuiThreadOnly = false) const;

    // From the stack's worker thread: run on this object's thread, queued
    // in the order of the calls.
    void processLoginCredentialsChangedNotificationFromSipThread(const QString& text);
    void emitUndecipherableMessageReceivedFromSipThread(const QString& from);

    // Message dump, from the stack's worker thread.
    void setPendingMessagesCountFromSipThread(int count);
    void increaseReceivedMessagesAndNotifiesCountFromSipThread();
    void onMessageDumpFinishedFromSipThread(bool error);

public slots:
    bool start();
    bool restart();
    void setStatus(KivoUser::PresenceStatus status);
    void setRegistered(bool registered, bool sendLogoutRequest = true);
    void onInternetConnectivityChanged(bool online);
    void handleMessageTimeout();
    bool pingServer();
    // Sends "\r\n\r\n" to a SIP server outside the stack (transportType as
    // SipTransport::typeCode gives it): false when the host cannot be
    // resolved, the server cannot be reached or, over TLS, is not trusted
    // (roots: file or folder; empty: the system's store).
    static bool pingServer(const char* host, unsigned short port, int transportType,
                           const QString& tlsRootCertificates = QString());
    // Hangs up every call of the stack. Our user agent takes part in no
    // calls (an INVITE is answered 501), so there is never one to end; the
    // slot stays for the callers that end calls before they log out.
    void endCall();
    // Queued by the encryption hook for a MESSAGE it answered 493.
    void emitUndecipherableMessageReceived(const QString& from);
    // The outcome of a key download: the parked messages of the id are sent
    // with the key (or told 1001 when it is the key they were encrypted with
    // before a 493), or told the failure; either way they leave the parked
    // set. An empty key is a failure.
    void onPublicKeyReceived(const QString& userId, const QString& publicKey);
    void onPublicKeyFailedToRetrieve(const QString& userId, int extraStatus);

    // A received application message (from the stack, a replay, or the paged
    // download on its own thread and connection): duplicates dropped, held
    // while the sender is unknown, group and multiparty bodies decrypted or
    // parked until their key arrives, then messageReceived or
    // binaryMessageReceived.
    void onMessageReceived(const QString& to, const QString& from, const QString& text, const QString& mime,
                           const QVariantMap& extraHeaders, bool fromSipStack = true);
    void onMessageReceivedWithDatabase(const QString& to, const QString& from, const QString& text,
                                       const QString& mime, const QVariantMap& extraHeaders,
                                       bool fromSipStack, QSqlDatabase db);
    // A message the service kept for the user (the paged download), its
    // sender and recipient as the service recorded them ("sip:user@domain",
    // or a bare id: SipServiceIdentity::AddressOf::ServicesRecord), its
    // headers as it kept them: it passes the rules of a request from the
    // stack (requestRules(true)) with the content type it was kept with
    // (cameEncrypted: the download decrypted a body kept encrypted for the
    // user), its parties are read as the stack's are (one of another domain
    // is refused), its headers by the stack's header map (SipHeaderMap), of
    // which the "X-" headers its writer may set (SipHeaderRules) go on, and
    // it takes the route of onMessageReceived. The layer's thread.
    void onKeptMessageReceived(const QString& to, const QString& fromUri, const QString& callId,
                               const QString& text, const QString& mime, const SipHeaderList& headers,
                               bool cameEncrypted = false);
    // The rules a request from the stack passes, in their order (the
    // running stack's; none while stopped), and those kept traffic passes.
    QStringList requestRules(bool kept) const;
    // The sender's contact record was fetched (0), is gone (103, 104: its
    // held messages are dropped) or could not be fetched (held on).
    void onGotContactInfo(const QString& kivoId, const QString& email, const QString& mobile,
                          const KivoUser& user, int errorCode);
    // The private key of a group or chat arrived: the SIP log and the parked
    // messages are decrypted with it.
    void onPrivateKeyReceived(const QString& kivoId, const QString& privateKey);
    void onPrivateKeyFailedToRetrieve(const QString& kivoId);
    // The outcome of trying a chat's parked messages with its key.
    void onParkedMessagesTried(const QString& kivoId,
                               const QList<QPair<EncryptedSipMessage, QString>>& opened,
                               const QList<EncryptedSipMessage>& closed);
    // Asks the service for the chat's key for its parked messages, unless
    // a look-up is under way or one ended a moment ago.
    void lookUpParkedKey(const QString& kivoId, const QVariantMap& extraHeaders);
    void emitMessageReceived(const QString& to, const QString& from, const QVariantMap& message,
                             const QVariantMap& extraHeaders);

signals:
    void registrationStatusChanged(bool isRegistered, int statusCode, bool isReRegistration);
    void regInfoReceived(int pendingMessagesAndNotifiesCount);
    void messageDumpFinished(bool error);
    void receivedMessagesAndNotifiesCountChanged(int count);
    // The stack will try to register again by itself after the delay.
    void registrationRetryScheduled(int delayMs);
    // The keep-alive timer sent "\r\n\r\n" on this many connections.
    void keepAliveSent(int connections);
    // A connection of the transport failed (false), or traffic passes again.
    void transportStateChanged(bool connected);
    // Forwarded from the bridge's new_log_message.
    void newLogMessage(const QString& message);
    // A MESSAGE to the user could not be decrypted (not told during the
    // message dump); from is the sender's kivo id.
    void undecipherableMessageReceived(const QString& from);
    // The final status of a sent message, after its callback and status
    // function.
    void messageStatusChanged(const QString& to, const QString& message, int status, const QString& callId,
                              void* userData);
    // message: the envelope's "Message" member.
    void messageReceived(const QString& to, const QString& from, const QVariantMap& message,
                         const QVariantMap& extraHeaders);
    // An "application/x-binary" message: the UTF-8 bytes of its text.
    void binaryMessageReceived(const QString& to, const QString& from, const QByteArray& message,
                               const QVariantMap& extraHeaders);

    // The service's status events of sent messages. Times are seconds since
    // 1970 on the local clock (the server's plus the server time delta), 0
    // when the event carries none.
    void pendingMessageStatusChanged(const QString& callId, int status, const QString& deliveredToKivoId,
                                     int deliveredRecipientCount, int totalRecipientCount,
                                     qint64 deliveredAt);
    void messageOpened(const QString& callId, const QString& openedByKivoId, int openedRecipientCount,
                       int totalRecipientCount, qint64 openedAt);
    void messageAcked(const QString& callId, const QString& ackedByKivoId, int ackedRecipientCount,
                      int totalRecipientCount, qint64 ackedAt);
    void messageRecalled(const QString& callId, const QString& byKivoId, qint64 at);
    void messageDeleted(const QString& callId);
    void messageRecipientStatusChanged(const QString& callId, const QString& recipientId, int status,
                                       const QString& statusText, qint64 serverSentAt, int recipientStatus);

    // A download of the key of the id started (asked of the key source when
    // there is one; without one, listeners fetch it).
    void publicKeyNeeded(const QString& kivoId);

protected:
    // Kept for the SIP traffic log, which records plain bodies beside the
    // encrypted ones it sees on the wire.
    void setLastMessage(const std::string& callId, const std::string& plainTextBody);

private slots:
    // A trace line of the bridge's log text.
    void onNewLogMessage(const QString& text);
    // The final status of a sent MESSAGE (userData: its sequence number).
    void onMessageStatusChanged2(const QString& callId, const QString& to, const QString& message, int status,
                                 void* userData);

private:
    // GUI thread: the stack's reports and the timers.
    void onRegistrationStateChanged(int accId, const SipRegistrationReport& report);
    void onVerifyRegistrationTimerTimedOut();
    void onTransportStateChanged(int accId, bool connected);
    // A request other than MESSAGE ended: the LOGOUT's answer lets the
    // un-REGISTER follow.
    void onRequestCompleted(int accId, const QByteArray& method, const QByteArray& callId, int status);
    void onMessageDumpTimerTimedOut();
    void increaseReceivedMessagesAndNotifiesCount();
    void onMessageDumpFinished(bool error);
    void onRegInfoNotify(int pendingMessagesAndNotifiesCount);
    // senderResolved: a replay after the sender's look-up succeeded.
    void processReceivedMessage(const QString& to, const QString& from, const QString& text,
                                const QString& mime, const QVariantMap& extraHeaders, bool fromSipStack,
                                bool senderResolved, QSqlDatabase db);
    void onMessageStatusChanged(const QString& callId, const QString& to, const QString& message, int status,
                                const QString& reason, void* userData);
    // pjSend and sendEncryptedMessage, telling whether the stack refused the
    // request (its -1 is then reported already).
    bool sendToStack(SipMessage& message, const QString& mimeType, bool* stackRefused);
    int sendEncrypted(SipMessage message, const QString& publicKey, bool* stackRefused);

    class Private;
    std::unique_ptr<Private> d;

    static std::atomic<KivoSip*> s_instance;

    mutable std::mutex m_lastMessageMutex;
    std::string m_lastMessagePlainTextBody;
    std::string m_lastMessageCallId;

    friend class Private;
};
