/*
 * Keeps one process-wide callback behind a mutex and calls it with the name of each finished step.
 */
#include "db/CopySteps.h"

#include <mutex>

namespace CopySteps {

namespace {

std::mutex& mutex()
{
    static std::mutex instance;
    return instance;
}

Observer& observer()
{
    static Observer instance;
    return instance;
}

} // namespace

void setObserver(Observer watcher)
{
    const std::lock_guard<std::mutex> lock(mutex());
    observer() = std::move(watcher);
}

void passed(const QString& step)
{
    // Copied under the lock but called outside it, so a watcher may itself call setObserver()
    // without deadlock.
    Observer watcher;
    {
        const std::lock_guard<std::mutex> lock(mutex());
        watcher = observer();
    }
    if (watcher)
        watcher(step);
}

} // namespace CopySteps
