/*
 * Checks the spinner window and what closing it does to event loops. The first test needs no loop,
 * since the animation runs as soon as the dialog is constructed. The loops of the other two are
 * real, and their exit codes tell how they ended: 0 by the dialog, 1 by the five-second guard, 2
 * by the test's own timer.
 */
#include "ui/BusyLoginDialog.h"

#include "ForgetQuit.h"

#include "util/AppVersion.h"

#include <QEventLoop>
#include <QLabel>
#include <QMovie>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(BusyLoginDialogTest, ShowsARunningSpinnerAndTheBareVersion)
{
    BusyLoginDialog dialog;
    EXPECT_TRUE(dialog.isWindow());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("riruDODEVAR"));
    const auto* spinner = dialog.findChild<QLabel*>(QStringLiteral("spinnerLabel"));
    ASSERT_NE(spinner, nullptr);
    ASSERT_NE(spinner->movie(), nullptr);
    EXPECT_TRUE(spinner->movie()->isValid());
    EXPECT_GT(spinner->movie()->frameCount(), 1);
    EXPECT_EQ(spinner->movie()->state(), QMovie::Running);

    const auto* version = dialog.findChild<QLabel*>(QStringLiteral("versionLabel"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), AppVersion::text());
    EXPECT_TRUE(version->text().contains(QStringLiteral(" build "))) << version->text().toStdString();
    EXPECT_FALSE(version->text().contains(QStringLiteral("Version")));
}

TEST(BusyLoginDialogTest, ClosingEndsTheRunningEventLoop)
{
    BusyLoginDialog dialog;
    dialog.open();
    QEventLoop loop;
    // The zero timer fires once the loop turns, so the close happens inside it.
    QTimer::singleShot(0, &dialog, &QWidget::close);
    // Only a dialog that failed to end the loop lets this run.
    QTimer::singleShot(5000, &loop, [&loop] { loop.exit(1); });
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_FALSE(dialog.isVisible());
    // Takes back the quit that ended this loop before a later test starts one of its own.
    kivo::test::forgetTheQuit();
}

// During start-up no loop runs yet: closing leaves nothing behind that
// would end the next loop.
TEST(BusyLoginDialogTest, ClosingBeforeAnyLoopHasNoEffect)
{
    {
        BusyLoginDialog dialog;
        dialog.open();
        dialog.close();
    }
    QEventLoop loop;
    bool ranOn = false;
    // The 50 ms give a leftover quit time to end the loop first, which would leave ranOn false.
    QTimer::singleShot(50, &loop, [&] {
        ranOn = true;
        loop.exit(2);
    });
    QTimer::singleShot(5000, &loop, [&loop] { loop.exit(1); });
    EXPECT_EQ(loop.exec(), 2);
    EXPECT_TRUE(ranOn);
}

} // namespace
