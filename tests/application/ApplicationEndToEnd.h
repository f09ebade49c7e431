#pragma once

// The application object of this process against the local test service and
// a real Kamailio (the end-to-end fixture), with the SIP layer's timers short
// and its registration state followed in `registered`.

#include "KivoApplication.h"

#include "EndToEndFixture.h"
#include "EventLoopWait.h"

#include "session/HeadlessSession.h"
#include "util/SettingsHelper.h"

#include <memory>

namespace kivo::test {

class ApplicationEndToEnd : public EndToEnd
{
protected:
    void SetUp() override
    {
        // The servers' helpers need the application object's event loop.
        application = std::make_unique<KivoApplication>(s_argc, s_argv, true);
        EndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        SettingsHelper::setDataDir(alice.dataDir);
        ASSERT_TRUE(HeadlessSession::trustCertificates(service.caCertificatePath()));
        CommandLineOptions options;
        options.sipServer = QStringLiteral("udp://%1:%2").arg(kamailio->domain()).arg(kamailio->port());
        application->setCommandLineOptions(options);
        application->setWebServerAddress(service.url());
        sip.dnsHostsFile = kamailio->hostsFile();
        sip.bindAddress = QStringLiteral("127.0.0.1");
        sip.firstRetryIntervalMs = 300;
        sip.retryIntervalMs = 600;
        sip.shutdownTimeoutMs = 2000;
        application->session()->setSipLayerOptions(sip);
        QObject::connect(application->session(), &HeadlessSession::registrationChanged,
                         [this](bool value, int) { registered = value; });
    }

    void TearDown() override
    {
        if (application && application->loginState() != KivoApplication::LoggedOut) {
            application->logout(QString());
            processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000);
        }
        EndToEnd::TearDown();
        application.reset();
        SettingsHelper::setDataDir(QString());
    }

    std::unique_ptr<KivoApplication> application;
    // The SIP layer's options of the application's session, for a test to change.
    SipLayerOptions sip;
    bool registered = false;

private:
    static inline int s_argc = 1;
    static inline char s_programName[] = "application_tests";
    static inline char* s_argv[] = {s_programName, nullptr};
};

} // namespace kivo::test
