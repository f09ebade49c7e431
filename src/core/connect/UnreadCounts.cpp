#include "core/connect/UnreadCounts.h"

#include "core/connect/store/DBHelperConversation.h"

#include "dao/DaoTransaction.h"
#include "dao/MessageStatusLogDao.h"
#include "db/DatabaseThread.h"
#include "qslog/QsLog.h"

#include <QDateTime>

#include <algorithm>

namespace core::connect {

UnreadCounts::UnreadCounts(Store store, QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_guard(std::make_shared<Guard>())
{
    m_guard->counts = this;
    m_guard->mailbox = QtPromisePrivate::currentThreadMailbox();
}

UnreadCounts::~UnreadCounts()
{
    stop();
}

void UnreadCounts::stop()
{
    const std::lock_guard<std::mutex> lock(m_guard->mutex);
    m_guard->counts = nullptr;
}

void UnreadCounts::refresh()
{
    if (!m_store.usesDatabaseThread()) {
        refreshOn(m_store.database());
        return;
    }
    // The counts are the job's parent, so a job whose counts are gone is
    // dropped; one already running reaches them only through the guard.
    DatabaseThread::staticPost([guard = m_guard](QSqlDatabase db) { recountAndPublish(guard, db); }, this);
}

void UnreadCounts::refreshOn(QSqlDatabase db)
{
    recountAndPublish(m_guard, db);
}

std::function<void(QSqlDatabase)> UnreadCounts::recounter() const
{
    return [guard = m_guard](QSqlDatabase db) { recountAndPublish(guard, db); };
}

// A statement that fails counts as 0 rather than -1: a badge never shows a
// negative number. The recount holds the counts' lock, which every change of
// the counts on their own thread holds with the write that causes it, so the
// numbers published are those of one state of the database.
void UnreadCounts::recountAndPublish(const std::shared_ptr<Guard>& guard, QSqlDatabase db)
{
    const std::lock_guard<std::mutex> lock(guard->mutex);
    UnreadCounts* counts = guard->counts;
    if (!counts)
        return;
    const int conversations = std::max(0, DBHelperConversation::unreadConversationMessageCount(db));
    const int careChannels = std::max(0, DBHelperConversation::unreadCareChannelMessageCount(db));
    counts->m_conversations = conversations;
    counts->m_careChannels = careChannels;
    counts->m_unread = conversations + careChannels;
    counts->m_urgent = std::max(0, DBHelperConversation::getUrgentMessagesCount(db));
    // The values are read when the signals go out, not now: a change made
    // meanwhile (all marked read, a wipe) must not be followed by these
    // older numbers. The counts thread's mailbox, not a queued functor:
    // its hand-over is one ThreadSanitizer sees (a functor's captures pass
    // through QtCore's queue, which it cannot see into).
    QtPromisePrivate::qtpromise_defer(guard->mailbox, [guard] {
        UnreadCounts* publisher = nullptr;
        {
            const std::lock_guard<std::mutex> lock(guard->mutex);
            publisher = guard->counts;
        }
        // The counts go on this thread, so they cannot go during the signals.
        if (!publisher)
            return;
        emit publisher->urgentCountChanged(publisher->urgent());
        emit publisher->unreadCountChanged(publisher->unread());
    });
}

// What one message adds to the counts, as the recount's statements see it.
UnreadCounts::Change UnreadCounts::countsOf(const ChatMessage& message) const
{
    Change counts;
    if (message.id <= 0 || message.deleted != 0)
        return counts;
    if (message.readAt == 0) {
        if (DBHelperConversation::isCareChannelConversation(message.conversationId, m_store.database()))
            counts.careChannels = 1;
        else
            counts.conversations = 1;
    }
    if (message.priority == ChatMessage::Urgent && message.ackSentAt == 0 &&
        message.fromUserId != m_store.ownKivoId())
        counts.urgent = 1;
    return counts;
}

void UnreadCounts::apply(const Change& change)
{
    const int conversations = std::max(0, m_conversations + change.conversations);
    const int careChannels = std::max(0, m_careChannels + change.careChannels);
    m_conversations = conversations;
    m_careChannels = careChannels;
    m_unread = conversations + careChannels;
    m_urgent = std::max(0, m_urgent + change.urgent);
}

void UnreadCounts::announce(const Change& change)
{
    if (change.conversations != 0 || change.careChannels != 0)
        emit unreadCountChanged(m_unread);
    if (change.urgent != 0)
        emit urgentCountChanged(m_urgent);
}

bool UnreadCounts::saveChanges(const ChatMessage& before, const ChatMessage& after, DaoTransaction* transaction)
{
    Change change;
    bool saved = false;
    {
        const std::lock_guard<std::mutex> lock(m_guard->mutex);
        saved = DBHelperConversation::saveMessageChanges(before, after, m_store.database());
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
            apply(change);
        }
    }
    announce(change);
    return saved;
}

bool UnreadCounts::markRead(const ChatMessage& stored, unsigned int time, Change* change,
                            DaoTransaction* transaction)
{
    const std::lock_guard<std::mutex> lock(m_guard->mutex);
    if (!DBHelperConversation::saveMessageAsRead(stored.id, time, m_store.database()) ||
        (transaction && transaction->isActive() && !transaction->commit()))
        return false;
    ChatMessage read = stored;
    read.readAt = time;
    const Change moved = countsOf(read) - countsOf(stored);
    apply(moved);
    *change = *change + moved;
    return true;
}

void UnreadCounts::markShownRead(const QList<int>& messageIds)
{
    const QSqlDatabase db = m_store.database();
    const auto now = static_cast<unsigned int>(QDateTime::currentSecsSinceEpoch());
    Change change;
    {
        // One commit for the page instead of two per message; a mark that
        // fails is logged and the others still count. The counts move with
        // the commit, under their lock.
        const std::lock_guard<std::mutex> lock(m_guard->mutex);
        Change moved;
        DaoTransaction transaction(db, DaoTransaction::JoinOpen);
        for (const int id : messageIds) {
            const std::unique_ptr<ChatMessage> message = DBHelperConversation::getMessage(id, db);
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
            moved = moved + (countsOf(read) - countsOf(*message));
        }
        if (transaction.commit()) {
            apply(moved);
            change = moved;
        }
    }
    emit unreadCountChanged(m_unread);
    if (change.urgent != 0)
        emit urgentCountChanged(m_urgent);
}

bool UnreadCounts::markAllRead()
{
    QLOG_SUPPO() << "Marking all messages as read";
    const QSqlDatabase db = m_store.database();
    {
        // Under the lock, so a recount cannot see the update without these
        // numbers, nor publish its older ones after them.
        const std::lock_guard<std::mutex> lock(m_guard->mutex);
        if (!DBHelperConversation::markAllMessagesAsRead(db)) {
            // Nothing changed: the counts stay as the database has them.
            QLOG_ERROR() << "Cannot mark all messages as read";
            return false;
        }
        m_unread = 0;
        m_conversations = 0;
        m_careChannels = 0;
    }
    emit unreadCountChanged(0);
    return true;
}

} // namespace core::connect
