#pragma once

#include <atomic>
#include <utility>

// A function handed to another thread through a Qt queue (a queued call, a
// posted event) with what it captured. Qt's queue already orders the
// hand-over; the release at the end of every construction and the acquire
// before the call and the destruction make that visible to ThreadSanitizer,
// which cannot see into QtCore.
template <typename Function> class HandedOver
{
public:
    explicit HandedOver(Function function) : m_function(std::move(function)) { release(); }
    HandedOver(HandedOver&& other) : m_function((other.acquire(), std::move(other.m_function))) { release(); }
    HandedOver(const HandedOver& other) : m_function((other.acquire(), other.m_function)) { release(); }
    HandedOver& operator=(const HandedOver&) = delete;
    HandedOver& operator=(HandedOver&&) = delete;
    ~HandedOver() { acquire(); }

    void operator()()
    {
        acquire();
        m_function();
    }

private:
    void release() { m_handedOver.store(true, std::memory_order_release); }
    void acquire() const { (void)m_handedOver.load(std::memory_order_acquire); }

    Function m_function;
    std::atomic<bool> m_handedOver{false};
};

template <typename Function> HandedOver<Function> handedOver(Function function)
{
    return HandedOver<Function>(std::move(function));
}
