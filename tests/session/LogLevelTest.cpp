/*
 * Checks how LogLevel::set turns a requested number into a logger level, puts it in force, stores
 * it in the settings file and hands it to the SIP object when one is given. The return value tells
 * whether the level is kept as it should be, and the optional flag tells whether the level in
 * force moved. The logger is shared by the whole process, so the tests first put it at a known
 * level and only then call set.
 */
#include "session/LogLevel.h"

#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "TempHome.h"

#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace {

using kivo::test::LogCapture;
using QsLogging::Logger;

class LogLevelTest : public kivo::test::TempHomeTest
{
};

// Run-time level changes, in this process.
TEST_F(LogLevelTest, OnlyTraceInfoAndSupportLevelsAreTakenTheRestBecomesSupport)
{
    // Only 0, 2 and 3 keep a level of their own; 1, the negative number and those above 3 end as
    // SupportLevel.
    const struct
    {
        int given;
        QsLogging::Level applied;
    } cases[] = {
        {0, QsLogging::TraceLevel},   {2, QsLogging::InfoLevel},     {3, QsLogging::SupportLevel},
        {1, QsLogging::SupportLevel}, {-1, QsLogging::SupportLevel}, {4, QsLogging::SupportLevel},
        {5, QsLogging::SupportLevel}, {7, QsLogging::SupportLevel},  {100, QsLogging::SupportLevel},
    };
    for (const auto& c : cases) {
        // WARN is never a result, so every case is a change.
        Logger::instance().setLoggingLevel(QsLogging::WarnLevel);
        EXPECT_TRUE(LogLevel::set(c.given, nullptr)) << c.given;
        EXPECT_EQ(Logger::instance().loggingLevel(), c.applied) << c.given;
        // What loads back is the level applied, not the number given: 100 comes back as
        // SupportLevel.
        EXPECT_EQ(Logger::loadLoggingLevel(), c.applied) << c.given;
    }
}

TEST_F(LogLevelTest, TheLevelAlreadyInForceIsNotStoredAgain)
{
    Logger::instance().setLoggingLevel(QsLogging::SupportLevel);
    // Starts as true, so the false below proves that set writes the flag even when nothing
    // changes.
    bool changed = true;
    EXPECT_TRUE(LogLevel::set(3, nullptr, &changed));
    EXPECT_FALSE(changed);
    // 1 falls back to SupportLevel, which is already in force: the comparison is made on the
    // resulting level, not on the number given.
    EXPECT_TRUE(LogLevel::set(1, nullptr, &changed));
    EXPECT_FALSE(changed);
    EXPECT_FALSE(QSettings().contains(QStringLiteral("QsLog/loggingLevel")));
    EXPECT_TRUE(LogLevel::set(2, nullptr, &changed));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(QSettings().contains(QStringLiteral("QsLog/loggingLevel")));
}

// A level the settings file does not take holds for this run, and the
// caller hears that it was not saved (the settings page says so).
TEST_F(LogLevelTest, ALevelTheSettingsFileDidNotTakeHoldsForThisRunAndIsToldNotSaved)
{
    // The 600 characters alone take the file past the 400 bytes allowed below, so a rewritten file
    // cannot fit.
    ASSERT_TRUE(kx::SettingsFile::setValue(QStringLiteral("Window/notes"), QString(600, QLatin1Char('n'))));
    Logger::instance().setLoggingLevel(QsLogging::SupportLevel);
    bool changed = false;
    {
        kivo::test::FileSizeLimit full(400);
        ASSERT_TRUE(full.isActive());
        EXPECT_FALSE(LogLevel::set(2, nullptr, &changed));
    }
    // The two answers are separate: the level did move, although set returned false because it was
    // not stored.
    EXPECT_TRUE(changed);
    EXPECT_EQ(Logger::instance().loggingLevel(), QsLogging::InfoLevel);
    EXPECT_FALSE(QSettings().contains(QStringLiteral("QsLog/loggingLevel")));
    // Tester mode's level is for this run only: nothing to save, nothing to tell.
    EXPECT_TRUE(LogLevel::setForThisRun(0, nullptr));
    EXPECT_EQ(Logger::instance().loggingLevel(), QsLogging::TraceLevel);
    EXPECT_FALSE(QSettings().contains(QStringLiteral("QsLog/loggingLevel")));
    // The logger outlives this test, so the trace level must not stay on for the next one.
    Logger::instance().setLoggingLevel(QsLogging::SupportLevel);
}

TEST_F(LogLevelTest, TheSessionsSipLayerFollowsTheLevel)
{
    LogCapture::instance().clear();
    KivoSip sip;
    Logger::instance().setLoggingLevel(QsLogging::WarnLevel);
    bool changed = false;
    ASSERT_TRUE(LogLevel::set(2, &sip, &changed));
    EXPECT_TRUE(changed);
    // The SIP object logs this line when it is given the new level, which is how the test sees the
    // change arrive.
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Setting log level to: 2")));
    EXPECT_TRUE(LogLevel::set(2, &sip, &changed));
    EXPECT_FALSE(changed);

    LogCapture::instance().clear();
    ASSERT_TRUE(LogLevel::set(0, nullptr));
    // The level changes from 2 to 0, but no SIP object was passed, so none reports it. The capture
    // was cleared just before, or the earlier line would still match.
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("Setting log level to:")));
    Logger::instance().setLoggingLevel(QsLogging::SupportLevel);
}

} // namespace
