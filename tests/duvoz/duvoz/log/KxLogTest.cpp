/*
 * Sends messages through the KXLOG macros and kxlog::Logger and reads the resulting lines back
 * from LogCapture. Two thresholds take part: the process level of QsLogging, which the tests set,
 * and the library's own level, which they leave alone. The loggers and the capture are singletons,
 * so SetUp empties the capture and resets the process level before each test.
 */
#include "LogCapture.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "qslog/QsLog.h"

#include <gtest/gtest.h>

#include <string>

using kivo::test::LogCapture;
using QsLogging::Logger;

namespace {

class KxLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogCapture::instance().clear();
        Logger::instance().setLoggingLevel(QsLogging::SupportLevel);
    }

    static QStringList captured()
    {
        QStringList texts;
        for (const auto& line : LogCapture::instance().lines())
            texts << line.text;
        return texts;
    }
};

TEST_F(KxLogTest, LibraryLevelsMapOntoProcessLevels)
{
    // SetUp's SupportLevel would drop the lower levels, and the check for exactly one line per
    // case would fail.
    Logger::instance().setLoggingLevel(QsLogging::TraceLevel);
    // The level text is five characters wide: "INFO " is padded and "SUPPO" is cut. Level 8, above
    // the highest named one, comes out as TRACE.
    const struct {
        int kxLevel;
        const char* levelText;
    } cases[] = {
        {0, "TRACE"}, {1, "DEBUG"}, {2, "INFO "}, {3, "WARN "}, {4, "SUPPO"},
        {5, "ERROR"}, {6, "FATAL"}, {8, "TRACE"},
    };
    for (const auto& c : cases) {
        LogCapture::instance().clear();
        KXLOG_PRINTF(c.kxLevel, "level %d", c.kxLevel);
        const QStringList lines = captured();
        ASSERT_EQ(lines.size(), 1) << c.kxLevel;
        EXPECT_TRUE(lines.first().startsWith(QLatin1String(c.levelText))) << lines.first().toStdString();
    }
}

TEST_F(KxLogTest, PrintfFormFollowsProcessLevelWhileFmtFormFollowsLibraryLevel)
{
    // Dropped because info is below the process level SupportLevel; the fmt call at info passes
    // under the same setting.
    KXLOG_PRINTF(2, "printf info %s", "dropped");
    KXLOG_INFO("fmt info {}", "written");
    KXLOG_DEBUG("fmt debug {}", "never");
    KXLOG_PRINTF(0, "trace %s", "dropped");
    const QStringList lines = captured();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(QLatin1String("INFO ")));
    EXPECT_TRUE(lines.first().endsWith(QLatin1String("] fmt info written ")));
}

TEST_F(KxLogTest, PrintfMessageIsQuotedAndEscapedReadyMessageIsNot)
{
    KXLOG_PRINTF(4, "say \"%s\"", "hi");
    kxlog::Logger::instance().log(4, __FILE__, __LINE__, std::string("say \"hi\""));
    // The explicit length 8 keeps the NUL and "here" inside the string, yet the written line ends
    // after "cut".
    kxlog::Logger::instance().log(4, __FILE__, __LINE__, std::string("cut\0here", 8));
    const QStringList lines = captured();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(QLatin1String("] \"say \\\"hi\\\"\" "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QLatin1String("] say \"hi\" "))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QLatin1String("] cut "))) << lines[2].toStdString();
}

TEST_F(KxLogTest, SequenceIdsAreConsecutiveAndSurviveANewSession)
{
    auto& logger = kxlog::Logger::instance();
    // The counter belongs to the singleton, so only steps from this first value are checked, not
    // absolute numbers.
    const int32_t first = logger.nextSequenceId();
    EXPECT_EQ(logger.nextSequenceId(), first + 1);
    logger.incrementSessionId();
    EXPECT_GT(logger.sessionId(), 1600000000);
    EXPECT_EQ(logger.nextSequenceId(), first + 2);
}

TEST_F(KxLogTest, LevelConversionHelpers)
{
    EXPECT_EQ(kxlog::Logger::qsLevelToKxLevel(5), 5);
    // 5 is kept, while 9 falls back to 4.
    EXPECT_EQ(kxlog::Logger::qsLevelToKxLevel(9), 4);
    // The path is cut after "duvoz/duvoz/"; a path without that part comes back whole.
    EXPECT_STREQ(kxlog::Logger::skipProjectRootDir("/a/duvoz/duvoz/log/KxLog.cpp"), "log/KxLog.cpp");
    EXPECT_STREQ(kxlog::Logger::skipProjectRootDir("/a/b.cpp"), "/a/b.cpp");
}

} // namespace
