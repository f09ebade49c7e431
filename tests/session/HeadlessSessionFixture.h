#pragma once

// A session of this process against the local test service (HTTPS) and a
// real Kamailio with the service's SIP side, with two users: alice (u1) and
// bob (u2), both in group g1 and each other's contact.

#include "session/HeadlessSession.h"

#include "ContactRowWait.h"
#include "EventLoopWait.h"
#include "KamailioHarness.h"
#include "KeyFileWorkFactor.h"
#include "MessagingPeers.h"
#include "TempHome.h"
#include "TestService.h"
#include "service/sip/ServiceSip.h"

#include "util/SettingsHelper.h"
#include "util/UiThread.h"
#include "webclient/UserCredentials.h"

#include <gtest/gtest.h>

#include <memory>

class HeadlessSessionTest : public ::testing::Test
{
public:
    // One Kamailio for the suite, emptied before each test (SuiteKamailio);
    // the suites made from this fixture share theirs the same way.
    static void SetUpTestSuite() { kivo::test::MessagingPeers::shareKamailioInSuite(); }
    static void TearDownTestSuite() { kivo::test::MessagingPeers::endSharedKamailio(); }

protected:
    void SetUp() override
    {
        SettingsHelper::setDataDir(home.filePath(QStringLiteral("data")));
        kivo::test::TestUser alice = kivo::test::MessagingPeers::person(QStringLiteral("u1"), QStringLiteral("Alice"),
                                                            QStringLiteral("Alice-pw-1"));
        kivo::test::TestUser bob = kivo::test::MessagingPeers::person(QStringLiteral("u2"), QStringLiteral("Bob"),
                                                          QStringLiteral("Bob-pw-2"));
        alice.lastName = bob.lastName = QStringLiteral("Archer");
        kivo::test::MessagingPeers::Options peerOptions = kivo::test::MessagingPeers::defaultOptions({alice, bob});
        peerOptions.serviceSip.storeAndForward = true;
        adjustPeers(peerOptions);
        QString error;
        const bool started = peers.start(peerOptions, &error);
        kamailio = peers.kamailio();
        serviceSip = peers.serviceSip();
        ASSERT_TRUE(started) << error.toStdString();
    }

    // More users or groups of the service for a fixture of its own.
    virtual void adjustPeers(kivo::test::MessagingPeers::Options& peerOptions) { (void)peerOptions; }

    void TearDown() override
    {
        session.reset();
        peers.stop();
        SettingsHelper::setDataDir(QString());
    }

    // Alice signs in and writes to Bob, who is away (the service keeps it
    // for him), and signs out again.
    void keepTextForBob(const QString& text)
    {
        session = std::make_unique<HeadlessSession>(options());
        bool aliceRegistered = false;
        QObject::connect(session.get(), &HeadlessSession::registrationChanged,
                         [&](bool registered, int) { aliceRegistered |= registered; });
        session->start();
        ASSERT_TRUE(kivo::test::processEventsUntil([&] { return aliceRegistered; }, 30000));
        ASSERT_TRUE(kivo::test::waitForContactRow(*session, QStringLiteral("u2")));
        ASSERT_TRUE(session->sendText(QStringLiteral("u2"), text));
        ASSERT_TRUE(kivo::test::processEventsUntil([&] { return serviceSip->storedCount("u2") == 1; }, 10000));
        session->logout();
        ASSERT_TRUE(
            kivo::test::processEventsUntil([&] { return session->state() == HeadlessSession::State::LoggedOut; }, 15000));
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

    kivo::test::KeyFileWorkFactor lightKeyFiles;
    kivo::test::TempHome home;
    GuiThread poster;
    kivo::test::MessagingPeers peers;
    kivo::test::KamailioHarness* kamailio = nullptr;
    kivo::test::TestService& service = peers.service();
    kivo::testservice::ServiceSip* serviceSip = nullptr;
    std::unique_ptr<HeadlessSession> session;
};
