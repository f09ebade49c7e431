/*
 * Casts between T* and the untyped void* of the registry it holds, which does the locking, the
 * ordering and the waiting on removal.
 */
#pragma once

#include "duvoz/duvoz/util/KxObserverRegistry.h"

#include <cstddef>
#include <utility>

namespace kx {

// A typed front to ObserverRegistry: observers of type T, not owned.
template <typename T> class ObserverSet
{
public:
    using Order = ObserverRegistry::Order;

    explicit ObserverSet(Order order) : m_registry(order) {}

    // Null stops here, so forEach() never hands one out.
    bool add(T* observer) { return observer && m_registry.add(observer); }
    bool remove(T* observer) { return m_registry.remove(observer); }
    void clear() { m_registry.clear(); }
    bool contains(T* observer) const { return m_registry.contains(observer); }
    std::size_t size() const { return m_registry.size(); }

    template <typename Call> void forEach(Call&& call) const
    {
        // Casting back gives the original pointer, since add() took it as a T*.
        m_registry.forEach([&call](void* observer) { call(static_cast<T*>(observer)); });
    }

private:
    ObserverRegistry m_registry;
};

} // namespace kx
