#pragma once

#include <QRunnable>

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
};
