#pragma once

#include "sip/EncryptionModule.h"
#include "sip/GetAnySipContactOrPrivateKeyHelper.h"
#include "sip/KivoSip.h"
#include "sip/MembershipFilter.h"
#include "sip/NotifyModule.h"
#include "sip/RequestFilter.h"
#include "sip/SipBackpressure.h"
#include "sip/SipMessage.h"
#include "sip/SipStack.h"
#include "sip/SipTransport.h"
#include "sip/SipTrustBoundary.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QTimer>

#include <deque>
#include <memory>
#include <functional>
#include <thread>

namespace kx {
class Sip;
}

// The state of KivoSip: GUI-thread state unless it is atomic. The stack's
// worker reaches the layer through the bridge's queued signals and through
// the operations whose names end in FromSipThread.
class KivoSip::Private
{
public:
    explicit Private(KivoSip* q);
    ~Private();

    KivoSip* q;
    const std::thread::id guiThread;

    // Configuration (GUI thread).
    SipAccountSettings accountSettings;
    // The device id the account registered with: a request's "X-instance"
    // names the registered instance, so the proxy can tell this device's
    // contact from the user's others.
    QString deviceId;
    SipLayerOptions options;
    // What other threads read of it: a copy published whole whenever the GUI
    // thread changes the configuration. The stack's worker keeps the copy
    // taken when its stack started.
    struct Snapshot
    {
        QString kivoId;
        std::function<qint64()> wallClock;
        qint64 wallNowMs() const;
    };
    std::shared_ptr<const Snapshot> published;
    std::shared_ptr<const Snapshot> snapshot() const { return std::atomic_load(&published); }
    void publish();
    core::Crypto* crypto = nullptr;
    WebClient* webClient = nullptr;
    SipKeySource* keySource = nullptr;
    // The GUI thread's connection for key and group lookups; invalid: the
    // application's default connection.
    QSqlDatabase guiDatabase;
    std::atomic<bool> logPlainTextSipMessage{false};
    PjCallback* pjCallback = nullptr;

    // The stack while started (and after a failed start that got that far).
    std::unique_ptr<SipStack> stack;
    std::unique_ptr<EncryptionModule> encryptionModule;
    std::unique_ptr<NotifyModule> notifyModule;
    std::unique_ptr<RequestFilter> requestFilter;
    std::unique_ptr<MembershipFilter> membershipFilter;
    std::unique_ptr<SipTrustBoundary> trustBoundary;
    std::unique_ptr<SipBackpressure> backpressure;
    // The rules every incoming request passes, in their order: the stack runs
    // them all on what it receives, and a message the service kept for the
    // user (the paged download) passes each one without a reason to skip it.
    struct RequestRule
    {
        const char* name;
        int priority;
        SipRequestHook* hook;
        // Why kept traffic does not pass it; null: it does.
        const char* keptSkips;
    };
    std::vector<RequestRule> requestRules;
    // The account's identity and the service's, as the running stack has it.
    SipServiceIdentity identity{QByteArray()};
    QByteArray accountUri;
    // The connection for the thread asking: the GUI thread's, or the
    // worker's own.
    QSqlDatabase connectionForThisThread();
    // Whether `role` is a role group and the database knows `holder` holds it.
    static bool holdsRole(const QString& role, const QString& holder, QSqlDatabase db);
    // The key under which a received MESSAGE counts as a duplicate.
    static QString duplicateKey(const QString& callId, const QString& from, const QString& to);
    bool started = false;
    SipTransport transport;
    // The account of the running stack, -1 while none runs: reports of a
    // stack from before the last start name another one and are dropped.
    int accountId = -1;
    KivoUser::PresenceStatus onlineStatus = KivoUser::Offline;

    // Registration bookkeeping (GUI thread).
    bool wasRegistered = false;
    int lastRegistrationStatus = 0;
    qint64 lastRegistrationTime = -1; // clock value; -1 until a registered report
    qint64 startTime = -1;
    QTimer* verifyRegistrationTimer = nullptr;
    QTimer* pingTimer = nullptr;
    QString pingServerAddress; // empty: not resolved
    // A LOGOUT is out; the un-REGISTER follows its answer, so the service
    // hears of the logout while the device is still registered.
    bool unregisterAfterLogout = false;
    // Transport re-creations with a fresh REGISTER so far, and the count at
    // the send of each tracked message: a message that times out after a
    // re-registration made since its send has been answered already, so a
    // burst of time-outs re-registers once, not once per message.
    quint64 reRegistrations = 0;
    // A timed-out REGISTER made the transport anew since the last
    // registration: the outage's further time-outs leave it to the retries.
    bool transportRemadeInOutage = false;
    QHash<int, quint64> reRegistrationsAtSend;
    bool messageTimeoutQueued = false;

    // Message dump and statistics, read and written on both threads.
    std::atomic<int> serverTimeDelta{0};
    std::atomic<int> pendingMessagesAndNotifiesCount{0};
    std::atomic<int> receivedMessagesAndNotifiesCount{0};
    QTimer* messageDumpTimer = nullptr;
    qint64 messageDumpClock = -1;
    std::atomic<int> statReceivedMessages{0};
    std::atomic<int> statReceivedNotifies{0};
    std::atomic<int> statSentMessages{0};

    // The stack's log text, written on the worker.
    std::mutex logFileMutex;
    QFile logFile;

    // The GUI thread's own "sip_db" connection (other threads keep theirs).
    QSqlDatabase sipDatabase;
    std::unique_ptr<kx::Sip> kxSip;

    // Sent messages (GUI thread): handed to the stack and awaiting their
    // final status, by sequence number; parked until the key of the id
    // arrives, in arrival order; the ids whose key is being downloaded.
    QHash<int, SipMessage> sentMessagesBySeq;
    QMap<QString, QList<SipMessage>> messagesWaitingForPublicKey;
    QSet<QString> keyRequests;

    // Received messages: the keys seen per minute (minutes since 1970), and
    // the messages of senders not known yet, per sender in arrival order.
    struct MessageFromUnknownUser
    {
        QString to;
        QString from;
        QString text;
        QString mime;
        QVariantMap extraHeaders;
    };
    std::mutex recentMessageKeysMutex;
    QMap<qint64, QSet<QString>> recentMessageKeys;
    std::mutex unknownUsersMutex;
    QMap<QString, QList<MessageFromUnknownUser>> messagesFromUnknownUsers;
    GetAnySipContactOrPrivateKeyHelper* resolver = nullptr;

    // Group and multiparty messages parked until their chat's key opens
    // them (GUI thread): the ids whose key is being looked up, when each
    // id's last look-up ended (wall clock, ms), the ids whose parked
    // messages are being decrypted off this thread, and those asked to be
    // tried again meanwhile.
    QSet<QString> keyLookups;
    QHash<QString, qint64> lastKeyLookupMs;
    QSet<QString> retrying;
    QSet<QString> retryAgain;
    std::atomic<int> parkedDecryptions{0};
    std::atomic<int> parkedDecryptionsOnGuiThread{0};
    // Where a decryption off this thread hands its outcome; the layer
    // empties it when it goes, so a late job hands nothing to anyone.
    struct RetryMailbox
    {
        std::mutex mutex;
        PjCallback* bridge = nullptr;
    };
    std::shared_ptr<RetryMailbox> retryMailbox = std::make_shared<RetryMailbox>();
    // What the bounds count of the parked rows, kept with the rows: each
    // row parked or dropped here changes it, so an arrival never reads the
    // store. It is read from the rows without their bodies at the start
    // (or the first parking before one). A row another writer removed
    // meanwhile (the retention clean-up, a wipe) is among the oldest and
    // goes first: its deletion deletes nothing.
    struct ParkedRow
    {
        int id = 0;
        qint64 bytes = 0;
        QDateTime timestamp;
        QString to;
        QString from;
        QString callId;
    };
    QList<ParkedRow> parkedRows; // in the order they were parked
    qint64 parkedBytes = 0;
    bool parkedRowsRead = false;
    // Reads parkedRows from the store; the first parked row's headers of
    // each recipient.
    QMap<QString, QVariantMap> readParkedRows(QSqlDatabase db);
    static ParkedRow parkedRowOf(const EncryptedSipMessage& row, qint64 bytes);
    // Stores a parked message and keeps the parked ones within their bounds.
    void park(EncryptedSipMessage row, QSqlDatabase db);
    void boundParked(QSqlDatabase db);
    void dropParked(const ParkedRow& row, const char* why, QSqlDatabase db);
    void dropParked(const EncryptedSipMessage& row, const char* why, QSqlDatabase db);
    // The row left the store here (its message was opened and stored).
    void forgetParked(int id);
    // Removes the database copies of a sender's held messages.
    void forgetHeldRows(const QString& sender, const QList<MessageFromUnknownUser>& messages);
    // The private key of a group or multiparty chat from its key row.
    static QString privateKeyForKivoId(const QString& kivoId, QSqlDatabase db);
    // Whether a message from one id to another may be filed for the user.
    static bool mayBeAddressedTo(const QString& to, const QString& from, const QString& me, QSqlDatabase db);
    // Whether `from` is a member of the group or multiparty chat `to`.
    static MembershipFilter::Membership membershipOf(const QString& to, const QString& from, QSqlDatabase db);


    qint64 now() const;
    qint64 wallNowMs() const;
    // A server time (seconds since 1970) on the local clock.
    qint64 toLocalTime(qint64 serverTime) const;
    void postToGui(std::function<void()> report);
    // The same from any thread, the layer's own included (the paged status
    // download and tests feed events from wherever they run).
    void postFromAnyThread(std::function<void()> report);
    void assertOnGuiThread() const;
    void assertOffGuiThread() const;
    QByteArray publicKeyMd5() const;
    bool initSockAddrForPingServer();
    void sendLogoutRequest();
    void destroyStack();
    void writeStackLog(const QByteArray& text);
    // The traffic log's readable copy of an encrypted body (worker thread).
    bool decryptForLog(const QString& me, const std::string& recipient, const std::string& base64,
                       std::string* plain, bool* haveKey);
    void applyStackLogLevel();
    void startTimers();
    void stopTimers();

    // Sending and status tracking.
    QSqlDatabase database() const;
    // The user's own key for the own id, else the contact-key table's.
    QString publicKeyFor(const QString& kivoId) const;
    // Parks the message until the key of keyOwner arrives; the first message
    // of an id starts its one download.
    void parkForKey(const SipMessage& message, const QString& keyOwner);
    QMap<QByteArray, QByteArray> headersFor(const SipMessage& message, const QByteArray& content) const;
    // The callback, the status function, then messageStatusChanged.
    void reportStatus(const SipMessage& message, const QString& callId, const QString& text, int status);
};
