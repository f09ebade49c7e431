#pragma once

#include "util/qtpromise/PromiseDispatch.h"
#include "util/qtpromise/PromiseError.h"

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace QtPromisePrivate {

// A fulfilled value, shared by every continuation that reads it.
template<typename T>
struct PromiseValue
{
    std::shared_ptr<const T> value;
    const T& get() const { return *value; }
};

template<>
struct PromiseValue<void>
{
};

// The state every copy of one promise shares.
template<typename T>
class PromiseData
{
public:
    using Handler = std::function<void(const PromiseValue<T>&)>;
    using Catcher = std::function<void(const PromiseError&)>;

    bool isPending() const { return state() == State::Pending; }
    bool isFulfilled() const { return state() == State::Fulfilled; }
    bool isRejected() const { return state() == State::Rejected; }

    // Settling happens once; later calls change nothing and return false.
    bool fulfill(PromiseValue<T> value)
    {
        return settle(State::Fulfilled, [&] { m_value = std::move(value); },
                      [this](Continuation& c) { deliverValue(c.mailbox, std::move(c.handler)); });
    }

    bool reject(PromiseError error)
    {
        return settle(State::Rejected, [&] { m_error = std::move(error); },
                      [this](Continuation& c) { deliverError(c.mailbox, std::move(c.catcher)); });
    }

    // Exactly one of the two runs, later, on the mailbox's thread: the handler
    // when the promise is fulfilled, the catcher when it is rejected.
    void addContinuation(ThreadMailboxPtr mailbox, Handler handler, Catcher catcher)
    {
        State state;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            state = m_state;
            if (state == State::Pending) {
                m_continuations.push_back({std::move(mailbox), std::move(handler), std::move(catcher)});
                return;
            }
        }
        // Value and error are never written again once settled.
        if (state == State::Fulfilled)
            deliverValue(mailbox, std::move(handler));
        else
            deliverError(mailbox, std::move(catcher));
    }

private:
    enum class State { Pending, Fulfilled, Rejected };

    struct Continuation
    {
        ThreadMailboxPtr mailbox;
        Handler handler;
        Catcher catcher;
    };

    template<typename Store, typename Deliver>
    bool settle(State settled, Store&& store, Deliver&& deliver)
    {
        std::vector<Continuation> continuations;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_state != State::Pending)
                return false;
            store();
            m_state = settled;
            continuations.swap(m_continuations);
        }
        // Delivered outside the lock; the continuations not taken (handlers
        // of a rejection, catchers of a fulfilment) go with the vector.
        for (Continuation& c : continuations)
            deliver(c);
        return true;
    }

    State state() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_state;
    }

    void deliverValue(const ThreadMailboxPtr& mailbox, Handler handler)
    {
        qtpromise_defer(mailbox, [handler = std::move(handler), value = m_value] { handler(value); });
    }

    void deliverError(const ThreadMailboxPtr& mailbox, Catcher catcher)
    {
        qtpromise_defer(mailbox, [catcher = std::move(catcher), error = m_error] { catcher(error); });
    }

    mutable std::mutex m_mutex;
    State m_state = State::Pending;
    PromiseValue<T> m_value;
    PromiseError m_error;
    std::vector<Continuation> m_continuations;
};

} // namespace QtPromisePrivate
