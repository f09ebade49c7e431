/*
 * Exercises the application object from construction to quitting: its process-wide objects, the
 * login window, the main window and tray, the saved settings, the automation port and the idle
 * timer. A fixture builds the application in a temporary home and gives it a fake login screen,
 * whose list of recorded calls is what the login tests read. Tests drive the application by
 * calling it, by emitting the signals of its session or login window, or through a loopback
 * socket, and spin the event loop where an effect comes later. An application object must be
 * destroyed before the next is made, and the login screen factory must be set before the login
 * window is shown.
 */
#include "application/KivoApplication.h"

#include "ApiFrame.h"
#include "EmojiFolder.h"
#include "EventLoopWait.h"
#include "FakeLoginScreen.h"
#include "LogCapture.h"
#include "TempHome.h"

#include "startup/IdleTimer.h"
#include "session/LoginLockout.h"

#include "api/KivoApiServer.h"
#include "debug/UiThreadMonitor.h"
#include "emoji/EmojiDataLoader.h"
#include "session/HeadlessSession.h"
#include "util/InterprocessMutex.h"
#include "util/NetworkProxySettings.h"
#include "util/SettingsHelper.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/QuickMessagePopup.h"
#include "util/QObjectLocator.h"
#include "util/Settings.h"
#include "webclient/WebClient.h"
#include "widget/ApplicationBadge.h"
#include "widget/NotificationsManager.h"
#include "widget/SoundManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <qpa/qplatformwindow.h>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QSignalSpy>
#include <QImage>
#include <QSpinBox>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The title as the window system shows it (Qt adds the application's display
// name, when one is set, to a title that does not end with it).
struct ShownTitle : QPlatformWindow
{
    using QPlatformWindow::formatWindowTitle;
};

using kivo::test::processEventsFor;
using kivo::test::processEventsUntil;

// QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these are
// globals that outlast each application object. The name is a writable array because argv is not
// const, and the list ends with a null pointer.
int argc = 1;
char programName[] = "application_tests";
char* argv[] = {programName, nullptr};

// Each test has an application object of its own, in a home of its own (the
// settings and the single-instance lock live there).
class KivoApplicationTest : public kivo::test::TempHomeTest
{
protected:
    // Builds the application and hands it a factory that notes the login screen it creates. The
    // factory runs later, when the application wants its login window, and it captures the
    // fixture, so the application must not outlive the fixture.
    std::unique_ptr<KivoApplication> makeApplication(bool debuggerAttached = false)
    {
        auto application = std::make_unique<KivoApplication>(argc, argv, debuggerAttached);
        application->setLoginScreenFactory([this] {
            screen = new FakeLoginScreen;
            return screen;
        });
        return application;
    }

    // Null until the factory has run, which is why tests assert it after showSplashScreen and
    // before using it. It points to the screen made last.
    FakeLoginScreen* screen = nullptr;
};

TEST_F(KivoApplicationTest, TheConstructorSetsUpTheProcessWideObjectsAndTheFirstSession)
{
    auto application = makeApplication();
    ASSERT_NE(QObjectLocator::instance(), nullptr);
    EXPECT_EQ(QObjectLocator::instance()->app(), application.get());
    ASSERT_NE(application->webClient(), nullptr);
    EXPECT_EQ(QObjectLocator::instance()->webClient(), application->webClient());
    EXPECT_NE(Settings::instance(), nullptr);
    EXPECT_TRUE(application->holdsApplicationMutex());
    // Closing the last window must not end the program by itself; Qt's default would be to quit.
    EXPECT_FALSE(application->quitOnLastWindowClosed());
    EXPECT_FALSE(application->isRunning());
    // A palette holds separate colours for each group, so a colour set for the active group alone
    // would fail for inactive or disabled widgets.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        EXPECT_EQ(QApplication::palette().color(group, QPalette::Window), QColor(0xF2, 0xF2, 0xF2));
        EXPECT_EQ(QApplication::palette().color(group, QPalette::Highlight), QColor(0x00, 0x74, 0xA7));
    }
    EXPECT_TRUE(application->styleSheet().contains(QStringLiteral("Segoe UI")));
    EXPECT_EQ(application->applicationName(), QStringLiteral("kivoDesktop"));
    EXPECT_EQ(application->organizationName(), QStringLiteral("KivoSOFT"));
    // The window system shows each title as the window gives it: the
    // program's titles name the product already, and a suffix of its name
    // would name it twice.
    const QString separator = QString::fromUtf8(" \xe2\x80\x94 ");
    // Formatting must leave the titles unchanged. The third would stay unchanged even with the
    // product's name set as display name, because it already ends with it; "Select Fax Recipient"
    // would gain the suffix and shows the difference.
    for (const QString& title :
         {QStringLiteral("riruDODEVAR Settings"), QStringLiteral("Login to riruDODEVAR - Failed"),
          QStringLiteral("riruDODEVAR"), QStringLiteral("Select Fax Recipient")})
        EXPECT_EQ(ShownTitle::formatWindowTitle(title, separator), title);
}

// The program's style sheet borders spin boxes, which takes the style's own
// buttons away: its own arrows are drawn, in both buttons.
TEST_F(KivoApplicationTest, SpinBoxesShowTheirArrows)
{
    auto application = makeApplication();
    QSpinBox box;
    box.setRange(0, 10);
    box.setValue(5);
    box.resize(120, 30);
    // The box is not shown, so it is polished by hand to make the application's style sheet apply
    // before the picture is taken.
    box.ensurePolished();
    const QImage picture = box.grab().toImage();
    const QColor arrow(0x3B, 0x42, 0x56);
    int upper = 0;
    int lower = 0;
    for (int y = 0; y < picture.height(); ++y) {
        // Only the 18 rightmost columns are scanned, where the two buttons stand, so the text of
        // the box cannot add to the counts.
        for (int x = picture.width() - 18; x < picture.width(); ++x) {
            // The colour must match exactly, so blended edge pixels are not counted. The picture's
            // middle divides the buttons: at a height of 30, rows 0 to 14 count as upper and rows
            // 15 to 29 as lower.
            if (QColor(picture.pixel(x, y)) == arrow)
                ++(y < picture.height() / 2 ? upper : lower);
        }
    }
    // Each half is checked on its own, so one arrow drawn large cannot make up for a missing one.
    EXPECT_GE(upper, 9);
    EXPECT_GE(lower, 9);
}

// The sound manager and what the new-message popup asks of the application.
TEST_F(KivoApplicationTest, TheSoundManagerIsTheSessionsSoundPlayerAndGoesWithTheApplication)
{
    auto application = makeApplication();
    ASSERT_NE(application->soundManager(), nullptr);
    EXPECT_EQ(SoundManager::instance(), application->soundManager());
    EXPECT_EQ(application->session()->soundPlayer(), application->soundManager());

    // Goes through the interface the popup uses, not through the application class, so the
    // overriding methods are what is tested.
    NotificationHost* host = application.get();
    EXPECT_FALSE(host->isIdleLocked());
    QWidget window;
    application->setActivationWindow(&window);
    EXPECT_EQ(host->activationWindow(), &window);

    // The reset has to come first. Assigning a new application directly would construct it while
    // the old one still exists, and Qt allows one application object at a time.
    application.reset();
    // Gone with the application: a later one makes its own.
    application = makeApplication();
    EXPECT_EQ(SoundManager::instance(), application->soundManager());
}

// The notice after "Delete all data" stands over the login window with no
// owner of its own: a second deletion's replaces it, and whatever is still
// open goes with the application.
TEST_F(KivoApplicationTest, TheDataDeletedNoticeIsReplacedByTheNextAndGoesWithTheApplication)
{
    auto application = makeApplication();
    // Finds a message box by its object name among the top-level windows. The QPointer turns null
    // when the box is destroyed, so the test can see the deletion without touching a dead object.
    const auto shown = [](const QString& name) {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(window); box && box->objectName() == name)
                return QPointer<QMessageBox>(box);
        return QPointer<QMessageBox>();
    };
    // The session's signal is emitted directly, so the notice can be tested without deleting a
    // database. The box is looked up right after, which requires the application to show it during
    // the emit.
    emit application->session()->databaseDeleted(true, {QStringLiteral("/home/ann/.local/kivo/ann.db")});
    const QPointer<QMessageBox> first = shown(QStringLiteral("dataDeletedBox"));
    ASSERT_FALSE(first.isNull());
    emit application->session()->databaseDeleted(false, {});
    // No event loop runs here, so deferred deletions are delivered by hand. A box released through
    // deleteLater would otherwise still exist at the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    const QPointer<QMessageBox> second = shown(QStringLiteral("databaseNotDeletedBox"));
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(second->isVisible());

    application.reset();
    EXPECT_TRUE(second.isNull());
}

TEST_F(KivoApplicationTest, InitializingAgainWhileADatabaseExistsMakesNothing)
{
    auto application = makeApplication();
    WebClient* client = application->webClient();
    // The call must leave the session's objects alone: the same client pointer has to remain both
    // in the application and in the locator.
    application->initializePerSessionObjects();
    EXPECT_EQ(application->webClient(), client);
    EXPECT_EQ(QObjectLocator::instance()->webClient(), client);
}

// "--ignore-ssl-errors", "--disable-network", "--web-server" and the proxy
// chosen before login hold for the web client of every session.
TEST_F(KivoApplicationTest, TheWebClientAfterASessionHasTheSameSettings)
{
    auto application = makeApplication();
    CommandLineOptions options;
    options.ignoreSslErrors = true;
    options.disableNetwork = true;
    application->setCommandLineOptions(options);
    application->setWebServerAddress(QStringLiteral("https://web.example.test"));
    application->setNetworkProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.test"), 3128));
    // Follows the first client through its destruction, so that the later check proves a new
    // object rather than a reused one.
    QPointer<WebClient> first = application->webClient();
    ASSERT_FALSE(first.isNull());

    // The network is off: the login fails at once and its objects end.
    QSignalSpy results(application.get(), &KivoApplication::loginResult);
    application->onLoginRequested(QStringLiteral("ann@example.test"), QStringLiteral("pw"));
    // The result may come from the event loop, so it is awaited. A non-empty first argument is the
    // failure text.
    ASSERT_TRUE(processEventsUntil([&] { return results.count() == 1; }));
    EXPECT_FALSE(results.at(0).at(0).toString().isEmpty());
    EXPECT_TRUE(first.isNull());

    // The replacement is ready by the time the result has been told, and the locator already
    // points to it. The four settings were given once, before the login, so the application must
    // have applied them again.
    WebClient* next = application->webClient();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(QObjectLocator::instance()->webClient(), next);
    EXPECT_TRUE(next->ignoresSslErrors());
    EXPECT_TRUE(next->isNetworkDisabled());
    // Only the start is compared, as the client's address may go on after the host.
    EXPECT_TRUE(next->webServerUrl().startsWith(QStringLiteral("https://web.example.test")));
    EXPECT_EQ(next->networkProxy().hostName(), QStringLiteral("proxy.example.test"));
    EXPECT_EQ(application->loginState(), KivoApplication::LoggedOut);
}

TEST_F(KivoApplicationTest, LoggedInOnlyWhileTheMainWindowExists)
{
    auto application = makeApplication();
    EXPECT_FALSE(application->isLoggedIn());
    auto* window = new QWidget;
    application->setMainWindow(window);
    EXPECT_TRUE(application->isLoggedIn());
    // Deletes the window without telling the application, which must notice the destruction by
    // itself and no longer count as logged in.
    delete window;
    EXPECT_FALSE(application->isLoggedIn());
}

// The switches and the badge live as long as the application object; the
// badge follows the main window of the session.
TEST_F(KivoApplicationTest, TheBadgeFollowsTheMainWindowAndTheSwitchesAreTheProcesss)
{
    // Before the application object names the store: named here.
    QSettings(QStringLiteral("KivoSOFT"), QStringLiteral("kivoDesktop"))
        .setValue(QStringLiteral("MainWindow/enableDesktopNotifications"), false);
    auto application = makeApplication();
    ASSERT_NE(application->notificationsManager(), nullptr);
    EXPECT_EQ(NotificationsManager::instance(), application->notificationsManager());
    // The switch saved above is read back as off, while the system's switch is on and cannot be
    // changed, so the two are independent.
    EXPECT_FALSE(application->notificationsManager()->appNotificationsEnabled());
    EXPECT_TRUE(application->notificationsManager()->systemNotificationsEnabled());
    EXPECT_FALSE(application->notificationsManager()->systemNotificationChangeable());

    ApplicationBadge* badge = application->applicationBadge();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->parent(), application.get());
    EXPECT_EQ(badge->applicationWidget(), nullptr);
    auto window = std::make_unique<QWidget>();
    application->setMainWindow(window.get());
    EXPECT_EQ(badge->applicationWidget(), window.get());
    // The badge must let go of its window in two ways: when the application is given null, and
    // further down when the window is destroyed while still set.
    application->setMainWindow(nullptr);
    EXPECT_EQ(badge->applicationWidget(), nullptr);
    application->setMainWindow(window.get());
    window.reset();
    EXPECT_EQ(badge->applicationWidget(), nullptr);

    application.reset();
    EXPECT_EQ(NotificationsManager::instance(), nullptr);
}

// The pings are emitted on the watchdog's thread: they are counted on this
// thread through a queued connection, as the application itself takes them.
TEST_F(KivoApplicationTest, TheWatchdogPingsTheGuiThreadUnlessADebuggerIsAttached)
{
    // The counter is a plain int because the queued connection runs the lambda on the receiver's
    // thread, inside its event loop. The receiver also ends the connection when it is destroyed,
    // so the counter must live at least as long as the receiver.
    const auto countPings = [](UiThreadMonitor* monitor, QObject* receiver, int* count) {
        QObject::connect(
            monitor, &UiThreadMonitor::ping, receiver, [count] { ++*count; }, Qt::QueuedConnection);
    };
    {
        // The inner block ends this application before the second one is made below.
        auto application = makeApplication(false);
        ASSERT_NE(application->uiThreadMonitor(), nullptr);
        EXPECT_EQ(application->uiThreadMonitor()->blockTimeout(), KivoApplication::WatchdogBlockTimeoutMs);
        int pings = 0;
        QObject receiver;
        countPings(application->uiThreadMonitor(), &receiver, &pings);
        EXPECT_TRUE(processEventsUntil([&] { return pings > 0; }, 10000));
    }
    auto debugged = makeApplication(true);
    ASSERT_NE(debugged->uiThreadMonitor(), nullptr);
    int pings = 0;
    QObject receiver;
    countPings(debugged->uiThreadMonitor(), &receiver, &pings);
    // That nothing comes can be seen only by waiting: pings are queued, so without running events
    // the count would stay 0 even with a running watchdog.
    processEventsFor(1500);
    EXPECT_FALSE(debugged->uiThreadMonitor()->isRunning());
    EXPECT_EQ(pings, 0);
}

TEST_F(KivoApplicationTest, TheLoginWindowIsWiredShownAndFilledFromTheCommandLine)
{
    auto application = makeApplication();
    CommandLineOptions options;
    options.prefillUsername = QStringLiteral("ann@example.test");
    options.prefillPassword = QStringLiteral("pw");
    application->setCommandLineOptions(options);
    // Filling the form happens while the window is shown, so the options have to be set before
    // this call. The fake screen records each call as the method's name followed by its arguments,
    // and contains() compares whole entries.
    application->showSplashScreen(true, QStringLiteral("note"));
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->isVisible());
    EXPECT_EQ(application->activationWindow(), screen);
    EXPECT_TRUE(screen->calls.contains(QStringLiteral("setExtraAlert note")));
    EXPECT_TRUE(screen->calls.contains(QStringLiteral("setUserName ann@example.test")));
    EXPECT_TRUE(screen->calls.contains(QStringLiteral("setPassword pw")));
    // Without "--auto-login" nothing is submitted.
    EXPECT_FALSE(screen->calls.contains(QStringLiteral("onLoginClicked")));

    // The window's loginClicked reaches the application: a login starts.
    emit screen->loginClicked(QStringLiteral("ann@example.test"), QStringLiteral("pw"));
    EXPECT_EQ(application->loginState(), KivoApplication::LoggingIn);
}

// The user is signed in in another process (the lock of the name held):
// the window tells so, the state goes back, loginResult carries the text;
// the name reached the session trimmed, so the lock of any case variant counts.
TEST_F(KivoApplicationTest, ASecondSessionOfTheSameUserIsToldOnTheLoginWindow)
{
    auto application = makeApplication();
    application->showSplashScreen(false, QString());
    ASSERT_NE(screen, nullptr);
    InterprocessMutex other;
    ASSERT_TRUE(other.open(HeadlessSession::userSessionMutexName(QStringLiteral("ann@example.test"))));
    QSignalSpy results(application.get(), &KivoApplication::loginResult);
    emit screen->loginClicked(QStringLiteral(" Ann@Example.test "), QStringLiteral("pw"));
    ASSERT_TRUE(processEventsUntil([&] { return results.count() == 1; }));
    const QString text =
        QStringLiteral("You are already logged in as Ann@Example.test in another instance of the application.");
    EXPECT_EQ(results.at(0).at(0).toString(), text);
    EXPECT_TRUE(screen->calls.contains(QStringLiteral("execErrorMessage ") + text)) << screen->calls.join('|').toStdString();
    EXPECT_EQ(application->loginState(), KivoApplication::LoggedOut);
    // A refused login must not leave the session holding a lock of its own.
    EXPECT_FALSE(application->session()->holdsUserSessionMutex());
}

// How the login window shows the failures the session tells; a device
// wipe starts the login again once the failure has been told.
TEST_F(KivoApplicationTest, TheLoginWindowShowsEachFailureAsItsKindAsks)
{
    auto application = makeApplication();
    application->showSplashScreen(false, QString());
    ASSERT_NE(screen, nullptr);
    HeadlessSession* session = application->session();
    // Each row gives the two error numbers and the extra data of a failure, and the call the
    // window must record for the text "msg". An upgrade replaces the text altogether, while error
    // 107 puts "Access Denied:" before it. A remote authentication error passes its label and
    // address on only when both are given: without the address the flag is 1 and both are blank.
    const struct
    {
        int networkError;
        int errorCode;
        QVariantMap extra;
        QString call;
    } cases[] = {
        {299, -503, {}, "execErrorMessage Service is being upgraded. Please try later. Thanks for your support."},
        {0, 100, {{"remote_auth_error", true}, {"action_label", "SSO"}, {"action_url", "https://sso.example.test"}},
         "showInvalidCredentialsMessageBox msg 0 SSO https://sso.example.test"},
        {0, 100, {{"remote_auth_error", true}, {"action_label", "SSO"}}, "showInvalidCredentialsMessageBox msg 1  "},
        {0, 107, {}, "execErrorMessage Access Denied:\nmsg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call.toStdString());
        // Without this a call recorded for an earlier row could satisfy the check of a later one.
        screen->calls.clear();
        emit session->loginFailure(QStringLiteral("msg"), c.networkError, c.errorCode, c.extra);
        EXPECT_TRUE(screen->calls.contains(c.call)) << screen->calls.join('|').toStdString();
    }

    screen->calls.clear();
    // The session tells a failure with two signals, and their order matters: the first shows the
    // message, the second lets the login start again.
    emit session->loginFailure(QStringLiteral("This device was wiped"), 0, 1001, {});
    emit session->loginFailed(QStringLiteral("This device was wiped"), 1001);
    // value(0) gives an empty string when nothing was recorded, so a missing call fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(screen->calls.value(0), QStringLiteral("execErrorMessage This device was wiped"));
    // Right after both emits the new login must not have started; it comes only from the event
    // loop, once the handlers have returned.
    EXPECT_FALSE(screen->calls.contains(QStringLiteral("onLoginClicked")));
    ASSERT_TRUE(processEventsUntil([&] { return screen->calls.contains(QStringLiteral("onLoginClicked")); }));
}

// An account whose server the deployment does not configure: the login
// window names the kind of server and the account, never a blank host or
// Qt's "Protocol "" is unknown".
TEST_F(KivoApplicationTest, ALoginToAServerTheDeploymentLacksNamesItAndTheAccount)
{
    auto application = makeApplication();
    application->showSplashScreen(false, QString());
    ASSERT_NE(screen, nullptr);
    // Named in the note of a failure to reach the servers, which this is not.
    kivo::test::TempHome::setInstallerValue(QStringLiteral("WebService/MessagingServer"),
                                            QStringLiteral("sip.deploy.test"));
    const QString setting = QStringLiteral(" (the installer's setting \"WebService/%1\").");
    // The end of the account's domain chooses the kind of server: ".test" asks for the staging
    // server, ".com" for production, and ".btest" for a test server whose name, "b", is the part
    // before "test". Each kind names the setting that is missing.
    const struct
    {
        const char* account;
        QString shown;
    } cases[] = {
        {"ann@clinic.test",
         QStringLiteral("No staging server is configured for the account ann@clinic.test") +
             setting.arg(QLatin1String("StagingServerUrl"))},
        {"ann@clinic.btest",
         QStringLiteral("No test server \"b\" is configured for the account ann@clinic.btest") +
             setting.arg(QLatin1String("TestServerHostSuffix"))},
        {"ann@clinic.com",
         QStringLiteral("No production server is configured for the account ann@clinic.com") +
             setting.arg(QLatin1String("ProductionServerUrl"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        screen->calls.clear();
        // A new spy for each account starts its count at 0, so waiting for one result cannot be
        // satisfied by the previous login.
        QSignalSpy results(application.get(), &KivoApplication::loginResult);
        emit screen->loginClicked(QString::fromLatin1(c.account), QStringLiteral("pw"));
        ASSERT_TRUE(processEventsUntil([&] { return results.count() == 1; }));
        EXPECT_TRUE(screen->calls.contains(QStringLiteral("execErrorMessage ") + c.shown))
            << screen->calls.join('|').toStdString();
        EXPECT_EQ(application->loginState(), KivoApplication::LoggedOut);
    }
    kivo::test::TempHome::setInstallerValue(QStringLiteral("WebService/MessagingServer"), QVariant());
}

TEST_F(KivoApplicationTest, AutoLoginSubmitsTheFilledForm)
{
    auto application = makeApplication();
    CommandLineOptions options;
    options.prefillUsername = QStringLiteral("ann@example.test");
    options.prefillPassword = QStringLiteral("pw");
    options.autoLogin = true;
    application->setCommandLineOptions(options);
    application->showSplashScreen(true, QString());
    ASSERT_NE(screen, nullptr);
    // The submission must be the last call: sent any earlier, it would go out with a form not yet
    // completely filled.
    EXPECT_EQ(screen->calls.last(), QStringLiteral("onLoginClicked"));
}

// The form filled from the saved settings and the start options.
class SavedLoginTest : public KivoApplicationTest
{
protected:
    // Writes the login settings that the window reads when it is shown, so it must run before
    // show(). It needs the application to exist already, because the constructor creates the
    // Settings instance.
    void save(bool rememberMe, bool allowRememberMe, const QString& password)
    {
        EXPECT_TRUE(Settings::instance()->setValueInGroup(
            QStringLiteral("KivoApplication"), QStringLiteral("userId"), QStringLiteral("ann@example.test")));
        EXPECT_TRUE(Settings::instance()->setValueInGroup(QStringLiteral("KivoApplication"),
                                                          QStringLiteral("rememberMe"), rememberMe));
        EXPECT_TRUE(Settings::instance()->setValueInGroup(
            QStringLiteral("KivoApplication"), QStringLiteral("allowRememberMe"), allowRememberMe));
        ASSERT_TRUE(SettingsHelper::setRememberedPassword(password));
    }

    // Shows the login window with these options and returns a copy of the calls recorded so far;
    // later calls do not appear in it. The list is empty when no screen was made.
    QStringList show(const CommandLineOptions& options)
    {
        application->setCommandLineOptions(options);
        application->showSplashScreen(true, QString());
        return screen ? screen->calls : QStringList();
    }

    // Created with the fixture, before the test body runs, so the settings can be written at once.
    // As a member of the derived class it is destroyed before the base fixture's members.
    std::unique_ptr<KivoApplication> application = makeApplication();
};

TEST_F(SavedLoginTest, RememberMeCountsOnlyWhenAllowed)
{
    // The user had asked to be remembered, but this is not allowed: the option is hidden and
    // unchecked, and the saved name is replaced by an empty one.
    save(true, false, QString());
    const QStringList calls = show(CommandLineOptions());
    EXPECT_TRUE(calls.contains(QStringLiteral("setRememberMeVisible 0")));
    EXPECT_TRUE(calls.contains(QStringLiteral("setRememberMeChecked 0")));
    EXPECT_TRUE(calls.contains(QStringLiteral("setUserName ")));
    EXPECT_FALSE(calls.contains(QStringLiteral("setUserName ann@example.test")));
}

TEST_F(SavedLoginTest, TheRememberedUserAndPasswordFillTheForm)
{
    save(true, true, QStringLiteral("pw"));
    const QStringList calls = show(CommandLineOptions());
    EXPECT_TRUE(calls.contains(QStringLiteral("setRememberMeVisible 1")));
    EXPECT_TRUE(calls.contains(QStringLiteral("setRememberMeChecked 1")));
    EXPECT_TRUE(calls.contains(QStringLiteral("setUserName ann@example.test")));
    EXPECT_TRUE(calls.contains(QStringLiteral("setPassword pw")));
    EXPECT_FALSE(calls.contains(QStringLiteral("onLoginClicked")));
}

TEST_F(SavedLoginTest, AutostartSubmitsOnlyWithASavedPassword)
{
    // Both rounds use the same application and differ only in the saved password: with "pw" the
    // form is submitted, with an empty one it is only shown.
    for (const QString& password : {QStringLiteral("pw"), QString()}) {
        SCOPED_TRACE(password.toStdString());
        save(true, true, password);
        CommandLineOptions options;
        options.autostart = true;
        EXPECT_EQ(show(options).contains(QStringLiteral("onLoginClicked")), !password.isEmpty());
        // The screen's record is emptied so that the submission of the first round is not found
        // again in the second.
        screen->calls.clear();
    }
}

TEST_F(SavedLoginTest, AutoLoginSubmitsEvenAnEmptyForm)
{
    // Nothing usable is saved here, and still the form is submitted. This is the difference from
    // autostart, which needs a saved password.
    save(false, false, QString());
    CommandLineOptions options;
    options.autoLogin = true;
    EXPECT_EQ(show(options).last(), QStringLiteral("onLoginClicked"));
}

TEST_F(SavedLoginTest, ThePrefilledRememberMeOverridesTheSavedOne)
{
    save(true, true, QString());
    CommandLineOptions options;
    // 0 counts as a given value, "unchecked", and not as an option left out; it therefore
    // overrides the saved true.
    options.prefillRememberMe = 0;
    options.prefillAutostartAtLogin = 1;
    const QStringList calls = show(options);
    // What counts is the final state, so the positions of the last calls are compared. lastIndexOf
    // gives -1 for a missing entry, so the check also fails when the box was not unchecked at all.
    EXPECT_GT(calls.lastIndexOf(QStringLiteral("setRememberMeChecked 0")),
              calls.lastIndexOf(QStringLiteral("setRememberMeChecked 1")));
    EXPECT_TRUE(calls.contains(QStringLiteral("setAutoStartChecked 1")));
}

// The reset question of a database that cannot be opened: Cancel keeps the
// files; Reset moves the file and its companions aside, keeping them; a
// reset that cannot move the file says so.
TEST_F(SavedLoginTest, TheResetQuestionMovesTheDatabaseAsideOnlyWhenChosen)
{
    show(CommandLineOptions());
    ASSERT_NE(screen, nullptr);
    const QString database = home.filePath(QStringLiteral("data/kivo.db"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(database).absolutePath()));
    // The write-ahead log is made along with the database, because a log left behind would no
    // longer belong to the file that takes the database's place.
    for (const QString& name : {database, database + QStringLiteral("-wal")}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("damaged");
    }
    const QString question = QStringLiteral("The database is empty\nPath: x\n\nDo you want to reset the database?");

    // The fake screen gives this answer to the question. Its record shows the question's text and
    // the two button labels, separated by bars.
    screen->answer = false;
    EXPECT_EQ(application->resetDatabaseAtLogin(database, question), HeadlessSession::DatabaseReset::Declined);
    EXPECT_EQ(screen->calls.last(), QStringLiteral("execQuestion ") + question + QStringLiteral("|Reset|Cancel"));
    EXPECT_TRUE(QFileInfo::exists(database));

    screen->answer = true;
    EXPECT_EQ(application->resetDatabaseAtLogin(database, question), HeadlessSession::DatabaseReset::Reset);
    EXPECT_FALSE(QFileInfo::exists(database));
    EXPECT_FALSE(QFileInfo::exists(database + QStringLiteral("-wal")));
    const QStringList aside = QDir(QFileInfo(database).absolutePath()).entryList(QDir::Files);
    // Two files must carry the new name, the database and its log, which shows that both were
    // renamed and not deleted.
    EXPECT_EQ(aside.filter(QStringLiteral("kivo.db.corrupt-")).size(), 2) << aside.join(' ').toStdString();

    // Nothing there to move any more.
    EXPECT_EQ(application->resetDatabaseAtLogin(database, question), HeadlessSession::DatabaseReset::NotReset);
}

// The settings button runs the proxy dialog over the login window; only an
// accepted dialog changes the proxy of the web client.
TEST_F(SavedLoginTest, AnAcceptedProxyDialogGivesTheWebClientItsProxy)
{
    show(CommandLineOptions());
    ASSERT_NE(screen, nullptr);
    // The runner captures this by reference, so changing it later changes the outcome of the next
    // dialog without installing another runner.
    bool accept = false;
    QWidget* parent = nullptr;
    // Stands in for the dialog. It edits the settings even when it returns false, so the first
    // click shows that the edits of a cancelled dialog are dropped.
    application->setProxySettingsDialogRunner([&](QWidget* over, NetworkProxySettings* settings) {
        parent = over;
        settings->configType = NetworkProxySettings::ManualProxy;
        settings->hostName = QStringLiteral("proxy.hospital.test");
        settings->port = 3128;
        return accept;
    });
    application->onSplashSettingsClicked();
    EXPECT_EQ(parent, screen);
    EXPECT_NE(application->networkProxy().hostName(), QStringLiteral("proxy.hospital.test"));

    accept = true;
    application->onSplashSettingsClicked();
    EXPECT_EQ(application->networkProxy().hostName(), QStringLiteral("proxy.hospital.test"));
    EXPECT_EQ(application->networkProxy().port(), 3128);
    ASSERT_NE(application->webClient(), nullptr);
    // The client that already exists must take the new proxy, not only the clients of later
    // sessions.
    EXPECT_EQ(application->webClient()->networkProxy().hostName(), QStringLiteral("proxy.hospital.test"));
}

TEST_F(KivoApplicationTest, MinimiseAfterLoginFollowsTheUserTheInstallerOrTheServer)
{
    auto application = makeApplication();
    struct Case
    {
        QString stored;
        QVariant installer;
        bool result;
        QString storedAfter;
    };
    // The user's choice stands; else the installer's "1"; else, before any
    // login, what the server said last time, read and left as it is.
    const Case cases[] = {
        {QStringLiteral("user-false"), 1, false, QStringLiteral("user-false")},
        {QStringLiteral("user-true"), QVariant(), true, QStringLiteral("user-true")},
        {QString(), 1, true, QString()},
        {QString(), 0, false, QString()},
        {QStringLiteral("server-true"), QVariant(), true, QStringLiteral("server-true")},
        {QStringLiteral("server-false"), 1, true, QStringLiteral("server-false")},
    };
    // The first row shows the user's "no" winning over the installer's 1, and the last one the
    // installer's 1 winning over the server's "no". With nothing stored, the installer's 1 and 0
    // decide. The stored text is compared afterwards because asking must not write anything.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString() + " installer " + c.installer.toString().toStdString());
        kivo::test::TempHome::setInstallerValue(QStringLiteral("MinimizeAfterLogin"), c.installer);
        EXPECT_TRUE(Settings::instance()->setMinimizeAfterLogin(c.stored));
        EXPECT_EQ(application->isMinimizeAfterLogin(), c.result);
        EXPECT_EQ(Settings::valueInGroup(QStringLiteral("Settings"), QStringLiteral("minimizeAfterLogin")).toString(),
                  c.storedAfter);
    }
}

// The main window installs the one emoji catalogue and fills it on the pool;
// the quick messages it offers the composer then carry pictures.
TEST_F(KivoApplicationTest, TheMainWindowInstallsTheEmojiCatalogueAndLoadsItOnThePool)
{
    // The fixture's catalogue is only the data: an earlier window of this
    // process installed one for good, so the test starts with none.
    const kivo::test::InstalledEmoji fixture;
    EmojiDataLoader::setInstance(nullptr);

    auto application = makeApplication();
    application->showMainWindow(false, false);
    ASSERT_NE(application->mainWindow(), nullptr);
    // The catalogue object is there as soon as the window is, but its content is loaded in the
    // background, so the test waits until a known code is recognised.
    EmojiDataLoader* catalogue = EmojiDataLoader::instance();
    ASSERT_NE(catalogue, nullptr);
    EXPECT_TRUE(processEventsUntil([catalogue] { return catalogue->isEmoji(QStringLiteral("1F600")); }, 10000));
    // The four bytes are the UTF-8 form of U+1F600, so the text becomes "a " followed by an image
    // named 1F600.svg from the fixture's folder.
    EXPECT_EQ(QuickMessagePopup::insertionText(QString::fromUtf8("a \xF0\x9F\x98\x80")),
              QStringLiteral("a <img src=\"") + fixture.path() +
                  QStringLiteral("1F600.svg\" width=22 height=22 style=\"vertical-align:middle;\"/>"));

    // A later window keeps the installed catalogue.
    application->deleteMainWindow();
    application->showMainWindow(false, false);
    EXPECT_EQ(EmojiDataLoader::instance(), catalogue);
}

TEST_F(KivoApplicationTest, EverySessionsMainWindowSharesTheOneTrayIcon)
{
    auto application = makeApplication();
    application->showMainWindow(false, false);
    auto* first = qobject_cast<MainWindow*>(application->mainWindow());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("riruDODEVAR"));
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(application->activationWindow(), first);
    EXPECT_EQ(application->applicationBadge()->applicationWidget(), first);
    QSystemTrayIcon* tray = application->trayIcon();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(first->systemTrayIcon(), tray);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("riruDODEVAR"));
    ASSERT_NE(tray->contextMenu(), nullptr);
    ASSERT_EQ(tray->contextMenu()->actions().size(), 1);
    EXPECT_EQ(tray->contextMenu()->actions().first()->text(), QStringLiteral("Quit"));
    EXPECT_FALSE(application->appIcon().isNull());

    // Ends the first session's window while the application stays; the tray icon belongs to the
    // application and must survive this.
    application->deleteMainWindow();
    EXPECT_EQ(application->mainWindow(), nullptr);
    // The first argument asks for a minimised window, as the check below shows, and the badge has
    // to move to the new window.
    application->showMainWindow(true, false);
    auto* second = qobject_cast<MainWindow*>(application->mainWindow());
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isMinimized());
    EXPECT_EQ(application->applicationBadge()->applicationWidget(), second);
    EXPECT_EQ(application->trayIcon(), tray);
    EXPECT_EQ(second->systemTrayIcon(), tray);
    // Comparing pointers alone would miss a second icon created next to the first, so the
    // application's children are counted too.
    EXPECT_EQ(application->findChildren<QSystemTrayIcon*>().size(), 1);

    // A custom icon replaces the program's on the tray too; a null one restores it.
    QPixmap red(16, 16);
    red.fill(Qt::red);
    application->setCustomWindowIcon(QIcon(red));
    // Copies of an icon share its cache key, so equal keys show that the tray has the very same
    // icon, without comparing pixels.
    EXPECT_EQ(tray->icon().cacheKey(), application->windowIcon().cacheKey());
    application->setCustomWindowIcon(QIcon());
    EXPECT_EQ(application->windowIcon().cacheKey(), application->appIcon().cacheKey());
}

// The automation port, through a real loopback connection.
class AutomationTest : public KivoApplicationTest
{
protected:
    // Port 0 lets the system choose a free port, which is then read back from the server; test
    // runs side by side do not collide that way.
    void SetUp() override
    {
        application = makeApplication();
        application->startApiServer(0);
        ASSERT_NE(application->apiServer(), nullptr);
        client.connectToHost(QHostAddress::LocalHost, application->apiServer()->serverPort());
        ASSERT_TRUE(client.waitForConnected(5000));
        // The client's connection can be complete before the server has handled it in the event
        // loop, so the server's side is awaited as well.
        ASSERT_TRUE(processEventsUntil([&] { return application->apiServer()->hasClient(); }));
    }

    void send(const QString& body)
    {
        client.write(KivoApiCommand::parse(body).toString().toUtf8());
        ASSERT_TRUE(client.waitForBytesWritten(5000));
    }

    // The next answer's body, or empty when none came.
    QString answer() { return kivo::test::nextApiFrame(client); }

    // Declared before the socket, so it is destroyed after it and the client disconnects while the
    // server still exists.
    std::unique_ptr<KivoApplication> application;
    QTcpSocket client;
};

TEST_F(AutomationTest, LoginWithoutALoginWindowIsRefused)
{
    // The number in the request comes back in the answer, 7 here, which lets a client match the
    // two.
    send(QStringLiteral(" R 7 LOGIN ann@example.test pw"));
    EXPECT_EQ(answer(), QStringLiteral(" A 7 LOGIN error \"Application not at login prompt\""));
}

TEST_F(AutomationTest, LoginFillsAndSubmitsTheFormWithoutAnAnswer)
{
    application->showSplashScreen(false, QString());
    ASSERT_NE(screen, nullptr);
    // Forgets what was recorded while the window was shown, so the size of 3 below counts only the
    // calls caused by the request.
    screen->calls.clear();
    send(QStringLiteral(" R 1 LOGIN ann@example.test pw"));
    ASSERT_TRUE(processEventsUntil([&] { return screen->calls.size() == 3; }));
    EXPECT_EQ(screen->calls,
              (QStringList{"setUserName ann@example.test", "setPassword pw", "onLoginClicked"}));
    // The next answer belongs to the next request: the first had none.
    send(QStringLiteral(" R 2 LOGIN one"));
    EXPECT_EQ(answer(), QStringLiteral(" A 2 LOGIN error \"Invalid parameters\""));
}

TEST_F(AutomationTest, AnythingButTwoWordsIsInvalid)
{
    application->showSplashScreen(false, QString());
    // "a  b" has two spaces and is refused although it looks like two words: a double space is not
    // taken as one separator.
    const QString bodies[] = {" R 3 LOGIN a  b", " R 3 LOGIN a", " R 3 LOGIN a b c"};
    for (const QString& body : bodies) {
        SCOPED_TRACE(body.toStdString());
        send(body);
        EXPECT_EQ(answer(), QStringLiteral(" A 3 LOGIN error \"Invalid parameters\""));
    }
    EXPECT_FALSE(screen->calls.contains(QStringLiteral("onLoginClicked")));
}

TEST_F(AutomationTest, OtherCommandWordsDoNothing)
{
    bool quitting = false;
    QObject::connect(application.get(), &QCoreApplication::aboutToQuit, [&] { quitting = true; });
    send(QStringLiteral(" R 4 QUIT"));
    send(QStringLiteral(" R 5 LOGOUT"));
    // A request known to be answered follows the two silent ones. The connection keeps the order,
    // so receiving the answer numbered 6 first shows that 4 and 5 produced none.
    send(QStringLiteral(" R 6 LOGIN a"));
    EXPECT_EQ(answer(), QStringLiteral(" A 6 LOGIN error \"Invalid parameters\""));
    EXPECT_FALSE(quitting);
}

TEST_F(KivoApplicationTest, AQuitMessageEndsTheEventLoop)
{
    auto application = makeApplication();
    // Emitted from a timer so that it happens inside exec(): a quit asked for before the loop runs
    // would not end it.
    QTimer::singleShot(0, application.get(),
                       [&] { emit application->messageReceived(QStringLiteral("quit")); });
    // Bounded: a loop that does not end is a failure, not a hang.
    QTimer::singleShot(10000, application.get(), [] { QCoreApplication::exit(99); });
    // The exit code tells the two endings apart: 0 comes from the message, 99 from the time limit.
    EXPECT_EQ(application->exec(), 0);
}

TEST_F(KivoApplicationTest, AnActivateMessageBringsTheLoginWindowBack)
{
    auto application = makeApplication();
    application->showSplashScreen(false, QString());
    ASSERT_NE(screen, nullptr);
    // Hidden first, so that the visibility checked below can come only from the message.
    screen->hide();
    emit application->messageReceived(QStringLiteral("activate"));
    EXPECT_TRUE(screen->isVisible());
}

TEST_F(KivoApplicationTest, QuitAtTheLoginWindowWarnsAndEndsTheLoop)
{
    auto application = makeApplication();
    application->showSplashScreen(false, QString());
    // Empties the log so that a warning from an earlier test cannot satisfy the check after the
    // loop.
    kivo::test::LogCapture::instance().clear();
    QTimer::singleShot(0, application.get(), [&] { application->quit(); });
    QTimer::singleShot(10000, application.get(), [] { QCoreApplication::exit(99); });
    // The loop must end with 0 here as well; 99 would mean that quitting at the login window did
    // not end it and the time limit did.
    EXPECT_EQ(application->exec(), 0);
    EXPECT_TRUE(kivo::test::LogCapture::instance().contains(QsLogging::WarnLevel,
                                                            QStringLiteral("quitSession() called while m_loginState: 0")));
    EXPECT_FALSE(application->session()->holdsUserSessionMutex());
}

// During the lock-out a login click shows the countdown and starts nothing.
TEST_F(KivoApplicationTest, ALoginDuringTheLockOutShowsTheCountdownAndStartsNothing)
{
    auto application = makeApplication();
    application->showSplashScreen(false, QString());
    // Four minutes ahead, far enough that the lock-out cannot run out during the test. The same
    // value is used for the expected text.
    const QDateTime until = QDateTime::currentDateTime().addSecs(240);
    LoginLockout::setFailedLoginAttemptCount(5);
    LoginLockout::setLockOutUntilDateTime(until);
    QSignalSpy results(application.get(), &KivoApplication::loginResult);
    screen->calls.clear();
    emit screen->loginClicked(QStringLiteral("alice@example.test"), QStringLiteral("pw"));
    // Comparing the whole filtered list also shows that the countdown was opened exactly once.
    EXPECT_EQ(screen->calls.filter(QStringLiteral("showDeviceLockedMessageBoxWithTimer")),
              QStringList{QStringLiteral("showDeviceLockedMessageBoxWithTimer You have entered invalid credentials 5 "
                                         "times. ") +
                          until.toString(Qt::ISODate)});
    EXPECT_EQ(application->loginState(), 0);
    EXPECT_FALSE(application->session()->holdsUserSessionMutex());
    // Gives a queued result the chance to arrive before the count is taken; without it a late one
    // would be missed.
    processEventsFor(50);
    EXPECT_EQ(results.count(), 0);
}

// The server's inactivity lock: the timer made with its minutes, restarted
// with new ones, gone when the lock is off.
TEST_F(KivoApplicationTest, TheIdleTimerFollowsTheServersInactivityLock)
{
    auto application = makeApplication();
    auto* window = new QWidget;
    application->setMainWindow(window);
    WebClient* client = application->webClient();
    // Changes only the two lock values in a copy of the current user data, so the rest stays as it
    // was, and then emits the signal that makes the application read them again.
    const auto apply = [&](bool enabled, int minutes) {
        WebClient::UserInfo info = client->userInfo();
        info.securitySettings.isInactivityLockEnabled = enabled;
        info.securitySettings.inactivityTime = minutes;
        client->setUserInfo(info);
        emit client->securitySettingsChanged();
    };
    apply(true, 10);
    ASSERT_NE(application->idleTimer(), nullptr);
    EXPECT_EQ(application->idleTimer()->parent(), window);
    // The minutes become milliseconds: 10 times 60000 is 600000, and 5 minutes below give 300000.
    EXPECT_EQ(application->idleTimer()->interval(), 600000);
    EXPECT_TRUE(application->idleTimer()->isActive());
    EXPECT_TRUE(application->idleTimer()->isSingleShot());
    IdleTimer* first = application->idleTimer();

    apply(true, 5);
    // New minutes must reuse the timer, not add a second one that would still fire at the old
    // time.
    EXPECT_EQ(application->idleTimer(), first);
    EXPECT_EQ(application->idleTimer()->interval(), 300000);
    EXPECT_TRUE(application->idleTimer()->isActive());

    // The lock is off in two ways, each tested alone: switched off with minutes left in place, and
    // switched on with 0 minutes. A timer of 0 would otherwise fire at once.
    apply(false, 5);
    EXPECT_EQ(application->idleTimer(), nullptr);
    apply(true, 0);
    EXPECT_EQ(application->idleTimer(), nullptr);
    delete window;
}

} // namespace
