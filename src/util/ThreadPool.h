#pragma once

#include <functional>

class QRunnable;

// Starts work on Qt's global thread pool, at priority 0, with the pool's
// default thread count. Results that the GUI thread needs go back through
// GuiThread, or use the promise runner instead.
class ThreadPool
{
public:
    static ThreadPool* instance();

    // Ownership follows the runnable's auto-delete setting.
    void start(QRunnable* runnable);
    // An empty function starts nothing.
    void start(std::function<void()> function);

    static void staticStart(QRunnable* runnable);
    static void staticStart(std::function<void()> function);
};
