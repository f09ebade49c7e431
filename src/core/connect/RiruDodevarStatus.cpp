// Reports about messages that exist already: the acknowledgement (two copies,
// like a chat message) and the opened, recalled and deleted statuses.
#include "core/connect/RiruDodevar.h"

#include "core/connect/ChatEnvelope.h"
#include "core/connect/store/DBHelperConversation.h"
#include "core/connect/RiruDodevarPrivate.h"

#include "dao/ConversationDao.h"
#include "dao/MessageStatusLogDao.h"
#include "dao/SipContactDao.h"
#include "duvoz/duvoz/dao/chat/KxChatMessageDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "models/DeliveryStatus.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"

namespace core::connect {

namespace {} // namespace

void RiruDodevar::sendAck(const ChatMessage& message)
{
    d->sendAck(std::make_shared<ChatMessage>(message));
}

void RiruDodevar::recallMessage(ChatMessage* message)
{
    if (message)
        d->sendRecalledStatus(message);
}

void RiruDodevar::deleteMessage(ChatMessage* message)
{
    if (message)
        d->sendDeletedStatus(message);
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
    if (conversation.broadcastType == RiruDodevar::RoleBroadcast)
        headers.insert(QStringLiteral("X-sourceuser"), conversation.redirectKivoId);
    return headers;
}

void RiruDodevar::Private::sendAck(const std::shared_ptr<ChatMessage>& message)
{
    const QSqlDatabase db = this->db();
    const SipContact sender =
        SipContactDao::selectOneBy(SipContactDao::ContactKivoId, message->fromUserId, db);
    const bool fresh = message->ackSentAt == 0;
    if (sender.kivoId.isEmpty()) {
        QLOG_ERROR() << "Cannot send message ack: cannot get sip uri for id:" << message->fromUserId;
        // The user's acknowledgement is kept: stored as given up with the
        // permanent status, so it is neither lost nor tried again and again.
        if (fresh) {
            message->ackSentAt = nowSecs();
            message->ackSentToServerAt = AckGivenUp;
            DBHelperConversation::saveMessage(*message, db);
            MessageStatusLogDao::insert(
                message->id, message->ackSentAt, MessageStatusLog::SendingAck, QString(),
                ChatMessage::deliveryErrorString(DeliveryStatus::RecipientNotAContact), db);
            emit owner->chatMessageStatusChanged(message->fromUserId, message->metadata.uuid,
                                                 DeliveryStatus::RecipientNotAContact);
        }
        return;
    }
    const Conversation conversation =
        ConversationDao::selectOneBy(ConversationDao::Id, message->conversationId, db);
    const bool roleConversation = conversation.broadcastType == RiruDodevar::RoleBroadcast;
    bool recipientCopy = false;
    QString sipTo;
    if (!sip || !sip->isMultiDeviceSupported()) {
        message->selfDeliveryStatus = 200;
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
        return;
    }

    const QString body = ChatEnvelope::ackBody(message->metadata.uuid);
    acksInFlight.insert(message);
    message->ackSentAt = nowSecs();
    message->metadata.author = myKivoId();
    message->metadata.revisionDirty = false;
    DBHelperConversation::saveMessage(*message, db);
    if (!recipientCopy || !sip || !sip->isMultiDeviceSupported())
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
    // The urgent count comes from the database, which no longer counts an
    // acknowledged message.
    if (recipientCopy && message->priority == ChatMessage::Urgent) {
        const int count = DBHelperConversation::getUrgentMessagesCount(db);
        urgentCount = count < 0 ? 0 : count;
        emit owner->urgentCountChanged(urgentCount);
    }
}

void RiruDodevar::Private::sendOpenedStatus(ChatMessage* message)
{
    if (message->openedSent || message->isSentByUser())
        return;
    QLOG_SUPPO() << "Sending opened status for message:" << message->metadata.uuid;
    if (!sip)
        return;
    openedInFlight.insert(message->metadata.uuid, nowMs());
    sip->sendOpenedStatus(message->fromUserId, message->metadata.uuid, message->serverContext,
                          sourceUserHeaders(message->conversationId));
}

bool RiruDodevar::Private::sendRecalledStatus(ChatMessage* message)
{
    const QSqlDatabase db = this->db();
    if (message->recallStatus != 1) {
        message->recallStatus = 1;
        DBHelperConversation::saveMessage(*message, db);
        emit owner->chatMessageStatusChanged(message->toUserId, message->metadata.uuid,
                                             message->deliveryStatus);
        MessageStatusLogDao::insert(message->id, nowSecs(), MessageStatusLog::Recalled, QString(), QString(),
                                    db);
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
    QLOG_SUPPO() << "Sending recalled status for message:" << message->metadata.uuid;
    const QString serverContext = message->toUserId == myKivoId() ? QString() : message->serverContext;
    if (sip)
        sip->sendRecalledStatus(message->toUserId, message->metadata.uuid, serverContext,
                                alsoNotifyOfArchives(*message), sourceUserHeaders(message->conversationId));
    return true;
}

void RiruDodevar::Private::sendDeletedStatus(ChatMessage* message)
{
    const QSqlDatabase db = this->db();
    if (message->deleted == 2)
        return;
    if (message->deleted == 0) {
        message->deleted = 1;
        const bool withAttachments = message->hasAttachment || !message->attachments().empty();
        if (withAttachments) {
            // The files go before the status leaves: a deleted message keeps
            // nothing readable behind.
            deleteAttachmentsOfMessageId(message->id, db);
            message->clearAttachments();
        }
        DBHelperConversation::saveMessage(*message, db);
        emit owner->chatMessageDeletedInConversation(message->metadata.uuid, message->conversationId);
        if (withAttachments)
            emit owner->chatMessageAttachmentDeleted(message->metadata.uuid);
    }
    QLOG_SUPPO() << "Sending deleted status for message:" << message->metadata.uuid;
    const QString serverContext = message->fromUserId == myKivoId() ? QString() : message->serverContext;
    if (sip)
        sip->sendDeletedStatus(message->metadata.uuid, serverContext);
}

} // namespace core::connect
