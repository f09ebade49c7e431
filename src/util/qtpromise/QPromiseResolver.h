#pragma once

#include "util/qtpromise/PromiseData.h"
#include "util/qtpromise/QPromiseExceptions.h"

#include <exception>
#include <memory>
#include <utility>

namespace QtPromise {

// The two functions a promise's body receives. Copies settle the same
// promise; only the first settling call counts, from whichever thread.
template<typename T>
class QPromiseResolve
{
public:
    explicit QPromiseResolve(std::shared_ptr<QtPromisePrivate::PromiseData<T>> d) : m_d(std::move(d)) {}

    void operator()(const T& value) const { m_d->fulfill({std::make_shared<const T>(value)}); }
    void operator()(T&& value) const { m_d->fulfill({std::make_shared<const T>(std::move(value))}); }

private:
    std::shared_ptr<QtPromisePrivate::PromiseData<T>> m_d;
};

template<>
class QPromiseResolve<void>
{
public:
    explicit QPromiseResolve(std::shared_ptr<QtPromisePrivate::PromiseData<void>> d) : m_d(std::move(d)) {}

    void operator()() const { m_d->fulfill({}); }

private:
    std::shared_ptr<QtPromisePrivate::PromiseData<void>> m_d;
};

template<typename T>
class QPromiseReject
{
public:
    explicit QPromiseReject(std::shared_ptr<QtPromisePrivate::PromiseData<T>> d) : m_d(std::move(d)) {}

    // Any copyable reason; an exception pointer rejects with that exception.
    template<typename E>
    void operator()(E&& reason) const
    {
        m_d->reject(QtPromisePrivate::PromiseError::fromReason(std::forward<E>(reason)));
    }
    // No reason given.
    void operator()() const { (*this)(QPromiseUndefinedException()); }

private:
    std::shared_ptr<QtPromisePrivate::PromiseData<T>> m_d;
};

} // namespace QtPromise
