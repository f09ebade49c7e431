// The resend loop: at most one undelivered item handed over at a time (a
// chat message, else an acknowledgement, else an opened, deleted or recalled
// status), and no longer than 35 seconds of waiting for its status.
#include "core/connect/RiruDodevar.h"

#include "core/connect/RiruDodevarPrivate.h"
#include "core/connect/store/DBHelperConversation.h"

#include "models/DeliveryStatus.h"
#include "qslog/QsLog.h"

#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>

namespace core::connect {

namespace {

constexpr int ResendWaitSeconds = 35;

} // namespace

void RiruDodevar::setClock(std::function<qint64()> steadyMs)
{
    d->clock = std::move(steadyMs);
    d->retries.clockChanged(d->nowMs());
}

void RiruDodevar::setRetrySettings(const DeliveryRetries::Settings& settings)
{
    d->retries.setSettings(settings);
}

void RiruDodevar::resendUndeliveredMessages()
{
    QLOG_SUPPO() << "resendUndeliveredMessages() invoked";
    d->resendOneUndeliveredMessage(true);
}

void RiruDodevar::resendMessage(const QString& uuid)
{
    d->resendMessage(uuid);
}

qint64 RiruDodevar::Private::nowMs() const
{
    if (clock)
        return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Final failures, and uploads the user cancelled: only the user's retry
// (uploadAttachment) takes a cancelled message up again.
QSet<int> RiruDodevar::Private::notResent() const
{
    QSet<int> codes = permanentErrorStatuses;
    codes.insert(DeliveryStatus::Cancelled);
    return codes;
}

void RiruDodevar::Private::setResendingMessageIdOrStatus(const ChatMessage& message, bool isStatus)
{
    resendingMessageId = message.id;
    resendingMessageUuid = message.metadata.uuid;
    resendingStatusUuid = isStatus ? message.metadata.uuid : QString();
    resendStartTime = nowMs();
}

void RiruDodevar::Private::clearResendingMessageId()
{
    resendingMessageId = 0;
    resendingMessageUuid.clear();
    resendingStatusUuid.clear();
    resendStartTime = -1;
}

// A status can arrive while an item is handed over (a web fallback that
// answers at once, a refusal reported on the spot) and ask for the next run
// from inside this one; that run follows when this one has ended.
void RiruDodevar::Private::resendOneUndeliveredMessage(bool logBusy)
{
    Q_ASSERT(QThread::currentThread() == owner->thread());
    resendMayBeOwed = true;
    if (inResendRun) {
        resendRunRequested = true;
        return;
    }
    inResendRun = true;
    resendLeftOwed = false;
    runResendLoopOnce(logBusy);
    while (resendRunRequested) {
        resendRunRequested = false;
        if (resendingMessageId != 0)
            break;
        runResendLoopOnce(false);
    }
    // A run asked for from inside this one may have found more: the flag
    // stays then.
    resendMayBeOwed = resendLeftOwed || resendingMessageId != 0 || resendRunRequested;
    resendRunRequested = false;
    inResendRun = false;
    scheduleRetry();
}

void RiruDodevar::Private::resendIfOwed()
{
    // The SIP layer hands over a burst of reports in one pass (the message
    // dump at login): one run after the burst serves them all.
    if (!resendMayBeOwed || resendIfOwedPosted)
        return;
    resendIfOwedPosted = true;
    QTimer::singleShot(0, owner, [this] {
        resendIfOwedPosted = false;
        if (resendMayBeOwed)
            resendOneUndeliveredMessage(true);
    });
}

void RiruDodevar::Private::runResendLoopOnce(bool logBusy)
{
    if (resendingMessageId != 0) {
        const qint64 seconds = (nowMs() - resendStartTime) / 1000;
        if (seconds > ResendWaitSeconds) {
            QLOG_ERROR() << "Didn't get status of resent message for " << seconds << "secs. Clearing it.";
            clearResendingMessageId();
        }
    }
    if (resendingMessageId != 0) {
        if (logBusy)
            QLOG_SUPPO()
                << "Not resending messages because already waiting for status change for a previous resent"
                << (resendingStatusUuid.isEmpty() ? "message" : "status") << resendingMessageUuid;
        return;
    }
    const QSqlDatabase db = this->db();

    // Chat messages, walked by id: a message that cannot be handed over now
    // is passed by for the rest of this run, so the run always ends. A
    // recipient gets its messages in the order they were written: behind
    // one that waits (on its way, pausing, refused) the later ones wait too.
    int afterId = 0;
    QSet<QString> heldBack;
    for (;;) {
        ChatMessageList list;
        if (DBHelperConversation::getUndeliveredMessagesWithStatusNotIn(notResent(), QString(), 1, afterId,
                                                                        &list, db) <= 0)
            break;
        std::shared_ptr<ChatMessage> message(std::move(list.front()));
        afterId = message->id;
        if (heldBack.contains(message->toUserId)) {
            // Its turn comes with the end of the one it waits behind, which
            // may owe nothing of its own.
            resendLeftOwed = true;
            continue;
        }
        if (!retries.isDue(DeliveryRetries::Message, message->id, nowMs())) {
            heldBack.insert(message->toUserId);
            continue;
        }
        if (messagesInFlight.holdsId(message->id)) {
            QLOG_DEBUG() << "Skipping undelivered message because it is already being sent (" << message->id
                         << message->metadata.uuid << ")";
            heldBack.insert(message->toUserId);
            continue;
        }
        QLOG_SUPPO() << "Resending message to:" << message->toUserId << "uuid:" << message->metadata.uuid
                     << "previous status:" << message->deliveryStatus;
        setResendingMessageIdOrStatus(*message, false);
        if (resendMessage(message)) {
            resendLeftOwed = true;
            return;
        }
        QLOG_ERROR() << "Error while trying to resend message" << message->metadata.uuid;
        clearResendingMessageId();
        heldBack.insert(message->toUserId);
    }
    if (resendingMessageId != 0)
        return;

    // Acknowledgements, the same way.
    afterId = 0;
    for (;;) {
        ChatMessageList list;
        if (DBHelperConversation::getUndeliveredAcksToKivoId(QString(), 1, afterId, &list, db) <= 0)
            break;
        std::shared_ptr<ChatMessage> ack(std::move(list.front()));
        afterId = ack->id;
        if (!retries.isDue(DeliveryRetries::Ack, ack->id, nowMs()))
            continue;
        if (acksInFlight.holdsId(ack->id)) {
            QLOG_DEBUG() << "Skipping undelivered ack because it is already being sent (" << ack->id
                         << ack->metadata.uuid << ")";
            continue;
        }
        QLOG_SUPPO() << "Resending ack to:" << ack->toUserId << "id:" << ack->id
                     << "uuid:" << ack->metadata.uuid;
        setResendingMessageIdOrStatus(*ack, false);
        sendAck(ack);
        // Not handed over (no contact, refused by the SIP layer): no status
        // will come for it, so the loop does not wait.
        if (acksInFlight.holdsId(ack->id) || resendingMessageId == 0) {
            resendLeftOwed = true;
            break;
        }
        QLOG_ERROR() << "Error while trying to resend ack" << ack->metadata.uuid;
        clearResendingMessageId();
    }
    if (resendingMessageId != 0)
        return;

    // Status messages: a recall first (the recipient still shows what the
    // user took back), then deletions, then opened statuses. Within a kind
    // the first owed item that is neither on its way nor pausing after a
    // failure goes, so one that keeps failing never holds the others back.
    struct Kind
    {
        DeliveryRetries::Kind kind;
        int (*read)(int, int, ChatMessageList*, QSqlDatabase);
        const char* log;
        std::function<void(ChatMessage*)> send;
    };
    const Kind kinds[] = {
        {DeliveryRetries::RecalledStatus, &DBHelperConversation::getUndeliveredRecalledStatus,
         "Resending recalled status uuid:", [this](ChatMessage* m) { sendRecalledStatus(m); }},
        {DeliveryRetries::DeletedStatus, &DBHelperConversation::getUndeliveredDeletedStatus,
         "Resending deleted status uuid:", [this](ChatMessage* m) { sendDeletedStatus(m); }},
        {DeliveryRetries::OpenedStatus, &DBHelperConversation::getUndeliveredOpenedStatus,
         "Resending opened status uuid:", [this](ChatMessage* m) { sendOpenedStatus(m); }},
    };
    for (const Kind& kind : kinds) {
        afterId = 0;
        for (;;) {
            ChatMessageList list;
            if (kind.read(1, afterId, &list, db) <= 0)
                break;
            ChatMessage* message = list.front().get();
            afterId = message->id;
            if (!retries.isDue(kind.kind, message->id, nowMs()) ||
                statusInFlight(kind.kind, message->metadata.uuid))
                continue;
            QLOG_SUPPO() << kind.log << message->metadata.uuid;
            setResendingMessageIdOrStatus(*message, true);
            kind.send(message);
            resendLeftOwed = true;
            return;
        }
    }
}

// A new message to a recipient whose earlier messages failed and are still
// owed goes after them, not ahead: those are tried again now, in order, and
// the new one follows through the loop.
bool RiruDodevar::Private::waitsBehindEarlierMessages(const ChatMessage& message)
{
    // Only the ids: nearly always there is none, and every send asks.
    const QList<int> earlier = DBHelperConversation::failedUndeliveredMessageIdsBefore(
        notResent(), message.toUserId, message.id, 100, db());
    for (const int id : earlier)
        retries.endPause(DeliveryRetries::Message, id);
    return !earlier.isEmpty();
}

void RiruDodevar::Private::scheduleRetry()
{
    if (!retryTimer)
        return;
    const qint64 in = retries.nextDueInMs(nowMs());
    if (in < 0)
        return;
    const int interval = static_cast<int>(std::min<qint64>(in, std::numeric_limits<int>::max()));
    if (retryTimer->isActive() && retryTimer->remainingTime() <= interval)
        return;
    retryTimer->start(interval);
}

void RiruDodevar::Private::resendMessage(const QString& uuid)
{
    ChatMessagePtr stored = DBHelperConversation::getMessageWithUuid(uuid, db());
    if (!stored)
        return;
    // A copy of it is on its way: another would reach the recipient twice.
    if (messagesInFlight.holdsId(stored->id)) {
        QLOG_SUPPO() << "Not resending message" << uuid << "because it is already being sent";
        return;
    }
    QLOG_SUPPO() << "Resending message to:" << stored->toUserId << "uuid:" << uuid
                 << "as requested by user in UI";
    resendMessage(std::shared_ptr<ChatMessage>(std::move(stored)));
}

// Attachments first: a file not yet on the file server is uploaded, and the
// upload-finished hook sends the message.
bool RiruDodevar::Private::resendMessage(const std::shared_ptr<ChatMessage>& message)
{
    if (!message->hasAttachment)
        return sipSendMessage(message);
    const QSqlDatabase db = this->db();
    if (message->attachments().empty()) {
        ChatMessageAttachmentList stored;
        DBHelperConversation::getAttachmentsWithUuid(message->metadata.uuid, &stored, db);
        for (const ChatMessageAttachmentSharedPtr& attachment : stored)
            message->addAttachment(attachment);
    }
    // Its file is still being made (the thumbnail's decoding waits in an
    // event loop of its own, after the message's commit): sent now, it would
    // reach the recipient with a file that can never be fetched.
    if (message->attachments().empty() && attachmentsBeingMade.contains(message->metadata.uuid)) {
        QLOG_SUPPO() << "Message" << message->metadata.uuid << "waits for its attachment";
        return false;
    }
    bool uploading = false;
    for (const ChatMessageAttachmentSharedPtr& attachment : message->attachments()) {
        if (attachment->status == ChatMessageAttachment::Sent)
            continue;
        if (!attachment->url.isEmpty()) {
            QLOG_ERROR() << "The attachment for msg:" << message->metadata.uuid
                         << "with status:" << attachment->status
                         << "already has url, so marking it as uploaded";
            attachment->status = ChatMessageAttachment::Sent;
            DBHelperConversation::updateAttachment(attachment, db);
            continue;
        }
        // An upload that does not start (no manager, its encrypted file gone)
        // has no end to wait for: the message ends here, not in flight.
        if (!attachmentManager || !attachmentManager->sendAttachment(attachment, message->toUserId)) {
            QLOG_ERROR() << "Cannot upload the attachment of message" << message->metadata.uuid << "again";
            message->setDeliveryStatus(DeliveryStatus::ApplicationFileNotFound);
            DBHelperConversation::saveSipReturnCode(message->id, DeliveryStatus::ApplicationFileNotFound, db);
            emit owner->chatMessageStatusChanged(message->toUserId, message->metadata.uuid,
                                                 DeliveryStatus::ApplicationFileNotFound);
            return false;
        }
        uploading = true;
    }
    if (uploading) {
        messagesInFlight.insert(message);
        return true;
    }
    return sipSendMessage(message);
}

} // namespace core::connect
