// One session in this process against the local test service (HTTPS) and a
// real Kamailio with the service's SIP side: login, registration, the key of
// a contact fetched through the web client, and a clean logout.

#include "session/HeadlessSession.h"

#include "EventLoopWait.h"
#include "FakeRegistrar.h"
#include "KamailioHarness.h"
#include "TempHome.h"
#include "TestService.h"
#include "service/sip/ServiceSip.h"

#include "webclient/UserCredentials.h"
#include "webclient/WebClient.h"
#include "core/connect/ChatEngineServices.h"
#include "core/connect/RiruDodevar.h"
#include "db/Database.h"
#include "sip/KivoSip.h"
#include "util/SettingsHelper.h"
#include "util/UiThread.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using kivo::test::KamailioHarness;
using kivo::test::processEventsUntil;

class HeadlessSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SettingsHelper::setDataDir(home.filePath(QStringLiteral("data")));
        UserCredentials alice;
        alice.password = QStringLiteral("Alice-pw-1");
        UserCredentials bob;
        bob.password = QStringLiteral("Bob-pw-2");
        KamailioHarness::Options kamailioOptions;
        kamailioOptions.users = {{QStringLiteral("u1"), alice.passwordSip()},
                                 {QStringLiteral("u2"), bob.passwordSip()}};
        kamailio = std::make_unique<KamailioHarness>(kamailioOptions);
        QString error;
        ASSERT_TRUE(kamailio->start(&error)) << error.toStdString();

        kivo::test::TestService::Options serviceOptions;
        serviceOptions.makeMissingKeyPairs = true;
        serviceOptions.state = kivo::test::ServiceState();
        serviceOptions.state.addGroup({QStringLiteral("g1"), QStringLiteral("Cardiology"), QStringLiteral("CARD")});
        kivo::test::TestUser a;
        a.kivoId = QStringLiteral("u1");
        a.email = QStringLiteral("alice@example.test");
        a.password = alice.password;
        a.firstName = QStringLiteral("Alice");
        a.lastName = QStringLiteral("Archer");
        a.groups = QStringList{QStringLiteral("g1")};
        a.contacts = QStringList{QStringLiteral("u2")};
        serviceOptions.state.addUser(a);
        kivo::test::TestUser b = a;
        b.kivoId = QStringLiteral("u2");
        b.email = QStringLiteral("bob@example.test");
        b.password = bob.password;
        b.firstName = QStringLiteral("Bob");
        b.contacts = QStringList{QStringLiteral("u1")};
        serviceOptions.state.addUser(b);
        ASSERT_TRUE(service.start(serviceOptions, &error)) << error.toStdString();

        kivo::testservice::ServiceSip::Options sipOptions;
        sipOptions.domain = kamailio->domain().toLatin1();
        sipOptions.proxyHost = sipOptions.domain;
        sipOptions.proxyPort = kamailio->port();
        sipOptions.user = kamailio->serviceUser().toLatin1();
        sipOptions.password = sipOptions.user + "-pw";
        sipOptions.dnsHostsFile = kamailio->hostsFile();
        sipOptions.storeAndForward = true;
        serviceSip = std::make_unique<kivo::testservice::ServiceSip>(sipOptions);
        ASSERT_TRUE(serviceSip->start(&error)) << error.toStdString();
    }

    void TearDown() override
    {
        session.reset();
        serviceSip.reset();
        service.stop();
        kamailio->stop();
        SettingsHelper::setDataDir(QString());
    }

    HeadlessSession::Options options(const QString& password = QStringLiteral("Alice-pw-1")) const
    {
        HeadlessSession::Options o;
        o.webServer = service.url();
        o.caFile = service.caCertificatePath();
        o.sipServer = QStringLiteral("udp://%1:%2").arg(kamailio->domain()).arg(kamailio->port());
        o.userName = QStringLiteral("alice@example.test");
        o.password = password;
        o.sip.dnsHostsFile = kamailio->hostsFile();
        o.sip.bindAddress = QStringLiteral("127.0.0.1");
        o.sip.firstRetryIntervalMs = 300;
        o.sip.retryIntervalMs = 600;
        o.sip.shutdownTimeoutMs = 2000;
        return o;
    }

    kivo::test::TempHome home;
    GuiThread poster;
    std::unique_ptr<KamailioHarness> kamailio;
    kivo::test::TestService service;
    std::unique_ptr<kivo::testservice::ServiceSip> serviceSip;
    std::unique_ptr<HeadlessSession> session;
};

TEST_F(HeadlessSessionTest, LogsInRegistersAndLogsOutCleanly)
{
    session = std::make_unique<HeadlessSession>(options());
    QStringList heard;
    QObject::connect(session.get(), &HeadlessSession::loggedIn, [&](const QString& id) { heard << "in " + id; });
    QObject::connect(session.get(), &HeadlessSession::loginFailed,
                     [&](const QString& error, int code) { heard << QStringLiteral("failed %1 %2").arg(code).arg(error); });
    QObject::connect(session.get(), &HeadlessSession::registrationChanged,
                     [&](bool registered, int) { heard << (registered ? "registered" : "unregistered"); });
    QObject::connect(session.get(), &HeadlessSession::loggedOut, [&] { heard << "out"; });
    session->start();
    ASSERT_TRUE(processEventsUntil(
        [&] { return heard.contains(QStringLiteral("registered")) || !heard.filter(QStringLiteral("failed")).isEmpty(); },
        30000));
    ASSERT_TRUE(heard.contains(QStringLiteral("registered")))
        << heard.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(heard.first(), QStringLiteral("in u1"));
    EXPECT_EQ(session->state(), HeadlessSession::State::LoggedIn);
    ASSERT_TRUE(session->engine());
    ASSERT_TRUE(session->database() && session->database()->isOpen());
    // The database and the key pair are the user's, in the user's folder.
    const QString folder = QDir(home.filePath(QStringLiteral("data"))).filePath(QStringLiteral("u1"));
    EXPECT_EQ(session->databasePath(), QDir(folder).filePath(QStringLiteral("kivo.db")));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral("keys/private_key"))));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral("keys/db_key.pwd"))));
    EXPECT_TRUE(processEventsUntil([&] {
        for (const auto& registration : serviceSip->registrations())
            if (registration.user == "u1" && registration.expires > 0)
                return true;
        return false;
    }, 10000));

    // A message to a contact whose key is not stored: the key comes through the web client.
    QString error;
    ASSERT_TRUE(session->sendText(QStringLiteral("u2"), QStringLiteral("hello"), &error)) << error.toStdString();
    EXPECT_TRUE(processEventsUntil([&] { return !service.requests(QStringLiteral("get_contact_pubkey")).isEmpty(); },
                                   10000));
    // Bob is away: the service keeps the message.
    EXPECT_TRUE(processEventsUntil([&] { return serviceSip->storedCount("u2") == 1; }, 10000));

    session->logout();
    ASSERT_TRUE(processEventsUntil([&] { return heard.contains(QStringLiteral("out")); }, 15000));
    EXPECT_EQ(heard.count(QStringLiteral("out")), 1);
    EXPECT_EQ(session->state(), HeadlessSession::State::LoggedOut);
    EXPECT_FALSE(session->engine());
    EXPECT_FALSE(session->sip());
    EXPECT_FALSE(session->database());
    // LOGOUT before the un-REGISTER, as the proxy saw them, and the web logout.
    EXPECT_TRUE(processEventsUntil([&] { return !serviceSip->logouts().isEmpty(); }, 10000));
    EXPECT_EQ(serviceSip->logouts().first().user, QByteArray("u1"));
    EXPECT_TRUE(processEventsUntil([&] {
        for (const auto& registration : serviceSip->registrations())
            if (registration.user == "u1" && registration.expires == 0)
                return true;
        return false;
    }, 10000));
    QString logoutLine;
    QString unregisterLine;
    ASSERT_TRUE(kamailio->waitForLine(
        QStringLiteral("LOGOUT"),
        [](const QString& line) { return KamailioHarness::field(line, QStringLiteral("user")) == QLatin1String("u1"); },
        10000, &logoutLine));
    ASSERT_TRUE(kamailio->waitForLine(
        QStringLiteral("REGISTERED"),
        [](const QString& line) {
            return KamailioHarness::field(line, QStringLiteral("user")) == QLatin1String("u1") &&
                   KamailioHarness::field(line, QStringLiteral("expires")) == QLatin1String("0");
        },
        10000, &unregisterLine));
    EXPECT_LT(KamailioHarness::time(logoutLine), KamailioHarness::time(unregisterLine));
    EXPECT_EQ(kamailio->lines(QStringLiteral("LOGOUT")).size(), 1);
    EXPECT_EQ(service.requests(QStringLiteral("logout")).size(), 1);
}

TEST_F(HeadlessSessionTest, AWrongPasswordEndsInOneLoginFailureWithTheServiceCodeAndNothingOpen)
{
    session = std::make_unique<HeadlessSession>(options(QStringLiteral("wrong")));
    int failures = 0;
    int code = 0;
    int loggedIn = 0;
    QObject::connect(session.get(), &HeadlessSession::loginFailed, [&](const QString&, int c) {
        ++failures;
        code = c;
    });
    QObject::connect(session.get(), &HeadlessSession::loggedIn, [&] { ++loggedIn; });
    session->start();
    ASSERT_TRUE(processEventsUntil([&] { return failures > 0; }, 20000));
    kivo::test::processEventsFor(200);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(loggedIn, 0);
    EXPECT_GT(code, 0);
    EXPECT_EQ(session->state(), HeadlessSession::State::Idle);
    EXPECT_FALSE(session->database());
    EXPECT_FALSE(session->webClient());
    EXPECT_TRUE(serviceSip->registrations().isEmpty());
}

// A refreshed user configuration that moves the SIP server: the session
// registers with the new server at once, not again with the old one.
TEST_F(HeadlessSessionTest, ARefreshThatMovesTheSipServerRegistersWithTheNewOne)
{
    kivo::test::FakeRegistrar first;
    kivo::test::FakeRegistrar second;
    const auto serverAt = [](int port) {
        return QVariantMap{{QStringLiteral("url"), QStringLiteral("127.0.0.1")},
                           {QStringLiteral("port"), port},
                           {QStringLiteral("transport"), QStringLiteral("UDP")},
                           {QStringLiteral("multi_device"), true}};
    };
    const auto registers = [](const kivo::test::FakeRegistrar& registrar) {
        int count = 0;
        for (const auto& request : registrar.requests())
            count += request.method == "REGISTER";
        return count;
    };
    service.withState([&](kivo::test::ServiceState& state) {
        state.userById(QStringLiteral("u1"))->sipServerInfo = serverAt(first.port());
    });
    HeadlessSession::Options o = options();
    o.sipServer.clear(); // the configuration's server, as without "--sip-server"
    session = std::make_unique<HeadlessSession>(o);
    int registered = 0;
    QObject::connect(session.get(), &HeadlessSession::registrationChanged, [&](bool yes, int) { registered += yes; });
    session->start();
    ASSERT_TRUE(processEventsUntil([&] { return registered > 0; }, 30000));
    EXPECT_GT(registers(first), 0);
    EXPECT_EQ(registers(second), 0);

    service.withState([&](kivo::test::ServiceState& state) {
        state.userById(QStringLiteral("u1"))->sipServerInfo = serverAt(second.port());
    });
    const int atFirst = registers(first);
    session->webClient()->getUserConfig(false, false);
    ASSERT_TRUE(processEventsUntil([&] { return registers(second) > 0 && registered > 1; }, 30000));
    EXPECT_EQ(session->sip()->accountSettings().port, second.port());
    EXPECT_EQ(session->webClient()->userInfo().sipAccount.serverInfo.port, second.port());
    kivo::test::processEventsFor(300);
    EXPECT_LE(registers(first) - atFirst, 1) << "at most the old server's un-REGISTER";

    session->logout();
    ASSERT_TRUE(processEventsUntil([&] { return session->state() == HeadlessSession::State::LoggedOut; }, 15000));
}

// The sound player set on the session is the one every engine it makes plays
// through: Bob's session hears Alice's message, kept for him while he was away.
TEST_F(HeadlessSessionTest, TheEngineOfEachLaterSessionPlaysThroughTheSessionsSoundPlayer)
{
    session = std::make_unique<HeadlessSession>(options());
    bool aliceRegistered = false;
    QObject::connect(session.get(), &HeadlessSession::registrationChanged,
                     [&](bool registered, int) { aliceRegistered |= registered; });
    session->start();
    ASSERT_TRUE(processEventsUntil([&] { return aliceRegistered; }, 30000));
    ASSERT_TRUE(session->sendText(QStringLiteral("u2"), QStringLiteral("hello")));
    ASSERT_TRUE(processEventsUntil([&] { return serviceSip->storedCount("u2") == 1; }, 10000));
    session->logout();
    ASSERT_TRUE(processEventsUntil([&] { return session->state() == HeadlessSession::State::LoggedOut; }, 15000));

    struct Recorder : core::connect::ChatSoundPlayer
    {
        void playSound(Event event) override { events << event; }
        QList<int> events;
    } sounds;
    HeadlessSession::Options o = options(QStringLiteral("Bob-pw-2"));
    o.userName = QStringLiteral("bob@example.test");
    session = std::make_unique<HeadlessSession>(o);
    session->setSoundPlayer(&sounds);
    int received = 0;
    QObject::connect(session.get(), &HeadlessSession::messageReceived, [&] { ++received; });
    session->start();
    ASSERT_TRUE(processEventsUntil([&] { return received > 0; }, 30000));
    EXPECT_EQ(sounds.events, QList<int>{core::connect::ChatSoundPlayer::NormalMessageEvent});

    session->logout();
    ASSERT_TRUE(processEventsUntil([&] { return session->state() == HeadlessSession::State::LoggedOut; }, 15000));
}

} // namespace
