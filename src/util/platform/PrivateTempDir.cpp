#include "util/platform/PrivateTempDir.h"

#include "qslog/QsLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QString applicationName()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("kivoDesktop") : name;
}

// The folder is ours alone: a real directory (lstat, so a planted symbolic
// link fails), owned by us, with no access for group or others. A folder of
// ours with wider permissions is narrowed.
bool makeSafe(const QByteArray& path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat status;
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return false;
    if ((status.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

} // namespace

QString privateTempDirPath()
{
    const QString base = QDir::cleanPath(QDir::tempPath());
    const QString path = base + QLatin1Char('/') + applicationName() + QLatin1Char('-') +
                         QString::number(::geteuid());
    // Checked on every call: a cleaner of the temporary folder may remove it.
    if (makeSafe(QFile::encodeName(path)))
        return path;

    static QMutex mutex;
    static QString fallback;
    QMutexLocker lock(&mutex);
    if (!fallback.isEmpty() && makeSafe(QFile::encodeName(fallback)))
        return fallback;
    QByteArray pattern = QFile::encodeName(base + QLatin1Char('/') + applicationName() + QStringLiteral("-XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr) {
        QLOG_ERROR() << "Cannot create a private temporary folder in" << base << ":" << qt_error_string(errno);
        return QString();
    }
    fallback = QFile::decodeName(pattern);
    QLOG_WARN() << "The temporary folder" << path << "is not private; using" << fallback;
    return fallback;
}

} // namespace platform
