#pragma once

#include "EventLoopWait.h"
#include "KamailioHarness.h"
#include "KeyForms.h"
#include "MemoryKeyStore.h"
#include "TempHome.h"
#include "TestKeys.h"

#include "service/sip/ServiceSip.h"

#include "core/Crypto.h"
#include "sip/KivoSip.h"
#include "util/MachineId.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace kivo::test {

// The body of an application message whose "Text" is the text.
inline QByteArray envelope(const QByteArray& text)
{
    return R"({"Message":{"Type":"chat","Command":"message","Subject":"text","Data":{"Text":")" + text +
           R"("}}})";
}

struct RegistrationSignal
{
    bool registered;
    int status;
    bool isReRegistration;
};

// A SIP layer of user "alice" against a Kamailio on loopback, with the
// user's key pair loaded, short timers and a clock the test moves.
//
// Each test starts a Kamailio of its own, unless its suite shares one
// (shareKamailioInSuite() in SetUpTestSuite, endSharedKamailio() in
// TearDownTestSuite; see SuiteKamailio): the first startKamailio() of the
// suite starts it, and each later one gets it with no registration left and
// its log read from there on. A test that wants TLS of a suite whose server
// has none starts its own.
class LayerFixture : public ::testing::Test
{
public:
    static void shareKamailioInSuite() { SuiteKamailio::begin(); }
    static void endSharedKamailio() { SuiteKamailio::end(); }

protected:
    static constexpr const char* kDeviceId = "4d1a9b7e-0c55-4c8e-9f6a-2b1d3e5f7a90";

    void SetUp() override
    {
        MachineId::setId(QString::fromLatin1(kDeviceId));
        ASSERT_TRUE(crypto.saveKeysForUser("alice", "pw", Rsa2048Pem, publicKeySpki(Rsa2048Pem)));
    }

    void TearDown() override
    {
        sip.reset();
        service.reset();
        if (kamailio && kamailioShared)
            (void)kamailio.release();
        else if (kamailio)
            kamailio->stop();
        kamailioShared = false;
    }

    // TCP (kamailioTcp) and TLS listeners only where the test speaks them.
    void startKamailio(bool tls = false)
    {
        KamailioHarness::Options kamailioOptions;
        kamailioOptions.tcp = kamailioTcp;
        kamailioOptions.tls = tls;
        kamailioOptions.ownCopyToSender = kamailioOwnCopyToSender;
        kamailioOptions.users = {{QStringLiteral("alice"), QStringLiteral("alicepw")},
                                 {QStringLiteral("bob"), QStringLiteral("bobpw")},
                                 {QStringLiteral("carol"), QStringLiteral("carolpw")},
                                 {QStringLiteral("dave"), QStringLiteral("davepw")},
                                 {QStringLiteral("frank"), QStringLiteral("frankpw")},
                                 // Archive servers' accounts.
                                 {QStringLiteral("kivostor"), QStringLiteral("kivostorpw")},
                                 {QStringLiteral("kivostor2"), QStringLiteral("kivostor2pw")}};
        QString error;
        if (KamailioHarness* shared = SuiteKamailio::take(kamailioOptions, &error)) {
            kamailio.reset(shared);
            kamailioShared = true;
            return;
        }
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        kamailio = std::make_unique<KamailioHarness>(kamailioOptions);
        ASSERT_TRUE(kamailio->start(&error)) << error.toStdString();
    }

    SipLayerOptions options() const
    {
        SipLayerOptions o;
        o.bindAddress = QStringLiteral("127.0.0.1");
        if (kamailio) {
            o.dnsHostsFile = kamailio->hostsFile();
            o.tlsRootCertificates = kamailio->certificateFile();
        }
        o.firstRetryIntervalMs = 300;
        o.retryIntervalMs = 600;
        o.shutdownTimeoutMs = 2000;
        o.clock = [this] { return clockMs.load(); };
        return o;
    }

    SipAccountSettings settings(const QString& transport = QStringLiteral("UDP")) const
    {
        SipAccountSettings s;
        s.host = QStringLiteral("example.test");
        const bool tls = transport.compare(QLatin1String("TLS"), Qt::CaseInsensitive) == 0;
        s.port = static_cast<quint16>(kamailio ? (tls ? kamailio->tlsPort() : kamailio->port()) : 5060);
        s.transport = transport;
        s.user.kivoId = QStringLiteral("alice");
        s.user.email = QStringLiteral("alice@example.test");
        s.password = QStringLiteral("alicepw");
        return s;
    }

    // Makes the layer and records its registration signals.
    KivoSip& makeLayer(const SipLayerOptions& layerOptions, const SipAccountSettings& accountSettings)
    {
        sip = std::make_unique<KivoSip>();
        sip->setOptions(layerOptions);
        sip->setCrypto(&crypto);
        sip->setAccountSettings(accountSettings);
        QObject::connect(sip.get(), &KivoSip::registrationStatusChanged,
                         [this](bool registered, int status, bool again) {
                             registrations.push_back({registered, status, again});
                         });
        return *sip;
    }

    bool waitForRegistrations(size_t count, int timeoutMs = 10000)
    {
        return processEventsUntil([&] { return registrations.size() >= count; }, timeoutMs);
    }

    // The test service's SIP side, registered through the Kamailio.
    void startService(SipTransport::Protocol protocol = SipTransport::Udp, bool storeAndForward = false,
                      const QMap<QByteArray, QList<QByteArray>>& groups = {})
    {
        testservice::ServiceSip::Options serviceOptions;
        serviceOptions.transport.protocol = protocol;
        serviceOptions.domain = kamailio->domain().toLatin1();
        serviceOptions.proxyHost = serviceOptions.domain;
        serviceOptions.proxyPort = protocol == SipTransport::Tls ? kamailio->tlsPort() : kamailio->port();
        serviceOptions.user = kamailio->serviceUser().toLatin1();
        serviceOptions.password = serviceOptions.user + "-pw";
        serviceOptions.dnsHostsFile = kamailio->hostsFile();
        serviceOptions.tlsRootCertificates = kamailio->certificateFile();
        serviceOptions.storeAndForward = storeAndForward;
        serviceOptions.groups = groups;
        serviceOptions.keepSendersHeaders = serviceKeepsSendersHeaders;
        service = std::make_unique<testservice::ServiceSip>(serviceOptions);
        QString error;
        ASSERT_TRUE(service->start(&error)) << error.toStdString();
    }

    TempHome home;
    core::Crypto crypto{new MemoryKeyStore};
    std::atomic<qint64> clockMs{1000000};
    // Off where every client of the test speaks UDP: Kamailio then starts
    // without its TCP processes.
    bool kamailioTcp = true;
    // Kamailio forks a user's copy to the own devices back to the device
    // that sent it too (see KamailioHarness::Options::ownCopyToSender).
    bool kamailioOwnCopyToSender = false;
    // The service started next relays a sender's "X-" headers whole, its
    // "X-sender" too (see ServiceSip::Options::keepSendersHeaders).
    bool serviceKeepsSendersHeaders = false;
    // Owned by the suite (SuiteKamailio), released rather than stopped.
    std::unique_ptr<KamailioHarness> kamailio;
    bool kamailioShared = false;
    std::unique_ptr<testservice::ServiceSip> service;
    std::unique_ptr<KivoSip> sip;
    std::vector<RegistrationSignal> registrations;
};

} // namespace kivo::test
