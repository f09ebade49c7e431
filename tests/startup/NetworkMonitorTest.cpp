#include "startup/NetworkMonitor.h"

#include "util/platform/ConnectivitySource.h"
#include "util/platform/NetworkManagerConnectivity.h"

#include "EventLoopWait.h"
#include "FakeDBusServices.h"
#include "LogCapture.h"
#include "VerboseLogs.h"

#include <QDBusConnection>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

using kivo::test::FakeNetworkManager;
using kivo::test::LogCapture;
using kivo::test::PrivateDBus;

namespace {

// Readings the test sets; events only when the test sends them.
class FakeConnectivity : public platform::ConnectivitySource
{
public:
    FakeConnectivity(bool connected, bool events) : m_connected(connected), m_events(events) {}

    QString name() const override { return QStringLiteral("fake"); }
    bool isConnected() const override { return m_connected; }
    bool hasEvents() const override { return m_events; }

    // Changes the reading silently, so the monitor can learn of it only by asking, either in a
    // query or in a poll.
    void set(bool connected) { m_connected = connected; }
    // As a platform event: a fresh reading handed on.
    void report(bool connected)
    {
        m_connected = connected;
        emit connectivityChanged(connected);
    }

private:
    bool m_connected;
    bool m_events;
};

class Listener : public kx::NetworkListener
{
public:
    void onNetworkChanged(bool available) override { calls.push_back(available); }
    std::vector<bool> calls;
};

class NetworkMonitorTest : public ::testing::Test
{
protected:
    // The capture is one shared instance, so lines left by an earlier test could otherwise satisfy
    // a contains() check.
    void SetUp() override { LogCapture::instance().clear(); }

    kivo::test::VerboseLogs logs;
};

TEST_F(NetworkMonitorTest, OnlyRealChangesAreReportedToBothAudiences)
{
    auto source = std::make_unique<FakeConnectivity>(true, true);
    // The monitor takes ownership of the source in the next statement. This raw pointer keeps the
    // fake reachable and is valid only while the monitor lives.
    FakeConnectivity* platform = source.get();
    NetworkMonitor monitor(std::move(source), NetworkMonitor::defaultPollIntervalMs);
    EXPECT_FALSE(monitor.isPolling());
    ASSERT_EQ(kx::NetworkMonitor::instance(), &monitor.fanOut());
    Listener listener;
    monitor.fanOut().addListener(&listener);
    QSignalSpy changes(&monitor, &NetworkMonitor::internetConnectivityChanged);

    // The first reading was online: an event saying so is no change.
    platform->report(true);
    // Starting from online, the reports true, false, false, true differ from the last state at the
    // second and the fourth, which gives the two changes expected below.
    platform->report(false);
    platform->report(false);
    platform->report(true);

    ASSERT_EQ(changes.count(), 2);
    EXPECT_FALSE(changes.at(0).at(0).toBool());
    EXPECT_TRUE(changes.at(1).at(0).toBool());
    EXPECT_EQ(listener.calls, (std::vector<bool>{false, true}));
    // The message says Windows whatever the source is; here it comes from the fake.
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::SupportLevel,
                                                QStringLiteral("Windows connectivity changed to false")));
    // The listener is declared after the monitor and so is destroyed first. Removing it keeps the
    // fan-out from holding a pointer to a dead object.
    monitor.fanOut().removeListener(&listener);
}

TEST_F(NetworkMonitorTest, AReadingIsFreshAndChangesNothing)
{
    auto source = std::make_unique<FakeConnectivity>(false, true);
    FakeConnectivity* platform = source.get();
    NetworkMonitor monitor(std::move(source), NetworkMonitor::defaultPollIntervalMs);
    QSignalSpy changes(&monitor, &NetworkMonitor::internetConnectivityChanged);
    // The monitor started offline. The query must return the new reading without emitting a
    // signal, and without recording it, or the event that follows would look like a repeat and be
    // dropped.
    platform->set(true);
    EXPECT_TRUE(monitor.isConnectedToInternet());
    EXPECT_EQ(changes.count(), 0);
    // The reading did not become the last state: the event still reports.
    platform->report(true);
    EXPECT_EQ(changes.count(), 1);
}

// Without platform events a poll notices the change, once.
TEST_F(NetworkMonitorTest, WithoutEventsThePollReportsTheChangeOnce)
{
    auto source = std::make_unique<FakeConnectivity>(true, false);
    FakeConnectivity* platform = source.get();
    // A source without events makes the monitor poll. At 20 ms, the 100 ms waits below leave room
    // for several polls, so a poll that reported an unchanged reading would show up in the count.
    NetworkMonitor monitor(std::move(source), 20);
    EXPECT_TRUE(monitor.isPolling());
    QSignalSpy changes(&monitor, &NetworkMonitor::internetConnectivityChanged);
    kivo::test::processEventsFor(100);
    EXPECT_EQ(changes.count(), 0);

    platform->set(false);
    // The spy returns at the first signal. The further 100 ms then gives later polls, which read
    // the same false, the chance to report it wrongly a second time.
    ASSERT_TRUE(changes.wait(5000));
    kivo::test::processEventsFor(100);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(changes.at(0).at(0).toBool());
}

TEST_F(NetworkMonitorTest, WithoutASourceItIsOfflineAndQuiet)
{
    // A null source is accepted: the monitor answers offline and does not start polling, even
    // though an interval is given.
    NetworkMonitor monitor(nullptr, 20);
    EXPECT_FALSE(monitor.isConnectedToInternet());
    EXPECT_FALSE(monitor.isPolling());
}

TEST_F(NetworkMonitorTest, TheFanOutIsKxlibsInstanceForTheMonitorsLifetime)
{
    {
        // The inner scope ends the monitor's life before the last check, which expects the global
        // instance to be cleared and not left pointing at a destroyed fan-out.
        NetworkMonitor monitor(std::make_unique<FakeConnectivity>(true, true), 1000);
        EXPECT_EQ(kx::NetworkMonitor::instance(), &monitor.fanOut());
    }
    EXPECT_EQ(kx::NetworkMonitor::instance(), nullptr);
}

// NetworkManager on a bus of the test's own: its state changes reach the
// monitor's listeners; once the monitor is gone, later changes reach nobody
// (a witness on the same connection sees them arrive).
TEST_F(NetworkMonitorTest, NetworkManagerChangesReachListenersAndNoneAfterDestruction)
{
    PrivateDBus bus;
    // Without a running private bus there is nothing to test against, so the test is skipped and
    // not failed.
    if (!bus.isRunning())
        GTEST_SKIP() << bus.error().toStdString();
    // The service must be registered in the connected state before the source is created, so that
    // the monitor starts online and the first switch to disconnected counts as a change.
    FakeNetworkManager networkManager(bus, FakeNetworkManager::connectedGlobal);
    ASSERT_TRUE(networkManager.isRegistered());
    QDBusConnection client = bus.connect(QStringLiteral("client"));
    auto source = platform::NetworkManagerConnectivity::create(client);
    ASSERT_NE(source, nullptr);

    auto monitor = std::make_unique<NetworkMonitor>(std::move(source), NetworkMonitor::defaultPollIntervalMs);
    EXPECT_FALSE(monitor->isPolling());
    Listener listener;
    monitor->fanOut().addListener(&listener);
    QSignalSpy changes(monitor.get(), &NetworkMonitor::internetConnectivityChanged);

    networkManager.setState(FakeNetworkManager::disconnected);
    ASSERT_TRUE(changes.wait(5000));
    networkManager.setState(FakeNetworkManager::connectedGlobal);
    // Waiting for the second signal before going on ensures that both changes have arrived, so
    // none is still on its way when the monitor is destroyed.
    ASSERT_TRUE(kivo::test::processEventsUntil([&] { return changes.count() == 2; }));
    EXPECT_EQ(listener.calls, (std::vector<bool>{false, true}));

    // The witness is created while the state is still connected, so the coming disconnect is a
    // change for it too. Its signal proves that the bus message reached this process; without it,
    // a silent listener could just mean that nothing had arrived yet.
    auto witness = platform::NetworkManagerConnectivity::create(client);
    QSignalSpy witnessed(witness.get(), &platform::NetworkManagerConnectivity::connectivityChanged);
    // The listener is deliberately still registered, so a late delivery would add a third entry to
    // its calls.
    monitor.reset();
    networkManager.setState(FakeNetworkManager::disconnected);
    ASSERT_TRUE(witnessed.wait(5000));
    kivo::test::processEventsFor(100);
    EXPECT_EQ(listener.calls.size(), 2u);
}

} // namespace
