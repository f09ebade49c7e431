#include "RawSipPeer.h"
#include "StackFixture.h"

#include "sip/SipIncomingRequest.h"
#include "sip/SipRequestHook.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>

namespace {

// Whether a TCP connection to the address and port is taken (loopback
// answers at once, either way).
bool canConnect(const char* address, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &target.sin_addr);
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
    close(fd);
    return connected;
}

using kivo::test::KamailioHarness;
using kivo::test::StackFixture;
using kivo::test::StackRecorder;

// A hook that records that it ran (and whether the request came through the
// proxy), then does what the test gives it.
class TestHook : public SipRequestHook
{
public:
    TestHook(QByteArray name, std::vector<QByteArray>* order, std::mutex* mutex,
             std::function<void(SipIncomingRequest&)> action = nullptr)
        : m_name(std::move(name)), m_order(order), m_mutex(mutex), m_action(std::move(action))
    {}

    void onIncomingRequest(SipIncomingRequest& request) override
    {
        {
            std::lock_guard<std::mutex> lock(*m_mutex);
            m_order->push_back(m_name + ' ' + request.method() +
                               (request.cameThroughProxy() ? " proxy" : " direct"));
        }
        if (m_action)
            m_action(request);
    }

private:
    QByteArray m_name;
    std::vector<QByteArray>* m_order;
    std::mutex* m_mutex;
    std::function<void(SipIncomingRequest&)> m_action;
};

class SipStackRequests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KamailioHarness::Options options;
        options.users = {{QStringLiteral("alice"), QStringLiteral("alicepw")},
                         {QStringLiteral("bob"), QStringLiteral("bobpw")}};
        kamailio = std::make_unique<KamailioHarness>(options);
        QString error;
        ASSERT_TRUE(kamailio->start(&error)) << error.toStdString();
    }

    // Starts a stack registered as the user; waits for the registration.
    void startRegistered(SipStack& stack, StackRecorder& recorder, SipTransport::Protocol protocol,
                         const QByteArray& user, const QByteArray& password)
    {
        QString error;
        ASSERT_TRUE(stack.start(StackFixture::stackConfig(*kamailio, protocol), &error))
            << error.toStdString();
        ASSERT_TRUE(stack.addAccount(StackFixture::account(*kamailio, protocol, user, password), &error))
            << error.toStdString();
        ASSERT_TRUE(recorder.waitFor([&] { return !recorder.registrations.empty(); }));
        ASSERT_TRUE(recorder.read<bool>([&] { return recorder.registrations[0].registered; }));
    }

    // Starts alice's stack over TCP with the configuration; waits for the
    // first registration report.
    void startAlice(SipStack& stack, StackRecorder& recorder, const SipStackConfig& config)
    {
        QString error;
        ASSERT_TRUE(stack.start(config, &error)) << error.toStdString();
        ASSERT_TRUE(
            stack.addAccount(StackFixture::account(*kamailio, SipTransport::Tcp, "alice", "alicepw"), &error))
            << error.toStdString();
        ASSERT_TRUE(recorder.waitFor([&] { return !recorder.registrations.empty(); }));
    }

    std::vector<QByteArray> hookOrder() const
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        return order;
    }

    std::unique_ptr<KamailioHarness> kamailio;
    mutable std::mutex hookMutex;
    std::vector<QByteArray> order;
};

TEST_F(SipStackRequests, AMessageCrossesTheProxyWithItsCallIdHeadersAndBinaryBody)
{
    StackRecorder aliceRecorder;
    StackRecorder bobRecorder;
    SipStack alice(&aliceRecorder);
    SipStack bob(&bobRecorder);
    TestHook decrypt("decrypt", &order, &hookMutex, [](SipIncomingRequest& request) {
        request.setBody(request.body().toHex(), "text", "plain");
    });
    TestHook filter("filter", &order, &hookMutex);
    TestHook log("log", &order, &hookMutex);
    // Added out of order on purpose: they run by priority.
    bob.addRequestHook(63, &decrypt);
    bob.addRequestHook(7, &log);
    bob.addRequestHook(16, &filter);
    startRegistered(alice, aliceRecorder, SipTransport::Tcp, "alice", "alicepw");
    startRegistered(bob, bobRecorder, SipTransport::Tcp, "bob", "bobpw");

    // Every byte of the literal but its terminating NUL, the leading NUL included.
    static const char bytes[] = "\x00\x01\xff\xfe binary \r\n\r\n end";
    const QByteArray body(bytes, sizeof bytes - 1);
    SipOutgoingRequest message;
    message.method = "MESSAGE";
    message.targetUri = "sip:bob@example.test";
    message.callId = "0b1c9c1e-5a7c-4f4e-9c62-7f3c2b0e1d01";
    message.contentType = "application/octet-stream";
    message.body = body;
    message.headers = {{"X-checksum", "abc"}, {"X-offline", "yes"}};
    int marker = 7;
    message.userData = &marker;
    QString error;
    ASSERT_TRUE(alice.sendRequest(message, &error)) << error.toStdString();

    ASSERT_TRUE(aliceRecorder.waitFor([&] { return !aliceRecorder.results.empty(); }));
    const SipRequestResult result =
        aliceRecorder.read<SipRequestResult>([&] { return aliceRecorder.results[0]; });
    EXPECT_EQ(result.statusCode, 200);
    EXPECT_EQ(result.callId, message.callId);
    EXPECT_EQ(result.method, QByteArray("MESSAGE"));
    EXPECT_EQ(result.userData, &marker);

    ASSERT_TRUE(bobRecorder.waitFor([&] { return !bobRecorder.messages.empty(); }));
    const auto received =
        bobRecorder.read<kivo::test::ReceivedMessage>([&] { return bobRecorder.messages[0]; });
    EXPECT_EQ(received.callId, message.callId);
    EXPECT_EQ(received.from, QByteArray("sip:alice@example.test"));
    // The decryption hook's body is what the listener sees.
    EXPECT_EQ(received.contentType, QByteArray("text/plain"));
    EXPECT_EQ(received.body, body.toHex());
    int checksumAt = -1;
    int offlineAt = -1;
    for (int i = 0; i < received.headers.size(); ++i) {
        if (received.headers[i].first == "X-checksum")
            checksumAt = i;
        if (received.headers[i].first == "X-offline")
            offlineAt = i;
    }
    ASSERT_GE(checksumAt, 0);
    EXPECT_EQ(received.headers[checksumAt].second, QByteArray("abc"));
    EXPECT_GT(offlineAt, checksumAt);
    EXPECT_NE(received.thread, std::this_thread::get_id());

    const std::vector<QByteArray> expected = {"log MESSAGE proxy", "filter MESSAGE proxy",
                                              "decrypt MESSAGE proxy"};
    EXPECT_EQ(hookOrder(), expected);

    // The credentials of the registration went with the MESSAGE: the proxy
    // passed it at once, without a challenge.
    const QStringList requests = kamailio->lines(QStringLiteral("REQ"));
    int withCallId = 0;
    for (const QString& line : requests)
        withCallId +=
            KamailioHarness::field(line, QStringLiteral("callid")) == QLatin1String(message.callId) ? 1 : 0;
    EXPECT_EQ(withCallId, 1);
}

TEST_F(SipStackRequests, AHookThatAnswersEndsTheRequestWithItsCode)
{
    StackRecorder aliceRecorder;
    StackRecorder bobRecorder;
    SipStack alice(&aliceRecorder);
    SipStack bob(&bobRecorder);
    TestHook refuse("refuse", &order, &hookMutex,
                    [](SipIncomingRequest& request) { request.respond(406, "X-checksum mismatch"); });
    TestHook later("later", &order, &hookMutex);
    bob.addRequestHook(63, &refuse);
    bob.addRequestHook(64, &later);
    startRegistered(alice, aliceRecorder, SipTransport::Udp, "alice", "alicepw");
    startRegistered(bob, bobRecorder, SipTransport::Udp, "bob", "bobpw");

    SipOutgoingRequest message;
    message.method = "MESSAGE";
    message.targetUri = "sip:bob@example.test";
    message.contentType = "text/plain";
    message.body = "hello";
    ASSERT_TRUE(alice.sendRequest(message));
    ASSERT_TRUE(aliceRecorder.waitFor([&] { return !aliceRecorder.results.empty(); }));
    const SipRequestResult result =
        aliceRecorder.read<SipRequestResult>([&] { return aliceRecorder.results[0]; });
    EXPECT_EQ(result.statusCode, 406);
    EXPECT_EQ(result.reason, QByteArray("X-checksum mismatch"));
    EXPECT_FALSE(result.callId.isEmpty()); // the stack made one
    const std::vector<QByteArray> expected = {"refuse MESSAGE proxy"};
    EXPECT_EQ(hookOrder(), expected);
    EXPECT_TRUE(bobRecorder.read<bool>([&] { return bobRecorder.messages.empty(); }));
}

TEST_F(SipStackRequests, ARequestNoHookTakesIsAnsweredNotImplemented)
{
    StackRecorder aliceRecorder;
    StackRecorder bobRecorder;
    SipStack alice(&aliceRecorder);
    SipStack bob(&bobRecorder);
    startRegistered(alice, aliceRecorder, SipTransport::Udp, "alice", "alicepw");
    startRegistered(bob, bobRecorder, SipTransport::Udp, "bob", "bobpw");

    SipOutgoingRequest notify;
    notify.method = "NOTIFY";
    notify.targetUri = "sip:bob@example.test";
    notify.headers = {{"X-Event", "id=opened; by=alice"}};
    ASSERT_TRUE(alice.sendRequest(notify));
    ASSERT_TRUE(aliceRecorder.waitFor([&] { return !aliceRecorder.results.empty(); }));
    EXPECT_EQ(aliceRecorder.read<int>([&] { return aliceRecorder.results[0].statusCode; }), 501);
}

TEST_F(SipStackRequests, ASecondChallengeIsFinal)
{
    StackRecorder recorder;
    SipStack alice(&recorder);
    QString error;
    ASSERT_TRUE(alice.start(StackFixture::stackConfig(*kamailio, SipTransport::Udp), &error));
    ASSERT_TRUE(
        alice.addAccount(StackFixture::account(*kamailio, SipTransport::Udp, "alice", "wrong"), &error));

    SipOutgoingRequest message;
    message.method = "MESSAGE";
    message.targetUri = "sip:bob@example.test";
    message.callId = "second-challenge-1";
    message.contentType = "text/plain";
    message.body = "hello";
    ASSERT_TRUE(alice.sendRequest(message));
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.results.empty(); }));
    EXPECT_EQ(recorder.read<int>([&] { return recorder.results[0].statusCode; }), 407);
    int sent = 0;
    for (const QString& line : kamailio->lines(QStringLiteral("REQ")))
        sent += KamailioHarness::field(line, QStringLiteral("callid")) == QLatin1String("second-challenge-1")
                    ? 1
                    : 0;
    EXPECT_EQ(sent, 2);
}

TEST_F(SipStackRequests, ARequestOverAFailedConnectionEndsWithATransportError)
{
    StackRecorder recorder;
    SipStack alice(&recorder);
    startRegistered(alice, recorder, SipTransport::Tcp, "alice", "alicepw");
    kamailio->stop();
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.transportStates.empty(); }));
    EXPECT_FALSE(recorder.read<bool>([&] { return recorder.transportStates[0]; }));

    SipOutgoingRequest message;
    message.method = "MESSAGE";
    message.targetUri = "sip:bob@example.test";
    message.contentType = "text/plain";
    message.body = "hello";
    ASSERT_TRUE(alice.sendRequest(message));
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.results.empty(); }));
    EXPECT_EQ(recorder.read<int>([&] { return recorder.results[0].statusCode; }), 503);
    alice.stop(200);
}

// The caller never waits for the worker: a request that cannot be built is
// handed over all the same and ends as not sent, with the Call-ID, body and
// user data it was given; only a stack that does not run refuses at once.
TEST_F(SipStackRequests, ARequestThatCannotBeBuiltEndsAsNotSent)
{
    StackRecorder recorder;
    SipStack alice(&recorder);
    startRegistered(alice, recorder, SipTransport::Udp, "alice", "alicepw");

    SipOutgoingRequest message;
    message.method = "MESSAGE";
    message.targetUri = "sip:not an id@example.test";
    message.callId = "not-built-1";
    message.body = "hello";
    int marker = 3;
    message.userData = &marker;
    QString error;
    ASSERT_TRUE(alice.sendRequest(message, &error)) << error.toStdString();
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.results.empty(); }));
    const SipRequestResult result = recorder.read<SipRequestResult>([&] { return recorder.results[0]; });
    EXPECT_EQ(result.statusCode, SipRequestResult::notSent);
    EXPECT_EQ(result.callId, QByteArray("not-built-1"));
    EXPECT_EQ(result.method, QByteArray("MESSAGE"));
    EXPECT_EQ(result.body, QByteArray("hello"));
    EXPECT_EQ(result.userData, &marker);
    EXPECT_TRUE(result.reason.contains("Invalid target URI")) << result.reason.constData();
    EXPECT_TRUE(kamailio->lines(QStringLiteral("REQ")).filter(QStringLiteral("not-built-1")).isEmpty());

    alice.stop(200);
    EXPECT_FALSE(alice.sendRequest(message, &error));
    EXPECT_EQ(error, QStringLiteral("The stack does not run"));
    EXPECT_EQ(recorder.read<size_t>([&] { return recorder.results.size(); }), 1u);
}

// Through the proxy a body beyond the stack's bound is read past, not kept,
// and the request answered 413; one within the bound is taken.
TEST_F(SipStackRequests, ABodyBeyondTheBoundIsNotKeptAndIsAnswered413)
{
    StackRecorder recorder;
    SipStack alice(&recorder);
    SipStackConfig config = StackFixture::stackConfig(*kamailio, SipTransport::Tcp);
    config.maxBodyBytes = 4096;
    ASSERT_NO_FATAL_FAILURE(startAlice(alice, recorder, config));

    kivo::test::RawSipPeer bob;
    const auto answer = [&](const QByteArray& callId, int size) {
        kivo::test::RawSipPeer::Message message;
        message.callId = callId;
        message.contentType = "text/plain";
        message.body = QByteArray(size, 'x');
        kivo::test::RawSipPeer::Answer answer;
        if (!bob.send(kamailio->port(), message) || !bob.waitForAnswer(callId, 5000, &answer))
            return 0;
        return answer.status;
    };
    EXPECT_EQ(answer("too-large", 6000), 413);
    EXPECT_EQ(answer("within-bound", 4000), 200);
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.messages.empty(); }));
    EXPECT_EQ(recorder.read<size_t>([&] { return recorder.messages.size(); }), 1u);
    EXPECT_EQ(recorder.read<QByteArray>([&] { return recorder.messages[0].callId; }), QByteArray("within-bound"));
    EXPECT_TRUE(alice.registrationInfo().isRegistered());
}

// Connections others open over TCP from the proxy's own host (127.0.0.1):
// one that has delivered no whole message by the deadline (short here, set
// by the test) is closed, however many keep-alives it sends meanwhile.
struct UnprovenConnection
{
    const char* name;
    QByteArray first;      // sent as the connection opens
    QByteArray repeatedly; // sent again while the test waits for the close
};

void PrintTo(const UnprovenConnection& connection, std::ostream* out)
{
    *out << connection.name;
}

class SipStackUnprovenConnection : public SipStackRequests, public ::testing::WithParamInterface<UnprovenConnection>
{
};

TEST_P(SipStackUnprovenConnection, IsClosedAtTheDeadline)
{
    StackRecorder recorder;
    SipStack alice(&recorder);
    SipStackConfig config = StackFixture::stackConfig(*kamailio, SipTransport::Tcp);
    config.firstMessageDeadlineMs = 200;
    ASSERT_NO_FATAL_FAILURE(startAlice(alice, recorder, config));
    const int port = alice.localPort();

    kivo::test::RawSipPeer stranger(kivo::test::RawSipPeer::Tcp);
    ASSERT_TRUE(stranger.sendBytes(port, GetParam().first));
    bool closed = false;
    for (int round = 0; round < 100 && !closed; ++round) {
        closed = stranger.waitForClose(port, 50);
        if (!closed && !GetParam().repeatedly.isEmpty())
            stranger.sendBytes(port, GetParam().repeatedly);
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(alice.registrationInfo().isRegistered());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SipStackUnprovenConnection,
    ::testing::Values(UnprovenConnection{"silent", QByteArray(), QByteArray()},
                      UnprovenConnection{"keepAlives", "\r\n\r\n", "\r\n\r\n"},
                      UnprovenConnection{"headersNeverEnding",
                                         "MESSAGE sip:alice@example.test SIP/2.0\r\nMax-Forwards: 70\r\n",
                                         "X-more: yes\r\n"}),
    [](const ::testing::TestParamInfo<UnprovenConnection>& info) { return std::string(info.param.name); });

// Past the bound on connections held at once, a new one from the proxy's
// host is closed as it comes, while those before it stay open.
TEST_F(SipStackRequests, PastTheBoundOnConnectionsANewOneIsClosedAsItComes)
{
    StackRecorder recorder;
    SipStack alice(&recorder);
    SipStackConfig config = StackFixture::stackConfig(*kamailio, SipTransport::Tcp);
    config.maxInboundConnections = 2;
    // Longer than any wait below: only the bound closes anything here.
    config.firstMessageDeadlineMs = 600000;
    ASSERT_NO_FATAL_FAILURE(startAlice(alice, recorder, config));
    const int port = alice.localPort();

    kivo::test::RawSipPeer first(kivo::test::RawSipPeer::Tcp);
    kivo::test::RawSipPeer second(kivo::test::RawSipPeer::Tcp);
    kivo::test::RawSipPeer third(kivo::test::RawSipPeer::Tcp);
    ASSERT_TRUE(first.sendBytes(port, "\r\n\r\n"));
    ASSERT_TRUE(second.sendBytes(port, "\r\n\r\n"));
    ASSERT_TRUE(third.sendBytes(port, "\r\n\r\n"));
    EXPECT_TRUE(third.waitForClose(port, 5000));
    // Accepted in the order they came, so these were let in before.
    EXPECT_FALSE(first.waitForClose(port, 1));
    EXPECT_FALSE(second.waitForClose(port, 1));
}

// Given no address to listen on, the stack listens over TCP only on the
// local address that leads to the proxy (127.0.0.1 here), once it knows the
// proxy's: on another local address there is no one.
TEST_F(SipStackRequests, WithoutAnAddressOfItsOwnTheStackListensOnlyTowardTheProxy)
{
    StackRecorder recorder;
    SipStack alice(&recorder);
    SipStackConfig config = StackFixture::stackConfig(*kamailio, SipTransport::Tcp);
    config.bindAddress.clear();
    ASSERT_NO_FATAL_FAILURE(startAlice(alice, recorder, config));
    EXPECT_TRUE(alice.registrationInfo().isRegistered());
    ASSERT_TRUE(kivo::test::waitUntil([&] { return alice.localPort() > 0; }, 5000));
    EXPECT_TRUE(canConnect("127.0.0.1", alice.localPort()));
    EXPECT_FALSE(canConnect("127.0.0.2", alice.localPort()));
}

// Whether a datagram sent to 127.0.0.1:port from a socket of its own finds
// nobody there: the system answers "port unreachable", which the sending
// socket, connected, reads as a refusal within the time.
bool nobodyTakesDatagramsAt(int port, const QByteArray& bytes, int timeoutMs)
{
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool refused = false;
    if (sender >= 0 && ::connect(sender, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 &&
        ::send(sender, bytes.constData(), static_cast<size_t>(bytes.size()), 0) == bytes.size()) {
        pollfd poller{sender, POLLIN, 0};
        char answer[512];
        refused = poll(&poller, 1, timeoutMs) > 0 && recv(sender, answer, sizeof answer, 0) < 0 &&
                  errno == ECONNREFUSED;
    }
    close(sender);
    return refused;
}

// Given no address to listen on, the stack over UDP has no socket a stranger
// can reach: it registers and takes the proxy's requests on a socket
// connected to the proxy, and a datagram from anywhere else to the port it
// registered finds nobody there.
TEST_F(SipStackRequests, WithoutAnAddressOfItsOwnTheStackTakesDatagramsOnlyFromTheProxy)
{
    StackRecorder aliceRecorder;
    StackRecorder bobRecorder;
    SipStack alice(&aliceRecorder);
    SipStack bob(&bobRecorder);
    TestHook watch("watch", &order, &hookMutex);
    bob.addRequestHook(1, &watch);
    startRegistered(alice, aliceRecorder, SipTransport::Udp, "alice", "alicepw");
    SipStackConfig config = StackFixture::stackConfig(*kamailio, SipTransport::Udp);
    config.bindAddress.clear();
    QString error;
    ASSERT_TRUE(bob.start(config, &error)) << error.toStdString();
    ASSERT_TRUE(bob.addAccount(StackFixture::account(*kamailio, SipTransport::Udp, "bob", "bobpw"), &error))
        << error.toStdString();
    ASSERT_TRUE(bobRecorder.waitFor([&] { return !bobRecorder.registrations.empty(); }));
    ASSERT_TRUE(bobRecorder.read<bool>([&] { return bobRecorder.registrations[0].registered; }));
    EXPECT_EQ(bob.localPort(), 0);
    QString line;
    ASSERT_TRUE(kamailio->waitForLine(
        QStringLiteral("REGISTERED"),
        [](const QString& l) {
            return KamailioHarness::field(l, QStringLiteral("user")) == QLatin1String("bob");
        },
        5000, &line));
    const QRegularExpressionMatch contact =
        QRegularExpression(QStringLiteral("@127\\.0\\.0\\.1:(\\d+)"))
            .match(KamailioHarness::field(line, QStringLiteral("contact")));
    ASSERT_TRUE(contact.hasMatch()) << line.toStdString();

    const QByteArray forged = "NOTIFY sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9"
                              ";branch=z9hG4bK-stranger;rport\r\nMax-Forwards: 70\r\n"
                              "From: <sip:notifier@example.test>;tag=f\r\nTo: <sip:bob@example.test>\r\n"
                              "Call-ID: stranger-1\r\nCSeq: 1 NOTIFY\r\nContent-Length: 0\r\n\r\n";
    EXPECT_TRUE(nobodyTakesDatagramsAt(contact.captured(1).toInt(), forged, 5000));

    SipOutgoingRequest notify;
    notify.method = "NOTIFY";
    notify.targetUri = "sip:bob@example.test";
    notify.headers = {{"X-Event", "id=opened; by=alice"}};
    ASSERT_TRUE(alice.sendRequest(notify));
    ASSERT_TRUE(kivo::test::waitUntil([&] { return !hookOrder().empty(); }, 5000));
    const std::vector<QByteArray> expected = {"watch NOTIFY proxy"};
    EXPECT_EQ(hookOrder(), expected);
    EXPECT_EQ(bob.sendKeepAlive(), 1);
}

// A request straight to the stack's UDP port, not through the proxy, never
// reaches the hooks, whatever its Via claims: the channel it came on is
// closed unanswered. A request through the proxy afterwards does.
TEST_F(SipStackRequests, ARequestSentStraightToTheStackNeverReachesTheHooks)
{
    StackRecorder aliceRecorder;
    StackRecorder bobRecorder;
    SipStack alice(&aliceRecorder);
    SipStack bob(&bobRecorder);
    TestHook watch("watch", &order, &hookMutex);
    bob.addRequestHook(1, &watch);
    startRegistered(alice, aliceRecorder, SipTransport::Udp, "alice", "alicepw");
    startRegistered(bob, bobRecorder, SipTransport::Udp, "bob", "bobpw");

    // Claims in its Via to be the proxy, but comes from another port.
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(bob.localPort()));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const QByteArray forged = "NOTIFY sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                              QByteArray::number(kamailio->port()) +
                              ";branch=z9hG4bK-forged;rport\r\nMax-Forwards: 70\r\n"
                              "From: <sip:notifier@example.test>;tag=f\r\nTo: <sip:bob@example.test>\r\n"
                              "Call-ID: forged-1\r\nCSeq: 1 NOTIFY\r\nContent-Length: 0\r\n\r\n";
    sendto(sender, forged.constData(), static_cast<size_t>(forged.size()), 0,
           reinterpret_cast<const sockaddr*>(&target), sizeof target);

    // Datagrams are read in the order they came: once alice's request is
    // seen, the forged one has been through.
    SipOutgoingRequest notify;
    notify.method = "NOTIFY";
    notify.targetUri = "sip:bob@example.test";
    notify.headers = {{"X-Event", "id=opened; by=alice"}};
    ASSERT_TRUE(alice.sendRequest(notify));
    const bool seen = kivo::test::waitUntil([&] { return !hookOrder().empty(); }, 5000);
    char answer[512];
    const ssize_t answered = recv(sender, answer, sizeof answer, MSG_DONTWAIT);
    close(sender);
    ASSERT_TRUE(seen);
    const std::vector<QByteArray> expected = {"watch NOTIFY proxy"};
    EXPECT_EQ(hookOrder(), expected);
    EXPECT_LT(answered, 0) << "the forged request was answered";
}

} // namespace
