#include "session/LogLevel.h"

#include "LogCapture.h"
#include "TempHome.h"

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
        EXPECT_EQ(Logger::loadLoggingLevel(), c.applied) << c.given;
    }
}

TEST_F(LogLevelTest, TheLevelAlreadyInForceIsNotStoredAgain)
{
    Logger::instance().setLoggingLevel(QsLogging::SupportLevel);
    EXPECT_FALSE(LogLevel::set(3, nullptr));
    EXPECT_FALSE(LogLevel::set(1, nullptr));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("QsLog/loggingLevel")));
    EXPECT_TRUE(LogLevel::set(2, nullptr));
    EXPECT_TRUE(QSettings().contains(QStringLiteral("QsLog/loggingLevel")));
}

TEST_F(LogLevelTest, TheSessionsSipLayerFollowsTheLevel)
{
    LogCapture::instance().clear();
    KivoSip sip;
    Logger::instance().setLoggingLevel(QsLogging::WarnLevel);
    ASSERT_TRUE(LogLevel::set(2, &sip));
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Setting log level to: 2")));
    EXPECT_FALSE(LogLevel::set(2, &sip));

    LogCapture::instance().clear();
    ASSERT_TRUE(LogLevel::set(0, nullptr));
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("Setting log level to:")));
    Logger::instance().setLoggingLevel(QsLogging::SupportLevel);
}

} // namespace
