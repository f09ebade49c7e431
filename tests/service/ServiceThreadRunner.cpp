/*
 * Queues jobs under m_mutex and runs them one by one on the object's thread, where a job's ticket,
 * its place in the count of posted jobs, tells runAndWait when it has finished.
 */
#include "ServiceThreadRunner.h"

namespace kivo::test {

std::uint64_t ServiceThreadRunner::enqueue(std::function<void()> job)
{
    std::uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
        ticket = ++m_posted;
    }
    // Only a wake-up travels through Qt's queue.
    QMetaObject::invokeMethod(this, "runJobs", Qt::QueuedConnection);
    return ticket;
}

void ServiceThreadRunner::runAndWait(std::function<void()> job)
{
    const std::uint64_t ticket = enqueue(std::move(job));
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ran.wait(lock, [&] { return m_finished >= ticket; });
}

void ServiceThreadRunner::post(std::function<void()> job)
{
    enqueue(std::move(job));
}

void ServiceThreadRunner::runJobs()
{
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Run with the mutex released, so a job may itself post another; the loop picks that up
        // before it returns.
        job();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_finished;
        }
        m_ran.notify_all();
    }
}

} // namespace kivo::test
