#include "util/platform/PrivateTempDir.h"

#include "qslog/QsLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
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

namespace {

constexpr char processFolderPrefix[] = "run-";
constexpr char unnamedFolderPrefix[] = "new-";

struct ProcessFolder
{
    std::mutex mutex;
    QString path;
    int lock = -1;
};

ProcessFolder& processFolder()
{
    static ProcessFolder folder;
    return folder;
}

// A lock on the folder itself, held as long as the descriptor is open.
int lockFolder(const QByteArray& path, bool wait)
{
    const int descriptor = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    if (::flock(descriptor, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

} // namespace

QString processTempDirPath()
{
    ProcessFolder& folder = processFolder();
    const std::lock_guard<std::mutex> guard(folder.mutex);
    const QString parent = privateTempDirPath();
    if (parent.isEmpty())
        return QString();
    // Checked on every call: a cleaner of the temporary folder may remove it,
    // and the folder is ours only while it is the one we hold the lock on.
    if (!folder.path.isEmpty() && folder.path.startsWith(parent + QLatin1Char('/'))) {
        struct stat named;
        struct stat held;
        if (::lstat(QFile::encodeName(folder.path).constData(), &named) == 0 && S_ISDIR(named.st_mode) &&
            ::fstat(folder.lock, &held) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
            (named.st_mode & 077) == 0)
            return folder.path;
    }
    if (folder.lock >= 0)
        ::close(folder.lock);
    folder.lock = -1;
    folder.path.clear();
    // Made under a name no sweep takes, locked, and only then given the name
    // sweeps look at: no sweep ever sees it unlocked.
    QByteArray pattern =
        QFile::encodeName(parent + QLatin1Char('/') + QLatin1String(unnamedFolderPrefix) + QStringLiteral("XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr) {
        QLOG_ERROR() << "Cannot create the process's temporary folder in" << parent << ":" << qt_error_string(errno);
        return QString();
    }
    const int lock = lockFolder(pattern, true);
    const QString made = QFile::decodeName(pattern);
    const QString named = parent + QLatin1Char('/') + QLatin1String(processFolderPrefix) +
                          QString::number(::getpid()) + QLatin1Char('-') +
                          made.mid(made.lastIndexOf(QLatin1Char('-')) + 1);
    if (lock < 0 || ::rename(pattern.constData(), QFile::encodeName(named).constData()) != 0) {
        QLOG_ERROR() << "Cannot set up the process's temporary folder in" << parent << ":" << qt_error_string(errno);
        if (lock >= 0)
            ::close(lock);
        ::rmdir(pattern.constData());
        return QString();
    }
    folder.lock = lock;
    folder.path = named;
    return named;
}

QStringList leftoverFilePatterns()
{
    return {QStringLiteral("logs-kivoDesktop-*.zip"), QStringLiteral("settings-*.txt"),
            QStringLiteral("database-*"),             QStringLiteral("kivo-screenshot-*.jpg"),
            QStringLiteral("avatar-*"),               QStringLiteral("clipboard-*.jpg"),
            QStringLiteral("riruDODEVAR-certificate-*.crt")};
}

QStringList leftoverFolderNames()
{
    return {QStringLiteral("attachments")};
}

int sweepPrivateTempDir()
{
    const QString parent = privateTempDirPath();
    if (parent.isEmpty())
        return 0;
    QString own;
    {
        ProcessFolder& folder = processFolder();
        const std::lock_guard<std::mutex> guard(folder.mutex);
        own = folder.path;
    }
    int removed = 0;
    const QDir dir(parent);
    const QFileInfoList folders = dir.entryInfoList(
        {QLatin1String(processFolderPrefix) + QLatin1Char('*'), QLatin1String(unnamedFolderPrefix) + QLatin1Char('*')},
        QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& entry : folders) {
        const QString path = entry.absoluteFilePath();
        if (path == own)
            continue;
        // An unnamed folder is another process's for the moment it takes to name it.
        if (entry.fileName().startsWith(QLatin1String(unnamedFolderPrefix)) &&
            entry.lastModified().secsTo(QDateTime::currentDateTime()) < 60)
            continue;
        const int lock = lockFolder(QFile::encodeName(path), false);
        if (lock < 0)
            continue; // its process still runs
        if (QDir(path).removeRecursively())
            ++removed;
        ::close(lock);
    }
    for (const QFileInfo& entry :
         dir.entryInfoList(leftoverFilePatterns(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        if (QFile::remove(entry.absoluteFilePath()))
            ++removed;
    }
    for (const QString& name : leftoverFolderNames()) {
        const QFileInfo entry(dir.filePath(name));
        if (entry.isDir() && !entry.isSymLink() && QDir(entry.absoluteFilePath()).removeRecursively())
            ++removed;
    }
    if (removed > 0)
        QLOG_SUPPO() << "Removed" << removed << "temporary files and folders left by an earlier run";
    return removed;
}

} // namespace platform
