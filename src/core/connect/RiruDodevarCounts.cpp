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
    if (!d->usesDatabaseThread()) {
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
// negative number. The recount holds the counts' lock, which every change of
// the counts on the GUI thread holds with the write that causes it, so the
// numbers published are those of one state of the database.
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
    // older numbers. The engine thread's mailbox, not a queued functor:
    // its hand-over is one ThreadSanitizer sees (a functor's captures pass
    // through QtCore's queue, which it cannot see into).
    QtPromisePrivate::qtpromise_defer(guard->mailbox, [guard] {
        RiruDodevar* publisher = nullptr;
        {
            const std::lock_guard<std::mutex> lock(guard->mutex);
            publisher = guard->engine;
        }
        // The engine goes on this thread, so it cannot go during the signals.
        if (!publisher)
            return;
        emit publisher->urgentCountChanged(publisher->urgentCount());
        emit publisher->unreadCountChanged(publisher->unreadCount());
    });
}

// What one message adds to the counts, as the recount's statements see it.
RiruDodevar::Private::CountChange RiruDodevar::Private::countsOf(const ChatMessage& message) const
{
    CountChange counts;
    if (message.id <= 0 || message.deleted != 0)
        return counts;
    if (message.readAt == 0) {
        if (DBHelperConversation::isCareChannelConversation(message.conversationId, db()))
            counts.careChannels = 1;
        else
            counts.conversations = 1;
    }
    if (message.priority == ChatMessage::Urgent && message.ackSentAt == 0 && message.fromUserId != myKivoId())
        counts.urgent = 1;
    return counts;
}

// Called with the counts' lock held.
void RiruDodevar::Private::applyCountChange(const CountChange& change)
{
    const int conversations = std::max(0, unreadConversationMessageCount + change.conversations);
    const int careChannels = std::max(0, unreadCareChannelMessageCount + change.careChannels);
    unreadConversationMessageCount = conversations;
    unreadCareChannelMessageCount = careChannels;
    unreadCount = conversations + careChannels;
    urgentCount = std::max(0, urgentCount + change.urgent);
}

void RiruDodevar::Private::announceCountChange(const CountChange& change)
{
    if (change.conversations != 0 || change.careChannels != 0)
        emit owner->unreadCountChanged(unreadCount);
    if (change.urgent != 0)
        emit owner->urgentCountChanged(urgentCount);
}

bool RiruDodevar::Private::saveCounted(const ChatMessage& before, const ChatMessage& after,
                                       DaoTransaction* transaction)
{
    CountChange change;
    bool saved = false;
    {
        const std::lock_guard<std::mutex> lock(countsGuard->mutex);
        saved = DBHelperConversation::saveMessageChanges(before, after, db());
        // The rows written with it (its history) go in the same commit, and
        // the counts move with that commit.
        if (transaction && transaction->isActive()) {
            if (saved)
                saved = transaction->commit();
            else
                transaction->rollback();
        }
        if (saved) {
            change = countsOf(after) - countsOf(before);
            applyCountChange(change);
        }
    }
    announceCountChange(change);
    return saved;
}

// The read mark of a stored message: its read time, and its place in the
// counts, in one step.
bool RiruDodevar::Private::markRead(const ChatMessage& stored, unsigned int time, CountChange* change,
                                    DaoTransaction* transaction)
{
    const std::lock_guard<std::mutex> lock(countsGuard->mutex);
    if (!DBHelperConversation::saveMessageAsRead(stored.id, time, db()) ||
        (transaction && transaction->isActive() && !transaction->commit()))
        return false;
    ChatMessage read = stored;
    read.readAt = time;
    const CountChange moved = countsOf(read) - countsOf(stored);
    applyCountChange(moved);
    *change = *change + moved;
    return true;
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
    Private::CountChange change;
    {
        // The read mark and its history row in one commit.
        DaoTransaction transaction(db, DaoTransaction::JoinOpen);
        MessageStatusLogDao::insert(message.id, time, MessageStatusLog::Read, kivoId, QString(), db);
        d->markRead(*stored, time, &change, &transaction);
    }
    d->announceCountChange(change);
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
    Private::CountChange change;
    {
        // One commit for the page instead of two per message; a mark that
        // fails is logged and the others still count. The counts move with
        // the commit, under their lock.
        const std::lock_guard<std::mutex> lock(d->countsGuard->mutex);
        Private::CountChange moved;
        DaoTransaction transaction(db, DaoTransaction::JoinOpen);
        for (const int id : messageIds) {
            const ChatMessagePtr message = DBHelperConversation::getMessage(id, db);
            if (!message || message->readAt != 0)
                continue;
            // The history records who read a message; the user reading their
            // own is no such event.
            if (!message->isSentByUser())
                MessageStatusLogDao::insert(id, now, MessageStatusLog::Read, QString(), QString(), db);
            if (!DBHelperConversation::saveMessageAsRead(id, now, db))
                continue;
            ChatMessage read = *message;
            read.readAt = now;
            moved = moved + (d->countsOf(read) - d->countsOf(*message));
        }
        if (transaction.commit()) {
            d->applyCountChange(moved);
            change = moved;
        }
    }
    emit unreadCountChanged(d->unreadCount);
    if (change.urgent != 0)
        emit urgentCountChanged(d->urgentCount);
    emit conversationUnreadCountChanged(conversationId);
    // The opened statuses of the messages just read go out through the loop.
    d->resendOneUndeliveredMessage(true);
    return true;
}

void RiruDodevar::markAllMessagesAsRead()
{
    QLOG_SUPPO() << "Marking all messages as read";
    const QSqlDatabase db = d->db();
    {
        // Under the lock, so a recount cannot see the update without these
        // numbers, nor publish its older ones after them.
        const std::lock_guard<std::mutex> lock(d->countsGuard->mutex);
        if (!DBHelperConversation::markAllMessagesAsRead(db)) {
            // Nothing changed: the counts stay as the database has them.
            QLOG_ERROR() << "Cannot mark all messages as read";
            return;
        }
        d->unreadCount = 0;
        d->unreadConversationMessageCount = 0;
        d->unreadCareChannelMessageCount = 0;
    }
    emit unreadCountChanged(0);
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
