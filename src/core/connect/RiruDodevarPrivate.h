#pragma once

#include "core/connect/ChatEngineServices.h"
#include "core/connect/DeliveryRetries.h"
#include "core/connect/EngineMessageCreator.h"
#include "core/connect/InFlightRecords.h"
#include "core/connect/MessageRetention.h"
#include "core/connect/UnreadCounts.h"
#include "core/connect/RiruDodevar.h"

#include "db/DatabaseHelper.h"
#include "models/Conversation.h"
#include "models/SipContact.h"
#include "sip/SipMessageStatusCallback.h"
#include "util/qtpromise/PromiseDispatch.h"

#include "duvoz/duvoz/controller/KxEventNotifier.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QSqlDatabase>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

class DaoTransaction;
class QTimer;
class QWidget;

namespace core::connect {

class AttachmentManager;
using ChatMessagePtr = std::unique_ptr<ChatMessage>;

// Stored times are unsigned seconds since 1970.
inline unsigned int nowSecs()
{
    return static_cast<unsigned int>(QDateTime::currentSecsSinceEpoch());
}

// The "ack sent to server" time of an acknowledgement given up for good.
constexpr unsigned int AckGivenUp = 0xffffffffu;

struct PendingMultiPartyRequest
{
    int requestId = 0;
    int kind = 0; // 0 create, 1 modify
    QSet<QString> participants;
    QString name;
    QList<ModifyMultipartyOperation> operations;
    QString multipartyKivoId;
    QString extraText;
    RiruDodevar::CreateMultipartyCallback callback;
};

// A received chat message on its way to the store: what the SIP layer handed
// over, and what its earlier passes learnt.
struct IncomingChatMessage
{
    QString to;
    QString from;
    QVariantMap data;
    QVariantMap extraHeaders;
    // Parties whose look-up answered that they are stored now: still missing,
    // they count as known, so a look-up that stores nothing cannot loop.
    QSet<QString> resolved;
    // Times it was kept for a later try.
    int parkings = 0;
    quint64 parkId = 0;
    // The row that keeps it in the database while it waits; empty while it
    // has not waited yet.
    QString keptAs;
    // When it first reached the engine (seconds since 1970); a look-up or a
    // try again later does not move it.
    unsigned int arrivedAt = 0;
};

class RiruDodevar::Private : public SipMessageStatusCallback, public kx::EventNotifier::Observer
{
public:
    explicit Private(RiruDodevar* owner);
    ~Private() override;

    void onSipMessageStatusChanged(const SipMessage* message, const QString& callId, int status) override;

    QSqlDatabase db() const;
    QString myKivoId() const { return user.kivoId; }

    // Sending (RiruDodevarSending.cpp).
    bool sipSendMessage(const std::shared_ptr<ChatMessage>& message);

    // Acknowledgements and status messages (RiruDodevarStatus.cpp).
    void sendAck(const std::shared_ptr<ChatMessage>& message);
    void giveUpAck(const std::shared_ptr<ChatMessage>& message);
    // False when the store refused the change: nothing announced or sent.
    bool sendRecalledStatus(ChatMessage* message);
    bool sendDeletedStatus(ChatMessage* message);
    void sendOpenedStatus(ChatMessage* message);
    // The status messages sent and still unanswered, by the uuid they carry
    // as Call-ID (a message's statuses share it), oldest first.
    struct SentStatus
    {
        DeliveryRetries::Kind kind;
        int messageId;
        QString to;
        qint64 sentAtMs;
    };
    static constexpr qint64 StatusAnswerWaitMs = 60000;
    QHash<QString, QList<SentStatus>> statusesInFlight;
    // Status messages that failed and are still owed, with their addressee,
    // which a permanent error of that addressee ends as well.
    QHash<quint64, QString> failedStatusRecipients;
    static quint64 statusKey(DeliveryRetries::Kind kind, int id)
    {
        return (quint64(kind) << 32) | quint32(id);
    }
    void noteStatusSent(DeliveryRetries::Kind kind, const ChatMessage& message, const QString& to);
    bool statusInFlight(DeliveryRetries::Kind kind, const QString& uuid);
    bool processStatusMessageResult(const QString& callId, int status);
    void confirmStatus(DeliveryRetries::Kind kind, int messageId);
    void giveUpStatus(DeliveryRetries::Kind kind, int messageId, int code);
    void endFailedStatusesTo(const QString& to, int code);
    static const char* statusWord(DeliveryRetries::Kind kind);
    QString alsoNotifyOfArchives(const ChatMessage& message) const;
    // The X-also-notify list of the archive servers a message is owed to.
    static QString alsoNotifyOfArchives(const QStringList& archives);
    QMap<QString, QString> sourceUserHeaders(int conversationId) const;

    // The files (encrypted and decrypted) and rows of a message's attachments.
    static void deleteAttachmentsOfMessageId(int messageId, QSqlDatabase db);
    // The rows only; their files (encrypted and decrypted copies) are
    // returned, to go once the deletion is committed.
    static QStringList deleteAttachmentRowsOfMessageId(int messageId, QSqlDatabase db);
    static void removeAttachmentFiles(const QStringList& files);

    // Invitations (RiruDodevarEvents.cpp).
    void processInvitation(const QString& from, const QVariantMap& data);

    // Reports about stored messages (RiruDodevarNotifications.cpp).
    // Whether a report by `kivoId` is the user's own doing: the user, or in
    // a role conversation anyone but the conversation's contact.
    bool isOwnAction(const QString& kivoId, int conversationId) const;
    bool storeReported(const ChatMessage& before, const ChatMessage& after, DaoTransaction* transaction = nullptr);

    void archivePushTrigger();
    // Whether an archive server keeps the message: only then is it marked
    // for the archive servers (retention deletes what none keeps).
    bool archiveApplies(const ChatMessage& message) const;

    static bool isDelivered(int code) { return code / 100 == 2; }

    // Receiving (RiruDodevarReceiving.cpp).
    void processExtendedChatMessage(QString to, const QString& from, const QVariantMap& data,
                                    QVariantMap extraHeaders);
    void processExtendedChatMessageWithDatabase(QString to, const QString& from, const QVariantMap& data,
                                                QVariantMap extraHeaders, QSqlDatabase db);
    void processIncoming(IncomingChatMessage message, QSqlDatabase db, bool givenConnection);
    void resolveParty(const IncomingChatMessage& message, const char* party, const QString& kivoId,
                      int probableType);
    void parkIncoming(IncomingChatMessage message, const QString& reason);
    void retryParked(quint64 parkId);
    // The waiting message written down, so that a logout or a crash loses
    // nothing; forgotten once it is stored or refused for good.
    void keepInDatabase(IncomingChatMessage* message, QSqlDatabase db);
    void forgetKept(const IncomingChatMessage& message, QSqlDatabase db);
    void restoreKeptMessages();

    RiruDodevar* owner;
    KivoSip* sip = nullptr;
    QPointer<WebClient> webClient;
    ChatArchivePush* kivoStorPushHelper = nullptr;
    QWidget* mainWindow = nullptr;
    InFlightRecords messagesInFlight;
    // Messages stored whose attachment is still being made: making its
    // thumbnail waits in an event loop of its own, in which the resend loop
    // may run.
    QSet<QString> attachmentsBeingMade;
    InFlightRecords acksInFlight;
    KivoUser user;
    QStringList rolesKivoIds;
    bool kivoStorEnabled = false;
    ChatAttachmentManager* attachmentManager = nullptr;
    ChatContactSync* contactSync = nullptr;
    NonMemberMessageSender* nonMemberSender = nullptr;
    KivoUserMessageTask* kivoUserTask = nullptr;
    MultipartyChatService* multipartyService = nullptr;
    ContactResolver* contactHelper = nullptr;
    QMap<int, PendingMultiPartyRequest> pendingMultiPartyRequests;
    int pendingRequestTimeoutMs = 60000;
    // Unset until the first push this session: an unset time counts as due.
    QDateTime lastArchivePushTrigger;
    int maxFailedAttempts = 3;
    QSet<int> permanentErrorStatuses;
    bool regInfoReceived = false;
    // The keys of the recent conversations were asked for at this session's
    // first registration.
    bool recentKeysPrefetched = false;
    QSqlDatabase database;
    bool hasDatabase = false;

    // Delivery status (RiruDodevarDelivery.cpp).
    void onEvent(const kx::EventNotifier::Event& event) override;
    void processMessageStatus(const std::shared_ptr<ChatMessage>& record, int status, const QString& callId,
                              const QString& kivoId, int delivered, int total, qint64 time);
    void processChatMessageStatus(const std::shared_ptr<ChatMessage>& record, int status,
                                  const QString& callId, const QString& kivoId, int delivered, int total,
                                  unsigned int time);
    void processAckStatus(const std::shared_ptr<ChatMessage>& record, int status, const QString& kivoId,
                          unsigned int time);
    void processConfirmedStatusMessage(const QString& callId);
    // `passing`: a failure that may pass with an outage, tried again after
    // its pause.
    void afterStatus(bool ok, bool passing, int status, const QString& recipient);
    void processPermanentErrorMessageStatus(int code, const QString& kivoId);
    std::shared_ptr<ChatMessage> chatMessageFromSipMessageUserData(const void* userData) const;
    // Reads the record's row, applies the change to it and stores it (the
    // counts follow); the record then holds the row. False when there is no
    // row or it could not be written.
    bool storeChange(ChatMessage* record, const std::function<void(ChatMessage&)>& change);
    // The row the engine last read or stored, while nothing has changed on
    // the connection since: the next change of that message needs no read.
    // Only a row as committed counts (never one inside a transaction that
    // may still be rolled back).
    struct KnownRow
    {
        DatabaseHelper::WriteMark mark;
        ChatMessage row;
    };
    std::optional<KnownRow> knownRow;
    void noteKnownRow(const ChatMessage& row);
    ChatMessagePtr storedRow(int messageId, bool inTransaction);
    void refreshPresenceAfterDelivery(const QString& kivoId);
    // Asks the server for a contact's presence (the set requester, else
    // kxlib's service on its default web client, else nobody). False when a
    // request for the contact is already out: its answer serves this one too.
    bool requestPresence(const QString& kivoId);
    // The diagnostic send: plain text, tracked by nobody (RiruDodevarDebugSend.cpp).
    void debugSipSendMessage(ChatMessage* message);

    // Resending (RiruDodevarResend.cpp).
    DeliveryRetries retries;
    QTimer* retryTimer = nullptr;
    // Runs the loop when the first pause ends.
    void scheduleRetry();
    // Something may be owed now (a failure, a message stored unsent, a read
    // mark, a deletion, a new registration, a request): runs the loop.
    void resendOneUndeliveredMessage(bool logBusy);
    // An event that owes nothing by itself (a message arrived, an item was
    // delivered): the loop runs, once for this pass of the event loop, only
    // when an earlier run left something owed.
    void resendIfOwed();
    // Delivery statuses the loop never sends again by itself.
    QSet<int> notResent() const;
    bool waitsBehindEarlierMessages(const ChatMessage& message);
    void runResendLoopOnce(bool logBusy);
    bool resendMessage(const std::shared_ptr<ChatMessage>& message);
    void resendMessage(const QString& uuid);
    void setResendingMessageIdOrStatus(const ChatMessage& message, bool isStatus);
    void clearResendingMessageId();
    qint64 nowMs() const;

    int resendingMessageId = 0;
    QString resendingMessageUuid;
    QString resendingStatusUuid;
    // Steady milliseconds when the awaited item was handed over; -1 idle.
    qint64 resendStartTime = -1;
    std::function<qint64()> clock;
    // A status that arrives while the loop hands an item over asks for
    // another run; it follows once that run ends.
    bool inResendRun = false;
    bool resendRunRequested = false;
    // Cleared by a run that handed nothing over and passed nothing by that
    // waits behind another item; whatever may owe something sets it again.
    // An item on its way needs no flag: its answer comes, and a failure
    // sets it; a pausing one has the retry timer.
    bool resendMayBeOwed = true;
    bool resendIfOwedPosted = false;
    // Set by a run that leaves the flag standing.
    bool resendLeftOwed = false;
    kx::EventNotifier* eventNotifier = nullptr;
    ChatSoundPlayer* soundPlayer = nullptr;
    // --- Counts and retention (UnreadCounts, MessageRetention), made by
    // startCountsAndRetention.
    std::unique_ptr<UnreadCounts> counts;
    // A child of the engine, so that its timer is one of the engine's.
    MessageRetention* retention = nullptr;
    using CountChange = UnreadCounts::Change;
    // The main connection has the database thread beside it.
    bool usesDatabaseThread() const;
    // A change of a stored message, the counts moving with it (UnreadCounts::saveChanges).
    bool saveCounted(const ChatMessage& before, const ChatMessage& after, DaoTransaction* transaction = nullptr)
    {
        return counts->saveChanges(before, after, transaction);
    }
    // Called once by the engine's constructor and destructor.
    void startCountsAndRetention();
    void stopCountsAndRetention();
    // Attachment transfers (RiruDodevarAttachments.cpp).
    ChatMessageAttachmentSharedPtr attachmentWithId(int id) const;
    std::shared_ptr<ChatMessage> messageInFlightWithUuid(const QString& uuid) const;
    // Takes one cancelled transfer of the attachment whose end is still to
    // come; that end is the cancel's, not a failure.
    bool takeCancelledTransfer(int attachmentId);
    // The manager the engine made for its web client, a child of the engine.
    AttachmentManager* ownAttachmentManager = nullptr;
    QMap<int, int> cancelledTransfers;
    // Receiving.
    ChatPresenceRequester* presenceRequester = nullptr;
    // When each contact's presence was last asked for (steady milliseconds)
    // and whether its answer came: a burst of messages from an offline
    // contact asks once, and an answer holds for a minute.
    struct PresenceAsked
    {
        qint64 atMs = 0;
        bool answered = false;
    };
    QHash<QString, PresenceAsked> presenceAskedAtMs;
    // The contacts asked for during the current message dump: each once.
    QSet<QString> presenceAskedInDump;
    // What a message dump owes at its end (onMessageDumpFinished): the
    // messages of a dump come one after another, and the user is told once,
    // with the numbers as they are at its end. Set by the first message of
    // the dump that would have sounded or moved the counts.
    struct DumpNotices
    {
        bool holding = false;
        // The most pressing sound a message of the dump would have played.
        std::optional<int> sound;
        // What the dump's messages moved in the counts, announced at its end.
        UnreadCounts::Change counts;
        bool countsMoved = false;
    };
    DumpNotices dumpNotices;
    bool isDuringMessageDump() const;
    // The dump's messages are being received: the counts announce nothing
    // until releaseDumpNotices, which announces them and sounds once.
    void holdDumpNotices();
    void releaseDumpNotices();
    QList<IncomingChatMessage> parkedMessages;
    // The rows of the messages this engine holds (waiting for a look-up or
    // kept for a later try), which a restore leaves alone.
    QSet<QString> keptHere;
    int resolvingMessages = 0;
    // Moves on with each wipe, which drops every received message still
    // waiting, in memory and in the database.
    quint64 incomingGeneration = 0;
    void dropWaitingIncoming();
    quint64 nextParkId = 0;
    QList<int> parkedRetryDelaysMs{30000, 120000, 600000, 1800000};
    // The web services the engine made for its web client; a service set
    // through the setters takes the place of its own, which stays unused.
    std::unique_ptr<ChatContactSync> ownContactSync;
    std::unique_ptr<MultipartyChatService> ownMultipartyService;
    std::unique_ptr<NonMemberMessageSender> ownNonMemberSender;
    std::unique_ptr<KivoUserMessageTask> ownKivoUserTask;
    std::unique_ptr<EngineMessageCreator> messageCreator;
};

// The time of a header value holding "at=", digits and ";" (the first such
// place), read as server seconds and moved to the local clock; invalid
// otherwise.
QDateTime parseAtTimeFromExtraHeader(KivoSip* sip, const QVariantMap& extraHeaders, const QString& name);

} // namespace core::connect
