// The unread and urgent counts the views show, recounted from the database.
#include "core/connect/RiruDodevar.h"

#include "core/connect/store/DBHelperConversation.h"
#include "core/connect/RiruDodevarPrivate.h"

#include "dao/DaoTransaction.h"
#include "dao/MessageStatusLogDao.h"
#include "db/DatabaseThread.h"
#include "qslog/QsLog.h"

#include <QDateTime>
#include <QFile>
#include <QMetaObject>

#include <algorithm>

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
    // The engine is the job's parent, so a job whose engine is gone is
    // dropped; one already running reaches the engine only through the guard.
    DatabaseThread::staticPost(
        [guard = d->countsGuard](QSqlDatabase db) { Private::recountAndPublish(guard, db); }, this);
}

void RiruDodevar::refreshUnreadAndUrgentCountsOnCurrentThread(QSqlDatabase db)
{
    Private::recountAndPublish(d->countsGuard, db);
}

// A statement that fails counts as 0 rather than -1: a badge never shows a
// negative number.
void RiruDodevar::Private::recountAndPublish(const std::shared_ptr<CountsGuard>& guard, QSqlDatabase db)
{
    const std::lock_guard<std::mutex> lock(guard->mutex);
    RiruDodevar* engine = guard->engine;
    if (!engine)
        return;
    Private* d = engine->d.get();
    const int conversations = std::max(0, DBHelperConversation::unreadConversationMessageCount(db));
    const int careChannels = std::max(0, DBHelperConversation::unreadCareChannelMessageCount(db));
    d->unreadConversationMessageCount = conversations;
    d->unreadCareChannelMessageCount = careChannels;
    d->unreadCount = conversations + careChannels;
    d->urgentCount = std::max(0, DBHelperConversation::getUrgentMessagesCount(db));
    // The values are read when the signals go out, not now: a change made
    // meanwhile (all marked read, a wipe) must not be followed by these
    // older numbers.
    QMetaObject::invokeMethod(
        engine,
        [engine] {
            emit engine->urgentCountChanged(engine->urgentCount());
            emit engine->unreadCountChanged(engine->unreadCount());
        },
        Qt::QueuedConnection);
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

bool RiruDodevar::setMessagesReadInConversation(int conversationId, const QList<int>& messageIds)
{
    if (messageIds.isEmpty())
        return false;
    const QSqlDatabase db = d->db();
    const auto now = static_cast<unsigned int>(QDateTime::currentSecsSinceEpoch());
    // One commit for the page instead of two per message; a mark that fails
    // is logged and the others still count.
    DaoTransaction transaction(db, DaoTransaction::JoinOpen);
    for (const int id : messageIds) {
        const ChatMessagePtr message = DBHelperConversation::getMessage(id, db);
        if (!message || message->readAt != 0)
            continue;
        // The history records who read a message; the user reading their
        // own is no such event.
        if (!message->isSentByUser())
            MessageStatusLogDao::insert(id, now, MessageStatusLog::Read, QString(), QString(), db);
        DBHelperConversation::saveMessageAsRead(id, now, db);
    }
    transaction.commit();
    refreshUnreadAndUrgentCountsOnCurrentThread(db);
    emit unreadCountChanged(d->unreadCount);
    emit conversationUnreadCountChanged(conversationId);
    // The opened statuses of the messages just read go out through the loop.
    d->resendOneUndeliveredMessage(true);
    return true;
}

void RiruDodevar::markAllMessagesAsRead()
{
    QLOG_SUPPO() << "Marking all messages as read";
    const QSqlDatabase db = d->db();
    if (!DBHelperConversation::markAllMessagesAsRead(db)) {
        // Nothing changed: the counts stay as the database has them.
        QLOG_ERROR() << "Cannot mark all messages as read";
        refreshUnreadAndUrgentCountsOnCurrentThread(db);
        return;
    }
    {
        // Under the guard, so a recount made before the update cannot be
        // published after these.
        const std::lock_guard<std::mutex> lock(d->countsGuard->mutex);
        d->unreadCount = 0;
        d->unreadConversationMessageCount = 0;
        d->unreadCareChannelMessageCount = 0;
    }
    emit unreadCountChanged(0);
    emit allMessagesMarkedAsRead();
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
