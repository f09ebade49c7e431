#include "db/DatabaseThread.h"

#include "db/Database.h"
#include "qslog/QsLog.h"
#include "util/NestedLoop.h"

#include <QDebug>
#include <QEventLoop>

#include <unistd.h>

namespace {

// Guards the current-thread pointer, which posters on any thread read: a
// static post holds it while it hands its job over, so the object cannot be
// destroyed in between.
std::mutex s_instanceMutex;
DatabaseThread* s_instance = nullptr;

} // namespace

const char* const DatabaseThread::connectionName = "DatabaseThread_db";

namespace {

// What a caller of postAndWait waits on. Held by the caller and by the job,
// so whichever ends last frees it.
struct WaitState
{
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    bool ran = false;

    void finish()
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        condition.notify_all();
    }
};

// Ends the wait when the last copy of the job goes: after the job has run, or
// when it is dropped unrun. A wait therefore never outlives its job.
class FinishOnDestruction
{
public:
    // `loop`, when given, is told to quit before the wait ends: the waiting
    // thread keeps it alive until then.
    explicit FinishOnDestruction(std::shared_ptr<WaitState> state, QEventLoop* loop = nullptr)
        : m_state(std::move(state)), m_loop(loop)
    {
    }
    ~FinishOnDestruction()
    {
        if (m_loop)
            QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
        m_state->finish();
    }
    FinishOnDestruction(const FinishOnDestruction&) = delete;
    FinishOnDestruction& operator=(const FinishOnDestruction&) = delete;

private:
    std::shared_ptr<WaitState> m_state;
    QEventLoop* m_loop;
};

} // namespace

class DatabaseThread::Waiter
{
public:
    explicit Waiter(std::shared_ptr<WaitState> state) : m_state(std::move(state)) {}

    bool wait()
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        m_state->condition.wait(lock, [this] { return m_state->done; });
        return m_state->ran;
    }

private:
    std::shared_ptr<WaitState> m_state;
};

void DatabaseThread::Functor::operator()(QSqlDatabase)
{
    QLOG_ERROR() << "Called base DatabaseFunctor implementation";
}

void DatabaseThread::FunctionOrFunctor::operator()(QSqlDatabase database)
{
    if (functor)
        (*functor)(database);
    else if (function)
        function(database);
    else
        QLOG_ERROR() << "Empty FunctionOrFunctor object called";
    functor.reset();
}

DatabaseThread::DatabaseThread(Database* database, QObject* parent) : QThread(parent), m_database(database)
{
    // Set before start, so the system's thread gets the name as well.
    setObjectName(QStringLiteral("DatabaseThread"));
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    s_instance = this;
}

DatabaseThread::~DatabaseThread()
{
    {
        std::lock_guard<std::mutex> lock(s_instanceMutex);
        if (s_instance == this)
            s_instance = nullptr;
    }
    if (isRunning()) {
        postQuitRequest();
        wait();
    }
    std::deque<FunctionOrFunctor> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_parents)
            QObject::disconnect(entry.second.connection);
        m_parents.clear();
        dropped.swap(m_queue);
    }
}

DatabaseThread* DatabaseThread::instance()
{
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    return s_instance;
}

DatabaseThread* DatabaseThread::create()
{
    if (DatabaseThread* current = instance())
        return current;
    Database* database = Database::instance();
    return database ? database->databaseThread() : nullptr;
}

void DatabaseThread::logIgnoredJob()
{
    QLOG_ERROR() << "DatabaseThread: posted job ignored because thread is not running";
}

bool DatabaseThread::enqueue(FunctionOrFunctor& job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_ended) {
            if (QObject* parent = job.parent) {
                ParentEntry& entry = m_parents[parent];
                // Direct, not queued: a parent destroyed on any thread drops its
                // jobs before its memory can go to an object that posts next.
                if (entry.count == 0)
                    entry.connection = connect(parent, &QObject::destroyed, this,
                                               &DatabaseThread::onObjectDestroyed, Qt::DirectConnection);
                ++entry.count;
            }
            m_queue.push_back(std::move(job));
            m_wake.notify_one();
            return true;
        }
    }
    logIgnoredJob();
    return false;
}

void DatabaseThread::post(Functor* functor, QObject* parent)
{
    FunctionOrFunctor job(functor, parent);
    enqueue(job);
}

void DatabaseThread::post(const Function& function, QObject* parent)
{
    FunctionOrFunctor job(function, parent);
    enqueue(job);
}

DatabaseThread::Waiter DatabaseThread::postWaitable(const Function& function, QObject* parent, QEventLoop* loop)
{
    auto state = std::make_shared<WaitState>();
    if (QThread::currentThread() == this) {
        function(m_connection);
        state->ran = true;
        state->finish();
        return Waiter(state);
    }
    auto finisher = std::make_shared<FinishOnDestruction>(state, loop);
    // The function is taken by reference: its caller stays blocked until the
    // job, and with it this reference, has gone.
    FunctionOrFunctor job(
        [&function, finisher, raw = state.get()](QSqlDatabase database) {
            function(database);
            raw->ran = true;
        },
        parent);
    finisher.reset();
    enqueue(job);
    return Waiter(state);
}

bool DatabaseThread::postAndWait(const Function& function, QObject* parent)
{
    return postWaitable(function, parent).wait();
}

bool DatabaseThread::postAndWaitProcessingEvents(const Function& function, QObject* parent)
{
    if (QThread::currentThread() == this)
        return postAndWait(function, parent);
    QEventLoop loop;
    Waiter waiter = postWaitable(function, parent, &loop);
    // Quit is asked for before the job's end is marked, so the loop never
    // waits for a job that has gone; the wait after it is only for that mark.
    {
        // Not to be cut short: an end of the session waits for the job.
        const NestedLoop nested;
        loop.exec();
    }
    return waiter.wait();
}

void DatabaseThread::postQuitRequest()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quitRequested = true;
    m_wake.notify_one();
}

void DatabaseThread::staticEnqueue(FunctionOrFunctor& job)
{
    std::unique_lock<std::mutex> lock(s_instanceMutex);
    if (s_instance) {
        s_instance->enqueue(job);
        return;
    }
    lock.unlock();
    logIgnoredJob();
}

void DatabaseThread::staticPost(Functor* functor, QObject* parent)
{
    FunctionOrFunctor job(functor, parent); // a functor not taken over goes with it
    staticEnqueue(job);
}

void DatabaseThread::staticPost(const Function& function, QObject* parent)
{
    FunctionOrFunctor job(function, parent);
    staticEnqueue(job);
}

bool DatabaseThread::staticPostAndWait(const Function& function, QObject* parent)
{
    std::unique_lock<std::mutex> lock(s_instanceMutex);
    DatabaseThread* current = s_instance;
    if (!current) {
        lock.unlock();
        logIgnoredJob();
        return false;
    }
    if (QThread::currentThread() == current) {
        // Inline, and without the lock: the job may post in turn. The object
        // outlives it, since its owner waits for this thread to end.
        lock.unlock();
        return current->postAndWait(function, parent);
    }
    Waiter waiter = current->postWaitable(function, parent);
    lock.unlock(); // the job is queued; the thread object may go while we wait
    return waiter.wait();
}

void DatabaseThread::releaseParentLocked(QObject* parent)
{
    const auto entry = m_parents.find(parent);
    if (entry == m_parents.end() || --entry->second.count > 0)
        return;
    QObject::disconnect(entry->second.connection);
    m_parents.erase(entry);
}

void DatabaseThread::onObjectDestroyed(QObject* object)
{
    // Destroyed after the lock is released: what a job captured may post in its destructor.
    std::deque<FunctionOrFunctor> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::size_t index = 0; index < m_queue.size();) {
            if (m_queue[index].parent != object) {
                ++index;
                continue;
            }
            QLOG_SUPPO() << "Removing db thread job because its parent has been destroyed, index:"
                         << static_cast<qulonglong>(index);
            dropped.push_back(std::move(m_queue[index]));
            m_queue.erase(m_queue.begin() + static_cast<std::ptrdiff_t>(index));
        }
        m_parents.erase(object);
        if (m_runningParent == object)
            m_runningParentDestroyed = true;
    }
    const std::size_t removed = dropped.size();
    dropped.clear();
    qDebug().nospace() << "DatabaseThread::onObjectDestroyed() removed " << removed << " entries";
}

void DatabaseThread::run()
{
    QLOG_SUPPO() << "DatabaseThread thread id: " << static_cast<qlonglong>(::gettid());
    if (m_database)
        m_connection = m_database->clone(QLatin1String(connectionName), QString());
    else
        QLOG_ERROR() << "DatabaseThread has no database; its jobs get no connection";

    for (;;) {
        FunctionOrFunctor job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // On the condition, not on a wake-up: a spurious one must not end the thread.
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_quitRequested; });
            if (m_queue.empty()) {
                m_ended = true;
                break;
            }
            job = std::move(m_queue.front());
            m_queue.pop_front();
            m_runningParent = job.parent;
            m_runningParentDestroyed = false;
        }

        job(m_connection);

        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (job.parent && !m_runningParentDestroyed)
                releaseParentLocked(job.parent);
            m_runningParent = nullptr;
        }
        // The job goes here, outside the lock.
    }

    const QString name = m_connection.connectionName();
    m_connection.close();
    m_connection = QSqlDatabase();
    if (!name.isEmpty())
        QSqlDatabase::removeDatabase(name);
}

void DatabaseThread::sleep(int milliseconds)
{
    if (milliseconds > 0)
        QThread::msleep(static_cast<unsigned long>(milliseconds));
}
