#pragma once

#include "util/qtpromise/PromiseData.h"
#include "util/qtpromise/PromiseError.h"

#include <exception>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace QtPromise {
template<typename T>
class QPromise;
}

namespace QtPromisePrivate {

// The parameter list of a callable with one non-template call operator
// (lambdas, function objects, std::function) or of a function.
template<typename F>
struct FunctionTraits : FunctionTraits<decltype(&F::operator())>
{
};
template<typename R, typename... A>
struct FunctionTraits<R(A...)>
{
    using Args = std::tuple<A...>;
};
template<typename R, typename... A>
struct FunctionTraits<R (*)(A...)> : FunctionTraits<R(A...)>
{
};
template<typename R, typename C, typename... A>
struct FunctionTraits<R (C::*)(A...)> : FunctionTraits<R(A...)>
{
};
template<typename R, typename C, typename... A>
struct FunctionTraits<R (C::*)(A...) const> : FunctionTraits<R(A...)>
{
};
template<typename R, typename C, typename... A>
struct FunctionTraits<R (C::*)(A...) noexcept> : FunctionTraits<R(A...)>
{
};
template<typename R, typename C, typename... A>
struct FunctionTraits<R (C::*)(A...) const noexcept> : FunctionTraits<R(A...)>
{
};

// The reason type a rejection handler takes, void when it takes none.
template<typename F, typename Args = typename FunctionTraits<std::decay_t<F>>::Args>
struct ReasonType
{
    using Type = std::decay_t<std::tuple_element_t<0, Args>>;
};
template<typename F>
struct ReasonType<F, std::tuple<>>
{
    using Type = void;
};

template<typename R>
struct IsPromise : std::false_type
{
};
template<typename U>
struct IsPromise<QtPromise::QPromise<U>> : std::true_type
{
};

// The promise a continuation returning R leads to: a returned promise is
// followed rather than wrapped.
template<typename R>
struct PromiseOf
{
    using Type = QtPromise::QPromise<R>;
};
template<typename U>
struct PromiseOf<QtPromise::QPromise<U>>
{
    using Type = QtPromise::QPromise<U>;
};

// Gives access to a promise's state for the continuations.
struct PromiseAccess
{
    template<typename U>
    static const std::shared_ptr<PromiseData<U>>& data(const QtPromise::QPromise<U>& promise)
    {
        return promise.m_d;
    }
};

// Settles next with what invoke() returns, or rejects it with what it throws.
template<typename N, typename Invoke>
void settleWith(const std::shared_ptr<PromiseData<N>>& next, Invoke&& invoke)
{
    using R = std::decay_t<std::invoke_result_t<Invoke&>>;
    try {
        if constexpr (std::is_void_v<R>) {
            static_assert(std::is_void_v<N>, "a handler that returns nothing can only settle a promise of void");
            invoke();
            next->fulfill({});
        } else if constexpr (IsPromise<R>::value) {
            const R inner = invoke();
            PromiseAccess::data(inner)->addContinuation(
                currentThreadMailbox(), [next](const PromiseValue<N>& value) { next->fulfill(value); },
                [next](const PromiseError& error) { next->reject(error); });
        } else {
            next->fulfill({std::make_shared<const N>(invoke())});
        }
    } catch (...) {
        next->reject(PromiseError(std::current_exception()));
    }
}

// Calls a fulfilment handler with the value (or without, when it takes none).
template<typename T>
struct PromiseHandler
{
    template<typename F>
    static decltype(auto) invoke(F& onFulfilled, const PromiseValue<T>& value)
    {
        if constexpr (std::is_invocable_v<F&, const T&>)
            return onFulfilled(value.get());
        else
            return onFulfilled();
    }
};

template<>
struct PromiseHandler<void>
{
    template<typename F>
    static decltype(auto) invoke(F& onFulfilled, const PromiseValue<void>&)
    {
        return onFulfilled();
    }
};

// The rejection handler of a then() given none.
struct PassOnRejection
{
};

// Calls a rejection handler when the reason is of the type it takes (any
// reason when it takes none); otherwise passes the rejection on.
struct PromiseCatcher
{
    template<typename N, typename F>
    static void handle(F& onRejected, const PromiseError& error, const std::shared_ptr<PromiseData<N>>& next)
    {
        if constexpr (std::is_same_v<F, PassOnRejection>) {
            (void)onRejected;
            next->reject(error);
        } else {
            handleReason(onRejected, error, next);
        }
    }

private:
    template<typename N, typename F>
    static void handleReason(F& onRejected, const PromiseError& error, const std::shared_ptr<PromiseData<N>>& next)
    {
        using E = typename ReasonType<F>::Type;
        if constexpr (std::is_void_v<E>) {
            settleWith(next, [&onRejected]() -> decltype(auto) { return onRejected(); });
        } else {
            // A pointer reason is caught by value: bound to a reference, clang's
            // code reads it as null when the reason came from make_exception_ptr.
            using Caught = std::conditional_t<std::is_pointer_v<E>, E, const E&>;
            try {
                error.rethrow();
            } catch (Caught reason) {
                settleWith(next, [&onRejected, &reason]() -> decltype(auto) { return onRejected(reason); });
                return;
            } catch (...) {
            }
            next->reject(error);
        }
    }
};

template<typename T, typename F>
using HandlerResult =
    std::decay_t<decltype(PromiseHandler<T>::invoke(std::declval<F&>(), std::declval<const PromiseValue<T>&>()))>;

} // namespace QtPromisePrivate
