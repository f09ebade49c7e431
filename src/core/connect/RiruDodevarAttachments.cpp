// The chat engine's attachment hooks: the web client's transfer signals kept
// in step with the attachment rows and the messages that wait for them, and
// the start, retry and cancel of a transfer for the chat view.
#include "core/connect/RiruDodevar.h"

#include "core/connect/store/DBHelperConversation.h"
#include "core/connect/RiruDodevarPrivate.h"

#include "models/DeliveryStatus.h"
#include "qslog/QsLog.h"

namespace core::connect {

namespace {

constexpr int MaximumAttachmentFileSize = 20 * 1024 * 1024;
// The file server's code for an upload it will never take.
constexpr int UploadRefusedForGood = 103;
constexpr int StatusUploadFailed = 500;

const char* const videoChatWords[] = {"invitation", "joined", "declined", "left"};

} // namespace

ChatMessageAttachmentSharedPtr RiruDodevar::Private::attachmentWithId(int id) const
{
    if (id <= 0)
        return nullptr;
    return DBHelperConversation::getAttachment(static_cast<unsigned int>(id), db());
}

std::shared_ptr<ChatMessage> RiruDodevar::Private::messageInFlightWithUuid(const QString& uuid) const
{
    std::shared_ptr<ChatMessage> found;
    messagesInFlight.forEach([&](const std::shared_ptr<ChatMessage>& message) {
        if (!found && message->metadata.uuid == uuid)
            found = message;
    });
    return found;
}

bool RiruDodevar::Private::takeCancelledTransfer(int attachmentId)
{
    const auto it = cancelledTransfers.find(attachmentId);
    if (it == cancelledTransfers.end())
        return false;
    if (--it.value() <= 0)
        cancelledTransfers.erase(it);
    return true;
}

QString RiruDodevar::extensionForMimeType(const QString& mime)
{
    if (mime == QLatin1String("image/jpeg") || mime == QLatin1String("image/jpg"))
        return QStringLiteral(".jpg");
    if (mime == QLatin1String("image/png"))
        return QStringLiteral(".png");
    return QString();
}

int RiruDodevar::maximumAttachmentFileSize() const
{
    return MaximumAttachmentFileSize;
}

ChatAttachmentManager* RiruDodevar::attachmentManager() const
{
    return d->attachmentManager;
}

QString RiruDodevar::videoChatEventToString(VideoChatEvent event)
{
    if (event < VideoChatInvitation || event > VideoChatLeft) {
        QLOG_FATAL() << "Unsupported VideoChatEvent value: " << int(event);
        return QString();
    }
    return QString::fromLatin1(videoChatWords[event]);
}

RiruDodevar::VideoChatEvent RiruDodevar::videoChatEventFromString(const QString& word)
{
    for (int event = VideoChatInvitation; event <= VideoChatLeft; ++event) {
        if (word == QLatin1String(videoChatWords[event]))
            return static_cast<VideoChatEvent>(event);
    }
    QLOG_FATAL() << "Unsupported VideoChatEvent string: " << word;
    return VideoChatLeft;
}

void RiruDodevar::onAttachmentDownloadStarted(int id)
{
    const ChatMessageAttachmentSharedPtr attachment = d->attachmentWithId(id);
    if (!attachment)
        return;
    attachment->status = ChatMessageAttachment::Downloading;
    DBHelperConversation::updateAttachment(attachment, d->db());
    emit chatMessageAttachmentStatusChanged(attachment);
}

void RiruDodevar::onAttachmentProgress(qlonglong bytesTransferred, qlonglong bytesTotal, int id)
{
    const ChatMessageAttachmentSharedPtr attachment = d->attachmentWithId(id);
    if (!attachment)
        return;
    const qint64 total = bytesTotal == -1 ? qint64(attachment->fileSize) : qint64(bytesTotal);
    attachment->progress = total > 0 ? static_cast<int>(qint64(bytesTransferred) * 100 / total) : -2;
    emit chatMessageAttachmentProgressChanged(attachment);
}

// A failed download is the attachment's alone: the message it came with keeps
// the delivery status its sender's copy has.
void RiruDodevar::onAttachmentDownloadFinished(int id, bool error, bool isPermanentError, QString errorMsg,
                                               QString md5)
{
    const ChatMessageAttachmentSharedPtr attachment = d->attachmentWithId(id);
    if (!attachment)
        return;
    if (error && d->takeCancelledTransfer(id))
        return;
    if (!error && d->attachmentManager && !d->attachmentManager->acceptDownloadedFile(attachment, md5)) {
        error = true;
        errorMsg = QStringLiteral("The file does not match its checksum");
    }
    attachment->status = error ? ChatMessageAttachment::DownloadFailed : ChatMessageAttachment::Downloaded;
    attachment->progress = 0;
    attachment->transferId = 0;
    DBHelperConversation::updateAttachment(attachment, d->db());
    emit chatMessageAttachmentStatusChanged(attachment);
    if (error) {
        QLOG_ERROR() << "Cannot download attachment" << id << "of message" << attachment->uuid
                     << (errorMsg == QLatin1String("File not found") ? "Server error. File not found"
                                                                     : "Server error")
                     << "permanent:" << isPermanentError << errorMsg;
    }
}

void RiruDodevar::onAttachmentUploadFinished(QString savedFileName, int id, int errorCode)
{
    const ChatMessageAttachmentSharedPtr attachment = d->attachmentWithId(id);
    if (!attachment)
        return;
    // The end of an upload the user cancelled: the cancel has said all.
    if (d->takeCancelledTransfer(id) && (errorCode != 0 || savedFileName.isEmpty()))
        return;
    bool uploaded = false;
    if (errorCode != 0) {
        attachment->status = errorCode == UploadRefusedForGood ? ChatMessageAttachment::SendFailedNoRetry
                                                               : ChatMessageAttachment::SendFailed;
    } else if (savedFileName.isEmpty()) {
        QLOG_ERROR() << "Attachment upload resulted in empty URL!";
        attachment->status = ChatMessageAttachment::SendFailed;
    } else {
        attachment->url = savedFileName;
        attachment->status = ChatMessageAttachment::Sent;
        uploaded = true;
    }
    attachment->transferId = 0;
    DBHelperConversation::updateAttachment(attachment, d->db());
    emit chatMessageAttachmentStatusChanged(attachment);

    const std::shared_ptr<ChatMessage> message = d->messageInFlightWithUuid(attachment->uuid);
    if (!message)
        return;
    if (uploaded) {
        d->sipSendMessage(message);
        return;
    }
    const int code =
        errorCode == UploadRefusedForGood ? DeliveryStatus::ApplicationFileNotFound : StatusUploadFailed;
    message->setDeliveryStatus(code);
    DBHelperConversation::saveSipReturnCode(message->id, code, d->db());
    emit chatMessageStatusChanged(message->toUserId, message->metadata.uuid, code);
}

void RiruDodevar::downloadAttachment(ChatMessageAttachmentSharedPtr attachment)
{
    if (!attachment)
        return;
    if (!d->attachmentManager) {
        QLOG_ERROR() << "No attachment manager: attachment" << attachment->id << "is not downloaded";
        return;
    }
    const int before = attachment->status;
    // One that cannot start may have ended for good (no url): the views hear it.
    if (!d->attachmentManager->downloadAttachment(attachment) && attachment->status != before)
        emit chatMessageAttachmentStatusChanged(attachment);
}

// A retry may come long after the first try (a later session, a cancel): the
// message then waits here for its upload as it did on its first send.
void RiruDodevar::uploadAttachment(ChatMessageAttachmentSharedPtr attachment)
{
    if (!attachment)
        return;
    const QSqlDatabase db = d->db();
    std::shared_ptr<ChatMessage> message = d->messageInFlightWithUuid(attachment->uuid);
    if (!message) {
        message = DBHelperConversation::getMessageWithUuid(attachment->uuid, db);
        if (!message)
            return;
        ChatMessageAttachmentList attachments;
        DBHelperConversation::getAttachmentsWithUuid(attachment->uuid, &attachments, db);
        message->clearAttachments();
        for (const ChatMessageAttachmentSharedPtr& each : attachments)
            message->addAttachment(each);
        message->hasAttachment = true;
    }
    if (!d->attachmentManager || !d->attachmentManager->sendAttachment(attachment, message->toUserId)) {
        // Nothing started, so the message is not "Sending": it keeps its status.
        QLOG_WARN() << "The upload of attachment" << attachment->id << "did not start";
        return;
    }
    d->messagesInFlight.insert(message);
    // Only the status is stored: the copy in hand may be older than the row.
    d->storeChange(message.get(), [](ChatMessage& m) { m.setDeliveryStatus(DeliveryStatus::Sending); });
    emit chatMessageStatusChanged(message->toUserId, message->metadata.uuid, DeliveryStatus::Sending);
}

void RiruDodevar::cancelAttachment(ChatMessageAttachmentSharedPtr attachment)
{
    if (!attachment || !d->attachmentManager)
        return;
    const bool download = attachment->status == ChatMessageAttachment::Downloading;
    if (!download && attachment->status != ChatMessageAttachment::Sending)
        return;
    const int id = static_cast<int>(attachment->id);
    // The aborted request ends with an error, at once or a little later;
    // that end belongs to this cancel.
    ++d->cancelledTransfers[id];
    if (!d->attachmentManager->cancelTransfer(attachment)) {
        d->takeCancelledTransfer(id);
        return;
    }
    const QSqlDatabase db = d->db();
    attachment->progress = -1;
    attachment->transferId = 0;
    // Stored, not only in memory: a transfer that was cancelled can be
    // started again, also after a restart.
    attachment->status = download ? ChatMessageAttachment::ToDownload : ChatMessageAttachment::ToSend;
    DBHelperConversation::updateAttachment(attachment, db);
    emit chatMessageAttachmentStatusChanged(attachment);
    if (download)
        return;
    // Nothing of the message is on its way any more.
    if (const std::shared_ptr<ChatMessage> waiting = d->messageInFlightWithUuid(attachment->uuid)) {
        waiting->setDeliveryStatus(DeliveryStatus::Cancelled);
        d->messagesInFlight.erase(waiting);
    }
    const ChatMessagePtr message = DBHelperConversation::getMessageWithUuid(attachment->uuid, db);
    if (!message)
        return;
    d->storeChange(message.get(), [](ChatMessage& m) { m.setDeliveryStatus(DeliveryStatus::Cancelled); });
    emit chatMessageStatusChanged(message->toUserId, message->metadata.uuid, DeliveryStatus::Cancelled);
}

void RiruDodevar::reuploadFailedAttachments()
{
    // Nothing to do here: failed uploads are retried with their messages by
    // the resend loop, and by the user through uploadAttachment.
}

} // namespace core::connect
