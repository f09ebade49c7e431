#pragma once

#include <functional>
#include <memory>

namespace kx::web {

// A request's is-cancelled test as an object: answers false until the owner
// of the request is gone. Subclasses watch that owner.
class IsCancelledFunctor
{
public:
    virtual ~IsCancelledFunctor() = default;
    virtual bool operator()() const { return false; }

    // The test as the web client takes it; the function shares the functor,
    // so it stays valid however often the function is copied.
    static std::function<bool()> asFunction(std::shared_ptr<const IsCancelledFunctor> functor)
    {
        return [functor = std::move(functor)] { return functor && (*functor)(); };
    }
};

} // namespace kx::web
