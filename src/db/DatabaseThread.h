#pragma once

#include <QMetaObject>
#include <QSqlDatabase>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QEventLoop;

class Database;

// The one worker thread of a session on which database work runs away from
// the GUI thread. Jobs run one at a time, in posting order, on the thread's own
// connection "DatabaseThread_db", which each job receives. A job may name a
// parent object: a queued job whose parent is destroyed, on whatever thread,
// never starts. A job that has started runs to its end whatever happens to its
// parent, so it must not rely on the parent being alive.
//
// The main database object owns the thread (Database::databaseThread()).
class DatabaseThread : public QThread
{
    Q_OBJECT

public:
    using Function = std::function<void(QSqlDatabase)>;

    // A job as an object; the thread owns it from posting on and deletes it
    // after it has run or when it is dropped.
    class Functor
    {
    public:
        virtual ~Functor() = default;
        virtual void operator()(QSqlDatabase database);
    };

    struct FunctionOrFunctor
    {
        FunctionOrFunctor() = default;
        FunctionOrFunctor(Function job, QObject* jobParent) : function(std::move(job)), parent(jobParent) {}
        FunctionOrFunctor(Functor* job, QObject* jobParent) : functor(job), parent(jobParent) {}

        Function function;
        std::unique_ptr<Functor> functor;
        QObject* parent = nullptr;

        void operator()(QSqlDatabase database);
    };

    static const char* const connectionName; // "DatabaseThread_db"

    explicit DatabaseThread(Database* database, QObject* parent = nullptr);
    // Stops the thread first if its owner has not (a running QThread must not be destroyed).
    ~DatabaseThread() override;

    void post(Functor* functor, QObject* parent = nullptr);
    void post(const Function& function, QObject* parent = nullptr);

    // Runs the job on the database thread and returns once it has run; true
    // when it ran. On the database thread itself (a job posting another) the
    // function runs at once, since waiting for the queue would never end. When
    // the job is dropped instead (its parent destroyed, or the thread already
    // ended) the wait ends as well and the result is false.
    bool postAndWait(const Function& function, QObject* parent = nullptr);
    // The same, with the calling thread's events processed meanwhile (a
    // window painted and answering during a long job).
    bool postAndWaitProcessingEvents(const Function& function, QObject* parent = nullptr);

    // The thread runs every job queued so far, then ends. Jobs posted after
    // it has ended are dropped with an error line.
    void postQuitRequest();

    // For callers outside the database layer: the current thread object, or
    // a logged error and no job when there is none.
    static void staticPost(Functor* functor, QObject* parent = nullptr);
    static void staticPost(const Function& function, QObject* parent = nullptr);
    static bool staticPostAndWait(const Function& function, QObject* parent = nullptr);

    static DatabaseThread* instance();
    // The current thread object, else the one of the current main database object, else null.
    static DatabaseThread* create();

    static void sleep(int milliseconds);
    void printWaitStats() {}

public slots:
    void onObjectDestroyed(QObject* object);

protected:
    void run() override;

private:
    class Waiter;

    // Takes the job over, or leaves it to the caller (false) when the thread has
    // ended; a refused job is destroyed by the caller, outside every lock, since
    // what it captured may post in its destructor.
    bool enqueue(FunctionOrFunctor& job);
    static void staticEnqueue(FunctionOrFunctor& job);
    Waiter postWaitable(const Function& function, QObject* parent, QEventLoop* loop = nullptr);
    void releaseParentLocked(QObject* parent);
    static void logIgnoredJob();

    Database* m_database;
    QSqlDatabase m_connection; // used on the database thread only

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quitRequested = false;
    bool m_ended = false;
    std::deque<FunctionOrFunctor> m_queue;
    // Parents of queued or running jobs: how many, and the connection of their
    // destroyed() signal, kept so it can be cut even after the parent has gone.
    struct ParentEntry
    {
        int count = 0;
        QMetaObject::Connection connection;
    };
    std::map<QObject*, ParentEntry> m_parents;
    // The running job's parent; marked when it is destroyed meanwhile, since its
    // address may then belong to a new parent by the time the job ends.
    QObject* m_runningParent = nullptr;
    bool m_runningParentDestroyed = false;
};
