/*
 * Works out what a chat message shows and holds: its attachments, its status line and the words
 * for its priority and type. Attachments come from the installed source on request and then stay
 * in the message. The status line depends on who sent the message, which is judged against one
 * user id shared by the process behind a mutex, so setUserId() has to run first.
 */
#include "models/ChatMessage.h"

#include "models/AttachmentSource.h"
#include "models/DeliveryStatus.h"

#include <algorithm>
#include <mutex>

namespace core::connect {

namespace {

// A standard mutex, which the thread sanitizer sees (QMutex locks inside QtCore).
std::mutex s_userIdMutex;

// Hands out a reference, so the caller must hold s_userIdMutex for as long as it uses it.
QString& storedUserId()
{
    static QString kivoId;
    return kivoId;
}

} // namespace

void ChatMessage::setDeliveryStatus(int code)
{
    deliveryStatus = code;
    statusText.clear();
}

bool ChatMessage::isSentByUser() const
{
    return fromUserId == userId();
}

bool ChatMessage::isAcked() const
{
    return ackReceivedAt != 0 || ackSentToServerAt != 0 || ackSentAt != 0;
}

unsigned int ChatMessage::recentEventTimestamp() const
{
    return lastSentAt != 0 ? lastSentAt : timestamp;
}

const ChatMessageAttachmentList& ChatMessage::attachments() const
{
    // A list that already holds something is returned as it is. The reference points into this
    // message, so later changes to its attachments show through it.
    if (hasAttachment && m_attachments.empty()) {
        if (const auto source = AttachmentSource::instance())
            source->getAttachmentsWithUuid(metadata.uuid, &m_attachments);
    }
    return m_attachments;
}

void ChatMessage::clearAttachments()
{
    m_attachments.clear();
    // With the flag left on, the next attachments() call would fill the list from the source
    // again.
    hasAttachment = false;
}

void ChatMessage::addAttachment(const ChatMessageAttachmentSharedPtr& attachment)
{
    if (std::find(m_attachments.begin(), m_attachments.end(), attachment) == m_attachments.end())
        m_attachments.push_back(attachment);
    hasAttachment = true;
}

QString ChatMessage::deliveryErrorString() const
{
    // 3: recalled here, but the recall was given up before it reached
    // everyone.
    if (recallStatus == 3)
        return QStringLiteral("Recall did not reach everyone");
    // A recall hides any acknowledgement, so this test comes before the next one.
    if (recallStatus != 0)
        return QStringLiteral("Recalled");
    // With several recipients one acknowledgement does not speak for all; those are counted at the
    // end of the line instead.
    if ((ackReceivedAt != 0 && totalRecipientCount == 1) || ackSentAt != 0)
        return QStringLiteral("Acknowledged");
    if (!isSentByUser())
        return QString();
    // The server's text also hides the recipient counts.
    if (!statusText.isEmpty())
        return statusText;

    QString line = deliveryErrorString(deliveryStatus);
    if ((deliveryStatus == DeliveryStatus::Delivered || deliveryStatus == DeliveryStatus::Read) &&
        openedRecipientCount > 0) {
        // Opened by 2 of 5 gives the Read text plus " by 2 of 5"; opened by all 5 gives the Read
        // text alone.
        line = deliveryErrorString(DeliveryStatus::Read);
        if (openedRecipientCount < totalRecipientCount)
            line += QStringLiteral(" by %1 of %2").arg(openedRecipientCount).arg(totalRecipientCount);
    } else if (deliveryStatus == DeliveryStatus::WaitingForRecipient && deliveredRecipientCount > 0) {
        // Some recipients have it while others are awaited: 3 delivered of 5 with 1 opened gives
        // the Delivered text, then " to 3 of 5 Read by 1".
        line = QStringLiteral("%1 to %2 of %3")
                   .arg(deliveryErrorString(DeliveryStatus::Delivered))
                   .arg(deliveredRecipientCount)
                   .arg(totalRecipientCount);
        if (openedRecipientCount > 0)
            line += QStringLiteral(" Read by %1").arg(openedRecipientCount);
    }
    if (ackedRecipientCount > 0 && totalRecipientCount > 1)
        line += QStringLiteral(" Acknowledged by %1").arg(ackedRecipientCount);
    return line;
}

ChatMessage::Priority ChatMessage::priorityFromString(const QString& word)
{
    if (word == QLatin1String("fyi") || word == QLatin1String("fiy"))
        return Fyi;
    if (word == QLatin1String("asap"))
        return Asap;
    if (word == QLatin1String("urgent"))
        return Urgent;
    return Normal;
}

QString ChatMessage::typeToString(Type type)
{
    switch (type) {
    case Event:
        return QStringLiteral("event");
    case Announcement:
        return QStringLiteral("announcement");
    // NormalType lands here too; typeFromString() turns the empty word back into it.
    default:
        return QString();
    }
}

int ChatMessage::typeFromString(const QString& word)
{
    if (word.isEmpty())
        return NormalType;
    if (word == QLatin1String("event"))
        return Event;
    if (word == QLatin1String("announcement"))
        return Announcement;
    return -1;
}

void ChatMessage::setUserId(const QString& kivoId)
{
    std::lock_guard<std::mutex> lock(s_userIdMutex);
    storedUserId() = kivoId;
}

QString ChatMessage::userId()
{
    std::lock_guard<std::mutex> lock(s_userIdMutex);
    // The returned copy is made before the lock is released, so a login on another thread cannot
    // change it.
    return storedUserId();
}

QString ChatMessage::deliveryErrorString(int code)
{
    return DeliveryStatus::text(code);
}

} // namespace core::connect
