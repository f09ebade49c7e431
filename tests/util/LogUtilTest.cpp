#include "TempHome.h"
#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "qslog/QsLog.h"
#include "util/LogUtil.h"
#include "util/SettingsHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

using QsLogging::Logger;

namespace {

// Every test runs in its own process (CTest), so the process-wide log
// location and the logger's destinations start empty.
class LogUtilTest : public kivo::test::TempHomeTest
{
protected:
    static QStringList fileLines(const QString& path)
    {
        Logger::instance().waitForQueuedLines(10000);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
};

TEST_F(LogUtilTest, DefaultsToSupportLogInTheDataRootsLogsFolder)
{
    const QString expected = SettingsHelper::roamingDirPath() + QStringLiteral("/logs/support.log");
    EXPECT_EQ(LogUtil::logPath(), expected);
    EXPECT_FALSE(LogUtil::isCustomLogPath());
    EXPECT_TRUE(QFileInfo(SettingsHelper::roamingDirPath() + QStringLiteral("/logs")).isDir());
}

TEST_F(LogUtilTest, LogDirOptionIsCreatedAndHoldsSupportLog)
{
    const QString dir = home.filePath(QStringLiteral("not/yet/there"));
    LogUtil::setLogDir(dir);
    LogUtil::configureLevel();
    LogUtil::openLogFile();
    QLOG_SUPPO() << "hello";
    EXPECT_EQ(LogUtil::logPath(), dir + QStringLiteral("/support.log"));
    EXPECT_EQ(fileLines(LogUtil::logPath()).size(), 1);
    EXPECT_EQ(QFile::permissions(LogUtil::logPath()) & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser);
}

// The log the program opens keeps no e-mail address, whoever writes the
// line (kxlib too, from any thread): it names accounts by their id. SIP
// identities stay.
TEST_F(LogUtilTest, NoLineOfTheOpenedLogHoldsAnAddress)
{
    LogUtil::setLogPath(home.filePath(QStringLiteral("logs/support.log")));
    LogUtil::openLogFile();
    Logger::instance().setLoggingLevel(QsLogging::TraceLevel);
    QLOG_SUPPO() << "Sending login request for user:" << QStringLiteral("Ann.Lee+4711@Example.Test");
    std::thread([] { QLOG_ERROR() << "Old email: ann@example.test new: ANN%40WARD.EXAMPLE.TEST"; }).join();
    QLOG_SUPPO() << "Registering" << QStringLiteral("sip:u1@example.test");
    const QString text = fileLines(LogUtil::logPath()).join(QLatin1Char('\n'));
    for (const char* address : {"Ann.Lee+4711@Example.Test", "ann@example.test", "ANN%40WARD.EXAMPLE.TEST"})
        EXPECT_FALSE(text.contains(QLatin1String(address), Qt::CaseInsensitive)) << address;
    EXPECT_EQ(text.count(QStringLiteral("[address]")), 3) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("sip:u1@example.test")));
}

TEST_F(LogUtilTest, LogFileOptionIsUsedExactly)
{
    const QString path = home.filePath(QStringLiteral("elsewhere/my.log"));
    LogUtil::setLogPath(path);
    LogUtil::openLogFile();
    EXPECT_TRUE(LogUtil::isCustomLogPath());
    EXPECT_EQ(LogUtil::logPath(), path);
    EXPECT_TRUE(QFileInfo(LogUtil::logDir()).isDir());
    Logger::instance().setLoggingLevel(QsLogging::SupportLevel);
    QLOG_ERROR() << "here";
    EXPECT_EQ(fileLines(path).size(), 1);
}

TEST_F(LogUtilTest, SavedLevelIsAppliedAtSetUp)
{
    ASSERT_TRUE(kx::SettingsFile::setValue(Logger::loggingLevelSettingsKey(), int(QsLogging::ErrorLevel)));
    LogUtil::configureLevel();
    EXPECT_EQ(Logger::instance().loggingLevel(), QsLogging::ErrorLevel);
}

// Several threads log at every level into the real support.log until it
// rotates: every line has the exact layout, each thread's lines keep their
// order, and the limit produces numbered backups of at most 5 MiB.
TEST_F(LogUtilTest, SupportLogFromManyThreadsKeepsLayoutOrderAndRotates)
{
    LogUtil::configureLevel();
    LogUtil::openLogFile();
    Logger::instance().setLoggingLevel(QsLogging::TraceLevel);

    constexpr int threads = 3;
    constexpr int perThread = 12000;
    const QString padding(120, QLatin1Char('.'));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &padding] {
            for (int i = 0; i < perThread; ++i) {
                switch (i % 7) {
                case 0: QLOG_TRACE() << "t" << t << "n" << i << padding; break;
                case 1: QLOG_DEBUG() << "t" << t << "n" << i << padding; break;
                case 2: QLOG_INFO() << "t" << t << "n" << i << padding; break;
                case 3: QLOG_SUPPO() << "t" << t << "n" << i << padding; break;
                case 4: QLOG_WARN() << "t" << t << "n" << i << padding; break;
                case 5: QLOG_ERROR() << "t" << t << "n" << i << padding; break;
                default: QLOG_FATAL() << "t" << t << "n" << i << padding; break;
                }
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    ASSERT_TRUE(Logger::instance().waitForQueuedLines(30000));

    const QString path = LogUtil::logPath();
    QStringList all;
    for (int b = LogUtil::MaxOldLogFiles; b >= 1; --b) {
        const QString backup = path + QLatin1Char('.') + QString::number(b);
        if (QFile::exists(backup)) {
            EXPECT_LE(QFileInfo(backup).size(), LogUtil::MaxLogFileSize);
            all += fileLines(backup);
        }
    }
    ASSERT_TRUE(QFile::exists(path + QStringLiteral(".1")));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".4")));
    all += fileLines(path);

    const QRegularExpression layout(QStringLiteral(
        "^(TRACE|DEBUG|INFO |SUPPO|WARN |ERROR|FATAL) \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
        "\\S+ @ \\d+ \\[ \\d+ \\] t (\\d) n (\\d+) \"\\.+\" $"));
    static const char* const levelTexts[] = {"TRACE", "DEBUG", "INFO ", "SUPPO", "WARN ", "ERROR", "FATAL"};
    std::map<int, int> last;
    for (const QString& line : all) {
        const auto match = layout.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        const int t = match.captured(2).toInt();
        const int n = match.captured(3).toInt();
        EXPECT_EQ(match.captured(1), QLatin1String(levelTexts[n % 7]));
        if (last.count(t)) {
            EXPECT_GT(n, last[t]) << line.toStdString();
        }
        last[t] = n;
    }
    // The newest lines are all there, in each thread's order, up to the last one.
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(last[t], perThread - 1);
}

} // namespace
