// What a peer's bytes make of the SIP stack underneath before any rule of
// ours: bodies belle-sip would inflate or split into parts, and challenges it
// would keep and answer, as a request through the proxy and as the answer to
// a MESSAGE of ours. Every row ends in a final answer, hands nothing on that
// the program never sends, and leaves the stack working.

#include "RawSipPeer.h"
#include "StackFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using kivo::test::KamailioHarness;
using kivo::test::RawSipPeer;
using kivo::test::StackFixture;
using kivo::test::StackRecorder;

// A zlib stream of that many bytes of one letter: a few kilobytes that
// belle-sip would inflate to all of them.
QByteArray deflated(int bytes)
{
    return qCompress(QByteArray(bytes, 'a'), 9).mid(4);
}

QByteArray parts(const QByteArray& boundary, int count)
{
    QByteArray body;
    for (int i = 0; i < count; ++i)
        body += "--" + boundary + "\r\n\r\nx\r\n";
    return body + "--" + boundary + "--\r\n";
}

// A body and the headers that say what it is, in the spelling under test.
struct BodyShape
{
    const char* name;
    SipHeaderList headers;
    QByteArray body;
};

const QByteArray kPartsNoBoundary = "--x\r\nContent-Type: text/plain\r\n\r\nhello\r\n--x--\r\n";

// Every header belle-sip acts on when it reads a body (Content-Encoding: it
// inflates; a multipart Content-Type: it splits and parses the parts), in
// its long name, compact form, other letter case and repeated.
std::vector<BodyShape> refusedShapes()
{
    const QByteArray inflating = deflated(8 * 1024 * 1024);
    return {
        {"EncodingLongName", {{"Content-Type", "text/plain"}, {"Content-Encoding", "deflate"}}, inflating},
        {"EncodingCompact", {{"Content-Type", "text/plain"}, {"e", "deflate"}}, inflating},
        {"EncodingCompactUpperCase", {{"Content-Type", "text/plain"}, {"E", "gzip"}}, inflating},
        {"EncodingOtherCase", {{"Content-Type", "text/plain"}, {"content-encoding", "DEFLATE"}}, inflating},
        {"EncodingRepeated",
         {{"Content-Type", "text/plain"}, {"Content-Encoding", "identity"}, {"Content-Encoding", "deflate"}},
         inflating},
        {"EncodingOverPlainBody", {{"Content-Type", "text/plain"}, {"e", "deflate"}}, "not compressed at all"},
        {"EncodingWithoutBody", {{"Content-Encoding", "deflate"}}, QByteArray()},
        {"PartsNoBoundary", {{"Content-Type", "multipart/mixed"}}, kPartsNoBoundary},
        {"PartsNoBoundaryCompact", {{"c", "multipart/mixed"}}, kPartsNoBoundary},
        {"PartsNoBoundaryOtherCase", {{"content-type", "MULTIPART/Mixed"}}, kPartsNoBoundary},
        {"PartsTypeRepeated", {{"Content-Type", "text/plain"}, {"Content-Type", "multipart/mixed"}}, kPartsNoBoundary},
        {"PartsNone", {{"Content-Type", "multipart/mixed;boundary=abc"}}, "--abc--\r\n"},
        {"PartsMany", {{"Content-Type", "multipart/mixed;boundary=p"}}, parts("p", 3500)},
        {"PartsCompressed",
         {{"Content-Type", "multipart/mixed;boundary=p"}, {"Content-Encoding", "deflate"}},
         qCompress(parts("p", 20000), 9).mid(4)},
        {"PartsCompressedNoBoundary", {{"Content-Type", "multipart/mixed"}, {"e", "deflate"}},
         qCompress(kPartsNoBoundary, 9).mid(4)},
    };
}

class SipStackPeerBytes : public ::testing::Test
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

    void startAlice(SipStack& stack, StackRecorder& recorder,
                    SipTransport::Protocol protocol = SipTransport::Udp)
    {
        QString error;
        SipStackConfig config = StackFixture::stackConfig(*kamailio, protocol);
        config.maxBodyBytes = kMaxBody;
        ASSERT_TRUE(stack.start(config, &error)) << error.toStdString();
        ASSERT_TRUE(
            stack.addAccount(StackFixture::account(*kamailio, protocol, "alice", "alicepw"), &error))
            << error.toStdString();
        ASSERT_TRUE(recorder.waitFor([&] { return !recorder.registrations.empty(); }));
        ASSERT_TRUE(recorder.read<bool>([&] { return recorder.registrations[0].registered; }));
    }

    // Bob through the proxy: the final status alice's stack answered.
    int requestStatus(RawSipPeer& bob, const QByteArray& callId, const BodyShape& shape)
    {
        RawSipPeer::Message message;
        message.callId = callId;
        message.headers = shape.headers;
        message.body = shape.body;
        RawSipPeer::Answer answer;
        if (!bob.send(kamailio->port(), message) || !bob.waitForAnswer(callId, 10000, &answer))
            return 0;
        return answer.status;
    }

    // Alice's MESSAGE to bob, who answers it as the test writes: the final
    // status alice's stack reported for it.
    int answeredStatus(SipStack& alice, StackRecorder& recorder, RawSipPeer& bob, const QByteArray& callId,
                       const QByteArray& answer)
    {
        SipOutgoingRequest request;
        request.method = "MESSAGE";
        request.targetUri = "sip:bob@" + kamailio->domain().toLatin1();
        request.callId = callId;
        request.contentType = "text/plain";
        request.body = "hello bob";
        QString error;
        if (!alice.sendRequest(request, &error))
            return 0;
        QByteArray received;
        if (!bob.waitForRequest(callId, 10000, &received))
            return -1;
        const int status = answer.left(answer.indexOf(' ')).toInt();
        if (!bob.sendBytes(kamailio->port(),
                           RawSipPeer::answerText(received, status, answer.mid(answer.indexOf(' ') + 1),
                                                  currentHeaders, currentBody)))
            return -2;
        return resultFor(recorder, callId);
    }

    static int resultFor(StackRecorder& recorder, const QByteArray& callId)
    {
        int status = 0;
        recorder.waitFor(
            [&] {
                for (const SipRequestResult& result : recorder.results)
                    if (result.callId == callId)
                        status = result.statusCode;
                return status != 0;
            },
            15000);
        return status;
    }

    static constexpr qint64 kMaxBody = 48 * 1024;
    std::unique_ptr<KamailioHarness> kamailio;
    SipHeaderList currentHeaders;
    QByteArray currentBody;
};

// The stack's own transport to the proxy: a datagram a message, or a
// connection whose framing the body's length keeps.
class SipStackPeerBytesOver : public SipStackPeerBytes,
                              public ::testing::WithParamInterface<SipTransport::Protocol>
{
};

// A control row on either side of the table: a plain body is taken and handed
// on exactly as it came, before and after every refused shape.
TEST_P(SipStackPeerBytesOver, ABodyTheProgramNeverSendsIsRefused415AndNothingOfItIsHandedOn)
{
    StackRecorder recorder;
    SipStack alice(&recorder);
    ASSERT_NO_FATAL_FAILURE(startAlice(alice, recorder, GetParam()));
    RawSipPeer bob;

    const BodyShape plain{"Plain", {{"Content-Type", "text/plain"}}, "hello alice"};
    EXPECT_EQ(requestStatus(bob, "plain-before", plain), 200);
    int row = 0;
    for (const BodyShape& shape : refusedShapes()) {
        SCOPED_TRACE(shape.name);
        EXPECT_EQ(requestStatus(bob, "refused-" + QByteArray::number(++row), shape), 415);
    }
    // Beyond the bound, and a body of any bytes in a type the program reads.
    EXPECT_EQ(requestStatus(bob, "huge", {"Huge", {{"Content-Type", "text/plain"}}, QByteArray(kMaxBody + 1, 'x')}),
              413);
    const QByteArray binary("\x00\x01\xff\r\n\r\n--x--\x1f\x8b", 14);
    EXPECT_EQ(requestStatus(bob, "binary", {"Binary", {{"Content-Type", "application/octet-stream"}}, binary}), 200);
    EXPECT_EQ(requestStatus(bob, "plain-after", plain), 200);

    ASSERT_TRUE(recorder.waitFor([&] { return recorder.messages.size() >= 3; }));
    const auto messages = recorder.read<std::vector<kivo::test::ReceivedMessage>>([&] { return recorder.messages; });
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].callId, QByteArray("plain-before"));
    EXPECT_EQ(messages[1].callId, QByteArray("binary"));
    EXPECT_EQ(messages[1].body, binary);
    EXPECT_EQ(messages[2].callId, QByteArray("plain-after"));
    EXPECT_EQ(messages[2].body, QByteArray("hello alice"));
    EXPECT_TRUE(alice.registrationInfo().isRegistered());
}

// The same shapes as the answer to a MESSAGE of ours: the status stands as
// it came (the body of an answer is nobody's business), and the stack goes
// on to the next.
TEST_P(SipStackPeerBytesOver, AnAnswerWithABodyTheProgramNeverSendsEndsTheRequestWithItsStatus)
{
    StackRecorder recorder;
    SipStack alice(&recorder);
    ASSERT_NO_FATAL_FAILURE(startAlice(alice, recorder, GetParam()));
    RawSipPeer bob;
    RawSipPeer::Message bobAccount;
    ASSERT_TRUE(bob.registerAt(kamailio->port(), bobAccount, 10000));

    int row = 0;
    for (const BodyShape& shape : refusedShapes()) {
        SCOPED_TRACE(shape.name);
        currentHeaders = shape.headers;
        currentBody = shape.body;
        EXPECT_EQ(answeredStatus(alice, recorder, bob, "answered-" + QByteArray::number(++row), "200 OK"), 200);
    }
    currentHeaders = {{"Content-Type", "text/plain"}};
    currentBody = "fine";
    EXPECT_EQ(answeredStatus(alice, recorder, bob, "answered-plain", "200 OK"), 200);
    EXPECT_TRUE(alice.registrationInfo().isRegistered());
}

INSTANTIATE_TEST_SUITE_P(Transports, SipStackPeerBytesOver, ::testing::Values(SipTransport::Udp, SipTransport::Tcp),
                         [](const ::testing::TestParamInfo<SipTransport::Protocol>& info) {
                             return std::string(info.param == SipTransport::Udp ? "Udp" : "Tcp");
                         });

// What belle-sip cannot read as one whole message (a folded header, a NUL
// in one), relayed by the proxy: answered 400 and logged, never dropped
// without a word, and never handed on.
TEST_F(SipStackPeerBytes, AMessageBelleSipCannotReadWholeIsAnswered400)
{
    StackRecorder recorder;
    SipStack alice(&recorder);
    ASSERT_NO_FATAL_FAILURE(startAlice(alice, recorder));
    RawSipPeer bob;
    struct Row
    {
        const char* name;
        QByteArray header;
    };
    const Row rows[] = {
        {"FoldedWithTab", "Subject: rounds\r\n\tat nine"},
        {"FoldedWithSpace", "X-created: created-at=1;\r\n 2"},
        {"NulInAHeader", QByteArray("Subject: a\0b", 12)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawSipPeer::Message message;
        message.callId = QByteArray("unreadable-") + row.name;
        message.contentType = "text/plain";
        message.body = "hello";
        message.verbatim = row.header + "\r\n";
        ASSERT_TRUE(bob.send(kamailio->port(), message));
        RawSipPeer::Answer answer;
        ASSERT_TRUE(bob.waitForAnswer(message.callId, 10000, &answer));
        EXPECT_EQ(answer.status, 400);
    }
    const BodyShape plain{"Plain", {{"Content-Type", "text/plain"}}, "hello alice"};
    EXPECT_EQ(requestStatus(bob, "plain-after", plain), 200);
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.messages.empty(); }));
    EXPECT_EQ(recorder.read<size_t>([&] { return recorder.messages.size(); }), 1u);
}

struct Challenge
{
    const char* name;
    int status;
    SipHeaderList headers;
};

void PrintTo(const Challenge& challenge, std::ostream* out)
{
    *out << challenge.name;
}

// Challenges the proxy never sends, as a peer's answer to a MESSAGE of ours:
// none is kept or answered; the request ends with the status as it came.
class SipStackPeerChallenge : public SipStackPeerBytes, public ::testing::WithParamInterface<Challenge>
{
};

TEST_P(SipStackPeerChallenge, EndsTheRequestAsItCameAtEveryStart)
{
    RawSipPeer bob;
    RawSipPeer::Message bobAccount;
    ASSERT_TRUE(bob.registerAt(kamailio->port(), bobAccount, 10000));
    currentHeaders = GetParam().headers;
    const QByteArray reason = GetParam().status == 401 ? " Unauthorized" : " Proxy Authentication Required";
    // The message is sent again by the next start and answered the same way.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        StackRecorder recorder;
        SipStack alice(&recorder);
        ASSERT_NO_FATAL_FAILURE(startAlice(alice, recorder));
        EXPECT_EQ(answeredStatus(alice, recorder, bob, "challenged-" + QByteArray::number(start),
                                 QByteArray::number(GetParam().status) + reason),
                  GetParam().status);
        // What comes next is sent and answered as ever.
        currentHeaders = {};
        EXPECT_EQ(answeredStatus(alice, recorder, bob, "after-" + QByteArray::number(start), "200 OK"), 200);
        currentHeaders = GetParam().headers;
        alice.stop();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SipStackPeerChallenge,
    ::testing::Values(
        Challenge{"NoRealm", 407, {{"Proxy-Authenticate", "Digest nonce=\"abc123\", algorithm=MD5"}}},
        Challenge{"Basic", 407, {{"Proxy-Authenticate", "Basic realm=\"example.test\""}}},
        Challenge{"QopAuthInt", 407,
                  {{"Proxy-Authenticate", "Digest realm=\"example.test\", nonce=\"n1\", qop=\"auth-int\""}}},
        Challenge{"AkaAlgorithm", 407,
                  {{"Proxy-Authenticate", "Digest realm=\"example.test\", nonce=\"n1\", algorithm=AKAv1-MD5"}}},
        Challenge{"OtherRealm", 407, {{"Proxy-Authenticate", "Digest realm=\"elsewhere.test\", nonce=\"n1\""}}},
        Challenge{"NoNonce", 407, {{"Proxy-Authenticate", "Digest realm=\"example.test\""}}},
        Challenge{"OneGoodOneBad", 407,
                  {{"Proxy-Authenticate", "Digest realm=\"example.test\", nonce=\"n1\""},
                   {"proxy-authenticate", "Digest nonce=\"n2\""}}},
        Challenge{"NoChallenge", 407, {}},
        Challenge{"WwwNoRealm", 401, {{"WWW-Authenticate", "Digest nonce=\"abc123\""}}},
        Challenge{"WwwBasicOtherCase", 401, {{"www-authenticate", "Basic realm=\"example.test\""}}}),
    [](const ::testing::TestParamInfo<Challenge>& info) { return std::string(info.param.name); });

} // namespace
