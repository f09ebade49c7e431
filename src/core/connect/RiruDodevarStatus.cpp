// Reports about messages that exist already: the acknowledgement (two copies,
// like a chat message) and the opened, recalled and deleted statuses.
#include "core/connect/RiruDodevar.h"

#include "core/connect/ChatEnvelope.h"
#include "core/connect/RiruDodevarPrivate.h"
#include "core/connect/store/DBHelperConversation.h"

#include "dao/ConversationDao.h"
#include "dao/MessageStatusLogDao.h"
#include "dao/SipContactDao.h"
#include "duvoz/duvoz/dao/chat/KxChatMessageDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "models/DeliveryStatus.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"

namespace core::connect {

namespace {

constexpr int StatusConfirmed = 220;

// The status of that kind was given up: no longer owed, and the row says it
// did not arrive.
void abandon(DeliveryRetries::Kind kind, ChatMessage& m)
{
    if (kind == DeliveryRetries::DeletedStatus && m.deleted == RiruDodevar::ReportOwed)
        m.deleted = RiruDodevar::ReportGivenUp;
    else if (kind == DeliveryRetries::RecalledStatus && m.recallStatus == RiruDodevar::ReportOwed)
        m.recallStatus = RiruDodevar::ReportGivenUp;
    else if (kind == DeliveryRetries::OpenedStatus)
        m.openedSent = true;
}

// The history row's words for a status given up.
QString givenUpText(DeliveryRetries::Kind kind)
{
    switch (kind) {
    case DeliveryRetries::DeletedStatus:
        return QStringLiteral("Deletion did not reach your other devices");
    case DeliveryRetries::RecalledStatus:
        return QStringLiteral("Recall did not reach everyone");
    case DeliveryRetries::OpenedStatus:
        return QStringLiteral("Opened status not delivered");
    default:
        return QString();
    }
}

// The status of that kind is no longer owed: delivered.
void settle(DeliveryRetries::Kind kind, ChatMessage& m)
{
    if (kind == DeliveryRetries::DeletedStatus && m.deleted == 1)
        m.deleted = 2;
    else if (kind == DeliveryRetries::RecalledStatus && m.recallStatus == 1)
        m.recallStatus = 2;
    else if (kind == DeliveryRetries::OpenedStatus)
        m.openedSent = true;
}

} // namespace

void RiruDodevar::sendAck(const ChatMessage& message)
{
    d->sendAck(std::make_shared<ChatMessage>(message));
}

bool RiruDodevar::recallMessage(ChatMessage* message)
{
    return message && d->sendRecalledStatus(message);
}

bool RiruDodevar::deleteMessage(ChatMessage* message)
{
    return message && d->sendDeletedStatus(message);
}

void RiruDodevar::sendOpenedStatus(ChatMessage* message)
{
    if (message)
        d->sendOpenedStatus(message);
}

QMap<QString, QString> RiruDodevar::Private::sourceUserHeaders(int conversationId) const
{
    QMap<QString, QString> headers;
    const Conversation conversation = ConversationDao::selectOneBy(ConversationDao::Id, conversationId, db());
    if (conversation.broadcastType == Conversation::RoleBroadcast)
        headers.insert(QStringLiteral("X-sourceuser"), conversation.redirectKivoId);
    return headers;
}

// The user's acknowledgement that cannot go (no contact row to address it
// to) is kept: stored as given up, with the reason in its history and told
// to the views, so it is neither lost nor tried again and again.
void RiruDodevar::Private::giveUpAck(const std::shared_ptr<ChatMessage>& message)
{
    const QSqlDatabase db = this->db();
    const unsigned int now = nowSecs();
    storeChange(message.get(), [&](ChatMessage& m) {
        if (m.ackSentAt == 0)
            m.ackSentAt = now;
        m.ackSentToServerAt = AckGivenUp;
    });
    MessageStatusLogDao::insert(message->id, now, DeliveryStatus::RecipientNotAContact, QString(),
                                ChatMessage::deliveryErrorString(DeliveryStatus::RecipientNotAContact), db);
    retries.forget(DeliveryRetries::Ack, message->id);
    emit owner->chatMessageStatusChanged(message->fromUserId, message->metadata.uuid,
                                         DeliveryStatus::RecipientNotAContact);
}

void RiruDodevar::Private::sendAck(const std::shared_ptr<ChatMessage>& message)
{
    const QSqlDatabase db = this->db();
    const SipContact sender =
        SipContactDao::selectOneBy(SipContactDao::ContactKivoId, message->fromUserId, db);
    if (sender.kivoId.isEmpty()) {
        QLOG_ERROR() << "Cannot send message ack: cannot get sip uri for id:" << message->fromUserId;
        giveUpAck(message);
        return;
    }
    const Conversation conversation =
        ConversationDao::selectOneBy(ConversationDao::Id, message->conversationId, db);
    const bool roleConversation = conversation.broadcastType == Conversation::RoleBroadcast;
    // The stored row, not the caller's copy, says which copy is owed.
    if (const ChatMessagePtr stored = DBHelperConversation::getMessage(message->id, db))
        message->selfDeliveryStatus = stored->selfDeliveryStatus;
    bool recipientCopy = false;
    QString sipTo;
    if (!sip || !sip->isMultiDeviceSupported()) {
        recipientCopy = true;
    } else if (isDelivered(message->selfDeliveryStatus)) {
        recipientCopy = true;
    } else if (roleConversation) {
        sipTo =
            SipContactDao::selectOneBy(SipContactDao::ContactKivoId, conversation.redirectKivoId, db).kivoId;
    } else {
        sipTo = myKivoId();
    }
    if (recipientCopy)
        sipTo = sender.kivoId;
    if (sipTo.isEmpty()) {
        QLOG_ERROR() << "Cannot send message ack: no own-devices recipient for redirect kivo id:"
                     << conversation.redirectKivoId;
        giveUpAck(message);
        return;
    }

    const QString body = ChatEnvelope::ackBody(message->metadata.uuid);
    acksInFlight.insert(message);
    const unsigned int now = nowSecs();
    const QString me = myKivoId();
    const bool multiDeviceOff = !sip || !sip->isMultiDeviceSupported();
    storeChange(message.get(), [&](ChatMessage& m) {
        if (multiDeviceOff)
            m.selfDeliveryStatus = 200;
        m.ackSentAt = now;
        m.metadata.author = me;
        m.metadata.revisionDirty = false;
    });
    if (!recipientCopy || multiDeviceOff)
        MessageStatusLogDao::insert(message->id, message->ackSentAt, MessageStatusLog::SendingAck, QString(),
                                    QString(), db);
    if (!sip) {
        acksInFlight.erase(message);
        return;
    }
    SipMessage sipMessage = sip->toSipMessage(sipTo, body, true, false, false, this, message.get(),
                                              QStringLiteral("ac-") + message->metadata.uuid, -1, QString());
    sipMessage.conversationUuid = conversation.conversationUuid;
    if (recipientCopy) {
        sipMessage.messageStatus = QStringLiteral("acked");
        sipMessage.serverContext = message->serverContext;
    } else if (roleConversation) {
        sipMessage.sourceUser = sipTo;
    }
    // A refused copy leaves the set, so the resend loop picks the
    // acknowledgement again instead of skipping it for the whole session.
    if (sip->sendMessage(sipMessage) == KivoSip::StatusStackRefused)
        acksInFlight.erase(message);
}

void RiruDodevar::Private::sendOpenedStatus(ChatMessage* message)
{
    if (message->openedSent || message->isSentByUser())
        return;
    QLOG_DEBUG() << "Sending opened status for message:" << message->metadata.uuid;
    if (!sip)
        return;
    noteStatusSent(DeliveryRetries::OpenedStatus, *message, message->fromUserId);
    sip->sendOpenedStatus(message->fromUserId, message->metadata.uuid, message->serverContext,
                          sourceUserHeaders(message->conversationId));
}

bool RiruDodevar::Private::sendRecalledStatus(ChatMessage* message)
{
    const QSqlDatabase db = this->db();
    const ChatMessage asGiven = *message;
    bool recorded = false;
    const unsigned int now = nowSecs();
    // Only the recall is stored, with its history row in the same commit:
    // the caller's copy may be older than the row.
    const bool stored = storeChange(message, [&](ChatMessage& m) {
        if (m.recallStatus != 0)
            return;
        m.recallStatus = 1;
        recorded = true;
        MessageStatusLogDao::insert(m.id, now, MessageStatusLog::Recalled, QString(), QString(), db);
    });
    if (!stored) {
        // A recall that is not stored is not one: nobody hears of it and
        // nothing is sent; the caller's copy stays as it was.
        *message = asGiven;
        QLOG_ERROR() << "Cannot store the recall of message:" << message->metadata.uuid << "- nothing sent";
        return false;
    }
    if (recorded) {
        emit owner->chatMessageStatusChanged(message->toUserId, message->metadata.uuid,
                                             message->deliveryStatus);
        if (message->hasAttachment) {
            // kxlib's media views read the attachment table through kxlib's
            // own connection: a recalled file is shown as deleted there too.
            const KxDatabase::Connection kxDb = KxDatabase::database();
            if (!kxDb || !kx::ChatMessageAttachmentDao::setMediaFileStatusDeleted(
                             message->metadata.uuid.toStdString(), *kxDb))
                QLOG_WARN() << "No attachment marked deleted for recalled message:" << message->metadata.uuid;
            emit owner->chatMessageAttachmentDeleted(message->metadata.uuid);
        }
    }
    // A recall already delivered is not sent again.
    if (message->recallStatus != 1)
        return true;
    QLOG_SUPPO() << "Sending recalled status for message:" << message->metadata.uuid;
    const QString serverContext = message->toUserId == myKivoId() ? QString() : message->serverContext;
    if (sip) {
        noteStatusSent(DeliveryRetries::RecalledStatus, *message, message->toUserId);
        sip->sendRecalledStatus(message->toUserId, message->metadata.uuid, serverContext,
                                alsoNotifyOfArchives(*message), sourceUserHeaders(message->conversationId));
    }
    return true;
}

bool RiruDodevar::Private::sendDeletedStatus(ChatMessage* message)
{
    const QSqlDatabase db = this->db();
    // A deletion already delivered, by the caller's copy or by the row.
    if (message->deleted == 2)
        return true;
    const ChatMessage asGiven = *message;
    bool deletedNow = false;
    bool withAttachments = false;
    QStringList files;
    // Only the deletion is stored: the caller's copy may be older than the row.
    const bool stored = storeChange(message, [&](ChatMessage& m) {
        if (m.deleted != 0)
            return;
        m.deleted = 1;
        deletedNow = true;
        withAttachments = m.hasAttachment || message->hasAttachment;
        if (withAttachments) {
            files = deleteAttachmentRowsOfMessageId(m.id, db);
            m.clearAttachments();
        }
    });
    if (!stored) {
        // Nothing is deleted, announced or sent; the files stay with their rows.
        *message = asGiven;
        QLOG_ERROR() << "Cannot store the deletion of message:" << message->metadata.uuid << "- nothing sent";
        return false;
    }
    if (deletedNow) {
        // The files go before the status leaves: a deleted message keeps
        // nothing readable behind.
        removeAttachmentFiles(files);
        if (withAttachments)
            message->clearAttachments();
        emit owner->chatMessageDeletedInConversation(message->metadata.uuid, message->conversationId);
        if (withAttachments)
            emit owner->chatMessageAttachmentDeleted(message->metadata.uuid);
    }
    // Nothing owed for a deletion already delivered.
    if (message->deleted != 1)
        return true;
    QLOG_SUPPO() << "Sending deleted status for message:" << message->metadata.uuid;
    const QString serverContext = message->fromUserId == myKivoId() ? QString() : message->serverContext;
    if (sip) {
        noteStatusSent(DeliveryRetries::DeletedStatus, *message, myKivoId());
        sip->sendDeletedStatus(message->metadata.uuid, serverContext);
    }
    return true;
}

// --- the answers to status messages ---------------------------------------

void RiruDodevar::Private::noteStatusSent(DeliveryRetries::Kind kind, const ChatMessage& message,
                                          const QString& to)
{
    statusesInFlight[message.metadata.uuid].append({kind, message.id, to, nowMs()});
}

bool RiruDodevar::Private::statusInFlight(DeliveryRetries::Kind kind, const QString& uuid)
{
    const auto it = statusesInFlight.find(uuid);
    if (it == statusesInFlight.end())
        return false;
    // An answer that never came (a lost request) no longer holds the item.
    const qint64 now = nowMs();
    for (auto sent = it->begin(); sent != it->end();) {
        if (now - sent->sentAtMs > StatusAnswerWaitMs)
            sent = it->erase(sent);
        else
            ++sent;
    }
    for (const SentStatus& sent : *it) {
        if (sent.kind == kind)
            return true;
    }
    if (it->isEmpty())
        statusesInFlight.erase(it);
    return false;
}

// The first status message sent under the Call-ID takes the answer: a
// message's statuses share its uuid, and the stack answers in order.
bool RiruDodevar::Private::processStatusMessageResult(const QString& callId, int status)
{
    const auto it = statusesInFlight.find(callId);
    if (it == statusesInFlight.end() || it->isEmpty())
        return false;
    const SentStatus sent = it->takeFirst();
    if (it->isEmpty())
        statusesInFlight.erase(it);
    if (status == StatusConfirmed) {
        confirmStatus(sent.kind, sent.messageId);
        return true;
    }
    if (resendingMessageId == sent.messageId && resendingStatusUuid == callId)
        clearResendingMessageId();
    const qint64 now = nowMs();
    // Taken by someone who is not the service (no 220): no failure, but not
    // confirmed either. The status stays owed and pauses; the others go on.
    if (isDelivered(status)) {
        retries.pause(sent.kind, sent.messageId, now);
        scheduleRetry();
        resendOneUndeliveredMessage(true);
        return true;
    }
    const bool passing = retries.isPassing(status, now);
    const bool counted = retries.failed(sent.kind, sent.messageId, passing, now);
    failedStatusRecipients.insert(statusKey(sent.kind, sent.messageId), sent.to);
    QLOG_WARN() << "Status message" << statusWord(sent.kind) << "of message" << callId << "to" << sent.to
                << "failed with" << status << "try" << retries.failures(sent.kind, sent.messageId);
    if (!passing && permanentErrorStatuses.contains(status)) {
        giveUpStatus(sent.kind, sent.messageId, status);
        endFailedStatusesTo(sent.to, status);
    } else if (counted && retries.failures(sent.kind, sent.messageId) > maxFailedAttempts) {
        // Only this status: too many tries say nothing of the recipient.
        giveUpStatus(sent.kind, sent.messageId, DeliveryStatus::TooManyRetries);
    }
    scheduleRetry();
    // The loop goes on with the other items; this one waits for its pause.
    resendOneUndeliveredMessage(true);
    return true;
}

void RiruDodevar::Private::confirmStatus(DeliveryRetries::Kind kind, int messageId)
{
    ChatMessagePtr message = DBHelperConversation::getMessage(messageId, db());
    retries.forget(kind, messageId);
    failedStatusRecipients.remove(statusKey(kind, messageId));
    if (!message)
        return;
    if (resendingMessageId == message->id)
        clearResendingMessageId();
    storeChange(message.get(), [kind](ChatMessage& m) { settle(kind, m); });
    afterStatus(true, false, StatusConfirmed, message->toUserId);
}

// A status message that can never arrive is no longer owed, and never
// passed for delivered: the row says the recall or deletion did not reach
// everyone, its history keeps the code with those words, and the views hear
// of it (a deletion through its own signal: the message is no longer shown).
void RiruDodevar::Private::giveUpStatus(DeliveryRetries::Kind kind, int messageId, int code)
{
    retries.forget(kind, messageId);
    failedStatusRecipients.remove(statusKey(kind, messageId));
    ChatMessagePtr message = DBHelperConversation::getMessage(messageId, db());
    if (!message)
        return;
    QLOG_ERROR() << "Giving up the" << statusWord(kind) << "status of message" << message->metadata.uuid
                 << "with" << code;
    const QSqlDatabase db = this->db();
    const unsigned int now = nowSecs();
    const bool stored = storeChange(message.get(), [&](ChatMessage& m) {
        abandon(kind, m);
        MessageStatusLogDao::insert(m.id, now, code, QString(), givenUpText(kind), db);
    });
    if (!stored) {
        QLOG_ERROR() << "Cannot store that the" << statusWord(kind) << "status of message"
                     << message->metadata.uuid << "was given up";
        return;
    }
    if (kind == DeliveryRetries::RecalledStatus)
        emit owner->chatMessageStatusChanged(message->toUserId, message->metadata.uuid, message->deliveryStatus);
    else if (kind == DeliveryRetries::DeletedStatus)
        emit owner->chatMessageDeletionNotDelivered(message->metadata.uuid, message->conversationId);
}

// The statuses to the same party that failed before end with the same code.
void RiruDodevar::Private::endFailedStatusesTo(const QString& to, int code)
{
    if (to.isEmpty())
        return;
    const QList<quint64> keys = failedStatusRecipients.keys(to);
    for (const quint64 key : keys) {
        const auto kind = static_cast<DeliveryRetries::Kind>(key >> 32);
        const int id = static_cast<int>(key & 0xffffffffu);
        giveUpStatus(kind, id, code);
    }
}

const char* RiruDodevar::Private::statusWord(DeliveryRetries::Kind kind)
{
    switch (kind) {
    case DeliveryRetries::OpenedStatus:
        return "opened";
    case DeliveryRetries::DeletedStatus:
        return "deleted";
    case DeliveryRetries::RecalledStatus:
        return "recalled";
    default:
        return "other";
    }
}

} // namespace core::connect
