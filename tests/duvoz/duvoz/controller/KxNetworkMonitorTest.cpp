#include "duvoz/duvoz/controller/KxNetworkMonitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using kx::NetworkListener;
using kx::NetworkMonitor;

namespace {

class Recorder : public NetworkListener
{
public:
    void onNetworkChanged(bool available) override
    {
        if (log)
            log->push_back({this, available});
    }
    std::vector<std::pair<const Recorder*, bool>>* log = nullptr;
};

TEST(NetworkMonitorTest, ListenersAreToldInAddressOrderOnceEach)
{
    NetworkMonitor monitor;
    std::vector<std::pair<const Recorder*, bool>> log;
    Recorder listeners[3];
    for (Recorder& r : listeners)
        r.log = &log;
    // Registered out of address order, one twice.
    monitor.addListener(&listeners[2]);
    monitor.addListener(&listeners[0]);
    monitor.addListener(&listeners[1]);
    monitor.addListener(&listeners[0]);

    monitor.notifyNetworkChanged(false);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(std::is_sorted(log.begin(), log.end()));
    EXPECT_EQ(log[0], std::make_pair(static_cast<const Recorder*>(&listeners[0]), false));

    log.clear();
    monitor.removeListener(&listeners[1]);
    monitor.removeListener(&listeners[1]);
    monitor.notifyNetworkChanged(true);
    EXPECT_EQ(log, (std::vector<std::pair<const Recorder*, bool>>{{&listeners[0], true}, {&listeners[2], true}}));
}

TEST(NetworkMonitorTest, TheFirstMonitorStaysTheInstance)
{
    EXPECT_EQ(NetworkMonitor::instance(), nullptr);
    auto first = std::make_unique<NetworkMonitor>();
    auto second = std::make_unique<NetworkMonitor>();
    EXPECT_EQ(NetworkMonitor::instance(), first.get());
    second.reset();
    EXPECT_EQ(NetworkMonitor::instance(), first.get());
    first.reset();
    EXPECT_EQ(NetworkMonitor::instance(), nullptr);
}

// Listeners register and unregister on one thread while the watcher's thread
// notifies; each listener is called only while registered.
TEST(NetworkMonitorTest, ListenersMayComeAndGoWhileAnotherThreadNotifies)
{
    class Guarded final : public NetworkListener
    {
    public:
        void onNetworkChanged(bool) override
        {
            if (!registered.load())
                late.fetch_add(1);
            calls.fetch_add(1);
        }
        std::atomic<bool> registered{false};
        std::atomic<int> calls{0};
        std::atomic<int> late{0};
    };

    NetworkMonitor monitor;
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        bool available = false;
        while (!stop.load())
            monitor.notifyNetworkChanged(available = !available);
    });
    int late = 0;
    for (int i = 0; i < 200; ++i) {
        auto listener = std::make_unique<Guarded>();
        listener->registered.store(true);
        monitor.addListener(listener.get());
        std::this_thread::yield();
        monitor.removeListener(listener.get());
        listener->registered.store(false);
        late += listener->late.load();
    }
    stop.store(true);
    watcher.join();
    EXPECT_EQ(late, 0);
}

} // namespace
