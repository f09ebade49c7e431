#include "KamailioHarness.h"
#include "RawSipPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kivo::test;

namespace {

bool tcpConnects(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

} // namespace

// With and without a TCP listener: without one nothing but the harness keeps
// another server off the port, as Kamailio binds UDP with SO_REUSEADDR.
class KamailioHarnessTest : public ::testing::TestWithParam<bool>
{
};

INSTANTIATE_TEST_SUITE_P(Tcp, KamailioHarnessTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithTcp" : "UdpOnly";
                         });

// Two tests' servers on one machine: a port picked free can be taken by the
// other's Kamailio before this one binds it. The start must then come up on
// a port of its own rather than take the other server's answers for its own,
// which would send this test's requests to a proxy that knows none of its
// users (a 407 where a 404 or 200 was due).
TEST_P(KamailioHarnessTest, AnotherServerOnThePortIsNeverTakenForItsOwn)
{
    KamailioHarness::Options firstOptions;
    firstOptions.tcp = GetParam();
    KamailioHarness first(firstOptions);
    QString error;
    ASSERT_TRUE(first.start(&error)) << error.toStdString();

    KamailioHarness::Options secondOptions;
    secondOptions.domain = QStringLiteral("second.test");
    secondOptions.users = {{QStringLiteral("bob"), QStringLiteral("bobpw")}};
    secondOptions.port = first.port();
    secondOptions.tcp = GetParam();
    KamailioHarness second(secondOptions);
    ASSERT_TRUE(second.start(&error)) << error.toStdString();
    EXPECT_NE(second.port(), first.port());

    // Bob is known only to the second server: it takes his credentials and,
    // with nobody registered, answers 404; the first would challenge him.
    RawSipPeer bob;
    RawSipPeer::Message message;
    message.from = "<sip:bob@second.test>";
    message.to = "sip:alice@second.test";
    message.callId = "harness-own-server";
    message.contentType = "text/plain";
    message.body = "x";
    ASSERT_TRUE(bob.send(second.port(), message));
    RawSipPeer::Answer answer;
    ASSERT_TRUE(bob.waitForAnswer(message.callId, 10000, &answer));
    EXPECT_EQ(answer.status, 404) << answer.text.toStdString();
    EXPECT_TRUE(second.waitForLine(
        QStringLiteral("REQ"),
        [](const QString& line) {
            return KamailioHarness::field(line, QStringLiteral("callid")) == "harness-own-server";
        },
        5000));
    EXPECT_TRUE(first.lines(QStringLiteral("REQ")).isEmpty());
}

TEST_P(KamailioHarnessTest, ListensOnTcpOnlyWhenAsked)
{
    KamailioHarness::Options options;
    options.tcp = GetParam();
    KamailioHarness kamailio(options);
    QString error;
    ASSERT_TRUE(kamailio.start(&error)) << error.toStdString();
    EXPECT_EQ(tcpConnects(kamailio.port()), GetParam());

    RawSipPeer bob;
    RawSipPeer::Message message;
    message.to = "sip:alice@example.test";
    message.callId = "harness-udp";
    message.body = "x";
    ASSERT_TRUE(bob.send(kamailio.port(), message));
    RawSipPeer::Answer answer;
    ASSERT_TRUE(bob.waitForAnswer(message.callId, 10000, &answer));
    // Bob is no user of this server: challenged, and his answer is refused.
    EXPECT_GE(answer.status, 400) << answer.text.toStdString();
}

// TLS runs over TCP: asked for without TCP, the listener is there anyway.
TEST(KamailioHarnessTlsTest, TlsBringsTcpAlong)
{
    KamailioHarness::Options options;
    options.tcp = false;
    options.tls = true;
    KamailioHarness kamailio(options);
    QString error;
    ASSERT_TRUE(kamailio.start(&error)) << error.toStdString();
    EXPECT_TRUE(tcpConnects(kamailio.port()));
    EXPECT_TRUE(tcpConnects(kamailio.tlsPort()));
}

// What the next test of a suite that shares the server finds: a contact the
// test before registered (its port closed now) is gone, so a MESSAGE for that
// user is answered at once (404: neither the user nor the service is there)
// instead of waiting on the dead contact; the log starts over; a server the
// test before stopped runs again on its port.
TEST_P(KamailioHarnessTest, StartingOverForgetsRegistrationsAndTheLog)
{
    KamailioHarness::Options options;
    options.tcp = GetParam();
    options.users = {{QStringLiteral("alice"), QStringLiteral("alicepw")},
                     {QStringLiteral("bob"), QStringLiteral("bobpw")}};
    KamailioHarness kamailio(options);
    QString error;
    ASSERT_TRUE(kamailio.start(&error)) << error.toStdString();
    const int port = kamailio.port();

    // Alice registers a contact on a peer that is gone once this returns.
    const auto registerDeadContact = [port](const QByteArray& callId) {
        RawSipPeer alice;
        RawSipPeer::Message registration;
        registration.method = "REGISTER";
        registration.from = "<sip:alice@example.test>";
        registration.to = "sip:alice@example.test";
        registration.requestUri = "sip:example.test";
        registration.callId = callId;
        registration.user = "alice";
        registration.password = "alicepw";
        registration.headers = {{"Contact", "<sip:alice@127.0.0.1:" + QByteArray::number(alice.port()) + ">"},
                                {"Expires", "600"}};
        ASSERT_TRUE(alice.send(port, registration));
        RawSipPeer::Answer answer;
        ASSERT_TRUE(alice.waitForAnswer(registration.callId, 10000, &answer));
        ASSERT_EQ(answer.status, 200) << answer.text.toStdString();
    };
    RawSipPeer bob;
    ASSERT_NO_FATAL_FAILURE(registerDeadContact("harness-register"));
    // save() answers before the line is written.
    ASSERT_TRUE(kamailio.waitForLine(QStringLiteral("REGISTERED"), {}, 5000));

    kamailio.stop();
    ASSERT_TRUE(kamailio.startOver(&error)) << error.toStdString();
    EXPECT_TRUE(kamailio.isRunning());
    EXPECT_EQ(kamailio.port(), port);
    // A restart alone forgets (no location table); register the dead contact
    // again to see startOver forget it too.
    ASSERT_NO_FATAL_FAILURE(registerDeadContact("harness-register-again"));
    ASSERT_TRUE(kamailio.startOver(&error)) << error.toStdString();
    EXPECT_TRUE(kamailio.lines().isEmpty()) << kamailio.lines().join(QLatin1Char('\n')).toStdString();

    RawSipPeer::Message message;
    message.callId = "harness-after-start-over";
    message.contentType = "text/plain";
    message.body = "x";
    ASSERT_TRUE(bob.send(port, message));
    RawSipPeer::Answer answer;
    ASSERT_TRUE(bob.waitForAnswer(message.callId, 3000, &answer));
    EXPECT_EQ(answer.status, 404) << answer.text.toStdString();
    EXPECT_TRUE(kamailio.waitForLine(
        QStringLiteral("REQ"),
        [](const QString& line) {
            return KamailioHarness::field(line, QStringLiteral("callid")) == "harness-after-start-over";
        },
        5000));
    EXPECT_TRUE(kamailio.lines(QStringLiteral("REGISTERED")).isEmpty());
}
