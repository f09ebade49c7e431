/*
 * Starts the program with different data, log dir and log file options and checks where its log,
 * crash report and data folder end up. Each row of the table is expanded with a fresh home folder,
 * passed to startProgram(), and compared with the values and error lines the start gives back. The
 * log on disk is then checked for its permissions and for the same errors at warning level. A
 * separate test pins the crash report path on its own.
 */
#include "startup/AppLogging.h"
#include "LogCapture.h"
#include "StartupProbe.h"
#include "TempHome.h"

#include "qslog/QsLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>

using kivo::test::ProgramStart;
using kivo::test::startProgram;
using kivo::test::TempHome;

namespace {

// A file that cannot be opened gives an empty list, so a missing log makes loggedAtWarn() answer
// false instead of stopping the test.
QStringList lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int mode(const QString& path)
{
    struct stat info
    {
    };
    // No real mode is negative, so a path that is missing fails the comparison with 0600 or 0700.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky. A failed check prints decimal numbers: 0600 shows as 384 and 0700 as 448.
    return int(info.st_mode & 07777);
}

bool loggedAtWarn(const QString& logPath, const QString& text)
{
    for (const QString& line : lines(logPath)) {
        if (line.startsWith(QLatin1String("WARN ")) && line.contains(text))
            return true;
    }
    return false;
}

// In the texts of a case, "~" stands for the case's own home folder and "%R"
// for the default data root under it.
struct LoggingCase
{
    const char* name;
    QStringList elements;
    QString logPath;
    QString crashReport;
    QString dataDir;
    // The complete standard error output, line by line and in order; a line too many fails the
    // case as well.
    QStringList errors;
    // Paths that must not exist after the start, to show that an overridden folder was not made on
    // the way.
    QStringList absent;
};

const QString defaultLog = QStringLiteral("%R/logs/support.log");
const QString defaultReport = QStringLiteral("%R/logs/riruDODEVAR_per_user.rpt");

// The log and the report are placed separately: --log-file moves the log alone, --log-dir moves
// both, and --data-dir moves both when neither of the others is given. In the last row the log
// goes to ~/f/x.log, the report to ~/l, and ~/data/d/logs is not made. A path that cannot be used
// costs one error line, and the default or an earlier usable data dir stays in force.
const LoggingCase loggingCases[] = {
    {"no options", {}, defaultLog, defaultReport, "", {}, {}},
    {"data dir first",
     {"--data-dir", "~/data/new", "--autostart"},
     "~/data/new/logs/support.log",
     "~/data/new/logs/riruDODEVAR_per_user.rpt",
     "~/data/new",
     {},
     {}},
    {"data dir last, value trimmed",
     {"--autostart", "--enable-stats", "--data-dir", "  ~/data/new\t"},
     "~/data/new/logs/support.log",
     "~/data/new/logs/riruDODEVAR_per_user.rpt",
     "~/data/new",
     {},
     {}},
    {"data dir without value",
     {"--autostart", "--data-dir"},
     defaultLog,
     defaultReport,
     "",
     {"--data-dir requires an argument"},
     {}},
    {"log dir without value",
     {"--log-dir"},
     defaultLog,
     defaultReport,
     "",
     {"--log-dir requires an argument"},
     {}},
    {"log file without value",
     {"--log-file"},
     defaultLog,
     defaultReport,
     "",
     {"--log-file requires an argument"},
     {}},
    {"data dir that cannot be made",
     {"--data-dir", "~/file/data"},
     defaultLog,
     defaultReport,
     "",
     {"The specified data dir does not exist and cannot be created: ~/file/data"},
     {}},
    {"a later data dir that cannot be made keeps the earlier",
     {"--data-dir", "~/data/one", "--data-dir", "~/file/data"},
     "~/data/one/logs/support.log",
     "~/data/one/logs/riruDODEVAR_per_user.rpt",
     "~/data/one",
     {"The specified data dir does not exist and cannot be created: ~/file/data"},
     {}},
    {"missing log dir",
     {"--log-dir", "~/logs/a/b"},
     "~/logs/a/b/support.log",
     "~/logs/a/b/riruDODEVAR_per_user.rpt",
     "",
     {},
     {}},
    {"log dir that cannot be made",
     {"--log-dir", "~/file/logs"},
     defaultLog,
     defaultReport,
     "",
     {"The specified log dir does not exist and cannot be created, using the default: ~/file/logs"},
     {}},
    {"log file in a missing folder",
     {"--log-file", "~/elsewhere/deep/my.log"},
     "~/elsewhere/deep/my.log",
     defaultReport,
     "",
     {},
     {}},
    {"log file that is a folder",
     {"--log-file", "~/data"},
     defaultLog,
     defaultReport,
     "",
     {"Cannot open the specified log file, using the default: ~/data"},
     {}},
    {"log file under a file",
     {"--log-file", "~/file/my.log"},
     defaultLog,
     defaultReport,
     "",
     {"Cannot open the specified log file, using the default: ~/file/my.log"},
     {}},
    {"the last log dir wins, the earlier is not made",
     {"--log-dir", "~/first", "--log-dir", "~/second"},
     "~/second/support.log",
     "~/second/riruDODEVAR_per_user.rpt",
     "",
     {},
     {"~/first"}},
    {"all three",
     {"--log-file", "~/f/x.log", "--data-dir", "~/data/d", "--log-dir", "~/l"},
     "~/f/x.log",
     "~/l/riruDODEVAR_per_user.rpt",
     "~/data/d",
     {},
     {"~/data/d/logs"}},
};

QString expand(QString text, const QString& home)
{
    // With home "/tmp/h", "%R/logs/support.log" becomes
    // "/tmp/h/home/.local/share/KivoSOFT/kivoDesktop/logs/support.log", and "~/file" becomes
    // "/tmp/h/file".
    text.replace(QStringLiteral("%R"), home + QStringLiteral("/home/.local/share/KivoSOFT/kivoDesktop"));
    text.replace(QLatin1Char('~'), home);
    return text;
}

QStringList expand(const QStringList& texts, const QString& home)
{
    QStringList expanded;
    for (const QString& text : texts)
        expanded.append(expand(text, home));
    return expanded;
}

class AppLoggingTest : public kivo::test::TempHomeTest
{
};

// Each case is a start of its own, in a home of its own with a plain file
// "file" and a folder "data" in it.
TEST_F(AppLoggingTest, EachLoggingCaseEndsWithALogFileAndSaysWhatItLeftOut)
{
    for (const LoggingCase& c : loggingCases) {
        SCOPED_TRACE(c.name);
        TempHome caseHome;
        const QString home = caseHome.path();
        // Opening for writing creates the file, and the temporary closes it at the end of the
        // statement. As a plain file it blocks folders below it, which is what makes "~/file/data"
        // and "~/file/logs" impossible to create.
        QFile(home + QStringLiteral("/file")).open(QIODevice::WriteOnly);
        // Gives "--log-file ~/data" an existing folder to fail on.
        QDir(home).mkdir(QStringLiteral("data"));

        const ProgramStart start = startProgram(expand(c.elements, home));
        // A failed start ends the whole test here, so the rows after it are not tried; the row's
        // name is in the trace.
        ASSERT_TRUE(start.succeeded);
        const QString logPath = expand(c.logPath, home);
        EXPECT_EQ(start.value("log-path"), logPath);
        EXPECT_EQ(start.value("crash-report"), expand(c.crashReport, home));
        EXPECT_EQ(start.value("data-dir"), expand(c.dataDir, home));
        const QStringList errors = expand(c.errors, home);
        EXPECT_EQ(start.stderrLines, errors);

        // The log is there, private, in a private folder, and repeats every
        // problem for those who never see the standard error stream.
        EXPECT_EQ(mode(logPath), 0600);
        EXPECT_EQ(mode(QFileInfo(logPath).absolutePath()), 0700);
        // Checked apart from the log's folder because the two can differ: with --log-file
        // ~/elsewhere/deep/my.log the report stays in the default log folder.
        EXPECT_EQ(mode(QFileInfo(start.value("crash-report")).absolutePath()), 0700);
        for (const QString& error : errors)
            EXPECT_TRUE(loggedAtWarn(logPath, error)) << error.toStdString();
        for (const QString& path : expand(c.absent, home))
            EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    }
}

// The crash report goes to the log folder under the name given, with "/"
// as on every path here.
TEST_F(AppLoggingTest, CrashReportsGoToTheLogFolder)
{
    const QString logs = home.filePath(QStringLiteral("x/logs"));
    const ProgramStart start = startProgram({QStringLiteral("--log-dir"), logs});
    ASSERT_TRUE(start.succeeded);
    EXPECT_EQ(start.value("crash-report"), logs + QStringLiteral("/riruDODEVAR_per_user.rpt"));
    EXPECT_FALSE(start.value("crash-report").contains(QLatin1Char('\\')));
}

} // namespace
