/*
 * Takes over a function and calls it on whichever thread executes run; an empty function is
 * skipped.
 */
#include "util/FunctionRunnable.h"

#include <utility>

FunctionRunnable::FunctionRunnable(std::function<void()>&& function) : m_function(std::move(function))
{
    m_handedOver.store(true, std::memory_order_release);
}

void FunctionRunnable::run()
{
    (void)m_handedOver.load(std::memory_order_acquire);
    if (m_function)
        m_function();
}
