#include "util/platform/LoopbackPeer.h"
#include "util/platform/Processes.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

// Rows as the kernel of a little-endian machine prints them (127.0.0.1 is
// "0100007F"); the server listens on 8080 (1F90), the peer's port is 50000 (C350).
const QByteArray table =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1 0 100 0 0 10 0\n"
    "   1: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 2 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 3 1 0 20 4 30 10 -1\n"
    "   3: 0A000001:C351 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        0 4 1 0 20 4 30 10 -1\n";

TEST(LoopbackPeer, ThePeersOwnSocketNamesItsOwner)
{
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        GTEST_SKIP() << "the rows are a little-endian machine's";
    uint owner = 0;
    // Not the server's accepted socket (owner 0) but the peer's.
    ASSERT_TRUE(platform::loopbackPeerOwnerIn(table, 8080, 50000, &owner));
    EXPECT_EQ(owner, 1000u);
    // A peer that is not on the loopback address, or no such connection.
    EXPECT_FALSE(platform::loopbackPeerOwnerIn(table, 8080, 50001, &owner));
    EXPECT_FALSE(platform::loopbackPeerOwnerIn(table, 8081, 50000, &owner));
    EXPECT_FALSE(platform::loopbackPeerOwnerIn(QByteArray(), 8080, 50000, &owner));
}

TEST(LoopbackPeer, AConnectionOfThisProcessIsThisUsers)
{
    int argc = 1;
    char name[] = "util_tests";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> application;
    if (!QCoreApplication::instance())
        application = std::make_unique<QCoreApplication>(argc, argv);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    uint owner = 12345;
    ASSERT_TRUE(platform::loopbackPeerOwner(server.serverPort(), client.localPort(), &owner));
    EXPECT_EQ(owner, platform::currentUserId());
}

} // namespace
