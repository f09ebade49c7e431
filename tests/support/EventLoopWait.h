#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include "util/platform/Sanitizers.h"

#include <chrono>
#include <thread>

namespace kivo::test {

// Under the sanitizers the programs run several times slower (kivo-headless's
// login alone takes about 11 s of a quiet machine): a test's bound stays one
// that notices a hang, not a slow build.
#if defined(KIVO_ADDRESS_SANITIZER) || defined(KIVO_THREAD_SANITIZER)
constexpr int WaitScale = 3;
#else
constexpr int WaitScale = 1;
#endif

// A test's bound on a wait, in this build.
constexpr int waitMs(int ms)
{
    return ms * WaitScale;
}

// Runs the calling thread's event loop until the condition holds or the time
// is up; returns the condition's last value. Every wait in a test is bounded.
template<typename Condition>
bool processEventsUntil(Condition&& condition, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.hasExpired(waitMs(timeoutMs)))
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs the calling thread's event loop for a while, so that anything already
// queued has had its turn; for asserting that something does not happen.
inline void processEventsFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!timer.hasExpired(ms)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace kivo::test
