/*
 * Creates folders and files for their owner alone, with POSIX calls that set the mode at creation,
 * so new ones are never open to others even briefly.
 */
#include "util/platform/PrivatePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool makePrivatePath(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(absolute).isDir())
        return true;

    // Walk down from the root so that each missing level is made with mode 0700.
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    // For /a/b/c this tries /a, /a/b and /a/b/c in turn, passing over levels that exist.
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST also comes for a plain file of that name, so success is decided here.
    return QFileInfo(absolute).isDir();
}

bool makePrivateFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString folder = QFileInfo(path).absolutePath();
    if (!makePrivatePath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
        return false;
    const QByteArray native = QFile::encodeName(path);
    // Without O_TRUNC an existing file keeps its content; O_NOFOLLOW makes a symbolic link at the
    // path fail.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // The mode given to open() applies only to a new file; this narrows an existing one.
    const bool narrowed = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return narrowed;
}

} // namespace platform
