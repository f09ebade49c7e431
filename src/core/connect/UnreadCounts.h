#pragma once

#include "models/ChatMessage.h"
#include "util/qtpromise/PromiseDispatch.h"

#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class DaoTransaction;

namespace core::connect {

// The unread and urgent counts the views show. A recount reads them from the
// database; between recounts every change of a message moves them, written
// under the counts' lock together with the change, so a recount on the
// database thread sees a change and its numbers together or neither, and the
// last numbers published are the last made. Lives on the thread it was made
// on, where it announces; the numbers are read from any thread.
class UnreadCounts : public QObject
{
    Q_OBJECT

public:
    // What the counts need of the store they count.
    struct Store
    {
        std::function<QSqlDatabase()> database;
        // Whether a recount goes to the database thread (the main connection
        // has one beside it) or runs on the calling thread.
        std::function<bool()> usesDatabaseThread;
        // The user: their own urgent messages never count.
        std::function<QString()> ownKivoId;
    };

    // A message's part in the counts, or a change of them.
    struct Change
    {
        int conversations = 0;
        int careChannels = 0;
        int urgent = 0;
        Change operator+(const Change& o) const
        {
            return {conversations + o.conversations, careChannels + o.careChannels, urgent + o.urgent};
        }
        Change operator-(const Change& o) const
        {
            return {conversations - o.conversations, careChannels - o.careChannels, urgent - o.urgent};
        }
    };

    explicit UnreadCounts(Store store, QObject* parent = nullptr);
    ~UnreadCounts() override;

    int unread() const { return m_unread; }
    int unreadConversationMessages() const { return m_conversations; }
    int unreadCareChannelMessages() const { return m_careChannels; }
    int urgent() const { return m_urgent; }

    // Recounts on the database thread, or on the calling thread; urgent,
    // then unread, are announced queued on the counts' thread.
    void refresh();
    void refreshOn(QSqlDatabase db);
    // The recount as a call any thread may make with its own connection; once
    // the counts are stopped or gone it does nothing.
    std::function<void(QSqlDatabase)> recounter() const;
    // No recount publishes from now on: the owner is going.
    void stop();

    // The lock every change of the counts is made under, with the write that causes it.
    std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(m_guard->mutex); }
    Change countsOf(const ChatMessage& message) const;
    // With the lock held.
    void apply(const Change& change);
    void announce(const Change& change);

    // Stores the columns in which `after` differs from `before` (the row as
    // read) and moves the counts with it. With a transaction (open on the
    // store's connection, holding the rows that go with the change), the
    // change commits it, or rolls it back when the change failed.
    bool saveChanges(const ChatMessage& before, const ChatMessage& after, DaoTransaction* transaction = nullptr);
    // The read mark of a stored message, its read time and its place in the
    // counts in one step; what moved is added to `change`, announced by the caller.
    bool markRead(const ChatMessage& stored, unsigned int time, Change* change,
                  DaoTransaction* transaction = nullptr);
    // Read marks of messages shown together, in one commit ("Read" history
    // rows for those of others); unread is announced, urgent when it moved.
    void markShownRead(const QList<int>& messageIds);
    // Every message read; false, the counts as they were, when the store refused.
    bool markAllRead();

signals:
    void unreadCountChanged(int value);
    void urgentCountChanged(int value);

private:
    // A recount on the database thread may still run when the counts go: it
    // publishes only under this lock and while `counts` is set.
    struct Guard
    {
        std::mutex mutex;
        UnreadCounts* counts = nullptr;
        // The counts' thread, where recounted numbers are announced.
        QtPromisePrivate::ThreadMailboxPtr mailbox;
    };
    static void recountAndPublish(const std::shared_ptr<Guard>& guard, QSqlDatabase db);

    Store m_store;
    std::shared_ptr<Guard> m_guard;
    std::atomic<int> m_unread{0};
    std::atomic<int> m_conversations{0};
    std::atomic<int> m_careChannels{0};
    std::atomic<int> m_urgent{0};
};

} // namespace core::connect
