#pragma once

#include "duvoz/duvoz/util/KxObserverSet.h"

namespace kx {

class DestructionNotifier;

class DestructionListener
{
public:
    // The notifier is being destroyed; a listener typically drops it from its
    // own lists here.
    virtual void onDestructed(DestructionNotifier* notifier) = 0;
    // A listener does not unregister itself: it must be removed, or outlive
    // the notifiers it listens to.
    virtual ~DestructionListener() = default;
};

// A base that tells its listeners, in address order, exactly once, that the
// object is being destroyed. Listeners may remove themselves from there.
class DestructionNotifier
{
public:
    DestructionNotifier() = default;
    // A copy is a new object: the original's listeners were told about the
    // original only.
    DestructionNotifier(const DestructionNotifier&) {}
    DestructionNotifier& operator=(const DestructionNotifier&) { return *this; }
    ~DestructionNotifier() { notifyDestructed(); }

    void addDestructionListener(DestructionListener* listener) { m_listeners.add(listener); }
    void removeDestructionListener(DestructionListener* listener) { m_listeners.remove(listener); }

    void notifyDestructed()
    {
        m_listeners.forEach([this](DestructionListener* listener) { listener->onDestructed(this); });
    }

private:
    ObserverSet<DestructionListener> m_listeners{ObserverSet<DestructionListener>::Order::Address};
};

} // namespace kx
