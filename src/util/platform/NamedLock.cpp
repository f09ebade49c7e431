#include "util/platform/NamedLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QString systemError(const QString& what, const QString& path, int error)
{
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error)));
}

// Anyone who could write into the folder could take or hold our locks, so
// only a folder of this user closed to everyone else will do.
bool isPrivateFolder(const QByteArray& path, bool followLink, QString* error)
{
    struct stat info
    {
    };
    const int result = followLink ? ::stat(path.constData(), &info) : ::lstat(path.constData(), &info);
    if (result != 0) {
        *error = systemError(QStringLiteral("Cannot inspect lock folder"), QFile::decodeName(path), errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        *error = QStringLiteral("Lock folder %1 is not a folder private to this user")
                     .arg(QFile::decodeName(path));
        return false;
    }
    return true;
}

QString lockFolder(QString* error)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        // A runtime folder that is set but unusable is an error to report:
        // falling back elsewhere would let two processes of one user use
        // different lock files and both win.
        if (!runtime.startsWith('/')) {
            *error =
                QStringLiteral("XDG_RUNTIME_DIR is not an absolute path: %1").arg(QFile::decodeName(runtime));
            return QString();
        }
        if (!isPrivateFolder(runtime, true, error))
            return QString();
        return QFile::decodeName(runtime);
    }
    const QByteArray folder =
        QFile::encodeName(QDir::tempPath()) + "/kivoDesktop-" + QByteArray::number(uint(::geteuid()));
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
        *error = systemError(QStringLiteral("Cannot create lock folder"), QFile::decodeName(folder), errno);
        return QString();
    }
    // Not followed: a link planted by someone else under /tmp must not lead us elsewhere.
    if (!isPrivateFolder(folder, false, error))
        return QString();
    return QFile::decodeName(folder);
}

} // namespace

NamedLock::~NamedLock()
{
    unlock();
}

QString NamedLock::lockFilePath(const QString& name, QString* error)
{
    QString ignored;
    QString* reason = error ? error : &ignored;
    const QString folder = lockFolder(reason);
    if (folder.isEmpty())
        return QString();
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex();
    return folder + QStringLiteral("/kivo-") + QString::fromLatin1(digest) + QStringLiteral(".lock");
}

NamedLock::Result NamedLock::tryLock(const QString& name, QString* error, Mode mode)
{
    unlock();
    QString ignored;
    QString* reason = error ? error : &ignored;
    reason->clear();

    const QString path = lockFilePath(name, reason);
    if (path.isEmpty())
        return Result::Failed;
    const QByteArray native = QFile::encodeName(path);

    // Close-on-exec: a child that inherited the descriptor would keep the
    // lock alive after this process has ended.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *reason = systemError(QStringLiteral("Cannot open lock file"), path, errno);
        return Result::Failed;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        *reason = QStringLiteral("Lock file %1 is not a file of this user").arg(path);
        ::close(fd);
        return Result::Failed;
    }
    if ((info.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);

    int result;
    do {
        result = ::flock(fd, (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int lockError = errno;
        ::close(fd);
        if (lockError == EWOULDBLOCK)
            return Result::HeldElsewhere;
        *reason = systemError(QStringLiteral("Cannot lock"), path, lockError);
        return Result::Failed;
    }
    m_fd = fd;
    return Result::Acquired;
}

void NamedLock::unlock()
{
    if (m_fd < 0)
        return;
    // The file stays: removing it would let a process that opened the old
    // file and one that creates a new one both hold "the" lock.
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

} // namespace platform
