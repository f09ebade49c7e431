#pragma once

#include <exception>
#include <type_traits>
#include <utility>

namespace QtPromisePrivate {

// A rejection reason. Every reason is kept as a thrown object, so handlers
// can pick the reasons they handle by type: a text literal is kept as a
// const char*, a QString as a QString, an exception as itself.
class PromiseError
{
public:
    PromiseError() = default;
    explicit PromiseError(std::exception_ptr exception) : m_exception(std::move(exception)) {}

    template<typename E>
    static PromiseError fromReason(E&& reason)
    {
        using Reason = std::decay_t<E>;
        if constexpr (std::is_same_v<Reason, PromiseError>)
            return reason;
        else if constexpr (std::is_same_v<Reason, std::exception_ptr>)
            return PromiseError(reason);
        else
            return PromiseError(std::make_exception_ptr(Reason(std::forward<E>(reason))));
    }

    bool isNull() const { return !m_exception; }
    [[noreturn]] void rethrow() const { std::rethrow_exception(m_exception); }

private:
    std::exception_ptr m_exception;
};

} // namespace QtPromisePrivate
