#pragma once

#include "KamailioHarness.h"
#include "TestService.h"

#include "service/sip/ServiceSip.h"
#include "webclient/UserCredentials.h"

#include <QString>

#include <memory>

namespace kivo::test {

// What a signed-in session talks to: a real Kamailio on loopback with the
// users' SIP digests, the local test service (HTTPS) holding the users, and
// the service's SIP side registered through that Kamailio. Started in the
// order a session needs them, stopped in the reverse order. The Kamailio's
// users are made from the service's users, so a test names each person once.
//
// Each test starts a Kamailio of its own, unless its suite shares one
// (shareKamailioInSuite() in SetUpTestSuite, endSharedKamailio() in
// TearDownTestSuite; see SuiteKamailio): the first start() of the suite
// starts it, each later one gets it with no registration left and its log
// read from there on, and a test whose Kamailio options differ starts its
// own. The service's HTTPS and SIP sides are the test's own either way.
class MessagingPeers
{
public:
    static void shareKamailioInSuite() { SuiteKamailio::begin(); }
    static void endSharedKamailio() { SuiteKamailio::end(); }

    struct Options
    {
        // Its users are added from the service state's users.
        KamailioHarness::Options kamailio;
        // Domain, proxy, identity and hosts file come from the Kamailio.
        testservice::ServiceSip::Options serviceSip;
        TestService::Options service;
    };

    // Users of the test service as most tests want them: keys made on
    // demand, one group "g1", each user a contact of the other ones.
    static Options defaultOptions(const QList<TestUser>& users)
    {
        Options options;
        // The clients here speak UDP (sipServer()); a test over TCP or TLS
        // turns it on.
        options.kamailio.tcp = false;
        options.service.makeMissingKeyPairs = true;
        options.service.state = ServiceState();
        options.service.state.addGroup({QStringLiteral("g1"), QStringLiteral("Cardiology"), QStringLiteral("CARD")});
        for (TestUser user : users) {
            if (user.groups.isEmpty())
                user.groups = QStringList{QStringLiteral("g1")};
            if (user.contacts.isEmpty()) {
                for (const TestUser& other : users)
                    if (other.kivoId != user.kivoId)
                        user.contacts << other.kivoId;
            }
            options.service.state.addUser(user);
        }
        return options;
    }

    static TestUser person(const QString& kivoId, const QString& firstName, const QString& password)
    {
        TestUser user;
        user.kivoId = kivoId;
        user.email = firstName.toLower() + QStringLiteral("@example.test");
        user.password = password;
        user.firstName = firstName;
        user.lastName = QStringLiteral("Tester");
        return user;
    }

    // The SIP digest password a client derives from the login password.
    static QString sipPassword(const QString& password)
    {
        UserCredentials credentials;
        credentials.password = password;
        return credentials.passwordSip();
    }

    ~MessagingPeers() { stop(); }

    bool start(Options options, QString* error)
    {
        for (const TestUser& user : options.service.state.users())
            options.kamailio.users.append({user.kivoId, sipPassword(user.password)});
        QString problem;
        m_kamailio = SuiteKamailio::take(options.kamailio, &problem);
        if (!m_kamailio && !problem.isEmpty()) {
            if (error)
                *error = problem;
            return false;
        }
        if (!m_kamailio) {
            m_ownKamailio = std::make_unique<KamailioHarness>(options.kamailio);
            m_kamailio = m_ownKamailio.get();
            if (!m_kamailio->start(error))
                return false;
        }
        if (!m_service.start(options.service, error))
            return false;
        m_serviceSip = std::make_unique<testservice::ServiceSip>(serviceSipOn(*m_kamailio, options.serviceSip));
        m_serviceSip->serve(m_service);
        return m_serviceSip->start(error);
    }

    // The service's SIP side as it registers through that Kamailio, under
    // the identity the Kamailio knows it by.
    static testservice::ServiceSip::Options serviceSipOn(const KamailioHarness& kamailio,
                                                         testservice::ServiceSip::Options options = {})
    {
        options.domain = kamailio.domain().toLatin1();
        options.proxyHost = options.domain;
        options.proxyPort = kamailio.port();
        options.user = kamailio.serviceUser().toLatin1();
        options.password = options.user + "-pw";
        options.dnsHostsFile = kamailio.hostsFile();
        return options;
    }

    void stop()
    {
        m_serviceSip.reset();
        m_service.stop();
        // The suite's server runs on for its next test.
        if (m_ownKamailio)
            m_ownKamailio->stop();
    }

    // "--sip-server" for a client: the Kamailio's domain (resolved through
    // its hosts file) and port, or another port.
    QString sipServer(int port = 0) const
    {
        return QStringLiteral("udp://%1:%2").arg(m_kamailio->domain()).arg(port != 0 ? port : m_kamailio->port());
    }

    KamailioHarness* kamailio() const { return m_kamailio; }
    TestService& service() { return m_service; }
    testservice::ServiceSip* serviceSip() const { return m_serviceSip.get(); }

private:
    // The suite's (SuiteKamailio) or m_ownKamailio.
    KamailioHarness* m_kamailio = nullptr;
    std::unique_ptr<KamailioHarness> m_ownKamailio;
    TestService m_service;
    std::unique_ptr<testservice::ServiceSip> m_serviceSip;
};

} // namespace kivo::test
