// The messages of a later start to the running instance, and what the
// application object does with them; the autostart entry the login stores.

#include "application/KivoApplication.h"

#include "FakeLoginScreen.h"
#include "application/InstanceHandOver.h"
#include "LogCapture.h"
#include "startup/ProgramArguments.h"
#include "TempHome.h"

#include "ui/mainwindow/MainWindow.h"
#include "webclient/WebClient.h"
#include "util/platform/AutostartEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QAuthenticator>
#include <QFile>
#include <QNetworkProxy>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using kivo::test::LogCapture;

// Follows a later start's request from the text that carries it to its effect on the running
// application. The plain tests build, parse and mask that text without an application object; the
// fixture's tests then emit it as a signal on a real KivoApplication, whose login window is a fake
// that records the calls made on it. The same fixture checks the autostart entries inside a
// temporary home, the offline indicator and the answer to a proxy's challenge. Recorded calls and
// captured log lines pile up, so tests clear them before the step they judge.
TEST(AutoLoginMessage, ThePartsAreFoundOrClearedAsTheMessageHasThem)
{
    const struct
    {
        // An empty part and a missing part both give an empty string; the found flags tell them
        // apart, as the last row shows against the broken ones.
        QString message;
        QString userName;
        bool userNameFound;
        QString password;
        bool passwordFound;
    } cases[] = {
        {InstanceHandOver::autoLoginMessage("ann@example.test", "pw"), "ann@example.test", true, "pw", true},
        // The password ends at the message's last "}".
        {InstanceHandOver::autoLoginMessage("ann", "a}b} password{c}"), "ann", true, "a}b} password{c}", true},
        {InstanceHandOver::autoLoginMessage("ann", "x y"), "ann", true, "x y", true},
        {"autologin username{ann}", "", false, "", false},
        {"autologin username{ann} password{pw", "ann", true, "", false},
        {"autologin password{pw}", "", false, "pw", true},
        {InstanceHandOver::autoLoginMessage("", ""), "", true, "", true},
    };
    // In the second row the text is "autologin username{ann} password{a}b} password{c}}". The name
    // ends at the first "} password{", giving "ann", and the rest up to the final brace is the
    // password, its own "} password{" included.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        const InstanceHandOver::AutoLogin parts = InstanceHandOver::parseAutoLogin(c.message);
        EXPECT_EQ(parts.userName, c.userName);
        EXPECT_EQ(parts.userNameFound, c.userNameFound);
        EXPECT_EQ(parts.password, c.password);
        EXPECT_EQ(parts.passwordFound, c.passwordFound);
    }
}

// The name is an address or a telephone number: the log tells only that
// one came.
TEST(AutoLoginMessage, TheLogShowsNeitherTheNameNorThePassword)
{
    // The password ends in a brace on purpose: a mask that stopped at the first "}" would leave a
    // stray one in the log.
    const QString message = InstanceHandOver::autoLoginMessage("ann@example.test", "Secret-77}");
    EXPECT_EQ(message, QStringLiteral("autologin username{ann@example.test} password{Secret-77}}"));
    EXPECT_EQ(InstanceHandOver::forLog(message),
              QStringLiteral("autologin username{[masked]} password{[masked]}"));
    EXPECT_EQ(InstanceHandOver::forLog(QStringLiteral("activate")), QStringLiteral("activate"));
}

TEST(InstanceHandOverMessage, QuitAlwaysActivateOnlyToARunningInstance)
{
    // The first flag wins whatever the others say. Without it, "activate" needs the second flag
    // set and the third clear; other mixes give an empty string, meaning there is nothing to send.
    EXPECT_EQ(InstanceHandOver::message(true, false, false), QStringLiteral("quit"));
    EXPECT_EQ(InstanceHandOver::message(true, true, true), QStringLiteral("quit"));
    EXPECT_EQ(InstanceHandOver::message(false, true, false), QStringLiteral("activate"));
    EXPECT_EQ(InstanceHandOver::message(false, true, true), QString());
    EXPECT_EQ(InstanceHandOver::message(false, false, false), QString());
}

// Qt's application object takes argc by reference and needs both to stay valid as long as it
// lives, so they stand outside the fixture.
int argc = 1;
char programName[] = "application_tests";
char* argv[] = {programName, nullptr};

// The temporary home is the base class, so it is constructed before the application and destroyed
// after it.
class InstanceMessagesTest : public kivo::test::TempHomeTest
{
protected:
    InstanceMessagesTest()
    {
        application = std::make_unique<KivoApplication>(argc, argv, true);
        // The factory notes the newest login window in screen, which stays null until the
        // application first asks for one; tests use that to see whether a window came up.
        application->setLoginScreenFactory([this] {
            screen = new FakeLoginScreen;
            return screen;
        });
    }

    QString userEntry() const { return home.filePath(QStringLiteral("home/.config/autostart/kivoDesktop.desktop")); }

    QString readUserEntry() const
    {
        // A file that cannot be opened reads as empty, so a check that something is absent from
        // the text needs another check that the entry exists.
        QFile file(userEntry());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Stands in for an installed entry by pointing XDG_CONFIG_DIRS at a folder in the temporary
    // home. Call it once per test: a second call would save the first one's value as the original.
    void writeMachineEntry()
    {
        const QString dir = home.filePath(QStringLiteral("xdg"));
        QDir().mkpath(dir + QStringLiteral("/autostart"));
        QFile file(dir + QStringLiteral("/autostart/riruDODEVAR.desktop"));
        // Failing here leaves the environment untouched, with nothing for the destructor to
        // restore.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nExec=/opt/kivo/kivoDesktop --autostart\n");
        m_savedConfigDirs = qgetenv("XDG_CONFIG_DIRS");
        m_restoreConfigDirs = true;
        qputenv("XDG_CONFIG_DIRS", dir.toUtf8());
    }

    ~InstanceMessagesTest() override
    {
        // The environment belongs to the whole process, so later tests would see the change.
        // qgetenv gives a null array for an unset variable, which is why null leads to unsetting
        // and an empty value is put back as empty.
        if (m_restoreConfigDirs) {
            if (m_savedConfigDirs.isNull())
                qunsetenv("XDG_CONFIG_DIRS");
            else
                qputenv("XDG_CONFIG_DIRS", m_savedConfigDirs);
        }
    }

    std::unique_ptr<KivoApplication> application;
    // Not owned by the fixture, and replaced when the factory makes another window.
    FakeLoginScreen* screen = nullptr;

private:
    QByteArray m_savedConfigDirs;
    bool m_restoreConfigDirs = false;
};

TEST_F(InstanceMessagesTest, AnAutoLoginMessageFillsAndSubmitsTheLoginWindow)
{
    LogCapture::instance().clear();
    // No login window has been shown yet, so the message itself has to bring it up. The brace
    // inside "p}w" checks that the password is not cut short on the way.
    emit application->messageReceived(InstanceHandOver::autoLoginMessage("ann@example.test", "p}w"));
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->calls.contains(QStringLiteral("setUserName ann@example.test")));
    EXPECT_TRUE(screen->calls.contains(QStringLiteral("setPassword p}w")));
    // Submitting must come last, after both fields are filled.
    EXPECT_EQ(screen->calls.last(), QStringLiteral("onLoginClicked"));
    EXPECT_TRUE(application->commandLineOptions().autoLogin);
    EXPECT_TRUE(LogCapture::instance().contains(
        QStringLiteral("Application message received: \"autologin username{[masked]} password{[masked]}\"")));
    // The masked line being right is not enough: another line could still carry the name or the
    // password.
    for (const auto& line : LogCapture::instance().lines()) {
        EXPECT_FALSE(line.text.contains(QStringLiteral("p}w"))) << line.text.toStdString();
        EXPECT_FALSE(line.text.contains(QStringLiteral("ann@example.test"))) << line.text.toStdString();
    }
}

TEST_F(InstanceMessagesTest, AnAutoLoginMessageWithoutAPasswordClearsItAndLogsNoLogin)
{
    CommandLineOptions options;
    // A password left from the command line must not be paired with the name from the message, so
    // the broken message has to clear it.
    options.prefillPassword = QStringLiteral("from-the-command-line");
    application->setCommandLineOptions(options);
    application->showSplashScreen(false, QString());
    ASSERT_NE(screen, nullptr);
    // Showing the window already made calls; clearing them leaves just what the message causes.
    screen->calls.clear();
    LogCapture::instance().clear();
    // The closing brace is missing, so the name is found and the password is not.
    emit application->messageReceived(QStringLiteral("autologin username{ann@example.test} password{pw"));
    EXPECT_TRUE(application->commandLineOptions().prefillPassword.isEmpty());
    EXPECT_EQ(application->commandLineOptions().prefillUsername, QStringLiteral("ann@example.test"));
    EXPECT_FALSE(application->commandLineOptions().autoLogin);
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("Cannot parse password from autologin message")));
    EXPECT_FALSE(screen->calls.contains(QStringLiteral("onLoginClicked")));
}

TEST_F(InstanceMessagesTest, TheAutostartEntryHoldsTheProgramAndOneAutostartAndStaysWhenKept)
{
    EXPECT_FALSE(application->isAutoStartEnabled());
    application->setAutoStartEnabled(true, false);
    ASSERT_TRUE(application->isAutoStartEnabled());
    const auto entry = platform::createAutostartEntry(QStringLiteral("kivoDesktop"), QStringLiteral("riruDODEVAR"));
    EXPECT_EQ(entry->userCommandLine(), (QStringList{QCoreApplication::applicationFilePath(), "--autostart"}));

    // Kept: an existing entry is not written again.
    QString error;
    // The foreign path serves as a marker: it survives when the second argument is true and is
    // replaced by the program's own path when it is false.
    ASSERT_TRUE(entry->setUserCommandLine({"/elsewhere/kivoDesktop", "--autostart"}, &error));
    application->setAutoStartEnabled(true, true);
    EXPECT_EQ(entry->userCommandLine(), (QStringList{"/elsewhere/kivoDesktop", "--autostart"}));
    application->setAutoStartEnabled(true, false);
    EXPECT_EQ(entry->userCommandLine().first(), QCoreApplication::applicationFilePath());

    application->setAutoStartEnabled(false, false);
    EXPECT_FALSE(application->isAutoStartEnabled());
    EXPECT_FALSE(QFile::exists(userEntry()));
}

TEST_F(InstanceMessagesTest, TheLoginWindowsAutostartBoxFollowsTheEntriesAndALoginStoresIt)
{
    application->showSplashScreen(false, QString());
    ASSERT_NE(screen, nullptr);
    // The fake records a call as its name and argument, with 0 and 1 for false and true.
    EXPECT_TRUE(screen->calls.contains(QStringLiteral("setAutoStartChecked 0")));
    EXPECT_TRUE(screen->calls.contains(QStringLiteral("setAutoStartEnabled 1")));

    // A login stores the box: ticked, the entry is written.
    screen->autoStartChecked = true;
    emit screen->loginClicked(QStringLiteral("ann@example.test"), QStringLiteral("pw"));
    EXPECT_TRUE(application->isAutoStartEnabled());
    // The login carried a password; none of it may end up in the entry's command line.
    EXPECT_FALSE(readUserEntry().contains(QStringLiteral("pw")));
    application->session()->logout();

    // The installer's entry for every user: ticked and not changeable.
    writeMachineEntry();
    screen->calls.clear();
    application->showSplashScreen(false, QString());
    // The test does not remove the user's entry written by the login, so a ticked box could come
    // from that one; the disabled box is what shows the machine's entry was seen.
    EXPECT_TRUE(screen->calls.contains(QStringLiteral("setAutoStartChecked 1")));
    EXPECT_TRUE(screen->calls.contains(QStringLiteral("setAutoStartEnabled 0")));
}

// Only a registration the server confirmed with 200 hides the offline
// indicator; unregistering shows it.
TEST_F(InstanceMessagesTest, TheOfflineIndicatorShowsWheneverTheClientIsNotRegistered)
{
    application->showMainWindow(false, false);
    ASSERT_TRUE(application->mainWindow());
    auto* offline = application->mainWindow()->findChild<QPushButton*>(QStringLiteral("offlineIndicatorButton"));
    ASSERT_TRUE(offline);
    // Until SIP has told anything, the window's own start (hidden) stands.
    const struct
    {
        bool registered;
        int status;
        bool shown;
    } reports[] = {{true, 200, false}, {true, 403, true}, {false, 200, true}, {true, 200, false}, {false, 408, true}};
    // The rows run in order on one window: the fourth hides the indicator again, so the fifth has
    // to show it anew.
    for (const auto& report : reports) {
        SCOPED_TRACE(report.status);
        emit application->session()->registrationChanged(report.registered, report.status);
        EXPECT_EQ(offline->isVisible(), report.shown);
    }
    // Hidden first, so that setSipRegistered has to bring the indicator back by itself.
    emit application->session()->registrationChanged(true, 200);
    application->setSipRegistered(false);
    EXPECT_TRUE(offline->isVisible());
    // Widgets must be gone before Qt's application object is, so the window is deleted while the
    // fixture still holds the application.
    application->deleteMainWindow();
}

// A proxy's challenge runs the credentials dialog with the proxy's name;
// a cancelled one leaves the request without credentials.
TEST_F(InstanceMessagesTest, AProxyChallengeIsAnsweredByTheCredentialsDialogOrLeftAlone)
{
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.test"), 3128);
    QAuthenticator authenticator;
    // No dialog: nothing is filled in.
    application->setCredentialsDialogRunner(nullptr);
    application->onProxyAuthenticationRequired(proxy, &authenticator);
    EXPECT_TRUE(authenticator.user().isEmpty());

    QString asked;
    bool accept = false;
    // The runner writes a name and password even when it returns false, so the empty user below
    // proves that the return value decides. accept is captured by reference, and setting it later
    // changes this same runner's answer.
    application->setCredentialsDialogRunner([&](QWidget*, const QString& message, QString* user, QString* password) {
        asked = message;
        *user = QStringLiteral("ann");
        *password = QStringLiteral("proxy-pw");
        return accept;
    });
    // Sent through the web client's signal this time, which also checks that the application is
    // connected to it. The slot has run by the time emit returns, so the results can be read at
    // once.
    emit application->webClient()->proxyAuthenticationRequired(proxy, &authenticator);
    EXPECT_EQ(asked, QStringLiteral("The proxy server proxy.example.test requires authentication"));
    EXPECT_TRUE(authenticator.user().isEmpty());
    accept = true;
    emit application->webClient()->proxyAuthenticationRequired(proxy, &authenticator);
    EXPECT_EQ(authenticator.user(), QStringLiteral("ann"));
    EXPECT_EQ(authenticator.password(), QStringLiteral("proxy-pw"));
}

} // namespace
