#pragma once

#include <memory>

namespace kx {

class NetworkListener
{
public:
    // true: the network is available.
    virtual void onNetworkChanged(bool available) = 0;

protected:
    // Listeners are never deleted through this interface.
    ~NetworkListener() = default;
};

// Tells its listeners, in address order, that the network came or went. The
// desktop's connectivity watcher owns the monitor and calls it only on a change.
// The first monitor constructed becomes the instance.
class NetworkMonitor
{
public:
    NetworkMonitor();
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;

    // May be null.
    static NetworkMonitor* instance();

    // Adding twice changes nothing; listeners are not owned.
    void addListener(NetworkListener* listener);
    // Once this returns the listener is not called again and no other thread
    // is inside its onNetworkChanged.
    void removeListener(NetworkListener* listener);

    void notifyNetworkChanged(bool available);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace kx
