/*
 * Tests two sources that tell whether the machine is online. One judges the list of network
 * interfaces and has to be polled; its rule is tried on interfaces made by hand. The other asks
 * NetworkManager over D-Bus and signals changes; it talks to a fake service on a private bus,
 * whose state the tests set.
 */
#include "util/platform/InterfaceConnectivity.h"
#include "util/platform/NetworkManagerConnectivity.h"

#include "EventLoopWait.h"
#include "FakeDBusServices.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using kivo::test::FakeNetworkManager;
using kivo::test::PrivateDBus;
using platform::InterfaceConnectivity;
using platform::NetworkManagerConnectivity;

namespace {

InterfaceConnectivity::Interface interface(bool up, bool running, bool loopback, const QStringList& addresses)
{
    InterfaceConnectivity::Interface result;
    result.up = up;
    result.running = running;
    result.loopback = loopback;
    for (const QString& address : addresses)
        result.addresses.append(QHostAddress(address));
    return result;
}

TEST(InterfaceConnectivityTest, OnlineNeedsALinkedInterfaceWithAnAddressBeyondTheLink)
{
    const auto loopback = interface(true, true, true, {"127.0.0.1", "::1"});
    struct Case
    {
        const char* what;
        QList<InterfaceConnectivity::Interface> interfaces;
        bool online;
    };
    const Case cases[] = {
        {"nothing", {}, false},
        {"loopback only", {loopback}, false},
        {"wired with IPv4", {loopback, interface(true, true, false, {"192.0.2.10"})}, true},
        {"IPv6 only", {interface(true, true, false, {"fe80::1", "2001:db8::7"})}, true},
        {"no cable", {interface(true, false, false, {"192.0.2.10"})}, false},
        {"switched off", {interface(false, false, false, {"192.0.2.10"})}, false},
        {"no DHCP answer", {interface(true, true, false, {"169.254.3.4", "fe80::1"})}, false},
        {"no address", {interface(true, true, false, {})}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InterfaceConnectivity::isOnline(c.interfaces), c.online) << c.what;
}

TEST(InterfaceConnectivityTest, ReadsTheMachinesInterfacesAndIsPolled)
{
    InterfaceConnectivity source;
    EXPECT_FALSE(source.hasEvents());
    // The answer depends on the machine running the test, so it is compared with the rule applied
    // to the same interfaces, not with a fixed value.
    EXPECT_EQ(source.isConnected(),
              InterfaceConnectivity::isOnline(InterfaceConnectivity::currentInterfaces()));
}

class NetworkManagerConnectivityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so no test uses the placeholder
        // connection.
        if (!bus.isRunning())
            GTEST_SKIP() << bus.error().toStdString();
        client = bus.connect(QStringLiteral("client"));
    }

    PrivateDBus bus;
    // QDBusConnection has no default constructor, hence a placeholder until SetUp assigns the real
    // one.
    QDBusConnection client{QString()};
};

TEST_F(NetworkManagerConnectivityTest, AbsentWithoutNetworkManagerOnTheBus)
{
    // Without the service there is no source at all, so callers must check for null before using
    // it.
    EXPECT_EQ(NetworkManagerConnectivity::create(client), nullptr);
}

TEST_F(NetworkManagerConnectivityTest, OnlineOnlyWhenTheConnectionReachesTheInternet)
{
    // The fake has to be on the bus before create() is called, which otherwise returns null.
    FakeNetworkManager networkManager(bus, FakeNetworkManager::connectedGlobal);
    ASSERT_TRUE(networkManager.isRegistered());
    const auto source = NetworkManagerConnectivity::create(client);
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->hasEvents());
    EXPECT_TRUE(source->isConnected());

    QSignalSpy changes(source.get(), &NetworkManagerConnectivity::connectivityChanged);
    // A site-only connection (a captive portal, no route out) is offline.
    networkManager.setState(FakeNetworkManager::connectedSite);
    ASSERT_TRUE(changes.wait(5000));
    EXPECT_FALSE(changes.takeFirst().at(0).toBool());
    // Counted after the signal has arrived, so that only the reading made by isConnected() is
    // added.
    const int reads = networkManager.stateReads();
    EXPECT_FALSE(source->isConnected());
    EXPECT_EQ(networkManager.stateReads(), reads + 1); // a fresh reading each time

    networkManager.setState(FakeNetworkManager::connectedGlobal);
    ASSERT_TRUE(changes.wait(5000));
    EXPECT_TRUE(changes.takeFirst().at(0).toBool());
}

TEST_F(NetworkManagerConnectivityTest, AReadingThatCannotBeTakenIsOffline)
{
    // Held by pointer so that the service can leave the bus while the source lives on.
    auto networkManager = std::make_unique<FakeNetworkManager>(bus);
    const auto source = NetworkManagerConnectivity::create(client);
    ASSERT_NE(source, nullptr);
    networkManager.reset();
    EXPECT_FALSE(source->isConnected());
}

} // namespace
