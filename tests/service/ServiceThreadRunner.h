#pragma once

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace kivo::test {

// Runs functions on the thread the object lives on (the test service's),
// in the order they were handed over. A function and the end of its run
// pass through a std::mutex, which ThreadSanitizer sees; a Qt queue alone it
// does not, since QtCore is not built with it, so a function handed over in
// a queued call would read as a race with the thread that wrote it.
class ServiceThreadRunner : public QObject
{
    Q_OBJECT

public:
    // Not from the object's own thread.
    void runAndWait(std::function<void()> job);
    void post(std::function<void()> job);

private:
    std::uint64_t enqueue(std::function<void()> job);
    Q_INVOKABLE void runJobs();

    std::mutex m_mutex;
    std::condition_variable m_ran;
    std::deque<std::function<void()>> m_jobs;
    std::uint64_t m_posted = 0;
    std::uint64_t m_finished = 0;
};

} // namespace kivo::test
