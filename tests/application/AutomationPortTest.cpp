// The automation port alone: a LOGIN hands the credentials on or is answered
// with its error, over a real loopback connection.

#include "application/AutomationPort.h"

#include "ApiFrame.h"
#include "EventLoopWait.h"
#include "api/KivoApiCommand.h"
#include "api/KivoApiServer.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

using kivo::test::processEventsUntil;

// Runs AutomationPort against a real TCP client on the loopback address, with a callback in place
// of the login prompt. The callback notes the credentials and returns atPrompt, and a false return
// becomes the error sent to the client. One test hands parsed commands straight to process() and
// reads the answers from the socket, the other sends a command through the socket as well.
class AutomationPortTest : public ::testing::Test
{
protected:
    int argc = 1;
    char programName[18] = "application_tests";
    char* argv[2] = {programName, nullptr};
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, which the client then reads from serverPort().
        port.start(0);
        ASSERT_NE(port.server(), nullptr);
        client.connectToHost(QHostAddress::LocalHost, port.server()->serverPort());
        ASSERT_TRUE(client.waitForConnected(5000));
        // The client can count as connected before the server's event loop has taken the
        // connection, and answers need a client on the server's side.
        ASSERT_TRUE(processEventsUntil([&] { return port.server()->hasClient(); }));
    }

    // The next frame's body; a request with no answer waits a second for none.
    QString answer() { return kivo::test::nextApiFrame(client, 1000); }

    QCoreApplication application{argc, argv};
    bool atPrompt = true;
    QStringList logins;
    // The callback uses atPrompt and logins, so both are declared before the port and outlive it.
    AutomationPort port{[this](const QString& userName, const QString& password) {
        if (atPrompt)
            logins << userName + '/' + password;
        return atPrompt;
    }};
    QTcpSocket client;
};

TEST_F(AutomationPortTest, ALoginIsHandedOnOrAnsweredWithItsError)
{
    const struct
    {
        const char* body;
        bool atPrompt;
        const char* login;
        const char* answer;
    } cases[] = {
        {" R 1 LOGIN ann@example.test pw", true, "ann@example.test/pw", ""},
        {" R 2 LOGIN ann@example.test pw", false, "", " A 2 LOGIN error \"Application not at login prompt\""},
        {" R 3 LOGIN a  b", true, "", " A 3 LOGIN error \"Invalid parameters\""},
        {" R 4 LOGIN a", true, "", " A 4 LOGIN error \"Invalid parameters\""},
        // Another command is only logged.
        {" R 5 STATUS a b", true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        atPrompt = c.atPrompt;
        logins.clear();
        // For requests 3 and 4 atPrompt is true yet no login is noted, so bad parameters are
        // refused before the callback is asked.
        port.process(KivoApiCommand::parse(QString::fromUtf8(c.body)));
        EXPECT_EQ(logins.join(','), QString::fromUtf8(c.login));
        EXPECT_EQ(answer(), QString::fromUtf8(c.answer));
    }
}

TEST_F(AutomationPortTest, ACommandFromTheDriverIsProcessedAndMessagesGoBack)
{
    client.write(KivoApiCommand::parse(QStringLiteral(" R 7 LOGIN ann pw")).toString().toUtf8());
    ASSERT_TRUE(processEventsUntil([&] { return !logins.isEmpty(); }));
    EXPECT_EQ(logins, QStringList{QStringLiteral("ann/pw")});

    KivoApiServer* server = port.server();
    // Starting again keeps the same server and its connected client, which still gets the message
    // below.
    port.start(0);
    EXPECT_EQ(port.server(), server);
    // The prefix counts the body with its leading blank: " N 1 READY" has 10 characters.
    port.sendMessage(QStringLiteral("000010 N 1 READY"));
    ASSERT_TRUE(processEventsUntil([&] { return client.bytesAvailable() > 0; }));
    EXPECT_EQ(client.readAll(), QByteArray("000010 N 1 READY"));
}

} // namespace
