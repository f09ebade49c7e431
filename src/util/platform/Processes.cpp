/*
 * Reads what the kernel publishes under /proc and turns it into plain values, with direct system
 * calls for ids, account names and the kill signal. processes() walks the numeric folders and asks
 * processOwner and executableName about each one; a process that ends midway fails one of the two
 * and is left out. Nothing is kept between calls. Since the system reuses ids, processStartTime
 * supplies the second half of an identity, which isProcessRunning later compares.
 */
#include "util/platform/Processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

QByteArray procPath(qint64 pid, const char* entry)
{
    return "/proc/" + QByteArray::number(pid) + '/' + entry;
}

// A file that cannot be opened gives an empty array, so the callers' parsing finds no matching
// line and ends in their own failure value.
QByteArray readProcFile(qint64 pid, const char* entry)
{
    QFile file(QString::fromLatin1(procPath(pid, entry)));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

bool isDebuggerAttached()
{
    return isDebuggerAttached(QStringLiteral("/proc/self/status"));
}

bool isDebuggerAttached(const QString& statusPath)
{
    QFile status(statusPath);
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The key is 10 characters long, so "TracerPid:\t4321" leaves 4321 and gives true, while
        // "TracerPid:\t0" gives false. Text that is no number converts to 0 and counts as no
        // tracer.
        if (line.startsWith("TracerPid:"))
            return line.mid(10).trimmed().toLongLong() != 0;
    }
    return false;
}

qint64 currentProcessId()
{
    return qint64(::getpid());
}

uint currentUserId()
{
    return uint(::geteuid());
}

QVector<ProcessEntry> processes()
{
    std::vector<qint64> ids;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        // Folders such as /proc/sys fail the conversion and drop out here.
        if (ok && pid > 0)
            ids.push_back(pid);
    }
    // The folder listing is ordered as text, where "10" comes before "9"; sorting the numbers
    // gives the ascending order.
    std::sort(ids.begin(), ids.end());

    QVector<ProcessEntry> entries;
    for (const qint64 pid : ids) {
        ProcessEntry entry;
        entry.pid = pid;
        if (!processOwner(pid, &entry.ownerId))
            continue;
        entry.executableName = executableName(pid);
        if (entry.executableName.isEmpty())
            continue;
        entries.append(entry);
    }
    return entries;
}

bool processOwner(qint64 pid, uint* ownerId)
{
    // "Uid:" lists the real, effective, saved and file-system ids. The
    // owner of /proc/<pid> is not used: it turns to root for processes that
    // are not dumpable.
    const QByteArray status = readProcFile(pid, "status");
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        bool ok = false;
        // "Uid:\t1000\t0\t0\t0" gives 0 here, the effective id. On a short line value(1) is empty,
        // the conversion fails and ownerId stays untouched.
        const uint effective = ids.value(1).toUInt(&ok);
        if (ok && ownerId)
            *ownerId = effective;
        return ok;
    }
    return false;
}

QString executableName(qint64 pid)
{
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so only the returned length says where the target ends.
    const ssize_t length = ::readlink(procPath(pid, "exe").constData(), buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return QString();
    QByteArray target(buffer, int(length));
    // The kernel marks an executable that was replaced or removed since start.
    static const QByteArray deletedMark(" (deleted)");
    if (target.endsWith(deletedMark))
        target.chop(deletedMark.size());
    return QFileInfo(QFile::decodeName(target)).fileName();
}

QByteArray environmentValue(qint64 pid, const QByteArray& name)
{
    // With the '=' in the prefix, asking for "PATH" does not match an entry like "PATH_INFO=x".
    const QByteArray prefix = name + '=';
    for (const QByteArray& entry : readProcFile(pid, "environ").split('\0')) {
        if (entry.startsWith(prefix))
            return entry.mid(prefix.size());
    }
    return QByteArray();
}

QString userName(uint userId)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> buffer(size_t(size), '\0');
    for (;;) {
        passwd entry{};
        passwd* result = nullptr;
        const int error = ::getpwuid_r(uid_t(userId), &entry, buffer.data(), buffer.size(), &result);
        // ERANGE means the buffer was too small. It doubles until it holds at least 1 MiB, six
        // times from 16384; after that the error ends the loop below.
        if (error == ERANGE && buffer.size() < (size_t(1) << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An id without an account is no error to getpwuid_r: it returns 0 and leaves result null.
        if (error != 0 || result == nullptr || result->pw_name == nullptr)
            return QString();
        return QFile::decodeName(result->pw_name);
    }
}

quint64 processStartTime(qint64 pid)
{
    if (pid <= 0)
        return 0;
    // "pid (name) state ppid ... starttime": the name may hold blanks and
    // brackets, so the fields are counted from the last ")".
    const QByteArray stat = readProcFile(pid, "stat");
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // fields[0] is the state, the start time the 20th field after it.
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return 0;
    bool ok = false;
    const quint64 start = fields[19].toULongLong(&ok);
    return ok ? start : 0;
}

bool isProcessRunning(qint64 pid, quint64 startTime)
{
    const quint64 now = processStartTime(pid);
    // A process that is gone reads as 0, so the first test keeps a startTime of 0 from matching
    // it.
    return now != 0 && now == startTime;
}

bool endProcess(qint64 pid)
{
    // To kill(), 0 means the caller's own process group and negative ids mean groups or every
    // reachable process, so neither may get through.
    if (pid <= 0)
        return false;
    return ::kill(pid_t(pid), SIGKILL) == 0;
}

} // namespace platform
