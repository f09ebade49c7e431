#pragma once

#include "models/ChatMessage.h"
#include "models/ChatMessageAttachment.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace core::connect {

// A record a reader made; the caller owns it.
using ChatMessagePtr = std::unique_ptr<ChatMessage>;
using ChatMessageList = std::vector<ChatMessagePtr>;
// Takes each record of a page in order and owns it from then on; false stops the walk.
using ChatMessageCallback = std::function<bool(ChatMessagePtr)>;

// Where a message stands in its conversation's page order: by time, then by
// id among messages of the same time. Pages are bounded by places rather than
// by ids, since a message stored later may carry an earlier time.
struct PagePlace
{
    qint64 timestamp = std::numeric_limits<qint64>::max();
    int id = std::numeric_limits<int>::max();

    // After every message: the page before it is the newest.
    static PagePlace end() { return PagePlace(); }
    // Before every message.
    static PagePlace start() { return {std::numeric_limits<qint64>::min(), std::numeric_limits<int>::min()}; }
    static PagePlace of(const ChatMessage& message) { return {message.timestamp, message.id}; }
    bool operator==(const PagePlace& other) const { return timestamp == other.timestamp && id == other.id; }
};

// The chat core's SQL over the message and message_attachment tables: message
// rows as records, single-column updates, the chat view's pages, the counts,
// the resend work lists, the archive push selection, deletions, retention,
// and the attachment rows with one shared object per row.
//
// Every statement runs through the logged query with every value bound. A
// function runs on the connection it is given, on that connection's own
// thread; where the connection may be left out it is the main connection,
// which belongs to the GUI thread. A failure shows as the function's neutral
// result: false, 0, -1, null or an empty list, as each says.
//
// Message readers join the conversation row: a message whose conversation row
// is gone is never read. A message record comes back with its conversation's
// subject, its author as stored, ackRequired set for an urgent message, and
// its attachment list not yet loaded.
class DBHelperConversation
{
public:
    // The Qt default connection: the signed-in user's main connection.
    static QSqlDatabase defaultConnection();

    // --- Message rows --------------------------------------------------------

    // The new row's id, 0 on failure; the record's own id is not used or set.
    static int addMessage(const ChatMessage& message, QSqlDatabase db = defaultConnection());
    // Every column of the row with the record's id; false when no such row
    // was written (also for id 0).
    static bool saveMessage(const ChatMessage& message, QSqlDatabase db = defaultConnection());
    // Only the columns in which `after` differs from `before` (the row as it
    // was read), in the row of after's id; true without a write when none
    // differs. False when the statement failed or no row has the id.
    static bool saveMessageChanges(const ChatMessage& before, const ChatMessage& after, QSqlDatabase db);
    static bool saveMessageAsRead(int messageId, unsigned int readAt, QSqlDatabase db = defaultConnection());
    // Every message not read yet becomes read now; read times already set stay.
    static bool markAllMessagesAsRead(QSqlDatabase db);
    static bool saveSipReturnCode(int messageId, int code, QSqlDatabase db = defaultConnection());
    static bool saveMessageSelfDeliveryStatus(int messageId, int code, QSqlDatabase db);
    // The user's messages still "Sending" from an earlier run become "Sending
    // timed out", each with one more failed attempt; the number changed, -1
    // on failure.
    static int markAllSendingMessagesAsTimedOutForUser(const QString& kivoId, QSqlDatabase db);
    // By id while the message awaits the archive servers, by uuid once they all have it.
    static bool setRevisionDirty(int messageId, bool dirty, QSqlDatabase db = defaultConnection());
    static bool setRevisionDirty(const QString& uuid, bool dirty, QSqlDatabase db = defaultConnection());

    // --- Reading messages ----------------------------------------------------

    // The common reader: the rows of "<select> <condition>" with the values
    // bound in order, as new records appended to the emptied list; their number.
    static int getChatMessagesWhere(const QString& condition, const QVariantList& values,
                                    ChatMessageList* messages, QSqlDatabase db);
    // Null when there is none.
    static ChatMessagePtr getMessage(int messageId, QSqlDatabase db);
    static ChatMessagePtr getMessageWithUuid(const QString& uuid, QSqlDatabase db);
    // The newest ordinary message of the conversation that is not deleted.
    static ChatMessagePtr getLatestMsg(int conversationId, QSqlDatabase db = defaultConnection());
    // Urgent messages from others that the user has not acknowledged, newest first.
    static int getUrgentMessages(ChatMessageList* messages, QSqlDatabase db = defaultConnection());
    // The conversation's messages that are not deleted, oldest first.
    static int getMessages(int conversationId, ChatMessageList* messages,
                           QSqlDatabase db = defaultConnection());
    static int getMessagesSince(int conversationId, unsigned int since, ChatMessageList* messages,
                                QSqlDatabase db = defaultConnection());

    // --- Pages of a conversation for the chat view ---------------------------
    // Messages that are not deleted, in page order (time, then id; both
    // descending with `descending`), each handed to the callback. Each reads
    // the rows it returns and no others: a page costs the same at the end of a
    // conversation of 50,000 messages as in one of 50.

    // The whole conversation, when it is active; the number of records the
    // callback accepted.
    static int getMessages(int conversationId, const ChatMessageCallback& callback,
                           QSqlDatabase db = defaultConnection());
    static void getMessagesSince(int conversationId, unsigned int since, const ChatMessageCallback& callback,
                                 bool descending, QSqlDatabase db = defaultConnection());
    // Up to `count` messages before `before`; true when exactly `count` came,
    // so older ones may remain. False for a count below 1.
    static bool loadPreviousMessages(int conversationId, const PagePlace& before, int count,
                                     const ChatMessageCallback& callback, bool descending,
                                     QSqlDatabase db = defaultConnection());
    static bool loadPreviousMessages(int conversationId, const PagePlace& before, int count,
                                     ChatMessageList* messages, bool descending,
                                     QSqlDatabase db = defaultConnection());
    // The messages from `from` (included) to `to` (excluded).
    static void loadMessagesFromToId(int conversationId, const PagePlace& from, const PagePlace& to,
                                     const ChatMessageCallback& callback, bool descending,
                                     QSqlDatabase db = defaultConnection());
    // The place of a stored message; PagePlace::end() when no row has the id.
    static PagePlace placeOf(int messageId, QSqlDatabase db = defaultConnection());

    // --- Counts (0 on failure) -----------------------------------------------
    // Unread: read_at 0 and not deleted; a row whose read_at is NULL is
    // neither read nor unread. Care channels are the conversations with an
    // encounter of the same uuid; the ordinary and care-channel counts add up
    // to the total.

    static int getUnreadMessagesCount(QSqlDatabase db);
    static int unreadConversationMessageCount(QSqlDatabase db);
    static int unreadCareChannelMessageCount(QSqlDatabase db);
    // Urgent messages from others, not deleted and not acknowledged by the user.
    static int getUrgentMessagesCount(QSqlDatabase db);
    static int getMessagesCount(QSqlDatabase db = defaultConnection());
    // Whether the conversation is a care channel (its uuid an encounter's).
    static bool isCareChannelConversation(int conversationId, QSqlDatabase db);
    static int getUnreadMessagesCountForConversation(int conversationId,
                                                     QSqlDatabase db = defaultConnection());
    // The id of the conversation's oldest unread message before `before` in
    // page order; 0 when none.
    static int earliestUnreadMessageId(int conversationId, const PagePlace& before,
                                       QSqlDatabase db = defaultConnection());
    // Local midnights from the conversation's oldest message that is not
    // deleted to now; 0 when it has none.
    static int oldestMessageAgeInDaysForConversationId(int conversationId,
                                                       QSqlDatabase db = defaultConnection());
    static int oldestMessageAgeInDaysForConversationId(int conversationId, const QDateTime& now,
                                                       QSqlDatabase db = defaultConnection());

    // --- Work lists of the resend loop ---------------------------------------
    // Each fills the emptied list and returns its size. Rows come in id order,
    // only those with an id above `afterId`, at most `limit` of them when it
    // is above 0. A walker passes the id of the last row it took, so rows that
    // arrive or change meanwhile are neither skipped nor met twice.

    // The user's messages outside the delivered group (2xx) and outside the
    // excluded codes, to one recipient or (empty) to any.
    static int getUndeliveredMessagesWithStatusNotIn(const QSet<int>& excludedCodes, const QString& recipient,
                                                     int limit, int afterId, ChatMessageList* messages,
                                                     QSqlDatabase db = defaultConnection());
    // The ids of the same messages to the recipient below `beforeId` that
    // failed at least once, in id order, at most `limit`; read without the rows.
    static QList<int> failedUndeliveredMessageIdsBefore(const QSet<int>& excludedCodes, const QString& recipient,
                                                        int beforeId, int limit,
                                                        QSqlDatabase db = defaultConnection());
    // Received messages the user acknowledged whose acknowledgement the server
    // has not confirmed.
    static int getUndeliveredAcksToKivoId(const QString& recipient, int limit, int afterId,
                                          ChatMessageList* messages, QSqlDatabase db = defaultConnection());
    // Messages from others the user read whose opened status is still to go.
    static int getUndeliveredOpenedStatus(int limit, int afterId, ChatMessageList* messages,
                                          QSqlDatabase db = defaultConnection());
    static int getUndeliveredDeletedStatus(int limit, int afterId, ChatMessageList* messages,
                                           QSqlDatabase db = defaultConnection());
    static int getUndeliveredRecalledStatus(int limit, int afterId, ChatMessageList* messages,
                                            QSqlDatabase db = defaultConnection());
    static int getMessagesWithSelfDeliveryStatus(int code, int limit, int afterId, ChatMessageList* messages,
                                                 QSqlDatabase db);

    // The lowest id of the sender's messages marked for the archive servers
    // that have no archive status yet, or that a server outside `skipped` has
    // not confirmed; 0 when none.
    static int getOneUnpushedMessageIdFromUserWhereKivoStorNotIn(const QString& senderKivoId,
                                                                 const QSet<QString>& skipped,
                                                                 QSqlDatabase db = defaultConnection());

    // --- Deleting messages ---------------------------------------------------
    // A message goes with its status history, archive status and attachment
    // rows, all or nothing: in a transaction of its own, or as a savepoint of
    // the caller's when one is open on the connection (false then tells the
    // caller to roll back its own).

    static bool deleteMessage(int messageId, QSqlDatabase db);
    static bool deleteMessageWithRelatedTables(int messageId, QSqlDatabase db = defaultConnection());
    // Every message, status history and archive status row, all or nothing.
    static bool deleteAllMessages(QSqlDatabase db = defaultConnection());
    // Marks the conversation's messages deleted (1, the status still to go);
    // the number changed, -1 on failure.
    static int markAsDeletedAndNotSentMessagesInConversation(int conversationId,
                                                             QSqlDatabase db = defaultConnection());
    // Messages whose conversation row is gone, with their related rows; the
    // number of messages deleted, -1 on failure.
    static int deleteMessagesWithoutConversation(QSqlDatabase db);

    // --- Retention: messages last sent before `threshold` (seconds) ----------

    // Those already pushed to the archive servers and without attachment, with
    // their status history and archive status, all or nothing; the number of
    // messages deleted, -1 on failure.
    static int
    deleteOlderThenWithoutAttachmentAndNotDirtyIncludingStatusLogAndKivoStorStatus(unsigned int threshold,
                                                                                   QSqlDatabase db);
    // Those already pushed that have attachments, in id order: the caller
    // deletes their files, then each with deleteMessage.
    static QList<int> getMessageIdsOlderThenAndNotDirty(unsigned int threshold, QSqlDatabase db);
    // Those not yet pushed are hidden (deleted 1) instead; the number changed,
    // -1 on failure.
    static int markAsDeletedMessagesOlderThenAndDirty(unsigned int threshold, QSqlDatabase db);

    // --- Attachment rows -----------------------------------------------------
    // Readers hand out one shared object per row for as long as anybody holds
    // it; a row read while its object lives gives that object, whose state in
    // memory wins over the row's.

    // Sets the record's id (0 on failure) and shares it.
    static bool insertAttachment(const ChatMessageAttachmentSharedPtr& attachment,
                                 QSqlDatabase db = defaultConnection());
    // Every stored field of the row with the record's id, which then becomes
    // the shared object of that row; false when there is no such row.
    static bool updateAttachment(const ChatMessageAttachmentSharedPtr& attachment, QSqlDatabase db);
    // Null when there is no such row.
    static ChatMessageAttachmentSharedPtr getAttachment(unsigned int id,
                                                        QSqlDatabase db = defaultConnection());
    static int getAttachmentsWithUuid(const QString& messageUuid, ChatMessageAttachmentList* attachments,
                                      QSqlDatabase db = defaultConnection());
    static int getAttachmentsWithMessageId(int messageId, ChatMessageAttachmentList* attachments,
                                           QSqlDatabase db);
    // Copies (not shared) of the rows with a decrypted copy, to clean up after
    // an earlier run.
    static int getAttachmentsWithDecryptedPath(std::vector<ChatMessageAttachment>* attachments,
                                               QSqlDatabase db = defaultConnection());
    // Of the message's first attachment; empty when none.
    static QString getAttachmentFileName(const QString& messageUuid, QSqlDatabase db);
    // Readers no longer hand out the row's object, even while somebody still holds it.
    static bool deleteAttachment(unsigned int id, QSqlDatabase db);
    static bool deleteAllAttachments(QSqlDatabase db = defaultConnection());
};

} // namespace core::connect
