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
// TearDownTestSuite): a suite may share it when none of its tests stops it,
// reads its log or leaves a registration behind (every layer and the service
// un-register as they stop), and all speak one transport: with another, the
// proxy may still route to the contact of the test before. The first
// startKamailio() of the suite starts it.
class LayerFixture : public ::testing::Test
{
public:
    static void shareKamailioInSuite() { sharingSuite() = true; }
    static void endSharedKamailio()
    {
        sharingSuite() = false;
        if (sharedKamailio())
            sharedKamailio()->stop();
        sharedKamailio().reset();
    }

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
        if (kamailio && kamailio.get() == sharedKamailio().get())
            (void)kamailio.release();
        else if (kamailio)
            kamailio->stop();
    }

    void startKamailio(bool tls = false)
    {
        const std::unique_ptr<KamailioHarness>& shared = sharedKamailio();
        if (sharingSuite() && shared && (shared->tlsPort() > 0 || !tls)) {
            kamailio.reset(shared.get());
            return;
        }
        KamailioHarness::Options kamailioOptions;
        kamailioOptions.tls = tls;
        kamailioOptions.users = {{QStringLiteral("alice"), QStringLiteral("alicepw")},
                                 {QStringLiteral("bob"), QStringLiteral("bobpw")},
                                 {QStringLiteral("carol"), QStringLiteral("carolpw")},
                                 {QStringLiteral("dave"), QStringLiteral("davepw")},
                                 {QStringLiteral("frank"), QStringLiteral("frankpw")},
                                 // Archive servers' accounts.
                                 {QStringLiteral("kivostor"), QStringLiteral("kivostorpw")},
                                 {QStringLiteral("kivostor2"), QStringLiteral("kivostor2pw")}};
        kamailio = std::make_unique<KamailioHarness>(kamailioOptions);
        QString error;
        ASSERT_TRUE(kamailio->start(&error)) << error.toStdString();
        if (sharingSuite() && !shared) {
            sharedKamailio() = std::move(kamailio);
            kamailio.reset(sharedKamailio().get());
        }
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
        service = std::make_unique<testservice::ServiceSip>(serviceOptions);
        QString error;
        ASSERT_TRUE(service->start(&error)) << error.toStdString();
    }

    static bool& sharingSuite()
    {
        static bool sharing = false;
        return sharing;
    }
    static std::unique_ptr<KamailioHarness>& sharedKamailio()
    {
        static std::unique_ptr<KamailioHarness> shared;
        return shared;
    }

    TempHome home;
    core::Crypto crypto{new MemoryKeyStore};
    std::atomic<qint64> clockMs{1000000};
    std::unique_ptr<KamailioHarness> kamailio;
    std::unique_ptr<testservice::ServiceSip> service;
    std::unique_ptr<KivoSip> sip;
    std::vector<RegistrationSignal> registrations;
};

} // namespace kivo::test
