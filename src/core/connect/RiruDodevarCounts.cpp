// The unread and urgent counts the views show, recounted from the database.
#include "core/connect/RiruDodevar.h"

#include "core/connect/DBHelperConversation.h"
#include "core/connect/RiruDodevarPrivate.h"

#include "dao/MessageStatusLogDao.h"
#include "db/DatabaseThread.h"

#include <QDateTime>
#include <QFile>
#include <QMetaObject>

namespace core::connect {

int RiruDodevar::unreadCount() const
{
    return d->unreadCount;
}

int RiruDodevar::unreadConversationMessageCount() const
{
    return d->unreadConversationMessageCount;
}

int RiruDodevar::unreadCareChannelMessageCount() const
{
    return d->unreadCareChannelMessageCount;
}

int RiruDodevar::urgentCount() const
{
    return d->urgentCount;
}

void RiruDodevar::refreshUnreadAndUrgentCounts()
{
    // The database thread's connection is the process's one database; an
    // engine given a connection of its own (two sessions in one process)
    // recounts on it.
    if (d->hasDatabase) {
        refreshUnreadAndUrgentCountsOnCurrentThread(d->db());
        return;
    }
    // The engine is the job's parent: a job whose engine is gone is dropped.
    DatabaseThread::staticPost([this](QSqlDatabase db) { refreshUnreadAndUrgentCountsOnCurrentThread(db); },
                               this);
}

// A statement that fails counts as 0 rather than -1: a badge never shows a
// negative number.
void RiruDodevar::refreshUnreadAndUrgentCountsOnCurrentThread(QSqlDatabase db)
{
    const int conversations = std::max(0, DBHelperConversation::unreadConversationMessageCount(db));
    const int careChannels = std::max(0, DBHelperConversation::unreadCareChannelMessageCount(db));
    d->unreadConversationMessageCount = conversations;
    d->unreadCareChannelMessageCount = careChannels;
    d->unreadCount = conversations + careChannels;
    d->urgentCount = std::max(0, DBHelperConversation::getUrgentMessagesCount(db));
    QMetaObject::invokeMethod(this, "urgentCountChanged", Qt::QueuedConnection,
                              Q_ARG(int, d->urgentCount.load()));
    QMetaObject::invokeMethod(this, "unreadCountChanged", Qt::QueuedConnection,
                              Q_ARG(int, d->unreadCount.load()));
}

void RiruDodevar::saveMessageAsRead(const ChatMessage& message, const QString& kivoId, long readAt)
{
    if (message.readAt != 0)
        return;
    if (readAt == 0)
        readAt = static_cast<long>(QDateTime::currentSecsSinceEpoch());
    const QSqlDatabase db = d->db();
    const auto time = static_cast<unsigned int>(readAt);
    MessageStatusLogDao::insert(message.id, time, MessageStatusLog::Read, kivoId, QString(), db);
    DBHelperConversation::saveMessageAsRead(message.id, time, db);
    refreshUnreadAndUrgentCountsOnCurrentThread(db);
    emit conversationUnreadCountChanged(message.conversationId);
}

void RiruDodevar::saveMessageAsRead(const ChatMessage& message)
{
    saveMessageAsRead(message, QString(), 0);
}

void RiruDodevar::Private::deleteAttachmentsOfMessageId(int messageId, QSqlDatabase db)
{
    ChatMessageAttachmentList attachments;
    DBHelperConversation::getAttachmentsWithMessageId(messageId, &attachments, db);
    for (const ChatMessageAttachmentSharedPtr& attachment : attachments) {
        if (!attachment->localPath.isEmpty() && QFile::exists(attachment->localPath))
            QFile::remove(attachment->localPath);
        if (!attachment->decryptedPath.isEmpty() && QFile::exists(attachment->decryptedPath))
            QFile::remove(attachment->decryptedPath);
        DBHelperConversation::deleteAttachment(attachment->id, db);
    }
}

} // namespace core::connect
