/*
 * Passes jobs on to Qt's global pool; the static calls go through one shared instance, and a
 * function is first wrapped as a runnable.
 */
#include "util/ThreadPool.h"

#include "util/FunctionRunnable.h"

#include <QThreadPool>

#include <utility>

ThreadPool* ThreadPool::instance()
{
    static ThreadPool pool;
    return &pool;
}

void ThreadPool::start(QRunnable* runnable)
{
    if (runnable)
        QThreadPool::globalInstance()->start(runnable, 0);
}

void ThreadPool::start(std::function<void()> function)
{
    // Checked before wrapping, because the wrapper itself is never null.
    if (function)
        start(new FunctionRunnable(std::move(function)));
}

void ThreadPool::staticStart(QRunnable* runnable)
{
    instance()->start(runnable);
}

void ThreadPool::staticStart(std::function<void()> function)
{
    instance()->start(std::move(function));
}
