#pragma once

#include "util/qtpromise/PromiseData.h"
#include "util/qtpromise/PromiseDispatch.h"
#include "util/qtpromise/PromiseError.h"
#include "util/qtpromise/PromiseHandler.h"
#include "util/qtpromise/QPromiseExceptions.h"
#include "util/qtpromise/QPromiseResolver.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace QtPromise {

// A value that some thread delivers later, or the failure to deliver it.
// Continuations run on the thread that attached them, from its Qt event loop,
// never inside the call that attached them or the call that settled the
// promise. Copies share one state.
template<typename T>
class QPromiseBase
{
public:
    using Type = T;

    virtual ~QPromiseBase() = default;

    bool isPending() const { return m_d->isPending(); }
    bool isFulfilled() const { return m_d->isFulfilled(); }
    bool isRejected() const { return m_d->isRejected(); }

    // onFulfilled takes the value (or nothing); what it returns fulfils the
    // next promise, what it throws rejects it. A returned promise is followed.
    // Without onRejected, a rejection passes on unchanged.
    template<typename F>
    auto then(F&& onFulfilled) const
    {
        return then(std::forward<F>(onFulfilled), QtPromisePrivate::PassOnRejection());
    }

    // onRejected takes the reason type it handles (a QString, a const char*,
    // an exception class) or nothing to handle every reason; it returns what
    // onFulfilled returns.
    template<typename F, typename R>
    auto then(F&& onFulfilled, R&& onRejected) const
    {
        using Next = typename QtPromisePrivate::PromiseOf<QtPromisePrivate::HandlerResult<T, F>>::Type;
        using N = typename Next::Type;
        auto next = std::make_shared<QtPromisePrivate::PromiseData<N>>();
        m_d->addContinuation(
            QtPromisePrivate::currentThreadMailbox(),
            [next, f = std::decay_t<F>(std::forward<F>(onFulfilled))](
                const QtPromisePrivate::PromiseValue<T>& value) mutable {
                QtPromisePrivate::settleWith(
                    next, [&f, &value]() -> decltype(auto) { return QtPromisePrivate::PromiseHandler<T>::invoke(f, value); });
            },
            [next, r = std::decay_t<R>(std::forward<R>(onRejected))](
                const QtPromisePrivate::PromiseError& error) mutable {
                QtPromisePrivate::PromiseCatcher::handle(r, error, next);
            });
        return Next(next);
    }

    // Handles a rejection whose reason onRejected takes; its result fulfils
    // the next promise. A fulfilment, or another reason, passes on unchanged.
    template<typename R>
    QPromise<T> fail(R&& onRejected) const
    {
        auto next = std::make_shared<QtPromisePrivate::PromiseData<T>>();
        m_d->addContinuation(
            QtPromisePrivate::currentThreadMailbox(),
            [next](const QtPromisePrivate::PromiseValue<T>& value) { next->fulfill(value); },
            [next, r = std::decay_t<R>(std::forward<R>(onRejected))](
                const QtPromisePrivate::PromiseError& error) mutable {
                QtPromisePrivate::PromiseCatcher::handle(r, error, next);
            });
        return QPromise<T>(next);
    }

    // A promise already rejected with the reason.
    template<typename E>
    static QPromise<T> reject(E&& reason)
    {
        auto d = std::make_shared<QtPromisePrivate::PromiseData<T>>();
        QPromiseReject<T>{d}(std::forward<E>(reason));
        return QPromise<T>(d);
    }

protected:
    explicit QPromiseBase(std::shared_ptr<QtPromisePrivate::PromiseData<T>> d) : m_d(std::move(d)) {}

    // The body runs at once, on the constructing thread; what it throws
    // rejects the promise unless it settled it already.
    template<typename Body>
    void runBody(Body& body)
    {
        const QPromiseResolve<T> resolve(m_d);
        const QPromiseReject<T> reject(m_d);
        try {
            if constexpr (std::is_invocable_v<Body&, const QPromiseResolve<T>&, const QPromiseReject<T>&>)
                body(resolve, reject);
            else
                body(resolve);
        } catch (...) {
            reject(std::current_exception());
        }
    }

    std::shared_ptr<QtPromisePrivate::PromiseData<T>> m_d;

    friend struct QtPromisePrivate::PromiseAccess;
};

namespace detail {

template<typename T, typename Body>
constexpr bool isPromiseBody =
    std::is_invocable_v<Body&, const QPromiseResolve<T>&, const QPromiseReject<T>&> ||
    std::is_invocable_v<Body&, const QPromiseResolve<T>&>;

} // namespace detail

template<typename T>
class QPromise : public QPromiseBase<T>
{
public:
    // Body: void(const QPromiseResolve<T>&[, const QPromiseReject<T>&]).
    template<typename Body, typename = std::enable_if_t<detail::isPromiseBody<T, Body>>>
    QPromise(Body&& body) : QPromiseBase<T>(std::make_shared<QtPromisePrivate::PromiseData<T>>())
    {
        this->runBody(body);
    }

    explicit QPromise(std::shared_ptr<QtPromisePrivate::PromiseData<T>> d) : QPromiseBase<T>(std::move(d)) {}

    // A promise already fulfilled with the value.
    static QPromise<T> resolve(const T& value)
    {
        auto d = std::make_shared<QtPromisePrivate::PromiseData<T>>();
        QPromiseResolve<T>{d}(value);
        return QPromise<T>(d);
    }
    static QPromise<T> resolve(T&& value)
    {
        auto d = std::make_shared<QtPromisePrivate::PromiseData<T>>();
        QPromiseResolve<T>{d}(std::move(value));
        return QPromise<T>(d);
    }
};

template<>
class QPromise<void> : public QPromiseBase<void>
{
public:
    template<typename Body, typename = std::enable_if_t<detail::isPromiseBody<void, Body>>>
    QPromise(Body&& body) : QPromiseBase<void>(std::make_shared<QtPromisePrivate::PromiseData<void>>())
    {
        this->runBody(body);
    }

    explicit QPromise(std::shared_ptr<QtPromisePrivate::PromiseData<void>> d) : QPromiseBase<void>(std::move(d)) {}

    static QPromise<void> resolve()
    {
        auto d = std::make_shared<QtPromisePrivate::PromiseData<void>>();
        QPromiseResolve<void>{d}();
        return QPromise<void>(d);
    }
};

} // namespace QtPromise
