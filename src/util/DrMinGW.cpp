#include "util/DrMinGW.h"

#include "util/platform/CrashReport.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <thread>

namespace {

// Set during single-threaded start-up, only read afterwards.
struct CrashReportLocation
{
    QString directory;
    QString reportPath;
    QString threadStackPath;
};

CrashReportLocation& location()
{
    static CrashReportLocation value;
    return value;
}

} // namespace

void DrMinGW::earlyHook()
{
    platform::installEarlyCrashReport();
}

bool DrMinGW::configure(const QString& directory, const QString& reportName, const QString&)
{
    // A report at the root of the file system is never what was meant.
    if (directory.isEmpty())
        return false;
    const QString name =
        reportName.isEmpty()
            ? QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + QStringLiteral(".rpt")
            : reportName;
    const QString stackPath = directory + QLatin1Char('/') + QLatin1String(ThreadStackFileName);
    location() = {directory, directory + QLatin1Char('/') + name,
                  platform::setThreadStackPath(stackPath) ? stackPath : QString()};
    return platform::installCrashReport(location().reportPath);
}

QString DrMinGW::directory()
{
    return location().directory;
}

QString DrMinGW::reportPath()
{
    return location().reportPath;
}

QString DrMinGW::threadStackPath()
{
    return location().threadStackPath;
}

void DrMinGW::dumpThreadStackTrace(quint32 threadId)
{
    // The caller (the GUI watchdog) must never wait for the dump.
    std::thread([threadId] { platform::dumpThreadStack(threadId); }).detach();
}
