#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>

// Hands functions from any thread to the GUI thread, where they run from the
// event loop, one per event-loop turn, in posting order. A job may name a
// parent object; a job never starts once its parent has been destroyed, on
// whatever thread. When the parent is destroyed on another thread while its
// job runs, the destruction waits for the job to end, so a job must not wait
// for the thread that destroys its parent. The application object creates
// the one poster.
class GuiThread : public QObject
{
    Q_OBJECT

public:
    struct FunctionDescriptor
    {
        std::function<void()> function;
        // Identity key for the parent table; dereferenced only by Qt's signal code.
        QObject* parent = nullptr;
        QString label;
    };

    explicit GuiThread(QObject* parent = nullptr);
    ~GuiThread() override;

    // Null, with an error logged, before the application object made the poster.
    static GuiThread* instance();

    // Queues the job and returns at once; the function never runs inside post,
    // not even when called on the GUI thread. parent and label may be null.
    void post(const std::function<void()>& function, QObject* parent = nullptr, const char* label = nullptr);
    static void staticPost(std::function<void()> function, QObject* parent = nullptr,
                           const char* label = nullptr);

    // Labels of the queued jobs, oldest first, each followed by "; ".
    QString debugLabelsInQeueue() const;

    static void sleep(int msecs);
    void printWaitStats() {}

private slots:
    void execute();
    void onObjectDestroyed(QObject* object);

private:
    // A job running now; more than one when a job runs a nested event loop.
    struct RunningJob
    {
        QObject* parent;
        bool parentDestroyed;
    };

    void releaseParentLocked(QObject* parent);

    mutable std::mutex m_mutex;
    std::list<FunctionDescriptor> m_queue;
    // Number of queued or running jobs per live parent; a parent is here
    // exactly while it is connected to onObjectDestroyed.
    struct ParentEntry
    {
        int jobs = 0;
        // Cut through its handle, never through the parent: a parent of
        // another thread may be in its destructor when its last job ends.
        QMetaObject::Connection watch;
    };
    std::map<QObject*, ParentEntry> m_parents;
    std::list<RunningJob> m_running;
    std::condition_variable m_jobEnded;
};
