// The program's own login window, typed into with QTest, logs in through the
// application object's session to the local test service and a real
// Kamailio: registered, a message from another user's session (a
// kivo-headless process) arrives, and after a logout the same window logs
// in again in the same process.

#include "SignedInProgram.h"

#include "application/InstanceHandOver.h"

#include <QSettings>
#include <QUuid>

namespace {

using kivo::test::processEventsUntil;

using LoginWindowRoundTrip = kivo::test::SignedInProgram;

TEST_F(LoginWindowRoundTrip, TheLoginWindowSignsInReceivesAMessageAndSignsInAgainAfterALogout)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());

    bobSession = startSession(bob);
    ASSERT_TRUE(bobSession);
    const QString first = QStringLiteral("first-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    send(*bobSession, alice.kivoId, first);
    ASSERT_TRUE(processEventsUntil([&] { return received.contains(first); }, 30000))
        << bobSession->transcript().toStdString();

    int loggedOut = 0;
    // The counter lives on this test's stack; the teardown's logout, after
    // it is gone, must not reach it.
    QObject scope;
    QObject::connect(application.get(), &KivoApplication::loggedOut, &scope, [&] { ++loggedOut; });
    // Asked twice, ended once; the window says what it waits for meanwhile.
    application->logout(QString());
    application->logout(QString());
    ASSERT_TRUE(dialog());
    EXPECT_TRUE(dialog()->isVisible());
    ASSERT_TRUE(processEventsUntil([&] { return loggedOut > 0 && dialog() && dialog()->isVisible(); }, 20000));
    EXPECT_EQ(loggedOut, 1);
    // The next login goes over the network again.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("KivoApplication/lastNetworkLoginEmail")));
    EXPECT_EQ(application->session()->state(), HeadlessSession::State::LoggedOut);
    EXPECT_FALSE(application->session()->sip());
    EXPECT_FALSE(application->session()->engine());
    EXPECT_FALSE(application->session()->holdsUserSessionMutex());
    EXPECT_FALSE(application->mainWindow());

    registered = false;
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    const QString second = QStringLiteral("second-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    send(*bobSession, alice.kivoId, second);
    ASSERT_TRUE(processEventsUntil([&] { return received.contains(second); }, 30000))
        << bobSession->transcript().toStdString();
    EXPECT_EQ(received.count(first), 1);

    // The desktop session ends: the logout is waited for in a nested loop,
    // which only the teardown ends.
    application->logoutAndWaitForFinished();
    EXPECT_EQ(application->loginState(), KivoApplication::LoggedOut);
    EXPECT_EQ(application->session()->state(), HeadlessSession::State::LoggedOut);
    EXPECT_FALSE(application->mainWindow());
    EXPECT_EQ(service.requests(QStringLiteral("logout")).size(), 2);
}

} // namespace

namespace {

// The main window's offline indicator shows while the client is not
// registered: hidden once the server confirmed the registration, shown when
// the server went away and the renewal failed, hidden again once it is back.
TEST_F(LoginWindowRoundTrip, TheOfflineIndicatorFollowsTheServerStoppedAndStarted)
{
    // The wait is the renewal (at nine tenths of the expiry), then two
    // unanswered REGISTERs of 64 x T1 each (the first only remakes the
    // transport), then belle-sip's fixed 2 s before it tries again. The
    // harness's registrar takes expiries down to 1 s; 3.2 s is still ample
    // for the local server to answer a REGISTER.
    sip.registrationExpirySeconds = 2;
    sip.sipTimerT1Ms = 50;
    application->session()->setSipLayerOptions(sip);
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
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
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    bool loggedOut = false;
    // The test ends signed in: the teardown's logout comes after the flag is gone.
    QObject scope;
    QObject::connect(application.get(), &KivoApplication::loggedOut, &scope, [&] { loggedOut = true; });
    registered = false;
    emit application->messageReceived(InstanceHandOver::autoLoginMessage(alice.email, alice.password));
    ASSERT_TRUE(processEventsUntil([&] { return loggedOut; }, 20000));
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    EXPECT_TRUE(application->commandLineOptions().autoLogin);
}

// An automatic-login message while a login or a quit is under way changes
// neither: the user's later logout stays a logout, the quit stays a quit.
TEST_F(LoginWindowRoundTrip, AnAutomaticLoginMessageDuringALoginOrAQuitIsLeftAlone)
{
    bool loggedOut = false;
    QObject scope;
    QObject::connect(application.get(), &KivoApplication::loggedOut, &scope, [&] { loggedOut = true; });
    const QString message = InstanceHandOver::autoLoginMessage(alice.email, alice.password);

    typeAndLogIn(alice);
    ASSERT_EQ(application->loginState(), KivoApplication::LoggingIn);
    emit application->messageReceived(message);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    application->logout(QString());
    ASSERT_TRUE(processEventsUntil([&] { return loggedOut; }, 20000));
    EXPECT_EQ(application->loginState(), KivoApplication::LoggedOut);

    loggedOut = false;
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    application->logoutAndQuit();
    emit application->messageReceived(message);
    ASSERT_TRUE(processEventsUntil([&] { return loggedOut; }, 20000));
    EXPECT_EQ(application->loginState(), KivoApplication::LoggedOut);
}

} // namespace
