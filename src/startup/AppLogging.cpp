#include "startup/AppLogging.h"

#include "startup/StandardError.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "qslog/QsLog.h"
#include "util/DrMinGW.h"
#include "util/LogUtil.h"
#include "util/SettingsHelper.h"
#include "util/platform/PrivatePath.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Opens for appending, creating a missing file 0600 as the log destination
// does, and closes again.
bool canAppendTo(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

QString AppLogging::configureLogging(int count, const QStringList& arguments, QStringList* problems)
{
    const QString dataDirOption = QStringLiteral("--data-dir");
    const QString logDirOption = QStringLiteral("--log-dir");
    const QString logFileOption = QStringLiteral("--log-file");

    QStringList found;
    // At once: no log exists yet.
    const auto problem = [&found](const QString& text) {
        StandardError::writeLine(text);
        found.append(text);
    };
    QString logDir;
    QString logFile;
    bool logDirGiven = false;
    bool logFileGiven = false;
    const int end = qMin(count, arguments.size());
    // Values are not skipped: a value spelled like one of the three options
    // counts as that option too.
    for (int i = 1; i < end; ++i) {
        const QString& element = arguments.at(i);
        if (element != dataDirOption && element != logDirOption && element != logFileOption)
            continue;
        if (i + 1 >= end) {
            problem(element + QStringLiteral(" requires an argument"));
            continue;
        }
        const QString value = arguments.at(i + 1).trimmed();
        if (element == dataDirOption) {
            // At once, so that the default log folder below lies under it.
            if (platform::makePrivatePath(value))
                SettingsHelper::setDataDir(value);
            else
                problem(QStringLiteral("The specified data dir does not exist and cannot be created: ") +
                        value);
        } else if (element == logDirOption) {
            logDir = value;
            logDirGiven = true;
        } else {
            logFile = value;
            logFileGiven = true;
        }
    }

    // Only the folder and file that win are made: an overridden one is none
    // of the run's business.
    if (logDirGiven) {
        if (platform::makePrivatePath(logDir))
            LogUtil::setLogDir(logDir);
        else
            problem(QStringLiteral(
                        "The specified log dir does not exist and cannot be created, using the default: ") +
                    logDir);
    }
    if (logFileGiven) {
        if (!logFile.isEmpty() && platform::makePrivatePath(QFileInfo(logFile).absolutePath()) &&
            canAppendTo(logFile))
            LogUtil::setLogPath(logFile);
        else
            problem(QStringLiteral("Cannot open the specified log file, using the default: ") + logFile);
    }

    if (!DrMinGW::configure(LogUtil::logDir(), QLatin1String(CrashReportName), QLatin1String(CrashDumpName)))
        problem(QStringLiteral("Crash reports cannot be written to: ") + LogUtil::logDir());
    LogUtil::configureLevel();
    // kxlib writes through the process logger and follows its level.
    kxlog::Logger::instance().setLevel(
        kxlog::Logger::qsLevelToKxLevel(int(QsLogging::Logger::instance().loggingLevel())));
    LogUtil::openLogFile();

    // The standard error stream of a program started from the desktop is
    // seen by nobody; the log is what support reads.
    for (const QString& text : found)
        QLOG_WARN() << qUtf8Printable(text);
    if (problems)
        *problems = found;
    return LogUtil::logPath();
}
