#pragma once

#include "util/qtpromise/QPromise.h"

#include <QDebug>
#include <QRunnable>
#include <QThreadPool>

#include <atomic>
#include <type_traits>
#include <utility>

namespace QtPromise {
namespace ThreadPool {
namespace detail {

// Runs the function on a pool thread and settles the promise with its result.
// A failure reported as ErrorMessageException rejects with its message (a
// QString); anything else thrown rejects with QPromiseUndefinedException.
template<typename PROMISE, typename LAMBDA>
class LambdaRunnable : public QRunnable
{
public:
    using T = typename PROMISE::Type;

    LambdaRunnable(QPromiseResolve<T> resolve, QPromiseReject<T> reject, LAMBDA lambda)
        : m_resolve(std::move(resolve)), m_reject(std::move(reject)), m_lambda(std::move(lambda))
    {
        m_handedOver.store(true, std::memory_order_release);
    }

    void run() override
    {
        // Ordered by the pool's own lock; the pair makes that visible to
        // ThreadSanitizer, which cannot see into QtCore.
        (void)m_handedOver.load(std::memory_order_acquire);
        qDebug() << Q_FUNC_INFO;
        try {
            if constexpr (std::is_void_v<T>) {
                m_lambda();
                m_resolve();
            } else {
                m_resolve(m_lambda());
            }
        } catch (const ErrorMessageException& e) {
            m_reject(e.message());
        } catch (...) {
            m_reject(QPromiseUndefinedException());
        }
    }

private:
    QPromiseResolve<T> m_resolve;
    QPromiseReject<T> m_reject;
    LAMBDA m_lambda;
    std::atomic<bool> m_handedOver{false};
};

} // namespace detail

// Starts the function on the pool and returns a promise of what it returns.
template <typename F> auto run(QThreadPool* pool, F&& function)
{
    using Lambda = std::decay_t<F>;
    using R = std::decay_t<std::invoke_result_t<Lambda&>>;
    Lambda lambda(std::forward<F>(function));
    return QPromise<R>([&lambda, pool](const QPromiseResolve<R>& resolve, const QPromiseReject<R>& reject) {
        pool->start(new detail::LambdaRunnable<QPromise<R>, Lambda>(resolve, reject, std::move(lambda)), 0);
    });
}

// The same on Qt's global thread pool.
template <typename F> auto run(F&& function)
{
    return run(QThreadPool::globalInstance(), std::forward<F>(function));
}

} // namespace ThreadPool
} // namespace QtPromise
