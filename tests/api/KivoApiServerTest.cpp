/*
 * Checks how automation commands are parsed and framed, then how the server carries them over a
 * local TCP socket. A frame is six decimal digits giving the byte length of what follows, then a
 * body of a kind word, an id, a command word and optional arguments, each after a blank. In the
 * socket tests a client writes raw bytes, the event loop runs until a condition holds, and a
 * signal spy tells which commands came out. The waits matter, because the server's side only moves
 * on while events are processed.
 */
#include "api/KivoApiServer.h"

#include "EventLoopWait.h"
#include "LogCapture.h"

#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

struct ParseCase
{
    const char* body;
    bool valid;
    // From here on the fields are expectations for a valid body only; the loop skips them for the
    // others.
    bool isRequest;
    const char* id;
    const char* command;
    const char* arguments;
};

TEST(KivoApiCommandTest, ParsesBodies)
{
    // Only the kind word R makes a request; A and even the unknown x give a valid command that is
    // none.
    const ParseCase cases[] = {
        {" R 1 X", true, true, "1", "X", ""},
        {" A 7 LOGIN", true, false, "7", "LOGIN", ""},
        {" R 2 LOGIN ann@example.org secret", true, true, "2", "LOGIN", "ann@example.org secret"},
        // Runs of blanks separate the first three words; inside the
        // arguments they stay as written, only the ends are trimmed.
        {"  R   3  LOGIN  a  b  ", true, true, "3", "LOGIN", "a  b"},
        {" x 4 QUIT", true, false, "4", "QUIT", ""},
        // Fewer than three words name no command.
        {" R 1", false, false, "", "", ""},
        {"      ", false, false, "", "", ""},
        {"", false, false, "", "", ""},
    };
    for (const ParseCase& c : cases) {
        const KivoApiCommand command = KivoApiCommand::parse(QString::fromUtf8(c.body));
        SCOPED_TRACE(c.body);
        EXPECT_EQ(command.isValid(), c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(command.isRequest(), c.isRequest);
        EXPECT_EQ(command.id(), QString::fromUtf8(c.id));
        EXPECT_EQ(command.command(), QString::fromUtf8(c.command));
        EXPECT_EQ(command.arguments(), QString::fromUtf8(c.arguments));
    }
}

TEST(KivoApiCommandTest, FrameHeaderCountsTheBodysUtf8Bytes)
{
    // "é" and "ü" are two bytes each in UTF-8: 14 bytes in 12 characters.
    const KivoApiCommand answer(false, QStringLiteral("é1ü"), QStringLiteral("LOGIN"), QString());
    EXPECT_EQ(answer.toString(), QStringLiteral("000014 A é1ü LOGIN"));
    const KivoApiCommand error(false, QStringLiteral("7"), QStringLiteral("LOGIN"),
                               QStringLiteral("error \"Invalid parameters\""));
    // All ASCII here: 11 bytes for " A 7 LOGIN ", 6 for "error " and 20 for the quoted text make
    // 37.
    EXPECT_EQ(error.toString(), QStringLiteral("000037 A 7 LOGIN error \"Invalid parameters\""));
    // What goes out comes back the same.
    EXPECT_EQ(KivoApiCommand::parse(error.toString().mid(6)), error);
}

TEST(KivoApiCommandTest, ABodyTooLongToFrameGivesNoFrame)
{
    // The arguments alone are as long as a body may be, so the 7 characters of " R 1 X " before
    // them push it over the limit.
    const KivoApiCommand huge(true, QStringLiteral("1"), QStringLiteral("X"),
                              QString(KivoApiCommand::MaxBodyLength, 'a'));
    EXPECT_TRUE(huge.toString().isEmpty());
}

class KivoApiServerTest : public ::testing::Test
{
protected:
    // Port 0 lets the system pick a free port, so tests running side by side do not collide;
    // clients read it back with serverPort().
    KivoApiServerTest() : server(0), received(&server, &KivoApiServer::apiCommandReceived) {}

    void SetUp() override { ASSERT_TRUE(server.isListening()); }

    // A client connected and taken by the server.
    std::unique_ptr<QTcpSocket> connectClient()
    {
        auto socket = std::make_unique<QTcpSocket>();
        // Kept for comparison only and not dereferenced later, as the server may drop that socket
        // when the new client arrives.
        const QTcpSocket* before = currentClient();
        socket->connectToHost(QHostAddress::LocalHost, server.serverPort());
        EXPECT_TRUE(socket->waitForConnected(5000));
        // Taken once the server holds a client other than the one before.
        EXPECT_TRUE(
            kivo::test::processEventsUntil([&] { return server.hasClient() && currentClient() != before; }));
        return socket;
    }

    // Finds the accepted socket as a child object of the server; null while there is no client.
    const QTcpSocket* currentClient() const { return server.findChild<QTcpSocket*>(); }

    // The bytes are handed to the system without running the event loop, so the server has not
    // read them yet on return. A failed assertion leaves only this helper, not the calling test.
    void send(QTcpSocket& socket, const QByteArray& bytes)
    {
        socket.write(bytes);
        ASSERT_TRUE(socket.waitForBytesWritten(5000));
    }

    // The server dropped the connection: the client sees it closed.
    static bool waitForClosed(QTcpSocket& socket)
    {
        // The closing is noticed through the client's own events, so the loop has to run here too.
        return kivo::test::processEventsUntil(
            [&] { return socket.state() == QAbstractSocket::UnconnectedState; });
    }

    // The index must be below received.count(), so tests wait for the count before they call this.
    KivoApiCommand at(int index) const { return received.at(index).at(0).value<KivoApiCommand>(); }

    // Declared before the spy, which is built on it and must be destroyed first.
    KivoApiServer server;
    QSignalSpy received;
};

TEST_F(KivoApiServerTest, AShortestFrameYieldsOneRequest)
{
    auto client = connectClient();
    send(*client, "000006 R 1 X");
    ASSERT_TRUE(kivo::test::processEventsUntil([&] { return received.count() == 1; }));
    EXPECT_EQ(at(0), KivoApiCommand(true, QStringLiteral("1"), QStringLiteral("X"), QString()));
}

TEST_F(KivoApiServerTest, AnInvalidHeaderClosesTheConnectionWithoutACommand)
{
    // "000005" is a proper number but one less than the shortest body, " R 1 X". The signed ones
    // would pass a plain toInt, which reads "+00006" as 6, so the header has to be held to digits.
    const QByteArray frames[] = {"000005 R 1X", "abcdef R 1 X", "-00006 R 1 X", "+00006 R 1 X",
                                 "0000 6 R 1 X"};
    for (const QByteArray& frame : frames) {
        SCOPED_TRACE(frame.toStdString());
        kivo::test::LogCapture& log = kivo::test::LogCapture::instance();
        // Without clearing, the message logged for the previous frame would satisfy the check for
        // this one.
        log.clear();
        auto client = connectClient();
        send(*client, frame);
        EXPECT_TRUE(waitForClosed(*client));
        EXPECT_EQ(received.count(), 0);
        EXPECT_TRUE(log.contains(QStringLiteral("Invalid message size")));
        // The header's bytes are not shown: out of step they may be a password's.
        EXPECT_FALSE(log.contains(QString::fromLatin1(frame.left(6))));
    }
}

TEST_F(KivoApiServerTest, AFrameInPiecesIsDispatchedOnce)
{
    auto client = connectClient();
    const QByteArray frame = KivoApiCommand(true, QStringLiteral("9"), QStringLiteral("LOGIN"),
                                            QStringLiteral("ann@example.org pass word"))
                                 .toString()
                                 .toUtf8();
    // Header split, then the body byte by byte: every piece is its own segment
    // as far as the reader can tell, since each waits for the last one read.
    send(*client, frame.left(3));
    for (int i = 3; i < frame.size(); ++i) {
        send(*client, frame.mid(i, 1));
        ASSERT_TRUE(kivo::test::processEventsUntil([&] { return client->bytesToWrite() == 0; }));
        // Gives the server its turn to read this byte before the next one is written.
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(kivo::test::processEventsUntil([&] { return received.count() == 1; }));
    // One more round of events, so that a second dispatch of the same frame would show in the
    // count.
    QCoreApplication::processEvents();
    EXPECT_EQ(received.count(), 1);
    EXPECT_EQ(at(0).arguments(), QStringLiteral("ann@example.org pass word"));
}

TEST_F(KivoApiServerTest, TwoFramesInOneWriteAreDispatchedInOrder)
{
    auto client = connectClient();
    // 12 and 15 bytes that can arrive in one read: the server must go on parsing after the first
    // frame instead of waiting for new data.
    send(*client, "000006 R 1 X000009 R 2 QUIT");
    ASSERT_TRUE(kivo::test::processEventsUntil([&] { return received.count() == 2; }));
    EXPECT_EQ(at(0).id(), QStringLiteral("1"));
    EXPECT_EQ(at(1).command(), QStringLiteral("QUIT"));
}

TEST_F(KivoApiServerTest, AFrameWithoutACommandWordIsIgnoredAndTheConnectionKept)
{
    auto client = connectClient();
    // The first body is the six bytes " R 1  " with both closing blanks, so its header is right
    // and the next frame starts where it should.
    send(*client, "000006 R 1  000006 R 2 Y");
    ASSERT_TRUE(kivo::test::processEventsUntil([&] { return received.count() == 1; }));
    EXPECT_EQ(at(0).id(), QStringLiteral("2"));
    EXPECT_EQ(client->state(), QAbstractSocket::ConnectedState);
}

TEST_F(KivoApiServerTest, ANulByteEndsTheBodysText)
{
    auto client = connectClient();
    // The length is given because the literal would otherwise end at its NUL: 6 header bytes and 8
    // body bytes make 14.
    send(*client, QByteArray("000008 R 1 X\0Z", 14));
    ASSERT_TRUE(kivo::test::processEventsUntil([&] { return received.count() == 1; }));
    EXPECT_EQ(at(0).command(), QStringLiteral("X"));
}

TEST_F(KivoApiServerTest, ASecondConnectionReplacesTheFirstAndItsHalfFrameIsLost)
{
    auto first = connectClient();
    // Ten bytes are announced and five follow. If they were kept, the second client's first five
    // bytes would complete this frame.
    send(*first, "000010 R 1 ");
    auto second = connectClient();
    EXPECT_TRUE(waitForClosed(*first));
    send(*second, "000006 R 2 Y");
    ASSERT_TRUE(kivo::test::processEventsUntil([&] { return received.count() == 1; }));
    EXPECT_EQ(at(0).id(), QStringLiteral("2"));
}

TEST_F(KivoApiServerTest, AConnectionOfAnotherUserIsRefusedAndTheClientKept)
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "needs root and setpriv to connect as another user";
    auto own = connectClient();
    const QTcpSocket* ownOnServer = currentClient();
    // "nobody" connects, sends a whole frame and reads until the server closes.
    QProcess other;
    // Exit code 7 marks a connection that was never made, which tells a refusal by the server from
    // a failure to reach it. The cat ends only when the server closes its side.
    other.start(QStringLiteral("setpriv"),
                {"--reuid=65534", "--regid=65534", "--clear-groups", "bash", "-c",
                 QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/%1 || exit 7; printf '000006 R 9 Y' >&3; cat <&3; exit 0")
                     .arg(server.serverPort())});
    ASSERT_TRUE(other.waitForStarted(5000));
    // Waits through the event loop, since a blocking wait would keep the server from closing the
    // connection that the process is waiting on.
    ASSERT_TRUE(kivo::test::processEventsUntil([&] { return other.state() == QProcess::NotRunning; }, 10000));
    // 0: it was connected (and then cut off).
    EXPECT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    EXPECT_EQ(received.count(), 0);
    EXPECT_EQ(currentClient(), ownOnServer);
    send(*own, "000006 R 1 X");
    ASSERT_TRUE(kivo::test::processEventsUntil([&] { return received.count() == 1; }));
    EXPECT_EQ(at(0).id(), QStringLiteral("1"));
}

TEST_F(KivoApiServerTest, AnAnswerReachesTheClientFramed)
{
    auto client = connectClient();
    const KivoApiCommand answer(false, QStringLiteral("ü7"), QStringLiteral("LOGIN"),
                                QStringLiteral("error \"Application not at login prompt\""));
    server.sendCommand(answer);
    const QByteArray expected = answer.toString().toUtf8();
    ASSERT_TRUE(kivo::test::processEventsUntil([&] { return client->bytesAvailable() >= expected.size(); }));
    const QByteArray frame = client->readAll();
    EXPECT_EQ(frame, expected);
    // The header counts bytes, not characters: the "ü" in the id adds two.
    EXPECT_EQ(frame.left(6).toInt(), frame.size() - 6);
}

TEST_F(KivoApiServerTest, AnswersWithoutAClientAreDropped)
{
    server.sendCommand(KivoApiCommand(false, QStringLiteral("1"), QStringLiteral("LOGIN"), QString()));
    EXPECT_FALSE(server.hasClient());
}

TEST(KivoApiServerPortTest, APortInUseLeavesTheServerClosed)
{
    KivoApiServer first(0);
    ASSERT_TRUE(first.isListening());
    kivo::test::LogCapture& log = kivo::test::LogCapture::instance();
    log.clear();
    // Asks for the port the first server holds, so listening must fail.
    KivoApiServer second(first.serverPort());
    EXPECT_FALSE(second.isListening());
    EXPECT_EQ(second.serverPort(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("cannot be opened")));
}

} // namespace
