#include "util/platform/LogindIdleSource.h"
#include "util/platform/X11IdleSource.h"

#include "BoundToTest.h"
#include "EventLoopWait.h"
#include "LogindTest.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

// After Qt's headers: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>

using kivo::test::FakeLogind;
using platform::LogindIdleSource;
using platform::X11IdleSource;

namespace {

using LogindIdleSourceTest = kivo::test::LogindTest;

TEST_F(LogindIdleSourceTest, AbsentWithoutLogindOrWithoutASessionOfThisProcess)
{
    EXPECT_EQ(LogindIdleSource::create(client), nullptr);
    FakeLogind logind(bus, false, false);
    ASSERT_TRUE(logind.isRegistered());
    EXPECT_EQ(LogindIdleSource::create(client), nullptr);
}

// The desktop marks the session idle and later active again: the return is
// the one activity reported. An idle hint that only ever says "active" (a
// desktop that does not keep it) reports nothing.
TEST_F(LogindIdleSourceTest, TheUsersReturnIsActivity)
{
    FakeLogind logind(bus, false);
    ASSERT_TRUE(logind.isRegistered());
    const auto source = LogindIdleSource::create(client);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->sessionPath(), QString::fromLatin1(FakeLogind::sessionPath));
    EXPECT_FALSE(source->isIdle());
    QSignalSpy activity(source.get(), &LogindIdleSource::userActive);

    logind.setIdleHint(true);
    ASSERT_TRUE(kivo::test::processEventsUntil([&] { return source->isIdle(); }));
    EXPECT_EQ(activity.count(), 0);

    logind.setIdleHint(false);
    ASSERT_TRUE(activity.wait(5000));
    logind.setIdleHint(false);
    kivo::test::processEventsFor(200);
    EXPECT_EQ(activity.count(), 1);
}

TEST_F(LogindIdleSourceTest, AStartInAnIdleSessionReadsTheHint)
{
    FakeLogind logind(bus, true);
    const auto source = LogindIdleSource::create(client);
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->isIdle());
    QSignalSpy activity(source.get(), &LogindIdleSource::userActive);
    logind.setIdleHint(false);
    EXPECT_TRUE(activity.wait(5000));
}

// An X server of the test's own; its idle time is reset as input would reset it.
class X11IdleSourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            GTEST_SKIP() << "Xvfb is not installed";
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_server.waitForStarted(5000) || !m_server.waitForReadyRead(10000))
            GTEST_SKIP() << "cannot start Xvfb";
        display = ":" + m_server.readLine().trimmed();
    }
    void TearDown() override
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            m_server.waitForFinished(5000);
        }
    }

    // What a key press or a mouse move does to the server's idle time.
    void resetIdleTime()
    {
        ::Display* other = XOpenDisplay(display.constData());
        ASSERT_NE(other, nullptr);
        XResetScreenSaver(other);
        XSync(other, False);
        XCloseDisplay(other);
    }

    QByteArray display;

private:
    kivo::test::BoundProcess m_server;
};

TEST_F(X11IdleSourceTest, InputBetweenTwoReadingsIsActivity)
{
    auto source = X11IdleSource::create(display, 50);
    ASSERT_NE(source, nullptr);
    QSignalSpy activity(source.get(), &X11IdleSource::userActive);
    kivo::test::processEventsFor(300);
    EXPECT_EQ(activity.count(), 0);
    EXPECT_GE(source->serverIdleMs(), 300);

    resetIdleTime();
    ASSERT_TRUE(activity.wait(5000));
    EXPECT_LT(source->serverIdleMs(), 5000);
    // Quiet again: one activity per input, not one per reading.
    kivo::test::processEventsFor(300);
    EXPECT_EQ(activity.count(), 1);
    source.reset(); // before the server goes: Xlib ends the process on a lost display
}

TEST(X11IdleSourceAbsentTest, AbsentWithoutADisplay)
{
    EXPECT_EQ(X11IdleSource::create(":4095"), nullptr);
}

} // namespace
