#pragma once

#include "core/connect/DeliveryRetries.h"
#include "webclient/ModifyMultipartyOperation.h"
#include "models/ChatMessage.h"
#include "models/ChatMessageAttachment.h"
#include "models/Conversation.h"
#include "models/KivoUser.h"
#include "models/SendMessageParams.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class GetAnySipContactOrPrivateKeyHelper;
class KivoSip;
class WebClient;

namespace kx::web {
class ChatMessageCreator;
}

namespace core::connect {

class ChatArchivePush;
class ChatAttachmentManager;
class ChatPresenceRequester;
class ChatContactSync;
class ChatSoundPlayer;
class ContactResolver;
class KivoUserMessageTask;
class MultipartyChatService;
class NonMemberMessageSender;

// The chat engine of one logged-in session: turns send requests into stored
// messages and SIP MESSAGE requests, sends acknowledgements and the opened,
// recalled and deleted statuses, and keeps conversations. Everything runs on
// the GUI thread.
class RiruDodevar : public QObject
{
    Q_OBJECT

public:
    enum VideoChatEvent : int {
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

    // Services of other parts of the client; each optional. One set here
    // takes the place of the one the engine made for its web client.
    void setAttachmentManager(ChatAttachmentManager* manager);
    void setContactSync(ChatContactSync* sync);
    void setNonMemberSender(NonMemberMessageSender* sender);
    void setKivoUserMessageTask(KivoUserMessageTask* task);
    void setMultipartyChatService(MultipartyChatService* service);
    void setContactResolver(ContactResolver* resolver);
    // What kxlib's services create a message through once the server has
    // named its recipient (a text to someone without an account); lives as
    // long as the engine.
    kx::web::ChatMessageCreator* messageCreator() const;

    // Conversations.
    // The stored conversation; id 0 when it could not be stored.
    Conversation createConversation(const QString& contactKivoId, const QString& subject,
                                    Conversation::BroadcastType broadcastType = Conversation::NotBroadcast,
                                    const QString& conversationUuid = QString());
    // By id, or by uuid when the id is 0. An unchanged flag writes, sends and
    // signals nothing; `notifyServer` false for a change the server made.
    void setConversationMuted(int conversationId, const QString& conversationUuid, bool mute,
                              bool notifyServer);
    // Soft deletion: the conversation and its messages stay, marked deleted
    // in one commit, and the deleted statuses go to the own devices through
    // the resend loop. False when the store refused it (nothing changed).
    bool deleteConversation(int conversationId);
    bool deleteCareChannel(int conversationId);

    // The contact's public key fetched now when it is missing, for a
    // conversation the user opened or a recipient chosen: the first message
    // then does not wait for the download. createConversation does it too.
    void prefetchPublicKey(const QString& contactKivoId);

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

    // The states of a message's `deleted` and `recallStatus`: 0 not done,
    // then done here and owed to the others, told, or given up (it did not
    // reach everyone; the row says so and its status log says why).
    static constexpr int ReportOwed = 1;
    static constexpr int ReportTold = 2;
    static constexpr int ReportGivenUp = 3;

    // Reports about existing messages.
    void sendAck(const ChatMessage& message);
    // False when the recall or deletion could not be stored: nothing of it
    // was announced or sent, and the message is as it was.
    bool recallMessage(ChatMessage* message);
    bool deleteMessage(ChatMessage* message);
    // The opened status of a received message the user read; the resend loop
    // calls it.
    void sendOpenedStatus(ChatMessage* message);

    // Messages and acknowledgements whose final status is still awaited.
    int messagesInFlightCount() const;
    int acksInFlightCount() const;

    // The counts as last recounted from the database; reading them touches no
    // database. A recount may run on the database thread, hence atomics.
    int unreadCount() const;
    // The server is handing over what it kept for the user: the views tell
    // of its messages once, at messageDumpFinished.
    bool isDuringMessageDump() const;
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

    // Delivery and resending.
    // Sends the stored message with that uuid again now (the user asked, or
    // its recipient asked for it); an unknown uuid does nothing.
    void resendMessage(const QString& uuid);
    // Milliseconds on a steady clock for the resend loop's wait; null: the
    // process's monotonic clock.
    void setClock(std::function<qint64()> steadyMs);
    // How failed tries are counted and paused (DeliveryRetries); tests
    // shorten the times.
    void setRetrySettings(const DeliveryRetries::Settings& settings);
    // For the SIP debug panel: the message in plain text with a reduced
    // envelope, to its recipient's kivo id; nothing stores or tracks it.
    void debugSipSendMessage(ChatMessage* message);
    // Events and invitations.
    // The sentence a participants-changed event shows: "A has added B and
    // removed C from the conversation."; empty for a text that is not a JSON
    // object. A is `originator`, the event message's proven sender (the
    // text's own "originatorKivoId" is its writer's word, and not read).
    // Names come from the user table of the default connection (or of
    // `db`); an unknown id is asked of `resolver` when there is one.
    static QString chatEventToStringStatic(const QString& json, const QString& originator,
                                           const KivoUser& user,
                                           GetAnySipContactOrPrivateKeyHelper* resolver);
    static QString chatEventToStringStatic(const QString& json, const QString& originator,
                                           const KivoUser& user, GetAnySipContactOrPrivateKeyHelper* resolver,
                                           QSqlDatabase db);
    // Optional; without one the engine plays no sound.
    void setSoundPlayer(ChatSoundPlayer* player);
    // --- Read marks, retention and wipe --------------------------------------
    // Read marks of the messages the chat view showed ("Read" history rows for
    // those of others); false, and nothing done, for an empty list.
    bool setMessagesReadInConversation(int conversationId, const QList<int>& messageIds);
    // Every message read now, without history rows; the urgent count stays.
    void markAllMessagesAsRead();
    // Seconds; below one day retention is off (0).
    int messageRetentionPeriod() const;
    void setMessageRetentionPeriod(int seconds);
    void setVacuumDatabaseOnDeleteOldMessages(bool vacuum);
    // The time the retention cut-off is taken from; the wall clock unless set.
    void setRetentionClock(std::function<QDateTime()> now);
    // Every message, attachment (rows and files), history row and
    // conversation; the counts end at what is left, 0.
    void wipeData();
    // Decrypted copies an earlier session left, and every other file of the
    // folder of decrypted copies (`decryptedFolder`, none when empty): no
    // plain copy stays on disk, one the user changed neither. An invalid
    // connection means the main one.
    static void removeDecryptedAttachmentsFromPreviousSession(QSqlDatabase db = QSqlDatabase(),
                                                              const QString& decryptedFolder = QString());

public slots:
    // The retention clean-up, in one transaction: on any failure nothing is
    // deleted; files go only after the commit. An invalid connection means
    // the engine's own. The engine runs it every 24 hours.
    void deleteOldMessages(QSqlDatabase db = QSqlDatabase());

public:
    // Attachment transfers for the chat view and the incoming path; their
    // ends come through the web client's signals.
    // The largest file the chat view attaches (20 MiB; exactly that is fine).
    int maximumAttachmentFileSize() const;
    void downloadAttachment(core::connect::ChatMessageAttachmentSharedPtr attachment);
    // Starts or retries the upload of a sent message's attachment; the
    // message goes out once the file is on the file server.
    void uploadAttachment(core::connect::ChatMessageAttachmentSharedPtr attachment);
    // Aborts a running transfer; a cancelled upload is stored as one to send
    // again, and its message as "Cancelled".
    void cancelAttachment(core::connect::ChatMessageAttachmentSharedPtr attachment);
    // Failed uploads are retried by the resend loop and by the user's click.
    void reuploadFailedAttachments();
    static QString videoChatEventToString(VideoChatEvent event);
    static VideoChatEvent videoChatEventFromString(const QString& word);
    // ".jpg", ".png" or empty: what a received picture without an extension
    // in its name gets.
    static QString extensionForMimeType(const QString& mime);
    // The engine's attachment manager: the one set, or the one the engine made
    // for its web client; null without either.
    ChatAttachmentManager* attachmentManager() const;
    // Received messages (RiruDodevarReceiving.cpp).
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

public slots:
    void setRolesKivoIds(const QStringList& kivoIds);
    void syncContacts(bool skipGetPagedContacts = false);
    void onCreateMultipartyChatFinished(int id, const QString& multipartyKivoId, const QString& errorMsg);
    void onModifyMultipartyChatFinished(int id, const QString& kivoId, const QString& errorMsg);
    // One run of the resend loop: at most one undelivered item handed over.
    void resendUndeliveredMessages();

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
    // A message of the user's once stored, its attachment with it, before it goes out.
    void chatMessageCreated(core::connect::ChatMessage msg);
    void chatMessageSentByBackend(int messageId, int conversationId);
    void chatMessageDeletedInConversation(QString uuid, int conversationId);
    // A message the user deleted here could not be deleted on the user's
    // other devices: the deleted status was given up.
    void chatMessageDeletionNotDelivered(QString uuid, int conversationId);
    void chatAckReceived(QString fromUserId, QString uuid);
    void invitationReceived(QString uuid, KivoUser user);
    void createMultiPartyChatFinished(int id, QString multipartyKivoId, QString errorMsg);
    void modifyMultipartyChatFinished(int id, QString kivoId, QString errorMsg);
    void singlePartyChangedToMultiparty(int conversationId);
    void conversationDeleted(int conversationId);
    void conversationMuteChanged(int conversationId, bool mute);
    void syncContactsStarted();
    // The SIP layer's download of the messages the server kept for the user
    // until this registration has ended.
    void messageDumpFinished(bool error);

private slots:
    void onRegistrationStatusChanged(bool isRegistered, int statusCode, bool isReRegistration);
    void onRegInfoReceived(int pendingMessagesAndNotifiesCount);
    void onMessageDumpFinished(bool error);
    // The final status of every MESSAGE the SIP layer sent, after its callback.
    void onMessageStatusChanged(const QString& to, const QString& message, int status, const QString& callId,
                                void* userData);
    // An "m-status" NOTIFY of the service about a message it holds.
    void onPendingMessageStatusChanged(const QString& callId, int status, const QString& deliveredToKivoId,
                                       int deliveredRecipientCount, int totalRecipientCount,
                                       qint64 deliveredAt);

    // What the server reports of messages after they were sent or received.
    // Times are seconds since 1970; 0 means the report carried none.
    void onMessageOpened(QString callId, QString openedByKivoId, int openedRecipientCount,
                         int totalRecipientCount, uint openedAt);
    void onMessageAcked(QString callId, QString kivoId, int ackedRecipientCount, int totalRecipientCount,
                        uint ackedAt);
    void onMessageRecalled(QString callId, QString byKivoId, uint at);
    void onMessageDeleted(QString callId);
    void onMessageRecipientStatusNotify(QString callId, QString recipientId, int status, QString statusText,
                                        uint serverSentAt, int recipientCount);

    // The web client's attachment transfer signals.
    void onAttachmentDownloadStarted(int id);
    void onAttachmentProgress(qlonglong bytesTransferred, qlonglong bytesTotal, int id);
    void onAttachmentDownloadFinished(int id, bool error, bool isPermanentError, QString errorMsg,
                                      QString md5);
    void onAttachmentUploadFinished(QString savedFileName, int id, int errorCode);
    // --- receiving (RiruDodevarReceiving.cpp) ---
    void onMessageReceived(QString to, QString from, QVariantMap message, QVariantMap extraHeaders);
    void onBinaryMessageReceived(QString to, QString from, QByteArray message, QVariantMap extraHeaders);
    // --- end of receiving ---

private:
    class Private;
    std::unique_ptr<Private> d;
    friend class Private;
    // Tests reach the private steps that other slots route to.
    friend class RiruDodevarTestAccess;
};

// The names of a list of participants joined into one phrase: "B", "B and
// C", "B, C and D"; the user is "you", an unknown id "unknown (id)".
QString kivoIdListToNameString(const QList<QVariant>& kivoIds, const KivoUser& user,
                               GetAnySipContactOrPrivateKeyHelper* resolver);
QString kivoIdListToNameString(const QList<QVariant>& kivoIds, const KivoUser& user,
                               GetAnySipContactOrPrivateKeyHelper* resolver, QSqlDatabase db);

} // namespace core::connect
