#include "ui/LoginDialogScreen.h"

#include "ui/LoginDialog.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace {

// The application's calls reach the login window it shows.
TEST(LoginDialogScreenTest, TheCallsReachTheLoginDialog)
{
    LoginDialogScreen screen;
    ASSERT_NE(screen.dialog(), nullptr);
    EXPECT_EQ(screen.window(), screen.dialog());
    screen.setVersionText(QStringLiteral("Version: 2.0.0 build 7"));
    const auto* version = screen.dialog()->findChild<QLabel*>(QStringLiteral("versionLabel"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QStringLiteral("Version: 2.0.0 build 7"));
    screen.setUserName(QStringLiteral("ann@example.test"));
    EXPECT_EQ(screen.dialog()->userName(), QStringLiteral("ann@example.test"));
    screen.setPassword(QStringLiteral(" pw "));
    EXPECT_EQ(screen.dialog()->password(), QStringLiteral("pw"));
    screen.showLoginDialog();
    EXPECT_TRUE(screen.dialog()->isVisible());
}

} // namespace
