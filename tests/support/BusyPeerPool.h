#pragma once

#include "util/FunctionRunnable.h"
#include "util/picture/BoundedImageReader.h"

#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kivo::test {

// Pool threads held by peers' pictures, as a peer's costly thumbnails would
// hold them; released at the latest after a while, so the test ends either way.
class BusyPeerPool
{
public:
    BusyPeerPool()
    {
        for (int i = 0; i < BoundedImageReader::pool()->maxThreadCount(); ++i) {
            BoundedImageReader::pool()->start(new FunctionRunnable([this] {
                std::unique_lock<std::mutex> lock(m_mutex);
                ++m_started;
                m_changed.notify_all();
                if (!m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_released; }))
                    m_outlasted = true;
            }));
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(20),
                           [this] { return m_started == BoundedImageReader::pool()->maxThreadCount(); });
    }
    ~BusyPeerPool()
    {
        release();
        BoundedImageReader::pool()->waitForDone(30'000);
    }

    // False when the peers' pictures were still being decoded.
    bool outlasted()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_outlasted;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_started = 0;
    bool m_released = false;
    bool m_outlasted = false;
};

} // namespace kivo::test
