// The program's own login window, typed into with QTest, logs in through the
// application object's session to the local test service and a real
// Kamailio: registered, a message from another user's session (a
// kivo-headless process) arrives, and after a logout the same window logs
// in again in the same process.

#include "KivoApplication.h"

#include "EndToEndFixture.h"
#include "EventLoopWait.h"
#include "InstanceHandOver.h"

#include "session/HeadlessSession.h"
#include "sip/KivoSip.h"
#include "ui/LoginDialog.h"
#include "ui/LoginDialogScreen.h"
#include "util/SettingsHelper.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUuid>

namespace {

using kivo::test::processEventsUntil;

int argc = 1;
char programName[] = "application_tests";
char* argv[] = {programName, nullptr};

class LoginWindowRoundTrip : public kivo::test::EndToEnd
{
protected:
    void SetUp() override
    {
        // The servers' helpers need the application object's event loop.
        application = std::make_unique<KivoApplication>(argc, argv, true);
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
                         [this](bool registered, int) { this->registered = registered; });
        QObject::connect(application->session(), &HeadlessSession::messageReceived,
                         [this](const core::connect::ChatMessage& message, const QString&) {
                             received << message.text;
                         });
        application->showSplashScreen(true, QString());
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

    LoginDialog* dialog() const
    {
        auto* screen = dynamic_cast<LoginDialogScreen*>(application->loginScreen());
        return screen ? screen->dialog() : nullptr;
    }

    // Types the credentials into the window and presses its login button.
    void typeAndLogIn(const User& user)
    {
        LoginDialog* window = dialog();
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        auto* name = window->findChild<QComboBox*>(QStringLiteral("usernameComboBox"));
        auto* password = window->findChild<QLineEdit*>(QStringLiteral("passwordLineEdit"));
        auto* button = window->findChild<QPushButton*>(QStringLiteral("loginButton"));
        ASSERT_TRUE(name && name->lineEdit() && password && button);
        name->lineEdit()->clear();
        password->clear();
        QTest::keyClicks(name->lineEdit(), user.email);
        QTest::keyClicks(password, user.password);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void expectSignedInAndRegistered()
    {
        ASSERT_TRUE(processEventsUntil(
            [&] { return application->loginState() == KivoApplication::LoggedIn && registered; }, 30000))
            << "state " << application->loginState();
        ASSERT_TRUE(application->session()->sip());
        EXPECT_TRUE(application->session()->sip()->isRegistered());
        EXPECT_EQ(application->session()->kivoId(), alice.kivoId);
        EXPECT_TRUE(application->session()->holdsUserSessionMutex());
        // The login hands over to the session's main window.
        ASSERT_TRUE(application->mainWindow());
        EXPECT_TRUE(application->mainWindow()->isVisible());
        EXPECT_FALSE(dialog() && dialog()->isVisible());
    }

    std::unique_ptr<KivoApplication> application;
    SipLayerOptions sip;
    bool registered = false;
    QStringList received;
};

TEST_F(LoginWindowRoundTrip, TheLoginWindowSignsInReceivesAMessageAndSignsInAgainAfterALogout)
{
    typeAndLogIn(alice);
    expectSignedInAndRegistered();

    bobSession = startSession(bob);
    ASSERT_TRUE(bobSession);
    const QString first = QStringLiteral("first-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    send(*bobSession, alice.kivoId, first);
    ASSERT_TRUE(processEventsUntil([&] { return received.contains(first); }, 30000))
        << bobSession->transcript().toStdString();

    bool loggedOut = false;
    QObject::connect(application.get(), &KivoApplication::loggedOut, [&] { loggedOut = true; });
    application->logout(QString());
    ASSERT_TRUE(processEventsUntil([&] { return loggedOut && dialog() && dialog()->isVisible(); }, 20000));
    EXPECT_EQ(application->session()->state(), HeadlessSession::State::LoggedOut);
    EXPECT_FALSE(application->session()->sip());
    EXPECT_FALSE(application->session()->engine());
    EXPECT_FALSE(application->session()->holdsUserSessionMutex());
    EXPECT_FALSE(application->mainWindow());

    registered = false;
    typeAndLogIn(alice);
    expectSignedInAndRegistered();
    const QString second = QStringLiteral("second-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    send(*bobSession, alice.kivoId, second);
    ASSERT_TRUE(processEventsUntil([&] { return received.contains(second); }, 30000))
        << bobSession->transcript().toStdString();
    EXPECT_EQ(received.count(first), 1);
}

} // namespace

namespace {

// The main window's offline indicator shows while the client is not
// registered: hidden once the server confirmed the registration, shown when
// the server went away and the renewal failed, hidden again once it is back.
TEST_F(LoginWindowRoundTrip, TheOfflineIndicatorFollowsTheServerStoppedAndStarted)
{
    // Renewals every few seconds that fail within a second while the server is away.
    sip.registrationExpirySeconds = 4;
    sip.sipTimerT1Ms = 100;
    application->session()->setSipLayerOptions(sip);
    typeAndLogIn(alice);
    expectSignedInAndRegistered();
    ASSERT_TRUE(application->mainWindow());
    auto* offline = application->mainWindow()->findChild<QPushButton*>(QStringLiteral("offlineIndicatorButton"));
    ASSERT_TRUE(offline);
    ASSERT_TRUE(processEventsUntil([&] { return !offline->isVisible(); }, 10000));

    kamailio->stop();
    ASSERT_TRUE(processEventsUntil([&] { return offline->isVisible(); }, 30000));
    EXPECT_FALSE(registered);

    QString error;
    ASSERT_TRUE(kamailio->start(&error)) << error.toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return !offline->isVisible(); }, 30000));
    EXPECT_TRUE(registered);
}

} // namespace

namespace {

// An automatic-login message from a later start during a session: the
// session ends and the login window signs in with what the message carried.
TEST_F(LoginWindowRoundTrip, AnAutomaticLoginMessageDuringASessionSignsInAgainWithItsCredentials)
{
    typeAndLogIn(alice);
    expectSignedInAndRegistered();
    bool loggedOut = false;
    QObject::connect(application.get(), &KivoApplication::loggedOut, [&] { loggedOut = true; });
    registered = false;
    emit application->messageReceived(InstanceHandOver::autoLoginMessage(alice.email, alice.password));
    ASSERT_TRUE(processEventsUntil([&] { return loggedOut; }, 20000));
    expectSignedInAndRegistered();
    EXPECT_TRUE(application->commandLineOptions().autoLogin);
}

} // namespace
