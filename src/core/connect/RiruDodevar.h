#pragma once

#include "models/ChatMessage.h"
#include "models/ChatMessageAttachment.h"
#include "models/Conversation.h"
#include "models/KivoUser.h"
#include "models/SendMessageParams.h"

#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class KivoSip;
class WebClient;

namespace core::connect {

class ChatArchivePush;
class ChatAttachmentManager;
class ChatNotifier;
class ChatPresenceRequester;
class ChatContactSync;
class ChatResendLoop;
class ContactResolver;
class KivoUserMessageTask;
class MultipartyChatService;
struct ModifyMultipartyOperation;
class NonMemberMessageSender;

// The chat engine of one logged-in session: turns send requests into stored
// messages and SIP MESSAGE requests, sends acknowledgements and the opened,
// recalled and deleted statuses, and keeps conversations. Everything runs on
// the GUI thread.
class RiruDodevar : public QObject
{
    Q_OBJECT

public:
    // Conversation kinds beyond the record's own: carried through a role
    // group, and sent through the web task instead of SIP.
    static constexpr int RoleBroadcast = 4;
    static constexpr int WebTaskBroadcast = 5;

    enum VideoChatEvent {
        VideoChatInvitation = 0,
        VideoChatJoined = 1,
        VideoChatDeclined = 2,
        VideoChatLeft = 3,
    };

    // `archivePush` may be null: archiving is then off.
    RiruDodevar(ChatArchivePush* archivePush, KivoSip* sip, WebClient* webClient, QObject* parent = nullptr);
    ~RiruDodevar() override;

    // The connection every store access uses; the default one unless set
    // (two sessions in one process need their own).
    void setDatabase(const QSqlDatabase& database);
    QSqlDatabase database() const;

    void setUser(const KivoUser& user);
    KivoUser user() const;
    QStringList rolesKivoIds() const;
    void setArchivePush(ChatArchivePush* archivePush);
    void setKivoStorEnabled(bool enabled);
    bool isKivoStorEnabled() const;
    void setMainWindow(QWidget* mainWindow);
    KivoSip* sip() const;
    WebClient* webClient() const;

    // Services of other parts of the client; each optional.
    void setAttachmentManager(ChatAttachmentManager* manager);
    void setContactSync(ChatContactSync* sync);
    void setNonMemberSender(NonMemberMessageSender* sender);
    void setKivoUserMessageTask(KivoUserMessageTask* task);
    void setResendLoop(ChatResendLoop* loop);
    void setMultipartyChatService(MultipartyChatService* service);
    void setContactResolver(ContactResolver* resolver);

    // Conversations.
    // The stored conversation; id 0 when it could not be stored.
    Conversation createConversation(const QString& contactKivoId, const QString& subject,
                                    Conversation::BroadcastType broadcastType = Conversation::NotBroadcast,
                                    const QString& conversationUuid = QString());
    // By id, or by uuid when the id is 0. An unchanged flag writes, sends and
    // signals nothing; `notifyServer` false for a change the server made.
    void setConversationMuted(int conversationId, const QString& conversationUuid, bool mute,
                              bool notifyServer);
    // Soft deletion: the conversation and its messages stay, marked deleted,
    // and the deleted statuses go to the own devices through the resend loop.
    void deleteConversation(int conversationId);
    void deleteCareChannel(int conversationId);

    // Multiparty chats through the server; each returns the request id. A
    // request unanswered after pendingRequestTimeoutMs ends with an error.
    using CreateMultipartyCallback =
        std::function<void(const QString& multipartyKivoId, const QString& errorMsg)>;
    int createMultiPartyChat(const QSet<QString>& participants, const QString& name, const QString& extraText,
                             CreateMultipartyCallback callback = CreateMultipartyCallback());
    int modifyMultiPartyChat(const QString& multipartyKivoId,
                             const QList<ModifyMultipartyOperation>& operations, const QString& name);
    void setPendingRequestTimeoutMs(int ms);
    int pendingMultiPartyRequestCount() const;
    void sendParticipantsChangedEventMessage(const QString& toKivoId, const QString& subject,
                                             const QStringList& added, const QStringList& removed,
                                             const QString& recipientKivoIdBefore,
                                             const QString& recipientKivoIdAfter);
    // Conversations whose multiparty chat is unknown here: fetched from the
    // server, and deleted when the server does not know it either.
    void tryToGetMpForMissingContacts(const QString& kivoId);
    void fixConversationsWithMissingContacts();
    void sendInvitationAction(const QString& invitationUuid, bool accept, const QString& toKivoId);

    // Messages: stored first, then sent. A message that could not be stored
    // is not made (null, the reason in `error`).
    ChatMessage* createMessage(const SendMessageParams& params, QString* error = nullptr);
    std::shared_ptr<ChatMessage> sendMessage(const SendMessageParams& params, QString* error = nullptr);
    std::shared_ptr<ChatMessage> sendMessage(const QString& to, const QString& text, bool ackRequired,
                                             ChatMessage::Priority priority, ChatMessage::Type type,
                                             const QString& subject, int conversationId,
                                             const QString& attachmentPath, const QString& uuid,
                                             const QString& fromUserId,
                                             Conversation::BroadcastType broadcastType);

    // One video-chat event to `to`; nothing records it or waits for its status.
    void sendVideoChatEvent(const QString& to, const QString& sessionId, VideoChatEvent event,
                            const QString& reason);

    // Reports about existing messages.
    void sendAck(const ChatMessage& message);
    void recallMessage(ChatMessage* message);
    void deleteMessage(ChatMessage* message);
    // The opened status of a received message the user read; the resend loop
    // calls it.
    void sendOpenedStatus(ChatMessage* message);

    // Messages and acknowledgements whose final status is still awaited.
    int messagesInFlightCount() const;
    int acksInFlightCount() const;

    // The counts as last recounted from the database; reading them touches no
    // database. A recount may run on the database thread, hence atomics.
    int unreadCount() const;
    int unreadConversationMessageCount() const;
    int unreadCareChannelMessageCount() const;
    int urgentCount() const;
    // Recounts on the database thread (on the calling thread when the engine
    // has a connection of its own); urgentCountChanged, then
    // unreadCountChanged, follow queued on the engine's thread.
    void refreshUnreadAndUrgentCounts();
    void refreshUnreadAndUrgentCountsOnCurrentThread(QSqlDatabase db);
    // The read mark of one message (readAt and a "Read" history row naming
    // the reader); a message already read is left alone. readAt 0: now.
    void saveMessageAsRead(const ChatMessage& message, const QString& kivoId, long readAt);
    void saveMessageAsRead(const ChatMessage& message);

    // --- receiving (RiruDodevarReceiving.cpp) ---
    // Sound and notification switch of received messages; null: silent.
    void setChatNotifier(ChatNotifier* notifier);
    void setPresenceRequester(ChatPresenceRequester* requester);
    // A received message whose sender, source user or recipient could not be
    // resolved is kept and tried again after these delays (the last one
    // repeats), never dropped.
    void setParkedMessageRetryDelaysMs(const QList<int>& delaysMs);
    // Received messages kept for a later try, and those whose look-up runs.
    int parkedMessageCount() const;
    int resolvingMessageCount() const;
    // Tries every kept message again now.
    void retryParkedMessages();
    // Takes up the messages an earlier session kept in the database (setUser
    // does so once the event loop runs).
    void restoreKeptMessages();

    // Starts the download of a received message's attachment (attachment
    // transfers).
    void downloadAttachment(core::connect::ChatMessageAttachmentSharedPtr attachment);
    // --- end of receiving ---

public slots:
    void setRolesKivoIds(const QStringList& kivoIds);
    void syncContacts(bool skipGetPagedContacts = false);
    void onCreateMultipartyChatFinished(int id, const QString& multipartyKivoId, const QString& errorMsg);
    void onModifyMultipartyChatFinished(int id, const QString& kivoId, const QString& errorMsg);

signals:
    void unreadCountChanged(int value);
    void conversationUnreadCountChanged(int conversationId);
    void allMessagesMarkedAsRead();
    void urgentCountChanged(int value);
    void chatMessageStatusChanged(QString toUserId, QString uuid, int status);
    void chatMessageAttachmentStatusChanged(core::connect::ChatMessageAttachmentSharedPtr attachment);
    void chatMessageAttachmentProgressChanged(core::connect::ChatMessageAttachmentSharedPtr attachment);
    void chatMessageAttachmentDeleted(QString uuid);
    void newChatMessagesReceived();
    void chatMessagesReceived(core::connect::ChatMessage msg);
    void chatMessageSentByBackend(int messageId, int conversationId);
    void chatMessageDeletedInConversation(QString uuid, int conversationId);
    void chatAckReceived(QString fromUserId, QString uuid);
    void invitationReceived(QString uuid, KivoUser user);
    void createMultiPartyChatFinished(int id, QString multipartyKivoId, QString errorMsg);
    void modifyMultipartyChatFinished(int id, QString kivoId, QString errorMsg);
    void singlePartyChangedToMultiparty(int conversationId);
    void conversationDeleted(int conversationId);
    void conversationMuteChanged(int conversationId, bool mute);
    void syncContactsStarted();

private slots:
    void onRegistrationStatusChanged(bool isRegistered, int statusCode, bool isReRegistration);
    void onRegInfoReceived(int pendingMessagesAndNotifiesCount);
    void onMessageDumpFinished(bool error);
    // --- receiving (RiruDodevarReceiving.cpp) ---
    void onMessageReceived(QString to, QString from, QVariantMap message, QVariantMap extraHeaders);
    void onBinaryMessageReceived(QString to, QString from, QByteArray message, QVariantMap extraHeaders);
    // A message acknowledged (status notifications of messages).
    void onMessageAcked(QString callId, QString openedByKivoId, int openedRecipientCount,
                        int totalRecipientCount, uint openedAt);
    // --- end of receiving ---

private:
    class Private;
    std::unique_ptr<Private> d;
    friend class Private;
};

} // namespace core::connect
