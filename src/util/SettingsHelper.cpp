#include "util/SettingsHelper.h"

#include "qslog/QsLog.h"
#include "util/platform/PrivatePath.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace {

// Written once at start-up before any path is computed, read afterwards.
QString& dataDirOverride()
{
    static QString value;
    return value;
}

} // namespace

void SettingsHelper::setApplicationAndOrganizationNames()
{
    QCoreApplication::setOrganizationName(QLatin1String(OrganizationName));
    QCoreApplication::setApplicationName(QLatin1String(ApplicationName));
}

QString SettingsHelper::roamingDirPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        QLOG_ERROR() << "Failed to query FOLDERID_RoamingAppData path";
        return QString();
    }
    QString path = base;
    if (!path.endsWith(QDir::separator()))
        path += QDir::separator();
    return path + QLatin1String(OrganizationName) + QDir::separator() + QLatin1String(ApplicationName);
}

void SettingsHelper::setDataDir(const QString& dir)
{
    dataDirOverride() = dir;
}

QString SettingsHelper::dataDir()
{
    return dataDirOverride();
}

QString SettingsHelper::dataDirPath(const QString& firstName, QStringList names)
{
    QString relative = firstName;
    if (!names.isEmpty()) {
        if (!relative.isEmpty())
            relative += QDir::separator();
        relative += names.join(QDir::separator());
    }

    // Older versions kept data in the local data location; on this platform
    // that is the roaming location itself, so there is nothing to move.
    QString root = dataDirOverride().isEmpty() ? roamingDirPath() : dataDirOverride();
    if (root.isEmpty())
        root = QDir::homePath() + QDir::separator() + QLatin1String(".") + QLatin1String(ApplicationName);

    const QString path = root + QDir::separator() + relative;
    if (!platform::makePrivatePath(path))
        QLOG_ERROR() << "Cannot create directory: " << path;
    return path;
}
