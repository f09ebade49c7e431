#pragma once

#include "models/ChatMessageAttachment.h"
#include "models/Metadata.h"

#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace core::connect {

// One chat message, sent or received: one row of the message table. Its
// uuid (that of its metadata) is also the Call-ID of the SIP MESSAGE that
// carried it. Times are seconds since 1970-01-01 UTC, 0 meaning "not yet".
class ChatMessage
{
public:
    enum Priority : int {
        Normal = 0,
        Fyi = 1,
        Asap = 2,
        Urgent = 3,
    };

    enum Type : int {
        // An ordinary chat text.
        NormalType = 0,
        Event = 1,
        Announcement = 2,
    };

    // Sets the code and drops the server's text, so the code's own text shows.
    void setDeliveryStatus(int code);
    // Whether the sender is the current user (setUserId).
    bool isSentByUser() const;
    // The user acknowledged it, or (for a sent message) an acknowledgement came.
    bool isAcked() const;
    // The latest send attempt, or the message's own time before any.
    unsigned int recentEventTimestamp() const;
    bool isNormalChatMessage() const { return type == NormalType; }

    // The attachments, asked of the installed AttachmentSource when the
    // message has attachments and the list is still empty. A message whose
    // attachment rows are missing asks again on each call.
    const ChatMessageAttachmentList& attachments() const;
    // Drops every attachment; the message then has none.
    void clearAttachments();
    // Adds it unless the list holds that same object; the message then has
    // attachments either way.
    void addAttachment(const ChatMessageAttachmentSharedPtr& attachment);

    // The status line shown under the message: "Recalled", "Acknowledged",
    // nothing for a received message, the server's text, or the text of the
    // delivery status refined with the recipient counts.
    QString deliveryErrorString() const;

    // The wire word of a priority; exact and case-sensitive ("fiy" is an old
    // spelling of "fyi"), anything else is Normal.
    static Priority priorityFromString(const QString& word);
    // The wire word of a type, empty for NormalType and unknown values.
    static QString typeToString(Type type);
    // -1 for a word that names no type; callers drop such messages.
    static int typeFromString(const QString& word);

    // The signed-in user, set at each login; read on any thread.
    static void setUserId(const QString& kivoId);
    static QString userId();
    // The text of a delivery status code (DeliveryStatus).
    static QString deliveryErrorString(int code);

    int id = 0;
    int conversationId = 0;
    QString fromUserId;
    // A user, a group or a multiparty chat.
    QString toUserId;
    QString text;
    // The conversation's subject; never stored in the message row.
    QString subject;
    bool ackRequired = false;
    int priority = Normal;
    core::Metadata metadata;
    unsigned int timestamp = 0;
    // Of the copy that goes to the user's other devices.
    int selfDeliveryStatus = 0;
    int deliveryStatus = 0;
    // Given by the server; replaces the status code's own text when not empty.
    QString statusText;
    int failedAttempts = 0;
    unsigned int lastSentAt = 0;
    unsigned int ackReceivedAt = 0;
    int totalRecipientCount = 0;
    int deliveredRecipientCount = 0;
    int openedRecipientCount = 0;
    int ackedRecipientCount = 0;
    unsigned int receivedAt = 0;
    // 0 while unread.
    unsigned int readAt = 0;
    bool openedSent = false;
    unsigned int ackSentAt = 0;
    unsigned int ackSentToServerAt = 0;
    QString callId;
    QString serverContext;
    bool hasAttachment = false;
    int type = NormalType;
    // 0 not deleted, 1 deleted here and not yet told, 2 deleted and told.
    int deleted = 0;
    // 0 not recalled, 1 recalled here and not yet told, 2 recall told.
    int recallStatus = 0;
    QString responseToMessageUuid;
    QVariantMap payload;

private:
    // Filled on demand by the const attachments(); copies share the objects.
    mutable ChatMessageAttachmentList m_attachments;
};

} // namespace core::connect

Q_DECLARE_METATYPE(core::connect::ChatMessage)
