// What the login form holds when it is shown, alone with a fake window: the
// remembered user, the command line's values at start, and when it submits
// itself.

#include "application/LoginFormFill.h"

#include "FakeLoginScreen.h"
#include "TempHome.h"
#include "startup/CommandLineOptions.h"
#include "util/Settings.h"
#include "util/SettingsHelper.h"

#include <QApplication>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

// Runs LoginFormFill::fill against a fake window that records each call as text, so a test checks
// what the form was told instead of real widgets. Each case writes its remembered user through
// remember(), clears the recorded calls, runs fill() and compares the record. The settings, the
// screen and the options are shared by the cases of one test, so whatever a case does not reset
// carries over to the next.
class LoginFormFillTest : public kivo::test::TempHomeTest
{
protected:
    LoginFormFillTest() { SettingsHelper::setApplicationAndOrganizationNames(); }

    // QApplication keeps a reference to argc and uses argv for its whole life, so these three
    // members must stay declared above it: they are built before it and destroyed after it.
    int argc = 1;
    char programName[18] = "application_tests";
    char* argv[2] = {programName, nullptr};
    void remember(bool allow, bool rememberMe, const QString& password)
    {
        {
            // The inner block destroys this object, which writes out its pending changes, before
            // the password is stored.
            QSettings settings;
            settings.beginGroup(QStringLiteral("KivoApplication"));
            settings.setValue(QStringLiteral("allowRememberMe"), allow);
            settings.setValue(QStringLiteral("rememberMe"), rememberMe);
            settings.setValue(QStringLiteral("userId"), QStringLiteral("ann@example.test"));
            settings.setValue(QStringLiteral("userIdList"), QStringList{QStringLiteral("ann@example.test"),
                                                                        QStringLiteral("bob@example.test")});
        }
        ASSERT_TRUE(SettingsHelper::setRememberedPassword(password));
    }

    QApplication application{argc, argv};
    FakeLoginScreen screen;
    CommandLineOptions options;
};

TEST_F(LoginFormFillTest, TheRememberedUserFillsTheFormOnlyWhileRememberingIsAllowed)
{
    const struct
    {
        bool allow;
        bool rememberMe;
        // Calls in the order expected, each as name, space, argument: a bool reads 1 or 0, a list
        // is joined by commas, and an empty text leaves the trailing space.
        QStringList calls;
    } cases[] = {
        {true,
         true,
         {"setRememberMeVisible 1", "setRememberMeChecked 1", "setUserList ann@example.test,bob@example.test",
          "setUserName ann@example.test", "setPassword Secret-1"}},
        {true,
         false,
         {"setRememberMeVisible 1", "setRememberMeChecked 0", "setUserList ann@example.test,bob@example.test",
          "setUserName ", "setPassword Secret-1"}},
        {false,
         true,
         {"setRememberMeVisible 0", "setRememberMeChecked 0", "setUserList ann@example.test,bob@example.test",
          "setUserName ", "setPassword "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("allow %1 remember %2").arg(c.allow).arg(c.rememberMe).toStdString());
        remember(c.allow, c.rememberMe, QStringLiteral("Secret-1"));
        screen.calls.clear();
        // The command line counts only at start.
        options.prefillUsername = QStringLiteral("carl@example.test");
        options.autoLogin = true;
        LoginFormFill::fill(&screen, options, false);
        EXPECT_EQ(screen.calls, c.calls);
    }
}

TEST_F(LoginFormFillTest, AtStartTheCommandLineGoesOverAndDecidesWhetherTheFormSubmitsItself)
{
    const struct
    {
        const char* name;
        bool autoLogin;
        bool autostart;
        bool rememberMe;
        const char* password;
        bool submitted;
    } cases[] = {
        {"--auto-login", true, false, false, "", true},
        {"--autostart with a remembered user and password", false, true, true, "Secret-1", true},
        {"--autostart without a remembered password", false, true, true, "", false},
        {"--autostart without remembering", false, true, false, "Secret-1", false},
        {"neither", false, false, true, "Secret-1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remember(true, c.rememberMe, QString::fromUtf8(c.password));
        // Starts from defaults, so that autoLogin from the first case cannot submit the form in a
        // later one.
        options = CommandLineOptions();
        options.autoLogin = c.autoLogin;
        options.autostart = c.autostart;
        screen.calls.clear();
        LoginFormFill::fill(&screen, options, true);
        EXPECT_EQ(screen.calls.contains(QStringLiteral("onLoginClicked")), c.submitted);
    }

    options = CommandLineOptions();
    options.prefillUsername = QStringLiteral("carl@example.test");
    options.prefillPassword = QStringLiteral("pw");
    options.prefillRememberMe = 0;
    options.prefillAutostartAtLogin = 1;
    screen.calls.clear();
    LoginFormFill::fill(&screen, options, true);
    // The settings are still those of the last case, remembering on with "Secret-1". The first
    // five calls fill in that user; mid(5) skips them and leaves the command line's four, which
    // come later and so win, with no submit after them.
    EXPECT_EQ(screen.calls.mid(5), (QStringList{"setUserName carl@example.test", "setPassword pw",
                                                "setRememberMeChecked 0", "setAutoStartChecked 1"}));
}

} // namespace
