/*
 * Runs the sign-in window with simulated keys and a real event loop, checking what it submits,
 * when its button is enabled, and that closing it ends the application.
 */
#include "ui/SignInWindow.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(SignInWindowTest, SignInSendsWhatWasTypedTrimmed)
{
    SignInWindow window;
    window.showLoginDialog();
    QSignalSpy clicked(&window, &SignInWindow::loginClicked);
    auto* user = window.findChild<QLineEdit*>(QStringLiteral("usernameLineEdit"));
    auto* password = window.findChild<QLineEdit*>(QStringLiteral("passwordLineEdit"));
    ASSERT_NE(user, nullptr);
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    QTest::keyClicks(user, QStringLiteral(" ann@example.test "));
    QTest::keyClicks(password, QStringLiteral(" pass word "));
    // Return in the password field submits the form without a click on the button.
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toString(), QStringLiteral("ann@example.test"));
    // Blanks at the ends of the password are cut, but the one inside stays.
    EXPECT_EQ(clicked.at(0).at(1).toString(), QStringLiteral("pass word"));
    // Busy until the answer: no second submission meanwhile.
    EXPECT_FALSE(window.findChild<QPushButton*>(QStringLiteral("loginButton"))->isEnabled());
    window.showErrorMessage(QStringLiteral("<b>Wrong</b> password"));
    EXPECT_TRUE(window.findChild<QPushButton*>(QStringLiteral("loginButton"))->isEnabled());
}

TEST(SignInWindowTest, ClosingTheWindowEndsTheProgram)
{
    SignInWindow window;
    window.showLoginDialog();
    bool quit = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quit = true; });
    // The close is queued because it has to happen once exec() is running.
    QTimer::singleShot(0, &window, [&] { window.close(); });
    // If closing does not end the loop, this ends it after 10 s with code 99, so the test fails
    // instead of hanging.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(quit);
    EXPECT_FALSE(window.isVisible());
}

} // namespace
