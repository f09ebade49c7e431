#pragma once

#include "duvoz/duvoz/web/KxIsCancelledFunctor.h"

#include <atomic>
#include <functional>
#include <memory>

namespace kx::web {

// The base of every listener interface that a web request reports to. A
// listener may be destroyed while its request is in flight (its window
// closed, its session ended): the request then keeps only a ListenerRef,
// which reads null once the listener is gone, and the result is dropped.
//
// Listeners are created, called and destroyed on the thread that delivers the
// replies (the GUI thread of the desktop).
class GuardedListener
{
public:
    GuardedListener() = default;
    // A copy is another listener, with a life of its own.
    GuardedListener(const GuardedListener&) {}
    GuardedListener& operator=(const GuardedListener&) { return *this; }
    virtual ~GuardedListener() { m_alive->store(false); }

    // A test for a request that is worth nothing once this listener is gone.
    std::function<bool()> cancelledWhenDestroyed() const
    {
        return IsCancelledFunctor::asFunction(std::make_shared<Gone>(m_alive));
    }

private:
    template <typename T> friend class ListenerRef;

    class Gone : public IsCancelledFunctor
    {
    public:
        explicit Gone(std::shared_ptr<const std::atomic<bool>> alive) : m_alive(std::move(alive)) {}
        bool operator()() const override { return !m_alive->load(); }

    private:
        std::shared_ptr<const std::atomic<bool>> m_alive;
    };

    const std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

// A listener as a request holds it: the pointer, and whether it still lives.
template <typename T> class ListenerRef
{
public:
    explicit ListenerRef(T* listener) : m_listener(listener)
    {
        if (listener)
            m_alive = static_cast<const GuardedListener*>(listener)->m_alive;
    }

    // Null when none was given or it has been destroyed since.
    T* get() const { return m_alive && m_alive->load() ? m_listener : nullptr; }
    bool wasGiven() const { return m_listener != nullptr; }

private:
    T* m_listener;
    std::shared_ptr<const std::atomic<bool>> m_alive;
};

} // namespace kx::web
