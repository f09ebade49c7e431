// The static server ping: "\r\n\r\n" to a server outside any stack, over
// UDP and TCP to sockets of the test, over TLS to OpenSSL's own server.

#include "EventLoopWait.h"
#include "LogCapture.h"
#include "OpenSslCli.h"
#include "TempHome.h"
#include "VerboseLogs.h"

#include "sip/KivoSip.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

namespace {

using kivo::test::LogCapture;

// The transport numbers pingServer takes as its third argument. FailuresAreFailures passes 0 and
// 4, the values on either side, as types it has to refuse.
const int kUdp = 1;
const int kTcp = 2;
const int kTls = 3;

// A socket of the test on loopback with its port.
struct LocalSocket
{
    // Only binds the socket. A datagram socket can receive from here on, while a stream socket
    // takes no connection until the test calls listen().
    explicit LocalSocket(int type)
    {
        fd = socket(AF_INET, type, 0);
        // Zeroed, so sin_port stays 0 and bind() lets the kernel pick a free port. No test depends
        // on a fixed port being unused.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        // Reads back the port the kernel chose. It comes in network byte order, hence ntohs()
        // before it is stored.
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~LocalSocket() { close(fd); }

    // What arrives within the time; empty when nothing does.
    static QByteArray readFrom(int socket, int timeoutMs)
    {
        pollfd poller{socket, POLLIN, 0};
        // poll() gives 0 on a timeout and -1 on an error; both count as nothing received, so
        // recv() is not left to block.
        if (poll(&poller, 1, timeoutMs) <= 0)
            return QByteArray();
        // Larger than the four bytes of a ping, so a longer datagram shows up as a mismatch
        // instead of being cut down to the expected text.
        char buffer[64];
        const ssize_t n = recv(socket, buffer, sizeof buffer, 0);
        return n > 0 ? QByteArray(buffer, static_cast<int>(n)) : QByteArray();
    }

    int fd = -1;
    unsigned short port = 0;
};

TEST(KivoSipPing, AUdpPingIsOneDatagramOfTheKeepAliveText)
{
    LocalSocket server(SOCK_DGRAM);
    EXPECT_TRUE(KivoSip::pingServer("127.0.0.1", server.port, kUdp));
    EXPECT_EQ(LocalSocket::readFrom(server.fd, 5000), QByteArray("\r\n\r\n"));
}

TEST(KivoSipPing, ATcpPingIsTheKeepAliveTextOnANewConnection)
{
    LocalSocket server(SOCK_STREAM);
    // The kernel completes connections for a listening socket by itself, so pingServer can connect
    // and send on this same thread before accept() is called.
    ASSERT_EQ(listen(server.fd, 1), 0);
    EXPECT_TRUE(KivoSip::pingServer("localhost", server.port, kTcp));
    // accept() would block for good if no connection had been made; the poll turns that into a
    // failure after five seconds.
    pollfd poller{server.fd, POLLIN, 0};
    ASSERT_GT(poll(&poller, 1, 5000), 0);
    const int connection = accept(server.fd, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    QByteArray received;
    // TCP keeps no message boundaries, so the four bytes may come in pieces. A timeout or a closed
    // connection ends the loop early, and the comparison below then shows what did arrive.
    while (received.size() < 4) {
        const QByteArray more = LocalSocket::readFrom(connection, 5000);
        if (more.isEmpty())
            break;
        received += more;
    }
    close(connection);
    EXPECT_EQ(received, QByteArray("\r\n\r\n"));
}

TEST(KivoSipPing, FailuresAreFailures)
{
    kivo::test::VerboseLogs verbose;
    // A port nobody listens on: the socket is closed again at once.
    unsigned short closedPort = 0;
    {
        LocalSocket probe(SOCK_STREAM);
        closedPort = probe.port;
    }
    const struct
    {
        const char* name;
        const char* host;
        unsigned short port;
        int type;
        const char* logged;
    } cases[] = {
        {"unresolvable host", "no-such-host.invalid", 5060, kUdp,
         "Cannot get sockaddr for server ping, host: "},
        {"no host", "", 5060, kTcp, "Cannot get sockaddr for server ping, host: "},
        {"port 0", "127.0.0.1", 0, kUdp, "Cannot get sockaddr for server ping, host: "},
        {"refused connection", "127.0.0.1", closedPort, kTcp, "Failed to ping server"},
        {"unknown transport", "127.0.0.1", 5060, 4, "unknown transport type"},
        {"no transport", "127.0.0.1", 5060, 0, "unknown transport type"},
    };
    for (const auto& c : cases) {
        // Several cases expect the same text, so a line left by an earlier case would satisfy a
        // later one.
        LogCapture::instance().clear();
        EXPECT_FALSE(KivoSip::pingServer(c.host, c.port, c.type)) << c.name;
        EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel, QString::fromLatin1(c.logged)))
            << c.name;
    }
}

// A self-signed certificate for example.test and 127.0.0.1 in the folder.
bool makeCertificate(const kivo::test::TempHome& home, const QString& name)
{
    // Each call creates a new key, so two certificates with the same names still differ. "-nodes"
    // leaves the key unencrypted, so the server can load it without a passphrase.
    const auto made = kivo::test::openssl(
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), home.filePath(name + QStringLiteral(".key")), QStringLiteral("-out"),
         home.filePath(name + QStringLiteral(".pem")), QStringLiteral("-days"), QStringLiteral("1"),
         QStringLiteral("-subj"), QStringLiteral("/CN=example.test"), QStringLiteral("-addext"),
         QStringLiteral("subjectAltName=DNS:example.test,IP:127.0.0.1")});
    // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded
    // here and the caller stops on the result.
    EXPECT_TRUE(made.succeeded()) << made.err.toStdString();
    return made.succeeded();
}

TEST(KivoSipPing, ATlsPingReachesOnlyATrustedServer)
{
    kivo::test::TempHome home;
    ASSERT_TRUE(makeCertificate(home, QStringLiteral("server")));
    ASSERT_TRUE(makeCertificate(home, QStringLiteral("other")));
    // OpenSSL's own TLS server writes what its clients send to its output;
    // its input stays open, or it would end.
    QProcess server;
    // Port 0 lets the server choose a free port, which it prints on its ACCEPT line.
    server.start(QStringLiteral("openssl"),
                 {QStringLiteral("s_server"), QStringLiteral("-accept"), QStringLiteral("127.0.0.1:0"),
                  QStringLiteral("-cert"), home.filePath(QStringLiteral("server.pem")),
                  QStringLiteral("-key"), home.filePath(QStringLiteral("server.key"))});
    ASSERT_TRUE(server.waitForStarted(10000));
    QByteArray output;
    unsigned short port = 0;
    ASSERT_TRUE(kivo::test::processEventsUntil(
        [&] {
            // Waits in short slices and collects the output, as the line may arrive in several
            // reads.
            server.waitForReadyRead(10);
            output += server.readAllStandardOutput();
            const int at = output.indexOf("ACCEPT 127.0.0.1:");
            const int end = output.indexOf('\n', at);
            if (at >= 0 && end > at)
                port = static_cast<unsigned short>(output.mid(at + 17, end - at - 17).trimmed().toUInt());
            // Also stops when the server has exited; port is then still 0 and the check below
            // prints its output.
            return port != 0 || server.state() != QProcess::Running;
        },
        10000));
    ASSERT_NE(port, 0) << output.constData();

    // Another self-signed certificate of the same names is not the server's;
    // the right one does not name "localhost".
    EXPECT_FALSE(KivoSip::pingServer("127.0.0.1", port, kTls, home.filePath(QStringLiteral("other.pem"))));
    EXPECT_FALSE(KivoSip::pingServer("localhost", port, kTls, home.filePath(QStringLiteral("server.pem"))));
    // The certificate names 127.0.0.1 among its addresses.
    EXPECT_TRUE(KivoSip::pingServer("127.0.0.1", port, kTls, home.filePath(QStringLiteral("server.pem"))));
    // The server is a separate process and may print the ping only after pingServer has returned.
    EXPECT_TRUE(kivo::test::processEventsUntil(
        [&] {
            server.waitForReadyRead(10);
            output += server.readAllStandardOutput();
            return output.contains("\r\n\r\n");
        },
        5000))
        << output.constData();
    // Only the trusted connection carried anything.
    EXPECT_EQ(output.count("\r\n\r\n"), 1);
    server.kill();
    server.waitForFinished(5000);
}

} // namespace
