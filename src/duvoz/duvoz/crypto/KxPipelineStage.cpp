/*
 * Runs the work on queued pieces in order, on a worker thread or directly inside add(). Tickets
 * count up from 1 and m_doneTicket follows as pieces end, so waiting for a piece is a comparison
 * of two numbers. With a worker, m_mutex guards the queue, m_doneTicket and both flags.
 */
#include "duvoz/duvoz/crypto/KxPipelineStage.h"

#include "duvoz/duvoz/util/KxThreadUtil.h"

#include <system_error>
#include <utility>

namespace kx {

PipelineStage::PipelineStage(Work work, bool onOwnThread) : m_work(std::move(work))
{
    if (!onOwnThread)
        return;
    try {
        m_thread = std::thread(&PipelineStage::run, this);
    } catch (const std::system_error&) {
        // Out of threads: the same work, only not overlapped.
    }
}

PipelineStage::~PipelineStage()
{
    if (!m_thread.joinable())
        return;
    {
        // Set under the lock, so the worker cannot miss it between testing its condition and going
        // to sleep.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_added.notify_one();
    m_thread.join();
}

PipelineStage::Ticket PipelineStage::add(unsigned char* data, std::size_t size)
{
    if (!m_thread.joinable()) {
        if (!m_failed)
            m_failed = !m_work(data, size);
        m_doneTicket = ++m_lastTicket;
        return m_lastTicket;
    }
    Ticket ticket = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.push_back({data, size});
        ticket = ++m_lastTicket;
    }
    m_added.notify_one();
    return ticket;
}

void PipelineStage::waitFor(Ticket ticket)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [&] { return m_doneTicket >= ticket; });
}

bool PipelineStage::failed()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
}

bool PipelineStage::finish()
{
    // Read without the lock because only add(), on the caller's own thread, changes it.
    waitFor(m_lastTicket);
    return !failed();
}

void PipelineStage::run()
{
    ThreadUtil::setCurrentThreadName(L"kx-pipeline");
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_added.wait(lock, [&] { return m_stopping || !m_pending.empty(); });
        if (m_stopping)
            return;
        const Piece piece = m_pending.front();
        const bool skip = m_failed;
        // The work runs unlocked, so add() can queue more meanwhile.
        lock.unlock();
        const bool worked = skip || m_work(piece.data, piece.size);
        lock.lock();
        m_pending.pop_front();
        m_failed = m_failed || !worked;
        // Failed and skipped pieces count as done too; otherwise waitFor() would never return.
        ++m_doneTicket;
        m_done.notify_all();
    }
}

} // namespace kx
