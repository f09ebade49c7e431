// The unread and urgent counts the views show (UnreadCounts), and the read marks that move them.
#include "core/connect/RiruDodevar.h"

#include "core/connect/store/DBHelperConversation.h"
#include "core/connect/RiruDodevarPrivate.h"
#include "core/connect/UnreadCounts.h"

#include "dao/DaoTransaction.h"
#include "dao/MessageStatusLogDao.h"
#include "db/DatabaseThread.h"

#include <QDateTime>
#include <QFile>

namespace core::connect {

int RiruDodevar::unreadCount() const
{
    return d->counts->unread();
}

int RiruDodevar::unreadConversationMessageCount() const
{
    return d->counts->unreadConversationMessages();
}

int RiruDodevar::unreadCareChannelMessageCount() const
{
    return d->counts->unreadCareChannelMessages();
}

int RiruDodevar::urgentCount() const
{
    return d->counts->urgent();
}

// The main connection has the database thread beside it; a connection of
// the engine's own (two sessions in one process) belongs to the calling
// thread alone.
bool RiruDodevar::Private::usesDatabaseThread() const
{
    if (hasDatabase && database.connectionName() != QLatin1String(QSqlDatabase::defaultConnection))
        return false;
    return DatabaseThread::instance() != nullptr;
}

void RiruDodevar::refreshUnreadAndUrgentCounts()
{
    d->counts->refresh();
}

void RiruDodevar::refreshUnreadAndUrgentCountsOnCurrentThread(QSqlDatabase db)
{
    d->counts->refreshOn(db);
}

void RiruDodevar::saveMessageAsRead(const ChatMessage& message, const QString& kivoId, long readAt)
{
    if (message.readAt != 0)
        return;
    const QSqlDatabase db = d->db();
    // The row, not the caller's copy, says whether it is read already.
    const ChatMessagePtr stored = DBHelperConversation::getMessage(message.id, db);
    if (!stored || stored->readAt != 0)
        return;
    if (readAt == 0)
        readAt = static_cast<long>(QDateTime::currentSecsSinceEpoch());
    const auto time = static_cast<unsigned int>(readAt);
    UnreadCounts::Change change;
    {
        // The read mark and its history row in one commit.
        DaoTransaction transaction(db, DaoTransaction::JoinOpen);
        MessageStatusLogDao::insert(message.id, time, MessageStatusLog::Read, kivoId, QString(), db);
        d->counts->markRead(*stored, time, &change, &transaction);
    }
    d->counts->announce(change);
    emit conversationUnreadCountChanged(message.conversationId);
}

void RiruDodevar::saveMessageAsRead(const ChatMessage& message)
{
    saveMessageAsRead(message, QString(), 0);
}

bool RiruDodevar::setMessagesReadInConversation(int conversationId, const QList<int>& messageIds)
{
    if (messageIds.isEmpty())
        return false;
    d->counts->markShownRead(messageIds);
    emit conversationUnreadCountChanged(conversationId);
    // The opened statuses of the messages just read go out through the loop.
    d->resendOneUndeliveredMessage(true);
    return true;
}

void RiruDodevar::markAllMessagesAsRead()
{
    if (d->counts->markAllRead())
        emit allMessagesMarkedAsRead();
}

void RiruDodevar::Private::deleteAttachmentsOfMessageId(int messageId, QSqlDatabase db)
{
    removeAttachmentFiles(deleteAttachmentRowsOfMessageId(messageId, db));
}

QStringList RiruDodevar::Private::deleteAttachmentRowsOfMessageId(int messageId, QSqlDatabase db)
{
    ChatMessageAttachmentList attachments;
    DBHelperConversation::getAttachmentsWithMessageId(messageId, &attachments, db);
    QStringList files;
    for (const ChatMessageAttachmentSharedPtr& attachment : attachments) {
        for (const QString& path : {attachment->localPath, attachment->decryptedPath})
            if (!path.isEmpty())
                files.append(path);
        DBHelperConversation::deleteAttachment(attachment->id, db);
    }
    return files;
}

void RiruDodevar::Private::removeAttachmentFiles(const QStringList& files)
{
    for (const QString& path : files)
        if (QFile::exists(path))
            QFile::remove(path);
}

} // namespace core::connect
