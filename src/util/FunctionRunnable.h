#pragma once

#include <QRunnable>

#include <atomic>
#include <functional>

// A runnable over a function, for callers that hand it to a thread pool
// themselves. Auto-delete stays on.
class FunctionRunnable : public QRunnable
{
public:
    explicit FunctionRunnable(std::function<void()>&& function);
    void run() override;

private:
    std::function<void()> m_function;
    // Set once the runnable is complete and read first by the pool thread.
    // The pool's own lock already orders the two; the pair makes that visible
    // to ThreadSanitizer, which cannot see into QtCore.
    std::atomic<bool> m_handedOver{false};
};
