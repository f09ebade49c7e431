/*
 * Decides where the log lies and connects the logger to it. Start-up code may name a folder or a
 * file first; whatever is still empty is filled in at the first question and then kept.
 * openLogFile therefore has to come after the setters, since it resolves both.
 */
#include "util/LogUtil.h"

#include "duvoz/duvoz/log/web/KxWebLogMasking.h"
#include "qslog/QsLog.h"
#include "qslog/QsLogLineMask.h"
#include "util/SettingsHelper.h"
#include "util/platform/PrivatePath.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

// Set during single-threaded start-up, only read afterwards.
struct LogLocation
{
    QString dir;
    QString path;
    bool customPath = false;
};

// Built at first use, so it does not depend on the order in which static objects are initialised.
LogLocation& location()
{
    static LogLocation value;
    return value;
}

// A failure is only printed; the caller goes on to open the log regardless.
void ensureDirectory(const QString& dir)
{
    // The logger cannot report its own set-up failures through itself.
    if (!dir.isEmpty() && !platform::makePrivatePath(dir))
        std::fprintf(stderr, "LogUtil: cannot create log directory %s\n", qPrintable(dir));
}

} // namespace

void LogUtil::setLogDir(const QString& dir)
{
    // Does not move a log path that was already set or resolved, because logPath asks for the
    // folder only while its path is empty.
    location().dir = dir;
}

void LogUtil::setLogPath(const QString& path)
{
    location().path = path;
    location().customPath = true;
}

bool LogUtil::isCustomLogPath()
{
    return location().customPath;
}

QString LogUtil::logDir()
{
    if (location().dir.isEmpty())
        location().dir = SettingsHelper::dataDirPath(QString(), QStringList{QStringLiteral("logs")});
    return location().dir;
}

QString LogUtil::logPath()
{
    if (location().path.isEmpty())
        location().path = logDir() + QDir::separator() + QStringLiteral("support.log");
    return location().path;
}

void LogUtil::configureLevel()
{
    QsLogging::Logger::instance().setLoggingLevel(QsLogging::Logger::loadLoggingLevel());
}

QString LogUtil::maskLine(const QString& line)
{
    // Most lines hold neither sign and skip the conversion to UTF-8 and back; "%40" is the "@" of
    // a percent-encoded address.
    if (!line.contains(QLatin1Char('@')) && !line.contains(QLatin1String("%40")))
        return line;
    return QString::fromStdString(kx::WebLogMasking::maskAddresses(line.toStdString()));
}

void LogUtil::openLogFile()
{
    // Before the first destination: no line reaches one unmasked.
    QsLogging::setLineMask(&LogUtil::maskLine);
    // A folder named with "--log-dir" or "--log-file" may not exist yet.
    ensureDirectory(logDir());
    // The file may lie outside the log folder when its path was set separately, so its own parent
    // is created too.
    ensureDirectory(QFileInfo(logPath()).absolutePath());
    QsLogging::Logger::instance().addDestination(QsLogging::DestinationFactory::MakeFileDestination(
        logPath(), QsLogging::SizeRotation, QsLogging::MaxSizeBytes(MaxLogFileSize),
        QsLogging::MaxOldLogCount(MaxOldLogFiles)));
}

void LogUtil::addDebugDestination()
{
    QsLogging::Logger::instance().addDestination(
        QsLogging::DestinationFactory::MakeDebugOutputDestination());
}
