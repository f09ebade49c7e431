/*
 * Keeps the process-wide monitor in an atomic pointer and hands each network change to a set of
 * listeners.
 */
#include "duvoz/duvoz/controller/KxNetworkMonitor.h"

#include "duvoz/duvoz/util/KxObserverSet.h"

#include <atomic>

namespace kx {

namespace {

std::atomic<NetworkMonitor*> sInstance{nullptr};

} // namespace

class NetworkMonitor::Private
{
public:
    ObserverSet<NetworkListener> listeners{ObserverSet<NetworkListener>::Order::Address};
};

NetworkMonitor::NetworkMonitor() : d(std::make_unique<Private>())
{
    NetworkMonitor* none = nullptr;
    // Succeeds only while the slot is null, so a monitor constructed beside the current one does
    // not replace it.
    sInstance.compare_exchange_strong(none, this);
}

NetworkMonitor::~NetworkMonitor()
{
    NetworkMonitor* self = this;
    // Clears the slot only when this monitor holds it; destroying another leaves instance()
    // unchanged.
    sInstance.compare_exchange_strong(self, nullptr);
}

NetworkMonitor* NetworkMonitor::instance()
{
    return sInstance.load();
}

void NetworkMonitor::addListener(NetworkListener* listener)
{
    d->listeners.add(listener);
}

void NetworkMonitor::removeListener(NetworkListener* listener)
{
    d->listeners.remove(listener);
}

void NetworkMonitor::notifyNetworkChanged(bool available)
{
    d->listeners.forEach([available](NetworkListener* listener) { listener->onNetworkChanged(available); });
}

} // namespace kx
