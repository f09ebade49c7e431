// What becomes of a message after it left: the final SIP status of each
// copy, the service's "m-status" NOTIFYs and the web fallbacks' answers,
// applied to the stored chat messages and acknowledgements, with failed
// attempts, the status history and permanent errors; and kxlib's
// "ChatMessageSentEvent" relayed to the views.
#include "core/connect/RiruDodevar.h"

#include "core/connect/store/DBHelperConversation.h"
#include "core/connect/RiruDodevarPrivate.h"

#include "dao/KivoUserDao.h"
#include "dao/MessageStatusLogDao.h"
#include "duvoz/duvoz/model/chat/KxChatMessage.h"
#include "duvoz/duvoz/web/KxGetPresenceStatusWebService.h"
#include "models/DeliveryStatus.h"
#include "models/DeliveryStatusOrder.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"

#include <QThread>

#include <algorithm>

namespace core::connect {

namespace {

constexpr int StatusConfirmed = 220;
constexpr int StatusNonMemberAccepted = 703;

// Final SIP statuses after which the registration is made again: the server
// forgot us, or could not be reached.
bool asksForRegistration(int status)
{
    return status == 401 || status == 407 || status == 408 || status == 503;
}

bool holdsId(const std::set<std::shared_ptr<ChatMessage>>& set, int id)
{
    for (const std::shared_ptr<ChatMessage>& message : set) {
        if (message->id == id)
            return true;
    }
    return false;
}

void eraseId(std::set<std::shared_ptr<ChatMessage>>* set, int id)
{
    for (auto it = set->begin(); it != set->end();) {
        if ((*it)->id == id)
            it = set->erase(it);
        else
            ++it;
    }
}

} // namespace

std::shared_ptr<ChatMessage>
RiruDodevar::Private::chatMessageFromSipMessageUserData(const void* userData) const
{
    if (!userData)
        return nullptr;
    if (std::shared_ptr<ChatMessage> message = find(messagesInFlight, userData))
        return message;
    return find(acksInFlight, userData);
}

// The SIP layer's final status of one copy, matched by the record it carries
// (never by uuid: a message and its acknowledgement share one).
void RiruDodevar::Private::onSipMessageStatusChanged(const SipMessage* message, const QString& callId,
                                                     int status)
{
    if (message) {
        if (std::shared_ptr<ChatMessage> record = chatMessageFromSipMessageUserData(message->userData))
            processMessageStatus(record, status, callId, QString(), 0, 0, 0);
    }
    if (asksForRegistration(status) && sip) {
        QLOG_SUPPO() << "Status" << status << "of a sent message: registering again";
        sip->setRegistered(true, true);
    }
}

// The same final status as the callback's, for every MESSAGE: only status
// messages (sent without a callback) are applied here.
void RiruDodevar::onMessageStatusChanged(const QString& to, const QString& message, int status,
                                         const QString& callId, void* userData)
{
    Q_UNUSED(to)
    Q_UNUSED(message)
    Q_UNUSED(userData)
    d->processMessageStatus(nullptr, status, callId, QString(), 0, 0, 0);
}

void RiruDodevar::onPendingMessageStatusChanged(const QString& callId, int status,
                                                const QString& deliveredToKivoId, int deliveredRecipientCount,
                                                int totalRecipientCount, qint64 deliveredAt)
{
    // The server's acceptance is known from the final SIP status already.
    if (status == DeliveryStatus::WaitingForRecipient)
        return;
    const QSqlDatabase db = d->db();
    std::set<std::shared_ptr<ChatMessage>>* set = nullptr;
    ChatMessagePtr stored;
    if (callId.startsWith(QLatin1String("ac-"))) {
        stored = DBHelperConversation::getMessageWithUuid(callId.mid(3), db);
        if (stored)
            set = &d->acksInFlight;
    }
    if (!set) {
        stored = DBHelperConversation::getMessageWithUuid(callId, db);
        if (!stored) {
            QLOG_WARN() << "Cannot find pending message for call id:" << callId;
            return;
        }
        if (DeliveryStatusOrder::rank(stored->deliveryStatus) >=
            DeliveryStatusOrder::rank(DeliveryStatus::Delivered)) {
            QLOG_TRACE() << "Ignoring NOTIFY with status:" << status
                         << "for already delivered message uuid:" << stored->metadata.uuid;
            return;
        }
        set = &d->messagesInFlight;
    }
    std::shared_ptr<ChatMessage> record(std::move(stored));
    // A copy whose own final status is still awaited keeps its record; the
    // NOTIFY then changes nothing (it found a record that is not in flight).
    if (!holdsId(*set, record->id))
        set->insert(record);
    qint64 at = deliveredAt;
    if (at == 0) {
        at = QDateTime::currentSecsSinceEpoch();
        QLOG_ERROR() << "No value for 'delivered at' replacing with current time, call id:" << callId;
    }
    d->processMessageStatus(record, status, callId, deliveredToKivoId, deliveredRecipientCount,
                            totalRecipientCount, at);
}

void RiruDodevar::Private::processMessageStatus(const std::shared_ptr<ChatMessage>& record, int status,
                                                const QString& callId, const QString& kivoId, int delivered,
                                                int total, qint64 time)
{
    Q_ASSERT(QThread::currentThread() == owner->thread());
    const unsigned int at =
        status == DeliveryStatus::Delivered && time != 0 ? static_cast<unsigned int>(time) : nowSecs();
    if (record && messagesInFlight.count(record)) {
        processChatMessageStatus(record, status, callId, kivoId, delivered, total, at);
        return;
    }
    if (record && acksInFlight.count(record)) {
        processAckStatus(record, status, kivoId, at);
        return;
    }
    // A stale copy, or a second report of a status already applied.
    if (record)
        return;
    // Whatever the answer, the opened status is no longer on its way; one
    // that failed is owed again and the loop sends it.
    openedInFlight.remove(callId);
    if (status == StatusConfirmed) {
        processConfirmedStatusMessage(callId);
        return;
    }
    if (!resendingStatusUuid.isEmpty() && resendingStatusUuid == callId)
        clearResendingMessageId();
}

void RiruDodevar::Private::processChatMessageStatus(const std::shared_ptr<ChatMessage>& record, int status,
                                                    const QString& callId, const QString& kivoId,
                                                    int delivered, int total, unsigned int time)
{
    const QSqlDatabase db = this->db();
    if (resendingMessageId == record->id)
        clearResendingMessageId();

    bool ok = false;
    if (status == StatusNonMemberAccepted) {
        // The web service took the message for a person without an account:
        // there are no own devices to copy to, and it waits for its reader.
        record->selfDeliveryStatus = DeliveryStatus::WaitingForRecipient;
        status = DeliveryStatus::WaitingForRecipient;
        ok = true;
    } else if (isDelivered(record->selfDeliveryStatus)) {
        ok = isDelivered(status);
    } else {
        record->selfDeliveryStatus = status;
        DBHelperConversation::saveMessageSelfDeliveryStatus(record->id, status, db);
        messagesInFlight.erase(record);
        if (isDelivered(status)) {
            sipSendMessage(record);
            return;
        }
    }

    if (ok) {
        record->receivedAt = time;
        if (status == DeliveryStatus::WaitingForRecipient && !callId.isEmpty())
            record->callId = callId;
        // A report without counts keeps the counts an earlier one gave.
        if (!(record->totalRecipientCount > 0 && total == 0)) {
            record->totalRecipientCount = total;
            record->deliveredRecipientCount = delivered;
        }
    } else {
        ++record->failedAttempts;
    }
    MessageStatusLogDao::insert(record->id, time, status, kivoId, QString(), db);
    if (!ok && record->failedAttempts > maxFailedAttempts) {
        status = DeliveryStatus::TooManyRetries;
        MessageStatusLogDao::insert(record->id, nowSecs(), DeliveryStatus::TooManyRetries, kivoId, QString(),
                                    db);
    }

    if (status == DeliveryStatus::Delivered) {
        if (record->totalRecipientCount < 2) {
            record->setDeliveryStatus(DeliveryStatus::Delivered);
        } else if (delivered == total) {
            record->setDeliveryStatus(DeliveryStatus::Delivered);
            if (!kivoId.isEmpty())
                MessageStatusLogDao::insert(record->id, time, DeliveryStatus::Delivered, QString(), QString(),
                                            db);
        } else if (record->deliveryStatus == DeliveryStatus::Synced) {
            record->setDeliveryStatus(DeliveryStatus::WaitingForRecipient);
        }
        refreshPresenceAfterDelivery(kivoId);
    } else {
        record->setDeliveryStatus(status);
    }
    keepStoredProgress(record.get());
    DBHelperConversation::saveMessage(*record, db);
    if (record->selfDeliveryStatus != DeliveryStatus::Synced && kivoStorEnabled && kivoStorPushHelper)
        kivoStorPushHelper->startPushingDelayed();
    emit owner->chatMessageStatusChanged(record->toUserId, record->metadata.uuid, record->deliveryStatus);

    messagesInFlight.erase(record);
    if (KivoSip::sipStatusCodeRequiresResending(status))
        resendMessage(record->metadata.uuid);
    afterStatus(ok, status, record->toUserId);
}

// The record in flight may be older than the row: a read mark, an opened or
// acknowledged count, a recall or a deletion may have been stored meanwhile
// through another record. Those stay, and the delivery status only moves
// forward.
void RiruDodevar::Private::keepStoredProgress(ChatMessage* record) const
{
    const ChatMessagePtr stored = DBHelperConversation::getMessage(record->id, db());
    if (!stored)
        return;
    if (!DeliveryStatusOrder::mayReplace(stored->deliveryStatus, record->deliveryStatus)) {
        record->deliveryStatus = stored->deliveryStatus;
        record->statusText = stored->statusText;
    }
    record->readAt = std::max(record->readAt, stored->readAt);
    record->openedRecipientCount = std::max(record->openedRecipientCount, stored->openedRecipientCount);
    record->ackedRecipientCount = std::max(record->ackedRecipientCount, stored->ackedRecipientCount);
    record->ackReceivedAt = std::max(record->ackReceivedAt, stored->ackReceivedAt);
    record->recallStatus = std::max(record->recallStatus, stored->recallStatus);
    record->deleted = std::max(record->deleted, stored->deleted);
}

// Delivered to someone shown as offline: their presence is out of date.
void RiruDodevar::Private::refreshPresenceAfterDelivery(const QString& kivoId)
{
    if (kivoId.isEmpty())
        return;
    const KivoUser contact = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, db());
    if (contact.kivoId.isEmpty() || contact.presenceStatus != KivoUser::Offline)
        return;
    QLOG_SUPPO() << "Delivered message to offline contact:" << kivoId << "so calling get_presence_status now";
    requestPresence(kivoId);
}

// The answer stores the presence; nobody waits for it.
void RiruDodevar::Private::requestPresence(const QString& kivoId)
{
    if (presenceRequester) {
        presenceRequester->requestPresence(kivoId);
        return;
    }
    if (!kx::web::WebClient::defaultInstance())
        return;
    kx::web::GetPresenceStatusWebService().call(kivoId.toStdString(),
                                                kx::web::GetPresenceStatusWebService::Callback());
}

void RiruDodevar::Private::processAckStatus(const std::shared_ptr<ChatMessage>& record, int status,
                                            const QString& kivoId, unsigned int time)
{
    const QSqlDatabase db = this->db();
    if (resendingMessageId == record->id)
        clearResendingMessageId();

    const bool multiDevice = !sip || sip->isMultiDeviceSupported();
    const bool ownCopySent =
        MessageStatusLogDao::selectOneEntryByStatus(record->id, MessageStatusLog::SendingAck, db).status ==
        MessageStatusLog::SendingAck;
    const bool recipientCopy = (multiDevice && !ownCopySent) || isDelivered(record->selfDeliveryStatus);
    if (!recipientCopy) {
        record->selfDeliveryStatus = status;
        DBHelperConversation::saveMessageSelfDeliveryStatus(record->id, status, db);
        acksInFlight.erase(record);
        if (isDelivered(status)) {
            sendAck(record);
            return;
        }
        if (permanentErrorStatuses.contains(status)) {
            MessageStatusLogDao::insert(record->id, time, status, QString(), QString(), db);
            record->ackSentToServerAt = AckGivenUp;
            DBHelperConversation::saveMessage(*record, db);
        }
        return;
    }

    bool ok = true;
    int history = status;
    if (status == DeliveryStatus::WaitingForRecipient || status == StatusConfirmed) {
        record->ackSentToServerAt = nowSecs();
        history = MessageStatusLog::AckSent;
    } else if (status == DeliveryStatus::Delivered) {
        history = MessageStatusLog::AckDelivered;
        record->ackReceivedAt = time;
        if (record->ackSentToServerAt == 0)
            record->ackSentToServerAt = time;
    } else if (!isDelivered(status)) {
        ++record->failedAttempts;
        ok = false;
    }
    MessageStatusLogDao::insert(record->id, time, history, kivoId, QString(), db);
    if (!ok && record->failedAttempts > maxFailedAttempts) {
        record->ackSentToServerAt = AckGivenUp;
        status = DeliveryStatus::TooManyRetries;
        MessageStatusLogDao::insert(record->id, nowSecs(), DeliveryStatus::TooManyRetries, kivoId, QString(),
                                    db);
    }
    // A permanent error ends this acknowledgement too, here and once.
    if (!ok && permanentErrorStatuses.contains(status))
        record->ackSentToServerAt = AckGivenUp;
    keepStoredProgress(record.get());
    DBHelperConversation::saveMessage(*record, db);
    if (ok || status == DeliveryStatus::TooManyRetries)
        emit owner->chatMessageStatusChanged(record->toUserId, record->metadata.uuid, status);
    acksInFlight.erase(record);
    if (KivoSip::sipStatusCodeRequiresResending(status))
        sendAck(record);
    // The acknowledgement went to the message's sender: a permanent error
    // concerns that sender, not the user the message was addressed to.
    afterStatus(ok, status, record->fromUserId);
}

// 220 confirms a status message (deleted, recalled or opened); the Call-ID is
// the message's uuid.
void RiruDodevar::Private::processConfirmedStatusMessage(const QString& callId)
{
    const QSqlDatabase db = this->db();
    const ChatMessagePtr message = DBHelperConversation::getMessageWithUuid(callId, db);
    if (!message) {
        if (!resendingStatusUuid.isEmpty() && resendingStatusUuid == callId)
            clearResendingMessageId();
        return;
    }
    if (resendingMessageId == message->id)
        clearResendingMessageId();
    if (message->deleted == 1)
        message->deleted = 2;
    else if (message->recallStatus == 1)
        message->recallStatus = 2;
    else
        message->openedSent = true;
    DBHelperConversation::saveMessage(*message, db);
    afterStatus(true, StatusConfirmed, message->toUserId);
}

void RiruDodevar::Private::afterStatus(bool ok, int status, const QString& recipient)
{
    if (ok) {
        QLOG_DEBUG() << "Message delivered, will try to resend other";
        resendOneUndeliveredMessage(true);
        return;
    }
    if (!permanentErrorStatuses.contains(status))
        return;
    processPermanentErrorMessageStatus(status, recipient);
    if (status != DeliveryStatus::TooManyRetries)
        resendOneUndeliveredMessage(true);
}

// A permanent error of one item ends the other items to the same recipient
// that were tried and failed too. An item never tried, or one whose own
// answer is still awaited, keeps its chance: its own answer decides.
void RiruDodevar::Private::processPermanentErrorMessageStatus(int code, const QString& kivoId)
{
    if (kivoId.isEmpty())
        return;
    const QSqlDatabase db = this->db();
    const unsigned int t = nowSecs();

    ChatMessageList messages;
    DBHelperConversation::getUndeliveredMessagesWithStatusNotIn(permanentErrorStatuses, kivoId, 10000, 0,
                                                                &messages, db);
    for (const ChatMessagePtr& message : messages) {
        if (message->failedAttempts == 0 || holdsId(messagesInFlight, message->id))
            continue;
        MessageStatusLogDao::insert(message->id, t, code, QString(), QString(), db);
        message->setDeliveryStatus(code);
        message->metadata.setRevisionDirty(true);
        DBHelperConversation::saveMessage(*message, db);
        eraseId(&messagesInFlight, message->id);
        emit owner->chatMessageStatusChanged(message->toUserId, message->metadata.uuid, code);
    }

    ChatMessageList acks;
    DBHelperConversation::getUndeliveredAcksToKivoId(QString(), 10000, 0, &acks, db);
    for (const ChatMessagePtr& ack : acks) {
        if (ack->fromUserId != kivoId || ack->failedAttempts == 0 || holdsId(acksInFlight, ack->id))
            continue;
        MessageStatusLogDao::insert(ack->id, t, code, QString(), QString(), db);
        ack->ackSentToServerAt = AckGivenUp;
        DBHelperConversation::saveMessage(*ack, db);
        eraseId(&acksInFlight, ack->id);
        emit owner->chatMessageStatusChanged(ack->toUserId, ack->metadata.uuid, code);
    }
}

// kxlib sent a message of its own (to a person without an account).
void RiruDodevar::Private::onEvent(const kx::EventNotifier::Event& event)
{
    if (event.name() != kx::ChatMessage::sentEventName())
        return;
    const kx::ChatMessage* message = event.payload<kx::ChatMessage>();
    if (!message)
        return;
    emit owner->chatMessageSentByBackend(message->id, message->conversationId);
}

} // namespace core::connect
