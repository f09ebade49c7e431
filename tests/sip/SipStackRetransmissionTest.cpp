// MESSAGE and NOTIFY are answered without a server transaction: a backlog of
// thousands leaves nothing behind in the stack, and a retransmission (which
// then reaches the stack again) gets the answer its first copy got, without
// the hooks running again. Spoken over UDP from the proxy's own socket, so
// the same datagram can come twice.
#include "FakeRegistrar.h"
#include "StackRecorder.h"

#include "sip/SipAnsweredRequests.h"
#include "sip/SipIncomingRequest.h"
#include "sip/SipRequestHook.h"
#include "sip/SipStack.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using kivo::test::FakeRegistrar;
using kivo::test::StackRecorder;
using kivo::test::waitUntil;

// Answers each request it is asked about with another code: 480 for the
// first, 481 for the second, and so on (round after 499), so an answer shows
// which run gave it.
class CountingHook : public SipRequestHook
{
public:
    void onIncomingRequest(SipIncomingRequest& request) override
    {
        const int run = runs.fetch_add(1);
        request.respond(480 + run % 20, "X-run " + QByteArray::number(run + 1));
    }
    std::atomic<int> runs{0};
};

QByteArray headerOf(const QByteArray& text, const QByteArray& name)
{
    for (const QByteArray& line : text.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

class SipStackRetransmission : public ::testing::Test
{
protected:
    void SetUp() override
    {
        stack.addRequestHook(1, &hook);
        SipStackConfig config;
        config.transport.protocol = SipTransport::Udp;
        config.bindAddress = QStringLiteral("127.0.0.1");
        config.userAgent = "kivo-test";
        QString error;
        ASSERT_TRUE(stack.start(config, &error)) << error.toStdString();
        const QByteArray proxy = "127.0.0.1:" + QByteArray::number(registrar.port());
        SipAccountConfig account;
        account.accountUri = "sip:bob@127.0.0.1";
        account.registrarUri = "sip:" + proxy;
        account.proxyUri = "sip:" + proxy + ";lr;transport=udp";
        account.username = "bob";
        account.password = "bobpw";
        ASSERT_TRUE(stack.addAccount(account, &error)) << error.toStdString();
        ASSERT_TRUE(recorder.waitFor([&] { return !recorder.registrations.empty(); }));
        ASSERT_TRUE(recorder.read<bool>([&] { return recorder.registrations[0].registered; }));
    }

    QByteArray request(const QByteArray& method, const QByteArray& callId, int cseq) const
    {
        const QByteArray body = method == "MESSAGE" ? QByteArray("hello") : QByteArray();
        return method + " sip:bob@127.0.0.1:" + QByteArray::number(stack.localPort()) +
               " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + QByteArray::number(registrar.port()) +
               ";branch=z9hG4bK-" + callId + '-' + QByteArray::number(cseq) +
               ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:alice@127.0.0.1>;tag=a-" + callId +
               "\r\nTo: <sip:bob@127.0.0.1>\r\nCall-ID: " + callId + "\r\nCSeq: " + QByteArray::number(cseq) +
               ' ' + method + "\r\n" + (body.isEmpty() ? QByteArray() : "Content-Type: text/plain\r\n") +
               "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

    // Sends the text from the proxy and waits for one more answer; the answer.
    QByteArray exchange(const QByteArray& text)
    {
        const int before = registrar.answers().size();
        if (!registrar.sendFromProxy(stack.localPort(), text))
            return QByteArray();
        if (!waitUntil([&] { return registrar.answers().size() > before; }, 10000))
            return QByteArray();
        return registrar.answers().value(before);
    }

    FakeRegistrar registrar;
    StackRecorder recorder;
    CountingHook hook;
    SipStack stack{&recorder};
};

TEST_F(SipStackRetransmission, ARetransmissionGetsTheFirstAnswerAndNoTransactionIsKept)
{
    const quint64 transactionsBefore = SipStack::serverTransactionsMade();
    int expectedRuns = 0;
    for (const QByteArray& method : {QByteArray("MESSAGE"), QByteArray("NOTIFY")}) {
        SCOPED_TRACE(method.constData());
        const QByteArray first = request(method, "retransmitted-" + method, 1);
        const QByteArray answer = exchange(first);
        ++expectedRuns;
        ASSERT_TRUE(answer.startsWith("SIP/2.0 4")) << answer.constData();
        const QByteArray again = exchange(first);
        EXPECT_EQ(again.left(again.indexOf('\r')), answer.left(answer.indexOf('\r')))
            << "the retransmission got another answer";
        EXPECT_EQ(headerOf(again, "To"), headerOf(answer, "To")) << "the To tag changed";
        EXPECT_TRUE(headerOf(answer, "To").contains(";tag=")) << answer.constData();
        EXPECT_EQ(hook.runs.load(), expectedRuns) << "the hooks ran again for a retransmission";

        // The same dialog's next request is new, and is judged anew.
        const QByteArray next = exchange(request(method, "retransmitted-" + method, 2));
        ++expectedRuns;
        EXPECT_NE(next.left(next.indexOf('\r')), answer.left(answer.indexOf('\r')));
        EXPECT_EQ(hook.runs.load(), expectedRuns);
    }
    // A burst, as a backlog comes: every request judged once, none kept by
    // a transaction.
    for (int i = 0; i < 200; ++i) {
        ASSERT_FALSE(exchange(request("MESSAGE", "burst-" + QByteArray::number(i), 1)).isEmpty());
        ++expectedRuns;
    }
    EXPECT_EQ(hook.runs.load(), expectedRuns);
    EXPECT_EQ(SipStack::serverTransactionsMade(), transactionsBefore);

    // Other requests are still answered through a transaction: the count
    // does count.
    const QByteArray options = exchange(request("OPTIONS", "options-1", 1));
    EXPECT_TRUE(options.startsWith("SIP/2.0 4")) << options.constData();
    EXPECT_EQ(SipStack::serverTransactionsMade(), transactionsBefore + 1);
}

// Kept as long as a sender may retransmit, the first answer only, the
// oldest going first past the bound.
TEST(SipAnsweredRequests, TheFirstAnswerIsKeptForTheRetransmissionTime)
{
    SipAnsweredRequests answered;
    answered.remember("a", {406, "X-first", {{"X-a", "1"}}}, 1000);
    answered.remember("a", {200, "OK", {}}, 1500);
    ASSERT_NE(answered.find("a", 1500), nullptr);
    EXPECT_EQ(answered.find("a", 1500)->statusCode, 406);
    EXPECT_EQ(answered.find("a", 1500)->headers.value(0).second, QByteArray("1"));
    EXPECT_EQ(answered.find("b", 1500), nullptr);
    answered.remember("b", {200, "OK", {}}, 2000);
    EXPECT_NE(answered.find("a", 1000 + SipAnsweredRequests::keepMs - 1), nullptr);
    EXPECT_EQ(answered.find("a", 1000 + SipAnsweredRequests::keepMs), nullptr);
    EXPECT_NE(answered.find("b", 1000 + SipAnsweredRequests::keepMs), nullptr);
    EXPECT_EQ(answered.size(), 1);

    answered.clear();
    for (int i = 0; i < SipAnsweredRequests::capacity + 10; ++i)
        answered.remember(QByteArray::number(i), {200, "OK", {}}, 5000);
    EXPECT_EQ(answered.size(), SipAnsweredRequests::capacity);
    EXPECT_EQ(answered.find("0", 5000), nullptr);
    EXPECT_NE(answered.find(QByteArray::number(SipAnsweredRequests::capacity + 9), 5000), nullptr);
}

} // namespace
