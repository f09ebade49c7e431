// What becomes of a message after it left: the final SIP status of each
// copy, the service's "m-status" NOTIFYs and the web fallbacks' answers,
// applied to the stored chat messages and acknowledgements, with failed
// attempts, the status history and permanent errors; and kxlib's
// "ChatMessageSentEvent" relayed to the views.
#include "core/connect/RiruDodevar.h"

#include "core/connect/store/DBHelperConversation.h"
#include "core/connect/RiruDodevarPrivate.h"

#include "dao/DaoTransaction.h"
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
// Twice the web client's request time-out: an answer lost with its web
// client (a logout) holds the contact's next request back no longer.
constexpr qint64 PresenceAnswerWaitMs = 120000;
// An answer stands for this long: a contact's presence moves at a person's
// pace, and a burst of their messages would otherwise ask after each answer.
constexpr qint64 PresenceAnswerHoldsMs = 60000;

// Final SIP statuses after which the registration is made again: the server
// forgot us, or could not be reached.
bool asksForRegistration(int status)
{
    return status == 401 || status == 407 || status == 408 || status == 503;
}

} // namespace

std::shared_ptr<ChatMessage>
RiruDodevar::Private::chatMessageFromSipMessageUserData(const void* userData) const
{
    if (!userData)
        return nullptr;
    if (std::shared_ptr<ChatMessage> message = messagesInFlight.find(userData))
        return message;
    return acksInFlight.find(userData);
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
    // A status message this engine sent (it carries no record; a chat
    // message's or acknowledgement's copy under the same Call-ID does): its
    // own answer.
    if (!userData && d->processStatusMessageResult(callId, status))
        return;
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
    InFlightRecords* set = nullptr;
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
    d->noteKnownRow(*stored);
    std::shared_ptr<ChatMessage> record(std::move(stored));
    // A copy whose own final status is still awaited keeps its record; the
    // NOTIFY then changes nothing (it found a record that is not in flight).
    if (!set->holdsId(record->id))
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
    if (status == StatusConfirmed) {
        processConfirmedStatusMessage(callId);
        return;
    }
    if (!resendingStatusUuid.isEmpty() && resendingStatusUuid == callId)
        clearResendingMessageId();
}

// The row takes the change, not an older copy of it: a read mark, a count, a
// recall or a deletion stored meanwhile through another record stays. The
// record then holds the row as stored (with the attachment list it had).
bool RiruDodevar::Private::storeChange(ChatMessage* record, const std::function<void(ChatMessage&)>& change)
{
    // The change and the history rows the change writes, in one commit.
    DaoTransaction transaction(db(), DaoTransaction::JoinOpen);
    const ChatMessagePtr stored = record->id > 0 ? storedRow(record->id, transaction.isActive()) : nullptr;
    if (!stored) {
        QLOG_WARN() << "Message" << record->id << record->metadata.uuid
                    << "has no row; the change is not stored";
        change(*record);
        transaction.commit();
        return false;
    }
    const ChatMessage before = *stored;
    change(*stored);
    const bool nested = transaction.isNested();
    const bool saved = saveCounted(before, *stored, &transaction);
    if (saved && !nested)
        noteKnownRow(*stored);
    ChatMessageAttachmentList attachments;
    if (record->hasAttachment)
        attachments = record->attachments();
    *record = *stored;
    if (record->hasAttachment) {
        for (const ChatMessageAttachmentSharedPtr& attachment : attachments)
            record->addAttachment(attachment);
    }
    return saved;
}

void RiruDodevar::Private::noteKnownRow(const ChatMessage& row)
{
    if (DaoTransaction::isOpenOn(db())) {
        knownRow.reset();
        return;
    }
    knownRow = KnownRow{DatabaseHelper::writeMark(db()), row};
}

// `inTransaction`: called inside the change's transaction, once it began, so
// that the mark counts every commit another connection made until then.
ChatMessagePtr RiruDodevar::Private::storedRow(int messageId, bool inTransaction)
{
    std::optional<KnownRow> known;
    known.swap(knownRow);
    if (inTransaction && known && known->row.id == messageId &&
        known->mark == DatabaseHelper::writeMark(db()))
        return std::make_unique<ChatMessage>(std::move(known->row));
    return DBHelperConversation::getMessage(messageId, db());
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
        messagesInFlight.erase(record);
        if (isDelivered(status)) {
            // The own devices' status and the recipient copy's "Sending" row
            // in one commit.
            DaoTransaction transaction(db, DaoTransaction::JoinOpen);
            DBHelperConversation::saveMessageSelfDeliveryStatus(record->id, status, db);
            if (!sipSendMessage(record))
                resendMayBeOwed = true;
            transaction.commit();
            return;
        }
        DBHelperConversation::saveMessageSelfDeliveryStatus(record->id, status, db);
    }

    const qint64 nowMs = this->nowMs();
    const bool passing = !ok && retries.isPassing(status, nowMs);
    const bool counted = ok || retries.failed(DeliveryRetries::Message, record->id, passing, nowMs);
    if (ok)
        retries.forget(DeliveryRetries::Message, record->id);
    const int selfDeliveryStatus = record->selfDeliveryStatus;
    storeChange(record.get(), [&](ChatMessage& m) {
        m.selfDeliveryStatus = selfDeliveryStatus;
        if (ok) {
            m.receivedAt = time;
            if (status == DeliveryStatus::WaitingForRecipient && !callId.isEmpty())
                m.callId = callId;
            // A report without counts keeps the counts an earlier one gave.
            if (!(m.totalRecipientCount > 0 && total == 0)) {
                m.totalRecipientCount = total;
                m.deliveredRecipientCount = delivered;
            }
        } else if (counted) {
            ++m.failedAttempts;
        }
        MessageStatusLogDao::insert(m.id, time, status, kivoId, QString(), db);
        if (!ok && m.failedAttempts > maxFailedAttempts) {
            status = DeliveryStatus::TooManyRetries;
            MessageStatusLogDao::insert(m.id, nowSecs(), DeliveryStatus::TooManyRetries, kivoId, QString(),
                                        db);
        }

        // A status only moves forward: a late report never takes a message
        // back from "Read", nor a failure from a delivery.
        int next = status;
        if (status == DeliveryStatus::Delivered) {
            next = m.deliveryStatus;
            if (m.totalRecipientCount < 2) {
                next = DeliveryStatus::Delivered;
            } else if (delivered == total) {
                next = DeliveryStatus::Delivered;
                if (!kivoId.isEmpty())
                    MessageStatusLogDao::insert(m.id, time, DeliveryStatus::Delivered, QString(), QString(),
                                                db);
            } else if (m.deliveryStatus == DeliveryStatus::Synced) {
                next = DeliveryStatus::WaitingForRecipient;
            }
        } else if (passing && permanentErrorStatuses.contains(status)) {
            // A "Not Found" just after a registration: the message is
            // still being sent, and goes again after its pause.
            next = DeliveryStatus::Sending;
        }
        if (next != m.deliveryStatus && DeliveryStatusOrder::mayReplace(m.deliveryStatus, next))
            m.setDeliveryStatus(next);
    });
    if (status == DeliveryStatus::Delivered)
        refreshPresenceAfterDelivery(kivoId);
    if (record->selfDeliveryStatus != DeliveryStatus::Synced && kivoStorEnabled && kivoStorPushHelper)
        kivoStorPushHelper->startPushingDelayed();
    emit owner->chatMessageStatusChanged(record->toUserId, record->metadata.uuid, record->deliveryStatus);

    messagesInFlight.erase(record);
    if (KivoSip::sipStatusCodeRequiresResending(status))
        resendMessage(record->metadata.uuid);
    afterStatus(ok, passing && status != DeliveryStatus::TooManyRetries, status, record->toUserId);
}

// Delivered to someone shown as offline: their presence is out of date.
void RiruDodevar::Private::refreshPresenceAfterDelivery(const QString& kivoId)
{
    if (kivoId.isEmpty())
        return;
    const KivoUser contact = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, db());
    if (contact.kivoId.isEmpty() || contact.presenceStatus != KivoUser::Offline)
        return;
    if (requestPresence(kivoId))
        QLOG_SUPPO() << "Delivered message to offline contact:" << kivoId
                     << "so calling get_presence_status now";
}

// The answer stores the presence; nobody else waits for it. Asking again
// before it came would only fetch the same value once more.
bool RiruDodevar::Private::requestPresence(const QString& kivoId)
{
    Q_ASSERT(QThread::currentThread() == owner->thread());
    const qint64 now = nowMs();
    const auto asked = presenceAskedAtMs.constFind(kivoId);
    if (asked != presenceAskedAtMs.constEnd() &&
        now - asked->atMs < (asked->answered ? PresenceAnswerHoldsMs : PresenceAnswerWaitMs)) {
        QLOG_DEBUG() << "The presence of" << kivoId << "is already being asked for, or was just answered";
        return false;
    }
    // A dump of hours of messages asks once per sender: the answer would be
    // the same for each.
    const bool inDump = isDuringMessageDump();
    if (inDump && presenceAskedInDump.contains(kivoId))
        return false;
    QPointer<RiruDodevar> guard(owner);
    // Only this request's answer frees the contact: one that outlived its
    // wait must not free a newer request.
    const auto answered = [guard, kivoId, now] {
        if (!guard)
            return;
        Q_ASSERT(QThread::currentThread() == guard->thread());
        QHash<QString, PresenceAsked>& askedAt = guard->d->presenceAskedAtMs;
        const auto it = askedAt.find(kivoId);
        if (it != askedAt.end() && it->atMs == now)
            it->answered = true;
    };
    if (inDump)
        presenceAskedInDump.insert(kivoId);
    if (presenceRequester) {
        presenceAskedAtMs.insert(kivoId, {now, false});
        presenceRequester->requestPresence(kivoId, answered);
        return true;
    }
    if (!kx::web::WebClient::defaultInstance())
        return true;
    presenceAskedAtMs.insert(kivoId, {now, false});
    kx::web::GetPresenceStatusWebService().call(
        kivoId.toStdString(), [answered](const kx::web::KivoWebError&, const kx::Presence&) { answered(); });
    return true;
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
    const qint64 nowMs = this->nowMs();
    if (!recipientCopy) {
        acksInFlight.erase(record);
        if (isDelivered(status)) {
            storeChange(record.get(), [&](ChatMessage& m) { m.selfDeliveryStatus = status; });
            sendAck(record);
            return;
        }
        const bool passing = retries.isPassing(status, nowMs);
        retries.failed(DeliveryRetries::Ack, record->id, passing, nowMs);
        const bool givenUp = !passing && permanentErrorStatuses.contains(status);
        storeChange(record.get(), [&](ChatMessage& m) {
            m.selfDeliveryStatus = status;
            if (givenUp) {
                MessageStatusLogDao::insert(m.id, time, status, QString(), QString(), db);
                m.ackSentToServerAt = AckGivenUp;
            }
        });
        if (givenUp)
            retries.forget(DeliveryRetries::Ack, record->id);
        else
            scheduleRetry();
        return;
    }

    bool ok = true;
    int history = status;
    if (status == DeliveryStatus::WaitingForRecipient || status == StatusConfirmed) {
        history = MessageStatusLog::AckSent;
    } else if (status == DeliveryStatus::Delivered) {
        history = MessageStatusLog::AckDelivered;
    } else if (!isDelivered(status)) {
        ok = false;
    }
    const bool passing = !ok && retries.isPassing(status, nowMs);
    const bool counted = ok || retries.failed(DeliveryRetries::Ack, record->id, passing, nowMs);
    if (ok)
        retries.forget(DeliveryRetries::Ack, record->id);
    storeChange(record.get(), [&](ChatMessage& m) {
        if (status == DeliveryStatus::WaitingForRecipient || status == StatusConfirmed) {
            m.ackSentToServerAt = nowSecs();
        } else if (status == DeliveryStatus::Delivered) {
            m.ackReceivedAt = time;
            if (m.ackSentToServerAt == 0)
                m.ackSentToServerAt = time;
        } else if (!ok && counted) {
            ++m.failedAttempts;
        }
        MessageStatusLogDao::insert(m.id, time, history, kivoId, QString(), db);
        if (!ok && m.failedAttempts > maxFailedAttempts) {
            m.ackSentToServerAt = AckGivenUp;
            status = DeliveryStatus::TooManyRetries;
            MessageStatusLogDao::insert(m.id, nowSecs(), DeliveryStatus::TooManyRetries, kivoId, QString(),
                                        db);
        }
        // A permanent error ends this acknowledgement too, here and once.
        if (!ok && !passing && permanentErrorStatuses.contains(status))
            m.ackSentToServerAt = AckGivenUp;
    });
    if (ok || status == DeliveryStatus::TooManyRetries)
        emit owner->chatMessageStatusChanged(record->toUserId, record->metadata.uuid, status);
    acksInFlight.erase(record);
    if (KivoSip::sipStatusCodeRequiresResending(status))
        sendAck(record);
    // The acknowledgement went to the message's sender: a permanent error
    // concerns that sender, not the user the message was addressed to.
    afterStatus(ok, passing && status != DeliveryStatus::TooManyRetries, status, record->fromUserId);
}

// 220 confirms a status message (deleted, recalled or opened); the Call-ID is
// the message's uuid. This one's kind is not known here: the first owed kind
// is taken.
void RiruDodevar::Private::processConfirmedStatusMessage(const QString& callId)
{
    const QSqlDatabase db = this->db();
    const ChatMessagePtr message = DBHelperConversation::getMessageWithUuid(callId, db);
    if (!message) {
        if (!resendingStatusUuid.isEmpty() && resendingStatusUuid == callId)
            clearResendingMessageId();
        return;
    }
    if (message->deleted == 1)
        confirmStatus(DeliveryRetries::DeletedStatus, message->id);
    else if (message->recallStatus == 1)
        confirmStatus(DeliveryRetries::RecalledStatus, message->id);
    else
        confirmStatus(DeliveryRetries::OpenedStatus, message->id);
}

void RiruDodevar::Private::afterStatus(bool ok, bool passing, int status, const QString& recipient)
{
    if (ok) {
        QLOG_DEBUG() << "Message delivered, will try to resend other";
        resendIfOwed();
        return;
    }
    // A failed item is owed, whatever follows for it here.
    resendMayBeOwed = true;
    // A failure that may pass with an outage goes again after its pause;
    // it ends nothing else.
    if (passing) {
        scheduleRetry();
        return;
    }
    if (!permanentErrorStatuses.contains(status))
        return;
    // Too many tries of this one item say nothing of the recipient's
    // account: the recipient's other items keep their own chances.
    if (status != DeliveryStatus::TooManyRetries)
        processPermanentErrorMessageStatus(status, recipient);
    resendOneUndeliveredMessage(true);
}

// A permanent error of one item (the recipient's account: not found, gone,
// refused) ends the other items to the same recipient that were tried and
// failed too. An item never tried, or one whose own answer is still
// awaited, keeps its chance: its own answer decides.
void RiruDodevar::Private::processPermanentErrorMessageStatus(int code, const QString& kivoId)
{
    if (kivoId.isEmpty())
        return;
    const QSqlDatabase db = this->db();
    const unsigned int t = nowSecs();

    ChatMessageList messages;
    DBHelperConversation::getUndeliveredMessagesWithStatusNotIn(notResent(), kivoId, 10000, 0, &messages, db);
    for (const ChatMessagePtr& message : messages) {
        if (message->failedAttempts == 0 || messagesInFlight.holdsId(message->id))
            continue;
        MessageStatusLogDao::insert(message->id, t, code, QString(), QString(), db);
        message->setDeliveryStatus(code);
        message->metadata.setRevisionDirty(archiveApplies(*message));
        DBHelperConversation::saveMessage(*message, db);
        retries.forget(DeliveryRetries::Message, message->id);
        messagesInFlight.eraseId(message->id);
        emit owner->chatMessageStatusChanged(message->toUserId, message->metadata.uuid, code);
    }

    ChatMessageList acks;
    DBHelperConversation::getUndeliveredAcksToKivoId(QString(), 10000, 0, &acks, db);
    for (const ChatMessagePtr& ack : acks) {
        if (ack->fromUserId != kivoId || ack->failedAttempts == 0 || acksInFlight.holdsId(ack->id))
            continue;
        MessageStatusLogDao::insert(ack->id, t, code, QString(), QString(), db);
        ack->ackSentToServerAt = AckGivenUp;
        DBHelperConversation::saveMessage(*ack, db);
        retries.forget(DeliveryRetries::Ack, ack->id);
        acksInFlight.eraseId(ack->id);
        emit owner->chatMessageStatusChanged(ack->toUserId, ack->metadata.uuid, code);
    }
    // Status messages to the same party that failed too.
    endFailedStatusesTo(kivoId, code);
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
