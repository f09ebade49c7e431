#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class QTimer;

namespace core::connect {

// The daily deletion of the messages past the retention period, from the
// store of one session. What an archive server still has to take is hidden,
// not deleted; conversations left empty go, those left with hidden messages
// only are marked deleted. Lives on the thread it was made on, where it
// announces the conversations it deleted.
class MessageRetention : public QObject
{
    Q_OBJECT

public:
    // What the clean-up needs of the store it cleans.
    struct Store
    {
        std::function<QSqlDatabase()> database;
        // Whether the clean-up goes to the database thread (the main
        // connection has one beside it) or runs on the calling thread.
        std::function<bool()> usesDatabaseThread;
        // Recounts whatever counts the store's messages, on the connection
        // given; any thread calls it.
        std::function<void(QSqlDatabase)> recount;
    };

    // One clean-up, taken by value to the thread it runs on.
    struct Run
    {
        int period = 0;
        QDateTime now;
        bool vacuum = false;
    };

    // Runs every 24 hours from now on (its timer is "retentionTimer").
    explicit MessageRetention(Store store, QObject* parent = nullptr);
    ~MessageRetention() override;

    // Seconds; below one day retention is off (0). The service's 0 means its
    // messages are kept for good, the usual case: a clean-up then says so
    // only for debugging, where a period never given or refused is a warning.
    int period() const { return m_period; }
    void setPeriod(int seconds);
    void setVacuum(bool vacuum) { m_vacuum = vacuum; }
    // The time the cut-off is taken from; the wall clock unless set.
    void setClock(std::function<QDateTime()> now) { m_clock = std::move(now); }

    // The clean-up, in one transaction: on any failure nothing is deleted;
    // files go only after the commit. An invalid connection means the
    // store's own, on the database thread where it has one.
    void run(QSqlDatabase db = QSqlDatabase());
    // No clean-up still running on the database thread announces anything
    // from now on: the owner is going.
    void stop();

    // The clean-up itself on `db`; false when it failed, the conversations it
    // deleted (or marked deleted) in `deleted`.
    static bool cleanUp(const Run& run, QSqlDatabase db, QList<int>* deleted);
    // Deletes the files of rows that are gone for good; a file that cannot
    // be deleted is logged and left, since no row leads to it again.
    static void removeFiles(const QStringList& files);

signals:
    void conversationDeleted(int conversationId);

private:
    struct Guard
    {
        std::mutex mutex;
        MessageRetention* retention = nullptr;
    };

    Store m_store;
    std::shared_ptr<Guard> m_guard;
    QTimer* m_timer = nullptr;
    int m_period = 0;
    bool m_keptForGood = false;
    bool m_vacuum = false;
    std::function<QDateTime()> m_clock;
};

} // namespace core::connect
