// Two pairs of stress test sockets in one process, on a discovery port of the
// test's own: each hears the other's announcement, and datagrams between own
// sockets reach only their address.

#include "debug/msgtest/StressTestSockets.h"

#include "EventLoopWait.h"

#include <QSignalSpy>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace {

using kivo::test::processEventsUntil;

quint16 freePort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}

TEST(StressTestSocketsTest, TwoSocketsOnOneMachineFindEachOtherAndTalk)
{
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    msgtest::StressTestSockets a;
    msgtest::StressTestSockets b;
    for (auto* sockets : {&a, &b}) {
        ASSERT_TRUE(sockets->bindDiscovery(port));
        ASSERT_TRUE(sockets->bindOwn());
        EXPECT_EQ(sockets->ownAddress(), QHostAddress(QHostAddress::LocalHost));
        EXPECT_NE(sockets->ownPort(), 0);
    }
    EXPECT_NE(a.ownPort(), b.ownPort());
    QSignalSpy heardByA(&a, &msgtest::StressTestSockets::datagramReceived);
    QSignalSpy heardByB(&b, &msgtest::StressTestSockets::datagramReceived);

    // Both share the port; each hears the announcement, its sender included.
    a.announce("from a");
    ASSERT_TRUE(processEventsUntil([&] { return heardByA.count() == 1 && heardByB.count() == 1; }, 5000));
    EXPECT_EQ(heardByB.first().first().toByteArray(), QByteArray("from a"));
    b.announce("from b");
    ASSERT_TRUE(processEventsUntil([&] { return heardByA.count() == 2 && heardByB.count() == 2; }, 5000));
    EXPECT_EQ(heardByA.last().first().toByteArray(), QByteArray("from b"));

    // To an own socket: only its owner hears it. A datagram to a itself
    // marks the end, since datagrams from one socket to another keep their order.
    b.sendTo("to a", QHostAddress::LocalHost, a.ownPort());
    b.sendTo("again to a", QHostAddress::LocalHost, a.ownPort());
    ASSERT_TRUE(processEventsUntil([&] { return heardByA.count() == 4; }, 5000));
    EXPECT_EQ(heardByA.at(2).first().toByteArray(), QByteArray("to a"));
    EXPECT_EQ(heardByA.at(3).first().toByteArray(), QByteArray("again to a"));
    a.sendTo("to b", QHostAddress::LocalHost, b.ownPort());
    ASSERT_TRUE(processEventsUntil([&] { return heardByB.count() == 3; }, 5000));
    EXPECT_EQ(heardByA.count(), 4);
}

// A plain socket of another program on the same discovery port hears the
// announcement too: the group reaches every socket joined to it.
TEST(StressTestSocketsTest, AnnouncementsReachEveryListenerOnThePort)
{
    const quint16 port = freePort();
    msgtest::StressTestSockets sockets;
    ASSERT_TRUE(sockets.bindDiscovery(port));
    ASSERT_TRUE(sockets.bindOwn());
    msgtest::StressTestSockets others[3];
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (auto& other : others) {
        ASSERT_TRUE(other.bindDiscovery(port));
        spies.push_back(std::make_unique<QSignalSpy>(&other, &msgtest::StressTestSockets::datagramReceived));
    }
    sockets.announce("hello");
    EXPECT_TRUE(processEventsUntil(
        [&] { return std::all_of(spies.begin(), spies.end(), [](const auto& spy) { return spy->count() == 1; }); },
        5000));
}

} // namespace
