// The service's change notifications in the program: the main window counts
// them beside the web requests, and the service's "logout" ends the session
// with its reason on the login window.

#include "FakeLoginScreen.h"
#include "SignedInProgram.h"

#include "session/ChangeNotificationReceiver.h"
#include "session/HeadlessSession.h"
#include "ui/mainwindow/MainWindow.h"
#include "webclient/WebClient.h"

#include <QLabel>

namespace {

using kivo::test::processEventsUntil;
using kivo::testservice::ServiceSip;

// Signs a user in over a substituted login screen and then drives the session with change
// notifications sent from the service's side. The fixture installs the screen's factory before the
// login window is made and keeps a pointer to the screen. The test runs in a fixed order: it logs
// in, compares the main window's counters label with the service's own request count, then lets
// the service end the session and looks for the reason among the calls the screen recorded.
class ChangeNotificationsInTheProgramTest : public kivo::test::SignedInProgram
{
protected:
    void beforeLoginWindow() override
    {
        // The fixture does not delete the screen. It keeps the pointer to the last one made, so
        // that the test can read its calls.
        application->setLoginScreenFactory([this] {
            screen = new FakeLoginScreen;
            return screen;
        });
    }

    FakeLoginScreen* screen = nullptr;
};

TEST_F(ChangeNotificationsInTheProgramTest, TheWindowCountsThemAndTheServicesLogoutShowsItsReason)
{
    application->onLoginRequested(alice.email, alice.password);
    ASSERT_TRUE(processEventsUntil(
        [&] { return application->loginState() == KivoApplication::LoggedIn && registered; }, 30000))
        << "state " << application->loginState();
    auto* window = qobject_cast<MainWindow*>(application->mainWindow());
    ASSERT_TRUE(window);
    ChangeNotificationReceiver* receiver = application->session()->changeNotificationReceiver();
    ASSERT_TRUE(receiver);
    EXPECT_EQ(window->changeNotificationReceiver(), receiver);
    window->setEnableStats(true);
    auto* stats = window->findChild<QLabel*>(QStringLiteral("statsLabel"));
    ASSERT_TRUE(stats);

    // Taken before the notification is sent, so requests made during the login do not count;
    // exactly one more must follow.
    const int quickMessages = service.requestCount(QStringLiteral("get_quick_messages"));
    fromService(ServiceSip::changeNotification("quick_messages", "{}"));
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return service.requestCount(QStringLiteral("get_quick_messages")) == quickMessages + 1 &&
                   stats->text().contains(QStringLiteral("\nCN: 1 Web: "));
        },
        10000))
        << stats->text().toStdString();
    // Every request of the session so far: the login's and the refresh's.
    const int webRequests = stats->text().section(QStringLiteral("Web: "), 1).toInt();
    // toInt() gives 0 when anything but a number follows "Web: ", so this also fails on a label of
    // another form.
    EXPECT_GT(webRequests, 3);
    EXPECT_LE(webRequests, application->webClient()->jsonRequestCount());

    // Emptied here so that the message found below must come from the logout and not from the
    // login.
    screen->calls.clear();
    fromService(ServiceSip::changeNotification("logout", "{}"));
    ASSERT_TRUE(
        processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));
    EXPECT_FALSE(application->mainWindow());
    EXPECT_TRUE(
        screen->calls.contains(QStringLiteral("showErrorMessage You were logged out by the administrator")))
        << screen->calls.join('\n').toStdString();
}

} // namespace
