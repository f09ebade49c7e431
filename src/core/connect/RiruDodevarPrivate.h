#pragma once

#include "core/connect/ChatEngineServices.h"
#include "core/connect/RiruDodevar.h"

#include "models/Conversation.h"
#include "models/SipContact.h"
#include "sip/SipMessageStatusCallback.h"

#include <QDateTime>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QSqlDatabase>

#include <atomic>
#include <memory>
#include <set>

class QWidget;

namespace core::connect {

class AttachmentManager;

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

class RiruDodevar::Private : public SipMessageStatusCallback
{
public:
    explicit Private(RiruDodevar* owner);
    ~Private() override;

    void onSipMessageStatusChanged(const SipMessage* message, const QString& callId, int status) override;

    QSqlDatabase db() const;
    QString myKivoId() const { return user.kivoId; }

    // Sending (RiruDodevarSending.cpp).
    bool sipSendMessage(const std::shared_ptr<ChatMessage>& message);
    void applyMessageStatus(const std::shared_ptr<ChatMessage>& message, int status);

    // Acknowledgements and status messages (RiruDodevarStatus.cpp).
    void sendAck(const std::shared_ptr<ChatMessage>& message);
    void applyAckStatus(const std::shared_ptr<ChatMessage>& message, int status);
    bool sendRecalledStatus(ChatMessage* message);
    void sendDeletedStatus(ChatMessage* message);
    void sendOpenedStatus(ChatMessage* message);
    QString alsoNotifyOfArchives(const ChatMessage& message) const;
    QMap<QString, QString> sourceUserHeaders(int conversationId) const;

    // The files (encrypted and decrypted) and rows of a message's attachments.
    static void deleteAttachmentsOfMessageId(int messageId, QSqlDatabase db);

    void archivePushTrigger();
    void resendOneUndeliveredMessage(bool force);

    static bool isDelivered(int code) { return code / 100 == 2; }
    static std::shared_ptr<ChatMessage> take(std::set<std::shared_ptr<ChatMessage>>* set, const void* record);
    static std::shared_ptr<ChatMessage> find(const std::set<std::shared_ptr<ChatMessage>>& set,
                                             const void* record);

    RiruDodevar* owner;
    KivoSip* sip = nullptr;
    QPointer<WebClient> webClient;
    ChatArchivePush* kivoStorPushHelper = nullptr;
    QWidget* mainWindow = nullptr;
    std::set<std::shared_ptr<ChatMessage>> messagesInFlight;
    std::set<std::shared_ptr<ChatMessage>> acksInFlight;
    KivoUser user;
    QStringList rolesKivoIds;
    bool kivoStorEnabled = false;
    ChatAttachmentManager* attachmentManager = nullptr;
    ChatContactSync* contactSync = nullptr;
    NonMemberMessageSender* nonMemberSender = nullptr;
    KivoUserMessageTask* kivoUserTask = nullptr;
    ChatResendLoop* resendLoop = nullptr;
    MultipartyChatService* multipartyService = nullptr;
    ContactResolver* contactHelper = nullptr;
    QMap<int, PendingMultiPartyRequest> pendingMultiPartyRequests;
    int pendingRequestTimeoutMs = 60000;
    // Unset until the first push this session: an unset time counts as due.
    QDateTime lastArchivePushTrigger;
    std::atomic<int> unreadCount{0};
    std::atomic<int> unreadConversationMessageCount{0};
    std::atomic<int> unreadCareChannelMessageCount{0};
    std::atomic<int> urgentCount{0};
    int messageRetentionPeriod = 0;
    int maxFailedAttempts = 3;
    QSet<int> permanentErrorStatuses;
    bool regInfoReceived = false;
    QSqlDatabase database;
    bool hasDatabase = false;

    // Attachment transfers (RiruDodevarAttachments.cpp).
    ChatMessageAttachmentSharedPtr attachmentWithId(int id) const;
    std::shared_ptr<ChatMessage> messageInFlightWithUuid(const QString& uuid) const;
    // Takes one cancelled transfer of the attachment whose end is still to
    // come; that end is the cancel's, not a failure.
    bool takeCancelledTransfer(int attachmentId);
    // The manager the engine made for its web client, a child of the engine.
    AttachmentManager* ownAttachmentManager = nullptr;
    QMap<int, int> cancelledTransfers;
};

} // namespace core::connect
