// The credentials of the registration go with every MESSAGE at once; a
// MESSAGE the proxy challenges again (its nonce went stale) is sent again
// with fresh credentials, and the registration is refreshed with it.

#include "MessagingFixture.h"

#include <QDateTime>

#include <cmath>

namespace {

using kivo::test::KamailioHarness;
using kivo::test::MessagingFixture;
using kivo::test::processEventsUntil;

class KivoSipChallenge : public MessagingFixture
{
protected:
    // The proxy's lines of alice's requests of that kind.
    QStringList linesOf(const QString& kind, const QString& method = QString()) const
    {
        QStringList result;
        for (const QString& line : kamailio->lines(kind)) {
            const bool alice =
                KamailioHarness::field(line, QStringLiteral("user")) == QLatin1String("alice") ||
                KamailioHarness::field(line, QStringLiteral("from")).startsWith(QLatin1String("sip:alice@"));
            if (alice &&
                (method.isEmpty() || KamailioHarness::field(line, QStringLiteral("method")) == method))
                result.append(line);
        }
        return result;
    }

    void send(const char* callId)
    {
        const size_t before = statuses.heard.size();
        ASSERT_GT(alice.sip->sendMessage(bob.kivoId, QStringLiteral("{}"), false, false, false, &statuses,
                                         nullptr, QString::fromLatin1(callId), 2, QString()),
                  0);
        ASSERT_TRUE(processEventsUntil([&] { return statuses.heard.size() > before; }, 10000));
        EXPECT_EQ(statuses.heard.back().status, 200) << callId;
    }

    kivo::test::StatusRecorder statuses;
};

TEST_F(KivoSipChallenge, AChallengedMessageIsSentAgainAndRefreshesTheRegistration)
{
    KamailioHarness::Options kamailioOptions;
    kamailioOptions.users = {{QStringLiteral("alice"), QStringLiteral("alicepw")},
                             {QStringLiteral("bob"), QStringLiteral("bobpw")}};
    kamailioOptions.nonceExpireSeconds = 1;
    kamailio = std::make_unique<KamailioHarness>(kamailioOptions);
    QString error;
    ASSERT_TRUE(kamailio->start(&error)) << error.toStdString();
    ASSERT_NO_FATAL_FAILURE(storeKey(alice, bob.kivoId, bob.publicKey()));
    ASSERT_NO_FATAL_FAILURE(startBoth());
    // The proxy logs a registration after answering it.
    ASSERT_TRUE(kamailio->waitForLine(
        QStringLiteral("REGISTERED"),
        [](const QString& line) {
            return KamailioHarness::field(line, QStringLiteral("user")) == QLatin1String("alice");
        },
        5000));
    const QStringList registrations = linesOf(QStringLiteral("REGISTERED"));
    const int registered = registrations.size();
    // The proxy made alice's nonce before it logged her registration.
    const double nonceMadeBy = KamailioHarness::time(registrations.last());

    // Within the nonce's life: once, with the registration's credentials.
    ASSERT_NO_FATAL_FAILURE(send("fresh"));
    QStringList messages = linesOf(QStringLiteral("REQ"), QStringLiteral("MESSAGE"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QLatin1String("Digest")));
    EXPECT_EQ(linesOf(QStringLiteral("REGISTERED")).size(), registered);

    // The proxy's nonce goes stale after a second, counted in whole seconds
    // of the wall clock: stale for certain two whole seconds on.
    const double staleFrom = std::floor(nonceMadeBy) + 2.05;
    ASSERT_TRUE(
        processEventsUntil([&] { return QDateTime::currentMSecsSinceEpoch() / 1000.0 >= staleFrom; }, 6000));
    ASSERT_NO_FATAL_FAILURE(send("stale"));
    messages = linesOf(QStringLiteral("REQ"), QStringLiteral("MESSAGE"));
    ASSERT_EQ(messages.size(), 3) << messages.join('\n').toStdString();
    EXPECT_EQ(KamailioHarness::field(messages[2], QStringLiteral("callid")), QStringLiteral("stale"));
    EXPECT_TRUE(
        processEventsUntil([&] { return linesOf(QStringLiteral("REGISTERED")).size() == registered + 1; }));
}

} // namespace
