/*
 * Checks the file name and display scaling helpers of WindowsUtil. Truncation works on a budget:
 * 259 characters for the whole path, less the folder, the slash and the suffix, and less the
 * caller's addition if the file already exists. The tests build folders of an exact length so that
 * this budget is known, then compare both the returned name and the log line. The scaling calls
 * depend on whether an application object exists, so one case runs in a separate probe process.
 */
#include "util/WindowsUtil.h"
#include "LogCapture.h"
#include "ProbeProcess.h"
#include "qslog/QsLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kivo::test::LogCapture;
using kivo::test::ProbeProcess;

namespace {

// Forbidden and control characters become underscores one for one, and so does a final dot or
// space, but only the last one: "report.." gives "report._". A device name counts as reserved when
// it is the whole part before the first dot, so "COM9.tar.gz" gets a leading underscore while
// "COM10" and "CONSOLE.txt" do not. Replacement comes first: "prn:" turns into "prn_", which is no
// longer reserved.
TEST(WindowsUtilTest, FileNamesBecomeAcceptableEverywhere)
{
    const struct
    {
        QString name;
        QString safe;
    } cases[] = {
        {QStringLiteral("a<b>c:d.txt"), QStringLiteral("a_b_c_d.txt")},
        {QStringLiteral("q\"w/e\\r|t?y*u"), QStringLiteral("q_w_e_r_t_y_u")},
        {QStringLiteral("tab\there") + QChar(31) + QChar(0) + QStringLiteral("x"),
         QStringLiteral("tab_here__x")},
        {QStringLiteral("con"), QStringLiteral("_con")},
        {QStringLiteral("Nul"), QStringLiteral("_Nul")},
        {QStringLiteral("lpt1.log"), QStringLiteral("_lpt1.log")},
        {QStringLiteral("COM9.tar.gz"), QStringLiteral("_COM9.tar.gz")},
        {QStringLiteral("CONSOLE.txt"), QStringLiteral("CONSOLE.txt")},
        {QStringLiteral("COM10"), QStringLiteral("COM10")},
        {QStringLiteral("aux1.txt"), QStringLiteral("aux1.txt")},
        {QStringLiteral("report."), QStringLiteral("report_")},
        {QStringLiteral("report "), QStringLiteral("report_")},
        {QStringLiteral("report.."), QStringLiteral("report._")},
        // The characters that would lead out of a folder are replaced.
        {QStringLiteral("../../etc/passwd"), QStringLiteral(".._.._etc_passwd")},
        {QStringLiteral(".."), QStringLiteral("._")},
        {QStringLiteral("prn:"), QStringLiteral("prn_")},
        {QString::fromUtf8("Bericht f\xc3\xbcr \xe6\x82\xa3\xe8\x80\x85.pdf"),
         QString::fromUtf8("Bericht f\xc3\xbcr \xe6\x82\xa3\xe8\x80\x85.pdf")},
        {QString(), QString()},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name.toStdString());
        EXPECT_EQ(WindowsUtil::removeFilenameForbiddenCharacters(each.name), each.safe);
    }
}

class TruncateToMaxPathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QsLogging::Logger::instance().setLoggingLevel(QsLogging::SupportLevel);
        // The capture is shared by the tests of the process; lines left by an earlier one would
        // upset the checks here.
        LogCapture::instance().clear();
        ASSERT_TRUE(m_root.isValid());
    }

    // A real folder whose path is exactly `length` characters long.
    QString folderOfLength(int length)
    {
        QString path = m_root.path();
        while (path.size() < length) {
            // Parts stay at 100 characters because file systems limit the length of a single name.
            // From a root of 20 to a length of 250 the path grows to 121, 222 and then, with a
            // part of 27, to 250.
            const int part = qMin(100, length - path.size() - 1);
            path += QLatin1Char('/') + QString(qMax(1, part), QLatin1Char('d'));
        }
        EXPECT_EQ(path.size(), length);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

    // Removes the created folders and files when the fixture is destroyed.
    QTemporaryDir m_root;
};

TEST_F(TruncateToMaxPathTest, NamesThatFitAreKept)
{
    const QString folder = folderOfLength(250);
    // The path comes to 250 + 1 + 9 = 260 characters, which is still left alone and not logged.
    EXPECT_EQ(WindowsUtil::truncateFileNameToFitMaxPath(folder, QStringLiteral("12345.txt"), 0),
              QStringLiteral("12345.txt"));
    EXPECT_TRUE(LogCapture::instance().lines().isEmpty());
}

TEST_F(TruncateToMaxPathTest, LongNamesAreCutKeepingTheSuffix)
{
    const QString folder = folderOfLength(250);
    const QString name = QStringLiteral("abcdefghijklmnop.txt");
    const QString shortened = WindowsUtil::truncateFileNameToFitMaxPath(folder, name, 4);
    // The budget is 259 - 250 - 1 = 8, of which ".txt" takes four. The 4 passed for the caller's
    // addition is not deducted, because no such file exists yet. The 271 in the log line is the
    // length before the cut: 250 + 1 + 20.
    EXPECT_EQ(shortened, QStringLiteral("abcd.txt"));
    EXPECT_EQ(folder.size() + 1 + shortened.size(), 259);
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::WarnLevel, QStringLiteral("Directory and proposed file name exceed MAX_PATH (271), "
                                             "truncated propsed file name to: \"abcd.txt\"")));

    // Without a suffix all of the budget goes to the name.
    EXPECT_EQ(WindowsUtil::truncateFileNameToFitMaxPath(folder, QStringLiteral("abcdefghijklmnopqrst"), 0),
              QStringLiteral("abcdefgh"));
}

TEST_F(TruncateToMaxPathTest, ExistingFileLeavesRoomForTheCallersAddition)
{
    const QString folder = folderOfLength(250);
    const QString name = QStringLiteral("abcdefghijklmnop.txt");
    QFile existing(folder + QLatin1Char('/') + name);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();

    // Now the file exists, so the addition counts: 8 - 4 - 2 leaves two characters of the name.
    EXPECT_EQ(WindowsUtil::truncateFileNameToFitMaxPath(folder, name, 2), QStringLiteral("ab.txt"));
    LogCapture::instance().clear();
    // With an addition of 4 nothing is left for the name (8 - 4 - 4 = 0). The function then
    // returns the name unchanged and logs an error rather than producing a bare suffix.
    EXPECT_EQ(WindowsUtil::truncateFileNameToFitMaxPath(folder, name, 4), name);
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel, QStringLiteral("Directory and proposed file name exceed MAX_PATH and cannot "
                                              "reasonably truncate the file name:")));
}

TEST_F(TruncateToMaxPathTest, FolderBeyondTheLimitIsReportedAndNameKept)
{
    const QString folder =
        m_root.path() + QLatin1Char('/') + QString(259 - m_root.path().size() - 1, QLatin1Char('x'));
    // A folder of 259 characters uses up the limit before the slash. It is never created, so the
    // function has to judge by the length of the path alone.
    ASSERT_EQ(folder.size(), 259);
    EXPECT_EQ(WindowsUtil::truncateFileNameToFitMaxPath(folder, QStringLiteral("a.txt"), 0),
              QStringLiteral("a.txt"));
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel,
        QStringLiteral("Directory path exceeds MAX_PATH, file can be inaccessible at dir:")));
}

TEST_F(TruncateToMaxPathTest, CutNeverSplitsACharacter)
{
    const QString folder = folderOfLength(250);
    // Each face is two UTF-16 units; a budget of 4 falls inside the third one.
    const QString faces = QString::fromUtf8("\xf0\x9f\x98\x80\xf0\x9f\x98\x81\xf0\x9f\x98\x82\xf0\x9f\x98\x83"
                                            "\xf0\x9f\x98\x84\xf0\x9f\x98\x85.txt");
    const QString shortened = WindowsUtil::truncateFileNameToFitMaxPath(folder, faces, 0);
    // Two faces take four units, which together with ".txt" fill the budget of eight.
    EXPECT_EQ(shortened, QString::fromUtf8("\xf0\x9f\x98\x80\xf0\x9f\x98\x81.txt"));
    // Half of a surrogate pair would not survive the trip through UTF-8, so equality shows that
    // none was left behind.
    EXPECT_EQ(QString::fromUtf8(shortened.toUtf8()), shortened);
}

TEST(WindowsUtilTest, DensityIsUnknownHereAndScalingIsChosenOnlyBeforeTheApplication)
{
    EXPECT_EQ(WindowsUtil::systemDpi(), 0);
    EXPECT_EQ(WindowsUtil::monitorDpi(), 0);
    EXPECT_EQ(WindowsUtil::setThreadDpiAwarenessContext(WindowsUtil::PerMonitorDpiAware), -1);

    // This test process already has its application object.
    const bool scaling = QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling);
    // Once the application object exists the setters must refuse and leave the attribute as it
    // was, whatever value it had at the start.
    EXPECT_FALSE(WindowsUtil::setProcessDpiAwareness(WindowsUtil::NotAware));
    EXPECT_FALSE(WindowsUtil::setProcessDpiAware());
    EXPECT_EQ(QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling), scaling);

    // Before it, unaware means the program is scaled as a whole.
    ProbeProcess probe;
    // Needs a process of its own, since the choice has to be made before an application object
    // exists and this process already has one.
    ASSERT_TRUE(probe.start(ProbeProcess::probePath(), {QStringLiteral("dpi")}));
    EXPECT_EQ(probe.readLine(), QByteArray("before true after false scaling true disabled false"));
}

} // namespace
