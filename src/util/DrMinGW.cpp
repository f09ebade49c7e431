#include "util/DrMinGW.h"

#include "util/platform/CrashReport.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// Set during single-threaded start-up, only read afterwards.
struct CrashReportLocation
{
    QString directory;
    QString reportPath;
};

CrashReportLocation& location()
{
    static CrashReportLocation value;
    return value;
}

} // namespace

bool DrMinGW::configure(const QString& directory, const QString& reportName, const QString&)
{
    // A report at the root of the file system is never what was meant.
    if (directory.isEmpty())
        return false;
    const QString name =
        reportName.isEmpty()
            ? QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + QStringLiteral(".rpt")
            : reportName;
    location() = {directory, directory + QLatin1Char('/') + name};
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
