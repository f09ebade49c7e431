/*
 * Runs a belle-sip stack and its main loop on a thread of its own and passes functions to it.
 * start waits until run reports how the set-up went; from then on post queues a function, and call
 * also waits for its end. m_mutex guards m_accepting, so nothing is queued behind the task with
 * which stop tears down and quits the loop.
 */
#include "sip/SipMainLoop.h"

#include <belle-sip/belle-sip.h>

#include <utility>

// Made with new by post and stop; runTask deletes it after running it.
struct SipMainLoop::Task
{
    explicit Task(std::function<void()> f) : function(std::move(f))
    {
        // The loop's queue is locked inside belle-sip, out of the thread
        // sanitizer's sight; this pair marks the hand-over for it.
        handedOver.store(true, std::memory_order_release);
    }

    std::function<void()> function;
    std::atomic<bool> handedOver{false};
};

SipMainLoop::SipMainLoop() = default;

SipMainLoop::~SipMainLoop()
{
    stop();
}

bool SipMainLoop::start(const std::function<bool(belle_sip_stack_t*)>& setUp,
                        const std::function<void()>& tearDown)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_accepting || m_thread.joinable())
            return false;
        m_tearDown = tearDown;
    }
    std::promise<bool> started;
    std::future<bool> result = started.get_future();
    m_thread = std::thread(&SipMainLoop::run, this, std::move(started), setUp);
    const bool ok = result.get();
    // Joining leaves m_thread free, so start can be tried again after a failed set-up.
    if (!ok)
        m_thread.join();
    return ok;
}

void SipMainLoop::run(std::promise<bool> started, std::function<bool(belle_sip_stack_t*)> setUp)
{
    // Stored before setUp, so that a call made from within it runs directly.
    m_workerId.store(std::this_thread::get_id());
    m_stack = belle_sip_stack_new(nullptr);
    m_loop = belle_sip_stack_get_main_loop(m_stack);
    if (!setUp(m_stack)) {
        // The tear-down also runs after a failed set-up, so it must cope with one half done.
        if (m_tearDown)
            m_tearDown();
        belle_sip_object_unref(m_stack);
        m_stack = nullptr;
        m_loop = nullptr;
        m_workerId.store(std::thread::id());
        started.set_value(false);
        return;
    }
    {
        // Set before the promise, so post works as soon as start returns true.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accepting = true;
    }
    started.set_value(true);
    belle_sip_main_loop_run(m_loop);
    // The stop task ran the tear-down; what is left (transaction timers,
    // channels) goes with the stack.
    belle_sip_object_unref(m_stack);
    m_stack = nullptr;
    m_loop = nullptr;
    // Thread ids are reused once this thread is gone.
    m_workerId.store(std::thread::id());
}

void SipMainLoop::runTask(void* data)
{
    Task* task = static_cast<Task*>(data);
    (void)task->handedOver.load(std::memory_order_acquire);
    if (task->function)
        task->function();
    delete task;
}

bool SipMainLoop::post(std::function<void()> function)
{
    // Held across the queueing, so stop cannot put its quit task between the check and this one.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_accepting)
        return false;
    belle_sip_main_loop_do_later(m_loop, &SipMainLoop::runTask, new Task(std::move(function)));
    return true;
}

bool SipMainLoop::call(const std::function<void()>& function)
{
    // Waiting here for the thread's own queue would never end.
    if (isWorkerThread()) {
        function();
        return true;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    if (!post([&function, &done] {
            function();
            done.set_value();
        }))
        return false;
    // The task refers to this frame, so the wait must outlast it. It does end: an accepted task
    // runs ahead of the quit task.
    finished.wait();
    return true;
}

void SipMainLoop::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_accepting) {
            m_accepting = false;
            // Queued behind everything posted so far.
            belle_sip_main_loop_do_later(m_loop, &SipMainLoop::runTask, new Task([this] {
                                             if (m_tearDown)
                                                 m_tearDown();
                                             belle_sip_main_loop_quit(m_loop);
                                         }));
        }
    }
    // The worker cannot join itself. After a stop from there, the thread stays joinable and start
    // returns false until another thread calls stop.
    if (m_thread.joinable() && !isWorkerThread())
        m_thread.join();
}

bool SipMainLoop::isRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // False as soon as stop begins, though queued tasks may still be running.
    return m_accepting;
}

bool SipMainLoop::isWorkerThread() const
{
    return m_workerId.load() == std::this_thread::get_id();
}

std::thread::id SipMainLoop::workerId() const
{
    return m_workerId.load();
}
