#include "util/UiThread.h"

#include "qslog/QsLog.h"

#include <QDebug>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <iterator>

namespace {

std::atomic<GuiThread*> sInstance{nullptr};

} // namespace

GuiThread::GuiThread(QObject* parent) : QObject(parent)
{
    sInstance.store(this);
}

GuiThread::~GuiThread()
{
    GuiThread* self = this;
    sInstance.compare_exchange_strong(self, nullptr);
    // Jobs still queued are dropped unrun. The parents are disconnected here,
    // before the members go, rather than by QObject's destructor afterwards.
    std::list<FunctionDescriptor> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_parents)
            disconnect(entry.second.watch);
        m_parents.clear();
        dropped.swap(m_queue);
    }
}

GuiThread* GuiThread::instance()
{
    GuiThread* poster = sInstance.load();
    if (!poster)
        QLOG_ERROR() << "GuiThread object not created by the application!";
    return poster;
}

void GuiThread::post(const std::function<void()>& function, QObject* parent, const char* label)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (parent) {
            ParentEntry& entry = m_parents[parent];
            // Direct, not queued: a parent destroyed on another thread drops its
            // jobs at once, before its memory can go to an object that posts next.
            if (entry.jobs == 0)
                entry.watch = connect(parent, &QObject::destroyed, this, &GuiThread::onObjectDestroyed,
                                      Qt::DirectConnection);
            ++entry.jobs;
        }
        m_queue.push_back(FunctionDescriptor{function, parent, label ? QString::fromUtf8(label) : QString()});
    }
    QMetaObject::invokeMethod(this, "execute", Qt::QueuedConnection);
}

void GuiThread::staticPost(std::function<void()> function, QObject* parent, const char* label)
{
    if (GuiThread* poster = instance())
        poster->post(function, parent, label);
}

void GuiThread::releaseParentLocked(QObject* parent)
{
    const auto entry = m_parents.find(parent);
    if (entry == m_parents.end() || --entry->second.jobs > 0)
        return;
    // Through the handle: the parent itself may be in its destructor on its
    // own thread right now, where a disconnect by pointer would touch freed
    // memory. Under the lock, so a concurrent post of the same parent cannot
    // have its new connection removed here.
    disconnect(entry->second.watch);
    m_parents.erase(entry);
}

void GuiThread::execute()
{
    Q_ASSERT(QThread::currentThread() == thread());
    FunctionDescriptor job;
    std::list<RunningJob>::iterator running;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.empty())
            return; // its job was dropped with its parent
        job = std::move(m_queue.front());
        m_queue.pop_front();
        // Taken off the queue and marked running in one step: a parent
        // destroyed from here on waits for the job instead of racing it.
        if (job.parent)
            running = m_running.insert(m_running.end(), RunningJob{job.parent, false});
    }

    struct EndOfJob
    {
        GuiThread& poster;
        QObject* parent;
        std::list<RunningJob>::iterator running;
        ~EndOfJob()
        {
            if (!parent)
                return;
            std::lock_guard<std::mutex> lock(poster.m_mutex);
            // A parent destroyed meanwhile left the table already, and its
            // address may belong to a new parent by now.
            if (!running->parentDestroyed)
                poster.releaseParentLocked(parent);
            poster.m_running.erase(running);
            poster.m_jobEnded.notify_all();
        }
    } endOfJob{*this, job.parent, running};

    if (job.function)
        job.function();
}

void GuiThread::onObjectDestroyed(QObject* object)
{
    // The dropped functions are destroyed after the lock is released: what
    // they captured may post in its destructor.
    std::list<FunctionDescriptor> dropped;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            const auto next = std::next(it);
            if (it->parent == object)
                dropped.splice(dropped.end(), m_queue, it);
            it = next;
        }
        m_parents.erase(object);
        bool running = false;
        for (RunningJob& job : m_running) {
            if (job.parent == object) {
                job.parentDestroyed = true;
                running = true;
            }
        }
        // A job of the object running on the GUI thread ends before the
        // object's memory goes. On the GUI thread itself it is that job (or
        // one it started) destroying its parent, so there is nothing to wait for.
        if (running && QThread::currentThread() != thread()) {
            m_jobEnded.wait(lock, [this, object] {
                return std::none_of(m_running.begin(), m_running.end(),
                                    [object](const RunningJob& job) { return job.parent == object; });
            });
        }
    }
    if (!dropped.empty())
        qDebug().nospace() << "GuiThread::onObjectDestroyed() removed " << dropped.size() << " entries";
}

QString GuiThread::debugLabelsInQeueue() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QString labels;
    for (const FunctionDescriptor& job : m_queue)
        labels += job.label + QLatin1String("; ");
    return labels;
}

void GuiThread::sleep(int msecs)
{
    if (msecs > 0)
        QThread::msleep(static_cast<unsigned long>(msecs));
}
