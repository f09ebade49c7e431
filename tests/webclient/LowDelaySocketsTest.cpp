#include "EventLoopWait.h"
#include "service/LowDelaySockets.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace kivo::test {
namespace {

bool hasLowDelay(const QTcpSocket& socket)
{
    int on = 0;
    socklen_t length = sizeof(on);
    return getsockopt(int(socket.socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on != 0;
}

// Only the connections to the given peer port change; the server's own side of
// a connection (its peer is the client's port) and a connection elsewhere keep
// Nagle's algorithm.
TEST(LowDelaySockets, OnlyConnectionsToThePortGetTheOption)
{
    QTcpServer web;
    QTcpServer other;
    ASSERT_TRUE(web.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost));
    QTcpSocket toWeb;
    QTcpSocket toOther;
    toWeb.connectToHost(QHostAddress::LocalHost, web.serverPort());
    toOther.connectToHost(QHostAddress::LocalHost, other.serverPort());
    ASSERT_TRUE(toWeb.waitForConnected(10000));
    ASSERT_TRUE(toOther.waitForConnected(10000));
    ASSERT_TRUE(processEventsUntil([&] { return web.hasPendingConnections() && other.hasPendingConnections(); }));
    QTcpSocket* accepted = web.nextPendingConnection();

    const LowDelaySockets::Count before = LowDelaySockets::connectionsToPort(web.serverPort());
    EXPECT_EQ(before.connections, 1);
    EXPECT_EQ(before.lowDelay, 0);

    EXPECT_EQ(LowDelaySockets::setOnConnectionsToPort(web.serverPort()), 1);
    EXPECT_TRUE(hasLowDelay(toWeb));
    EXPECT_FALSE(hasLowDelay(toOther));
    EXPECT_FALSE(hasLowDelay(*accepted));
    const LowDelaySockets::Count after = LowDelaySockets::connectionsToPort(web.serverPort());
    EXPECT_EQ(after.connections, 1);
    EXPECT_EQ(after.lowDelay, 1);
    // Nothing left to change.
    EXPECT_EQ(LowDelaySockets::setOnConnectionsToPort(web.serverPort()), 0);
}

} // namespace
} // namespace kivo::test
