/*
 * Registers a SIP stack with a Kamailio proxy and checks the outcome from both ends: the reports
 * the stack hands to a StackRecorder, and the lines the proxy logs for the same REGISTER requests.
 * The parameterized fixture repeats one full registration over UDP, TCP and TLS, while the UDP
 * fixture covers timing: refresh, retry after a refusal, and registering again. Reports and log
 * lines arrive while the test runs, so a test first waits for enough of them, then copies them and
 * checks the copy by index. The last test needs no proxy and covers calls the stack must refuse
 * while stopped, while already running, or without a usable account.
 */
#include "StackFixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

namespace {

using kivo::test::KamailioHarness;
using kivo::test::StackFixture;
using kivo::test::StackRecorder;

struct TransportCase
{
    // Serves twice: as the suffix of the test's name and as the value expected in the proxy's
    // "proto" field, so it must stay spelled as the proxy logs it.
    const char* name;
    SipTransport::Protocol protocol;
};

// GoogleTest accepts only letters, digits and underscores in such a suffix, and each must be
// unique within the suite.
std::string caseName(const ::testing::TestParamInfo<TransportCase>& info)
{
    return info.param.name;
}

// Both users exist with known passwords, so a refused login in a test comes from the password the
// test chose and not from a missing user.
KamailioHarness::Options aliceAndBob(bool tls)
{
    KamailioHarness::Options options;
    options.tls = tls;
    options.users = {{QStringLiteral("alice"), QStringLiteral("alicepw")},
                     {QStringLiteral("bob"), QStringLiteral("bobpw")}};
    return options;
}

// The stack is a local of the test body rather than a member, so it is destroyed before the
// recorder it points to and before the proxy.
class SipStackRegistration : public ::testing::TestWithParam<TransportCase>
{
protected:
    void SetUp() override
    {
        kamailio = std::make_unique<KamailioHarness>(aliceAndBob(GetParam().protocol == SipTransport::Tls));
        QString error;
        // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on a
        // running proxy.
        ASSERT_TRUE(kamailio->start(&error)) << error.toStdString();
    }

    std::unique_ptr<KamailioHarness> kamailio;
    StackRecorder recorder;
};

TEST_P(SipStackRegistration, RegistersWithDigestAuthCarryingTheExtraHeadersAndInstance)
{
    SipAccountConfig account = StackFixture::account(*kamailio, GetParam().protocol, "alice", "alicepw");
    // Both headers are looked for again below, in the "xhash" and "xbulk" fields of the proxy's
    // line; changing a value here means changing it there.
    account.registrationHeaders = {{"X-hash", "0123456789abcdef0123456789abcdef"},
                                   {"X-bulk-cn-supported", "yes"}};
    // The angle brackets belong to the value: the Contact is expected to carry it whole, inside
    // the quotes of +sip.instance.
    account.instanceId = "<urn:uuid:00000000-0000-4000-8000-000000000001>";
    SipStack stack(&recorder);
    QString error;
    ASSERT_TRUE(stack.start(StackFixture::stackConfig(*kamailio, GetParam().protocol), &error))
        << error.toStdString();
    ASSERT_TRUE(stack.addAccount(account, &error)) << error.toStdString();
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.registrations.empty(); }))
        << kamailio->logText().toStdString();

    const SipRegistrationReport report =
        recorder.read<SipRegistrationReport>([&] { return recorder.registrations[0]; });
    EXPECT_EQ(report.statusCode, 200);
    EXPECT_TRUE(report.registered);
    EXPECT_EQ(report.expiresSeconds, 600);
    EXPECT_TRUE(stack.registrationInfo().isRegistered());

    // The registrar challenged the first REGISTER and accepted the second
    // (it writes its line after answering).
    ASSERT_TRUE(kamailio->waitForLine(QStringLiteral("REGISTERED"), nullptr, 5000));
    const QStringList lines = kamailio->lines();
    // With a QRegExp, indexOf wants the whole line to match, hence the trailing ".*". It gives the
    // first match or -1, so a missing challenge fails the check for 0 or more, and a missing
    // registration fails the comparison after it.
    const int challenge = lines.indexOf(QRegExp(QStringLiteral("KIVO CHALLENGE .*")));
    const int registered = lines.indexOf(QRegExp(QStringLiteral("KIVO REGISTERED .*")));
    ASSERT_GE(challenge, 0);
    ASSERT_GT(registered, challenge);
    const QString line = lines[registered];
    EXPECT_EQ(KamailioHarness::field(line, QStringLiteral("user")), QStringLiteral("alice"));
    EXPECT_EQ(KamailioHarness::field(line, QStringLiteral("expires")), QStringLiteral("600"));
    EXPECT_EQ(KamailioHarness::field(line, QStringLiteral("proto")), QString::fromLatin1(GetParam().name));
    EXPECT_EQ(KamailioHarness::field(line, QStringLiteral("xhash")),
              QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(KamailioHarness::field(line, QStringLiteral("xbulk")), QStringLiteral("yes"));
    EXPECT_TRUE(
        KamailioHarness::field(line, QStringLiteral("contact"))
            .contains(QStringLiteral("+sip.instance=\"<urn:uuid:00000000-0000-4000-8000-000000000001>\"")))
        << line.toStdString();

    // Stopping un-registers first.
    stack.stop();
    // The line of the first registration, with expires=600, is already in the log, so the
    // predicate is needed to hold out for the one with expires=0.
    EXPECT_TRUE(kamailio->waitForLine(
        QStringLiteral("REGISTERED"),
        [](const QString& l) {
            return KamailioHarness::field(l, QStringLiteral("expires")) == QLatin1String("0");
        },
        5000));
    EXPECT_FALSE(stack.isRunning());
}

INSTANTIATE_TEST_SUITE_P(Transports, SipStackRegistration,
                         ::testing::Values(TransportCase{"udp", SipTransport::Udp},
                                           TransportCase{"tcp", SipTransport::Tcp},
                                           TransportCase{"tls", SipTransport::Tls}),
                         caseName);

class SipStackRegistrationUdp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kamailio = std::make_unique<KamailioHarness>(aliceAndBob(false));
        QString error;
        ASSERT_TRUE(kamailio->start(&error)) << error.toStdString();
        ASSERT_TRUE(stack.start(StackFixture::stackConfig(*kamailio, SipTransport::Udp), &error))
            << error.toStdString();
    }

    std::unique_ptr<KamailioHarness> kamailio;
    StackRecorder recorder;
    // Declared last and so destroyed first: it holds a pointer to the recorder, which must outlive
    // it.
    SipStack stack{&recorder};
};

TEST_F(SipStackRegistrationUdp, RefreshesBeforeTheGrantedExpiryEnds)
{
    SipAccountConfig account = StackFixture::account(*kamailio, SipTransport::Udp, "alice", "alicepw");
    // The shortest the registrar grants, so the refresh comes within a second.
    account.registrationExpirySeconds = 1;
    // Started before the account is added, so the measured time also includes the first
    // registration's round trip; that can only lengthen it, which the lower bound below allows.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(stack.addAccount(account));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.registrations.size() >= 2; }, 8000));
    const qint64 elapsed = clock.elapsed();

    const auto reports =
        recorder.read<std::vector<SipRegistrationReport>>([&] { return recorder.registrations; });
    // Covers every report copied, which may be more than the two waited for, as a registration of
    // one second keeps being refreshed.
    for (const SipRegistrationReport& report : reports) {
        EXPECT_TRUE(report.registered);
        EXPECT_EQ(report.expiresSeconds, 1);
    }
    // At 90 % of the granted second, not earlier.
    EXPECT_GE(elapsed, 850);
    ASSERT_TRUE(kamailio->waitForLine(QStringLiteral("REGISTERED"), nullptr, 5000));
    QStringList registered;
    // The predicate ignores the line it is given and reads the whole log again, leaving in
    // "registered" the list that satisfied it, so indexes 0 and 1 exist below.
    ASSERT_TRUE(kamailio->waitForLine(
        QStringLiteral("REGISTERED"),
        [&](const QString&) { return (registered = kamailio->lines("REGISTERED")).size() >= 2; }, 5000));
    // The refresh continues the registration: same Call-ID, higher CSeq.
    EXPECT_EQ(KamailioHarness::field(registered[0], QStringLiteral("callid")),
              KamailioHarness::field(registered[1], QStringLiteral("callid")));
    // Compared as numbers, since as text "10" would sort before "9".
    EXPECT_LT(KamailioHarness::field(registered[0], QStringLiteral("cseq")).toInt(),
              KamailioHarness::field(registered[1], QStringLiteral("cseq")).toInt());
}

TEST_F(SipStackRegistrationUdp, RetriesAWrongPasswordAfterTheFirstIntervalThenTheOther)
{
    SipAccountConfig account = StackFixture::account(*kamailio, SipTransport::Udp, "alice", "wrong");
    account.firstRetryIntervalMs = 200;
    account.retryIntervalMs = 600;
    // Adding the account succeeds even with a wrong password; the refusal comes later, as a
    // report.
    ASSERT_TRUE(stack.addAccount(account));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.registrations.size() >= 3; }, 10000));
    const auto reports =
        recorder.read<std::vector<SipRegistrationReport>>([&] { return recorder.registrations; });
    // Each report announces the wait before the next attempt: 200 ms after the first refusal, then
    // 600 ms after each later one.
    const int expectedDelays[] = {200, 600, 600};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reports[i].statusCode, 401) << i;
        EXPECT_FALSE(reports[i].registered) << i;
        EXPECT_TRUE(reports[i].willRetry) << i;
        EXPECT_EQ(reports[i].retryDelayMs, expectedDelays[i]) << i;
    }
    // On the wire: each attempt is a REGISTER and its answer to the
    // challenge, both refused; attempts start the scheduled delay apart.
    QStringList challenges;
    ASSERT_TRUE(kamailio->waitForLine(
        QStringLiteral("CHALLENGE"),
        [&](const QString&) { return (challenges = kamailio->lines("CHALLENGE")).size() >= 6; }, 5000));
    // With two lines an attempt, 0 and 1 belong to the first, 2 and 3 to the second, 4 and 5 to
    // the third. Each gap runs from the last line of one attempt to the first of the next, which
    // leaves out the round trip inside an attempt. The bounds below sit 10 ms under the configured
    // 0.2 s and 0.6 s.
    const double firstGap = KamailioHarness::time(challenges[2]) - KamailioHarness::time(challenges[1]);
    const double secondGap = KamailioHarness::time(challenges[4]) - KamailioHarness::time(challenges[3]);
    EXPECT_GE(firstGap, 0.19);
    EXPECT_GE(secondGap, 0.59);
    EXPECT_LT(firstGap, secondGap);
    EXPECT_FALSE(stack.registrationInfo().isRegistered());
    EXPECT_EQ(stack.registrationInfo().statusCode, 401);
}

TEST_F(SipStackRegistrationUdp, AnExplicitRegistrationAfterAnUnregistrationRegistersAgain)
{
    ASSERT_TRUE(stack.addAccount(StackFixture::account(*kamailio, SipTransport::Udp, "alice", "alicepw")));
    // Waiting for a report after each step keeps the steps apart and fixes the order: report 0 is
    // the registration, 1 the removal, 2 the new registration.
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.registrations.size() >= 1; }));
    QString error;
    ASSERT_TRUE(stack.setRegistration(false, &error)) << error.toStdString();
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.registrations.size() >= 2; }));
    ASSERT_TRUE(stack.setRegistration(true, &error)) << error.toStdString();
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.registrations.size() >= 3; }));

    const auto reports =
        recorder.read<std::vector<SipRegistrationReport>>([&] { return recorder.registrations; });
    EXPECT_TRUE(reports[0].registered);
    EXPECT_EQ(reports[1].statusCode, 200);
    // A removal also ends in 200, so the status alone does not tell the two apart; these flags do.
    EXPECT_TRUE(reports[1].unregistration);
    EXPECT_FALSE(reports[1].registered);
    EXPECT_TRUE(reports[2].registered);
    EXPECT_TRUE(stack.registrationInfo().isRegistered());
}

TEST(SipStack, RefusesAnAccountItCannotUseAndWorkWhileStopped)
{
    SipStack stack;
    QString error;
    // Nothing has been started yet, so each call must fail by its return value, and the keep-alive
    // by -1 rather than a count.
    EXPECT_FALSE(stack.addAccount(SipAccountConfig(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(stack.setRegistration(true, &error));
    EXPECT_EQ(stack.sendKeepAlive(), -1);
    EXPECT_FALSE(stack.registrationInfo().hasAccount);

    SipStackConfig config;
    config.bindAddress = QStringLiteral("127.0.0.1");
    ASSERT_TRUE(stack.start(config, &error)) << error.toStdString();
    EXPECT_GT(stack.localPort(), 0);
    // A second start is refused while the stack runs, even with the same configuration.
    EXPECT_FALSE(stack.start(config, &error));
    SipAccountConfig broken;
    broken.proxyUri = "not a uri";
    EXPECT_FALSE(stack.addAccount(broken, &error));
    // The text must name the proxy, which shows that the malformed URI was the reason and not the
    // state of the stack.
    EXPECT_TRUE(error.contains(QStringLiteral("proxy"))) << error.toStdString();
    // The broken account was not taken, so even a running stack has no registration to remove.
    EXPECT_FALSE(stack.setRegistration(false, &error));
    stack.stop();
    EXPECT_FALSE(stack.isRunning());
    EXPECT_EQ(stack.localPort(), 0);
}

} // namespace
