#pragma once

#include "application/KivoApplication.h"

#include "ContactRowWait.h"
#include "EndToEndFixture.h"
#include "EventLoopWait.h"
#include "RawSipPeer.h"

#include "core/Crypto.h"
#include "duvoz/duvoz/crypto/KxEvpKey.h"
#include "session/HeadlessSession.h"
#include "sip/KivoSip.h"
#include "ui/LoginDialog.h"
#include "ui/LoginDialogScreen.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "util/SettingsHelper.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace kivo::test {

// The program's application object in this process, with its own login
// window, pointed at the end-to-end fixture's test service and Kamailio:
// Alice signs in through the window; Bob is a kivo-headless session of the
// fixture. The application object is made before the servers, whose helpers
// need its event loop; a test that wants a display of its own sets it up in
// beforeApplication().
class SignedInProgram : public EndToEnd
{
public:
    // The program's own main window and its panes, once signed in.
    MainWindow* mainWindow() const { return qobject_cast<MainWindow*>(application->mainWindow()); }
    RosterWidget* roster() const { return mainWindow()->findChild<RosterWidget*>(QStringLiteral("rosterFrame")); }
    ChatWidget* chat() const { return mainWindow()->findChild<ChatWidget*>(QStringLiteral("chatWidget")); }

protected:
    void SetUp() override
    {
        beforeApplication();
        if (HasFatalFailure() || IsSkipped())
            return;
        application = std::make_unique<KivoApplication>(argc, argv, true);
        EndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        SettingsHelper::setDataDir(alice.dataDir);
        ASSERT_TRUE(HeadlessSession::trustCertificates(service.caCertificatePath()));
        CommandLineOptions options;
        options.sipServer = peers.sipServer();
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
        beforeLoginWindow();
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

    virtual void beforeApplication() {}
    // With the application object set up, before its login window is made.
    virtual void beforeLoginWindow() {}

    LoginDialog* dialog() const
    {
        auto* screen = dynamic_cast<LoginDialogScreen*>(application->loginScreen());
        return screen ? screen->dialog() : nullptr;
    }

    // Types the credentials into the window; presses its login button unless told not to.
    void typeAndLogIn(const User& user, bool press = true)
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
        if (press) {
            // A flag left over from an earlier session in this test would
            // let the wait for this one's registration end at once.
            registered = false;
            QTest::mouseClick(button, Qt::LeftButton);
        }
    }

    void expectSignedInAndRegistered()
    {
        // The layer itself is asked: `registered` may still hold an earlier
        // session's registration while the new layer registers.
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return application->loginState() == KivoApplication::LoggedIn && registered &&
                       application->session()->sip() && application->session()->sip()->isRegistered();
            },
            30000))
            << "state " << application->loginState();
        ASSERT_TRUE(application->session()->sip());
        EXPECT_TRUE(application->session()->sip()->isRegistered());
        EXPECT_EQ(application->session()->kivoId(), alice.kivoId);
        EXPECT_TRUE(application->session()->holdsUserSessionMutex());
        // The login hands over to the session's main window.
        ASSERT_TRUE(application->mainWindow());
        EXPECT_TRUE(application->mainWindow()->isVisible());
        EXPECT_FALSE(dialog() && dialog()->isVisible());
        // The contact list may come after the registration; a test that
        // writes to Bob at once would find no row to address him by.
        const bool bobIsAContact = service.withState([&](ServiceState& state) {
            const TestUser* me = state.userById(alice.kivoId);
            return me && me->contacts.contains(bob.kivoId);
        });
        if (bobIsAContact)
            ASSERT_TRUE(waitForContactRow(*application->session(), bob.kivoId));
    }

    // Puts Alice (u1) in a group whose archive server is an account of the
    // service, its public key the public half of `pem`.
    static void addArchiveGroup(ServiceState& state, const QString& server, const char* pem, const QString& group,
                                const QString& name, const QString& acronym)
    {
        TestUser archive;
        archive.kivoId = server;
        archive.email = server + QStringLiteral("@example.test");
        archive.password = QStringLiteral("Stor-pw-1");
        archive.publicKey = QString::fromStdString(kx::EvpKey::readPrivateKey(pem, std::string()).publicKeyPem());
        state.addUser(archive);
        TestGroup ward{group, name, acronym};
        ward.kivoStorInfo = QVariantMap{{QStringLiteral("kivo_id"), server},
                                        {QStringLiteral("sip_uri"), QStringLiteral("sip:%1@example.test").arg(server)}};
        state.addGroup(ward);
        state.userById(QStringLiteral("u1"))->groups << group;
    }

    QByteArray alicesKey()
    {
        return service.withState(
            [&](ServiceState& state) { return state.userById(alice.kivoId)->publicKey.toUtf8(); });
    }

    // An application message to Alice from the service, through the proxy.
    void fromService(const QByteArray& envelope)
    {
        ASSERT_TRUE(serviceSip->sendEncryptedMessage(alice.kivoId.toLatin1(), alicesKey(), envelope));
    }

    // The same from Bob, an ordinary user whom the proxy authenticated, encrypted
    // for Alice: the SIP layer takes it (200).
    void fromBob(const QByteArray& envelope, const QByteArray& callId)
    {
        std::string body;
        ASSERT_TRUE(
            core::Crypto::encryptWithKeyToBase64(envelope.toStdString(), alicesKey().toStdString(), &body));
        RawSipPeer peer;
        RawSipPeer::Message message;
        const QByteArray domain = kamailio->domain().toLatin1();
        message.from = "<sip:" + bob.kivoId.toLatin1() + '@' + domain + '>';
        message.to = "sip:" + alice.kivoId.toLatin1() + '@' + domain;
        message.callId = callId;
        message.contentType = "application/octet-stream";
        message.body = QByteArray::fromStdString(body);
        message.user = bob.kivoId.toLatin1();
        message.password = sipPassword(bob).toLatin1();
        ASSERT_TRUE(peer.send(kamailio->port(), message));
        RawSipPeer::Answer answer;
        ASSERT_TRUE(peer.waitForAnswer(message.callId, 10000, &answer));
        ASSERT_EQ(answer.status, 200) << answer.reason.toStdString();
    }

    int argc = 1;
    char programName[18] = "application_tests";
    char* argv[2] = {programName, nullptr};
    std::unique_ptr<KivoApplication> application;
    // What the session's SIP layer was given; a test may change and give it again.
    SipLayerOptions sip;
    bool registered = false;
    QStringList received;
};

} // namespace kivo::test
