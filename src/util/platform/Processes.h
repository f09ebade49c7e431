#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// The processes of this machine as /proc shows them, their owners, and
// ending one of them with a signal. No shell is involved anywhere.
namespace platform {

struct ProcessEntry
{
    qint64 pid = 0;
    uint ownerId = 0;       // effective user id
    QString executableName; // file name of the running executable, without folder
};

qint64 currentProcessId();
// Whether a debugger (any tracer) is attached to this process.
bool isDebuggerAttached();
// The same read from a status text of that form ("TracerPid:" and the tracer's
// process id, 0 for none); false when it cannot be read or names no tracer.
bool isDebuggerAttached(const QString& statusPath);
uint currentUserId();

// Processes whose owner and executable can be read, in ascending id order.
// Kernel threads, zombies and processes of other users that this user may
// not inspect are left out.
QVector<ProcessEntry> processes();

// The owner's effective user id; false when the process is gone or unreadable.
bool processOwner(qint64 pid, uint* ownerId);
// The file name of the process's executable; empty when it cannot be read.
// A binary replaced since the process started still gives its name.
QString executableName(qint64 pid);
// The value of one variable in the process's environment; empty when unset or unreadable.
QByteArray environmentValue(qint64 pid, const QByteArray& name);

// The account name of a user id; empty when the id has no account.
QString userName(uint userId);

// When the process started, in clock ticks after boot; 0 when it is gone or a
// zombie. With the id it names one process: an id used again later has
// another start time.
quint64 processStartTime(qint64 pid);
// Whether the process with that id and start time still runs.
bool isProcessRunning(qint64 pid, quint64 startTime);

// Sends SIGKILL: the process ends without a chance to refuse, as a forced
// end must. True when the signal was delivered.
bool endProcess(qint64 pid);

} // namespace platform
