#pragma once

// A session of this process against the local test service (HTTPS) and a
// real Kamailio with the service's SIP side, with two users: alice (u1) and
// bob (u2), both in group g1 and each other's contact.

#include "session/HeadlessSession.h"

#include "KamailioHarness.h"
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
protected:
    void SetUp() override
    {
        SettingsHelper::setDataDir(home.filePath(QStringLiteral("data")));
        UserCredentials alice;
        alice.password = QStringLiteral("Alice-pw-1");
        UserCredentials bob;
        bob.password = QStringLiteral("Bob-pw-2");
        kivo::test::KamailioHarness::Options kamailioOptions;
        kamailioOptions.users = {{QStringLiteral("u1"), alice.passwordSip()},
                                 {QStringLiteral("u2"), bob.passwordSip()}};
        kamailio = std::make_unique<kivo::test::KamailioHarness>(kamailioOptions);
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
    std::unique_ptr<kivo::test::KamailioHarness> kamailio;
    kivo::test::TestService service;
    std::unique_ptr<kivo::testservice::ServiceSip> serviceSip;
    std::unique_ptr<HeadlessSession> session;
};
