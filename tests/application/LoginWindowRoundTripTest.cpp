// The program's own login window, typed into with QTest, logs in through the
// application object's session to the local test service and a real
// Kamailio: registered, a message from another user's session (a
// kivo-headless process) arrives, and after a logout the same window logs
// in again in the same process.

#include "SignedInProgram.h"

#include <QUuid>

namespace {

using kivo::test::processEventsUntil;

using LoginWindowRoundTrip = kivo::test::SignedInProgram;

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
