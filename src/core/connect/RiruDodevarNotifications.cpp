// What the server reports of stored messages: a recipient read, acknowledged
// or reported a status of a message the user sent; the user read,
// acknowledged, recalled or deleted a message on another device; a sender
// recalled a message the user received.
#include "core/connect/RiruDodevar.h"

#include "core/connect/ChatEngineServices.h"
#include "core/connect/store/DBHelperConversation.h"
#include "core/connect/RiruDodevarPrivate.h"
#include "models/DeliveryStatusOrder.h"

#include "dao/ConversationDao.h"
#include "dao/DaoTransaction.h"
#include "dao/MessageStatusLogDao.h"
#include "duvoz/duvoz/dao/KxKivoUserDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/model/KxPresence.h"
#include "models/DeliveryStatus.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"

#include <QDateTime>

namespace core::connect {

namespace {

// A report without a time is applied now; the gap is worth a line in the log.
uint orNow(uint at, const char* what, const QString& callId)
{
    if (at != 0)
        return at;
    const QString text =
        QStringLiteral("No value for '%1' replacing with current time, call id:").arg(QLatin1String(what));
    QLOG_ERROR() << text.toUtf8().constData() << callId;
    return nowSecs();
}

} // namespace

void RiruDodevar::setSoundPlayer(ChatSoundPlayer* player)
{
    d->soundPlayer = player;
}

bool RiruDodevar::Private::isOwnAction(const QString& kivoId, int conversationId) const
{
    if (kivoId == myKivoId())
        return true;
    // A role is answered by whoever holds it: another holder's action counts
    // as the user's, the conversation's contact's as a recipient's.
    const Conversation conversation = ConversationDao::selectOneBy(ConversationDao::Id, conversationId, db());
    return conversation.broadcastType == Conversation::RoleBroadcast && kivoId != conversation.contactKivoId;
}

// Nothing is announced or recorded about a change the store did not take.
// The counts move with the row.
bool RiruDodevar::Private::storeReported(const ChatMessage& before, const ChatMessage& after,
                                         DaoTransaction* transaction)
{
    if (saveCounted(before, after, transaction))
        return true;
    QLOG_ERROR() << "Cannot store the reported status of message:" << after.metadata.uuid;
    return false;
}

void RiruDodevar::onMessageOpened(QString callId, QString openedByKivoId, int openedRecipientCount,
                                  int totalRecipientCount, uint openedAt)
{
    openedAt = orNow(openedAt, "opened at", callId);
    const QSqlDatabase db = d->db();
    const ChatMessagePtr message = DBHelperConversation::getMessageWithUuid(callId, db);
    if (!message)
        return;
    const ChatMessage before = *message;

    // Read by the user on another device: this device owes no opened status.
    if (d->isOwnAction(openedByKivoId, message->conversationId)) {
        if (message->readAt == 0 || message->readAt == 1) {
            message->openedSent = true;
            if (!d->storeReported(before, *message))
                return;
            const QString reader = openedByKivoId == d->myKivoId() ? QString() : openedByKivoId;
            saveMessageAsRead(*message, reader, openedAt);
        }
        return;
    }

    // A report may overtake an earlier one: a count that is not higher than
    // the stored one is old news.
    if (openedRecipientCount <= message->openedRecipientCount)
        return;
    message->openedRecipientCount = openedRecipientCount;
    message->totalRecipientCount = totalRecipientCount;
    if (openedRecipientCount == totalRecipientCount && totalRecipientCount > 0 &&
        message->deliveryStatus != DeliveryStatus::Read) {
        message->setDeliveryStatus(DeliveryStatus::Read);
        message->readAt = openedAt;
    }
    {
        // The status and its history row in one commit.
        DaoTransaction transaction(db, DaoTransaction::JoinOpen);
        MessageStatusLogDao::insert(message->id, openedAt, MessageStatusLog::Read, openedByKivoId, QString(), db);
        if (!d->storeReported(before, *message, &transaction))
            return;
    }
    emit chatMessageStatusChanged(message->toUserId, message->metadata.uuid, message->deliveryStatus);
}

void RiruDodevar::onMessageAcked(QString callId, QString kivoId, int ackedRecipientCount,
                                 int totalRecipientCount, uint ackedAt)
{
    ackedAt = orNow(ackedAt, "acked at", callId);
    // An acknowledgement travels under its own Call-ID: "ac-" and the uuid.
    const QString uuid = callId.startsWith(QLatin1String("ac-")) ? callId.mid(3) : callId;
    const QSqlDatabase db = d->db();
    const ChatMessagePtr message = DBHelperConversation::getMessageWithUuid(uuid, db);
    if (!message)
        return;
    const ChatMessage before = *message;

    message->ackReceivedAt = ackedAt;
    if (ackedRecipientCount <= message->ackedRecipientCount)
        return;
    message->ackedRecipientCount = ackedRecipientCount;
    message->totalRecipientCount = totalRecipientCount;

    const bool ownAck = d->isOwnAction(kivoId, message->conversationId) ||
                        message->selfDeliveryStatus == DeliveryStatus::Synced;
    if (ownAck) {
        // The user acknowledged on another device: this one owes none.
        message->ackSentToServerAt = ackedAt;
        message->ackSentAt = ackedAt;
        if (!d->storeReported(before, *message))
            return;
        MessageStatusLogDao::insert(message->id, nowSecs(), MessageStatusLog::AckSynced, QString(), QString(),
                                    db);
    } else {
        // The acknowledgement is part of the message's record on the archive
        // servers, which have not seen it yet.
        message->metadata.setRevisionDirty(d->archiveApplies(*message));
        message->metadata.author = d->myKivoId();
        if (!d->storeReported(before, *message))
            return;
        MessageStatusLogDao::insert(message->id, ackedAt, MessageStatusLog::AckReceived, kivoId, QString(),
                                    db);
        if (d->soundPlayer)
            d->soundPlayer->playSound(ChatSoundPlayer::AckMessageEvent);
    }
    emit chatAckReceived(kivoId, uuid);
    emit chatMessageStatusChanged(message->toUserId, uuid, message->deliveryStatus);
}

void RiruDodevar::onMessageRecalled(QString callId, QString byKivoId, uint at)
{
    const QSqlDatabase db = d->db();
    const ChatMessagePtr message = DBHelperConversation::getMessageWithUuid(callId, db);
    if (!message) {
        QLOG_SUPPO() << "Cannot find message for received recalled status uuid:" << callId;
        return;
    }
    if (message->recallStatus == 2)
        return;
    // Only the sender takes a message back (the user's own recall comes from
    // another device): anybody else's report would erase the text of a
    // message that was never theirs.
    if (byKivoId != message->fromUserId && byKivoId != d->myKivoId()) {
        QLOG_WARN() << "Ignoring a recall of message:" << callId << "reported by" << byKivoId
                    << "who is neither its sender nor the user";
        return;
    }

    const ChatMessage before = *message;
    const bool hadAttachments = message->hasAttachment;
    QString historyKivoId = byKivoId;
    if (byKivoId != d->myKivoId()) {
        // The sender took it back: nothing of its content stays here.
        if (hadAttachments) {
            Private::deleteAttachmentsOfMessageId(message->id, db);
            message->clearAttachments();
        }
        message->text = QStringLiteral("Message recalled by the sender");
        message->ackRequired = false;
        message->priority = ChatMessage::Normal;
    } else {
        // The user's own recall from another device keeps the message.
        historyKivoId = QString();
    }
    at = orNow(at, "recalled at", callId);
    message->recallStatus = 2;
    if (!d->storeReported(before, *message))
        return;
    MessageStatusLogDao::insert(message->id, at, MessageStatusLog::Recalled, historyKivoId, QString(), db);
    emit chatMessageStatusChanged(message->toUserId, callId, message->deliveryStatus);
    if (hadAttachments)
        emit chatMessageAttachmentDeleted(message->metadata.uuid);
}

// The deleted status travels only between the user's own devices.
void RiruDodevar::onMessageDeleted(QString callId)
{
    const QSqlDatabase db = d->db();
    const ChatMessagePtr message = DBHelperConversation::getMessageWithUuid(callId, db);
    if (!message) {
        QLOG_SUPPO() << "Cannot find message for received deleted status:" << callId;
        return;
    }
    if (message->deleted == 2)
        return;
    QLOG_SUPPO() << "Received deleted status for message:" << callId;

    const ChatMessage before = *message;
    const bool hadAttachments = message->hasAttachment;
    message->deleted = 2;
    if (hadAttachments) {
        Private::deleteAttachmentsOfMessageId(message->id, db);
        message->clearAttachments();
    }
    // A deleted message no longer counts as unread or urgent here.
    if (!d->storeReported(before, *message))
        return;
    if (before.readAt == 0)
        emit conversationUnreadCountChanged(message->conversationId);

    // Only the status is written: a conversation whose contact has no key
    // row reads back empty, and writing that back would blank the row.
    if (!DBHelperConversation::getLatestMsg(message->conversationId, db)) {
        if (ConversationDao::setStatus(message->conversationId, Conversation::Deleted, db))
            emit conversationDeleted(message->conversationId);
        else
            QLOG_ERROR() << "Cannot mark conversation deleted:" << message->conversationId;
    }
    emit chatMessageDeletedInConversation(message->metadata.uuid, message->conversationId);
    if (hadAttachments)
        emit chatMessageAttachmentDeleted(message->metadata.uuid);
}

// The status text of such a report is the recipient's presence word.
void RiruDodevar::onMessageRecipientStatusNotify(QString callId, QString recipientId, int status,
                                                 QString statusText, uint serverSentAt, int recipientCount)
{
    const QSqlDatabase db = d->db();
    const ChatMessagePtr message = DBHelperConversation::getMessageWithUuid(callId, db);
    if (!message) {
        QLOG_SUPPO() << "Cannot find message for recipient status uuid:" << callId;
        return;
    }
    if (recipientId == d->myKivoId())
        return;
    serverSentAt = orNow(serverSentAt, "sent at", callId);

    if (recipientCount == 1) {
        // A late report never takes a message back (a "Delivered" after
        // "Read", an error after delivery); it is still recorded below.
        if (DeliveryStatusOrder::mayReplace(message->deliveryStatus, status)) {
            const ChatMessage before = *message;
            message->setDeliveryStatus(status);
            message->statusText = statusText;
            if (!d->storeReported(before, *message))
                return;
        } else {
            QLOG_SUPPO() << "Recipient status" << status << "does not replace" << message->deliveryStatus
                         << "of message:" << callId;
        }
    }
    MessageStatusLogDao::insert(message->id, serverSentAt, status, recipientId, statusText, db);
    emit chatMessageStatusChanged(message->toUserId, callId, message->deliveryStatus);

    // The report tells the recipient's presence as the server knows it; a
    // stored one that disagrees is asked for again.
    const std::string recipient = recipientId.toStdString();
    const kx::Presence::Status reported = kx::Presence::statusFromString(statusText.toStdString());
    const KxDatabase::Connection kxDb = KxDatabase::database();
    const kx::Presence stored = kxDb ? kx::KivoUserDao::selectPresenceById(recipient, *kxDb) : kx::Presence();
    if (!stored.isEmpty() && stored.status != reported && d->requestPresence(recipientId)) {
        QLOG_SUPPO() << "Received SIP recipient status:"
                     << QString::fromStdString(kx::Presence::statusToString(reported))
                     << "does not much one in db:"
                     << QString::fromStdString(kx::Presence::statusToString(stored.status))
                     << "calling get_presence_status webservice";
    }
}

} // namespace core::connect
