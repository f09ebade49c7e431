/*
 * Checks what a process leaves behind when a signal kills it after the crash report has been set
 * up. The signal has to be really fatal, so a separate probe program dies in place of the test.
 * The tests then compare what the probe printed, how it ended, and which files it left. Runs that
 * configure a folder go through crash(); the early hook has no folder yet, so its test drives the
 * probe directly.
 */
#include "ProbeProcess.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

using kivo::test::ProbeProcess;

namespace {

class DrMinGWTest : public kivo::test::TempHomeTest
{
protected:
    // The signal stays 0 when the probe exits normally, does not start or outlasts the wait, so
    // comparing it with the signal sent also catches those cases.
    struct Crash
    {
        QByteArray said;
        int signal = 0;
    };

    // A program that configures its crash report, then dies of the signal.
    Crash crash(const QString& directory, const QString& reportName, int signal)
    {
        ProbeProcess probe;
        Crash result;
        // An empty report name travels as "-", while an empty directory is passed on as it is.
        if (!probe.start(ProbeProcess::probePath(), {QStringLiteral("crash"), directory,
                                                     reportName.isEmpty() ? QStringLiteral("-") : reportName,
                                                     QString::number(signal)})) {
            ADD_FAILURE() << "probe did not start";
            return result;
        }
        // A probe that dies without printing gives an empty text here, and the caller's comparison
        // then fails.
        result.said = probe.readLine().value_or(QByteArray());
        int status = 0;
        if (probe.waitForExit(10000, &status) && WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
        return result;
    }
};

// SIGSEGV, SIGBUS and SIGFPE are left out: a sanitizer build takes those first.
TEST_F(DrMinGWTest, AFatalSignalLeavesAPrivateReportWithABacktraceAndStillEndsTheProcess)
{
    const struct
    {
        int signal;
        const char* name;
    } cases[] = {{SIGABRT, "SIGABRT"}, {SIGILL, "SIGILL"}};
    const QString logs = home.filePath(QStringLiteral("logs"));
    const QString report = logs + QStringLiteral("/riruDODEVAR_per_user.rpt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both rounds write to the same path, so a report left by SIGABRT could otherwise pass for
        // the one of SIGILL.
        QFile::remove(report);
        QDir().mkpath(logs);
        const Crash result = crash(logs, QStringLiteral("riruDODEVAR_per_user.rpt"), c.signal);
        EXPECT_EQ(result.said, "configured true " + report.toUtf8());
        EXPECT_EQ(result.signal, c.signal);

        QFile file(report);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Stops the test before lines[0] to lines[4] are read from a shorter report.
        ASSERT_GE(lines.size(), 5);
        EXPECT_EQ(lines[0], "Fatal signal " + QByteArray::number(c.signal) + " (" + c.name + ")");
        EXPECT_TRUE(lines[1].startsWith("Time: "));
        EXPECT_TRUE(lines[2].startsWith("Process: "));
        EXPECT_EQ(lines[3], "Backtrace:");
        EXPECT_FALSE(lines[4].isEmpty());
        // Qt keeps one hex digit per class of user; 0x0777 drops the owner digit and keeps user,
        // group and others, so a bit for the latter two fails the test.
        EXPECT_EQ(QFileInfo(report).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    }
}

TEST_F(DrMinGWTest, AnEmptyReportNameIsTheProgramsNameWithRpt)
{
    const Crash result = crash(home.path(), QString(), SIGABRT);
    const QString report = home.filePath(QFileInfo(ProbeProcess::probePath()).completeBaseName() + ".rpt");
    EXPECT_EQ(result.said, "configured true " + report.toUtf8());
    EXPECT_TRUE(QFileInfo::exists(report));
}

// Before the log folder is known a crash is still reported, on the standard
// error stream, and the hook itself leaves no file anywhere.
TEST_F(DrMinGWTest, TheEarlyHookReportsOnTheStandardErrorStreamAndWritesNoFile)
{
    ProbeProcess probe;
    ASSERT_TRUE(probe.startAndExpect(ProbeProcess::probePath(),
                                     {QStringLiteral("early-crash"), QString::number(SIGABRT)}, "hooked"));
    const QList<QByteArray> lines = probe.readAllLines();
    int status = 0;
    ASSERT_TRUE(probe.waitForExit(10000, &status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
    // The "hooked" line was already taken by startAndExpect, so the report starts at index 0.
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], "Fatal signal " + QByteArray::number(SIGABRT) + " (SIGABRT)");
    EXPECT_EQ(lines[3], "Backtrace:");
    EXPECT_FALSE(lines[4].isEmpty());
    // Hidden files count too; only the top level of the home folder is listed.
    const QStringList files =
        QDir(home.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_TRUE(files.isEmpty()) << files.join(' ').toStdString();
}

TEST_F(DrMinGWTest, WithoutAFolderNothingIsInstalled)
{
    const Crash result = crash(QString(), QStringLiteral("x.rpt"), SIGABRT);
    // The trailing space comes before an empty report path. The signal must still end the process.
    EXPECT_EQ(result.said, "configured false ");
    EXPECT_EQ(result.signal, SIGABRT);
}

} // namespace
