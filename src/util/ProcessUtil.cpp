#include "util/ProcessUtil.h"

#include "qslog/QsLog.h"
#include "util/platform/Clock.h"
#include "util/NestedLoop.h"
#include "util/platform/Processes.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace {

constexpr int EndWaitMs = 1000;
constexpr int EndPollMs = 50;

// Runs the caller's event loop (or sleeps, without one) in short steps until
// `done` holds or the time is up.
template <typename Done> void waitUntil(Done done, int timeoutMs)
{
    const double deadline = platform::monotonicSeconds() + timeoutMs / 1000.0;
    while (!done()) {
        const double left = deadline - platform::monotonicSeconds();
        if (left <= 0)
            return;
        const int step = qMin(EndPollMs, qMax(1, int(left * 1000)));
        if (QCoreApplication::instance()) {
            QEventLoop loop;
            QTimer::singleShot(step, &loop, &QEventLoop::quit);
            const NestedLoop nested;
            loop.exec();
        } else {
            QThread::msleep(ulong(step));
        }
    }
}

} // namespace

QString ProcessUtil::getUserName()
{
    return platform::userName(platform::currentUserId());
}

QString ProcessUtil::getProcessUserName(unsigned long processId)
{
    uint owner = 0;
    if (!platform::processOwner(qint64(processId), &owner))
        return QString();
    return platform::userName(owner);
}

QList<qint64> ProcessUtil::findProcessIdsOfCurrentUser(const QString& executableName)
{
    // Users are told apart by id, not by account name: two ids may share a name.
    const uint user = platform::currentUserId();
    QList<qint64> ids;
    if (executableName.isEmpty())
        return ids;
    for (const platform::ProcessEntry& process : platform::processes()) {
        if (process.ownerId == user && process.executableName == executableName)
            ids.append(process.pid);
    }
    return ids;
}

bool ProcessUtil::killAnotherInstance(qint64 ownProcessId)
{
    const QString executable = platform::executableName(platform::currentProcessId());
    const uint user = platform::currentUserId();
    for (const qint64 pid : findProcessIdsOfCurrentUser(executable)) {
        if (pid == ownProcessId)
            continue;
        QLOG_SUPPO() << qUtf8Printable(
            QStringLiteral("Killing other instance PID %1, my PID %2").arg(pid).arg(ownProcessId));
        // The id may have been reused since the listing; only a process that
        // is still this program of this user is ended.
        uint owner = 0;
        if (!platform::processOwner(pid, &owner) || owner != user ||
            platform::executableName(pid) != executable)
            continue;
        platform::endProcess(pid);
    }

    auto othersLeft = [&] { return findProcessIdsOfCurrentUser(executable).size() >= 2; };
    waitUntil([&] { return !othersLeft(); }, EndWaitMs);
    const bool succeeded = !othersLeft();
    QLOG_SUPPO() << (succeeded ? "Killing already running instances succeeded."
                               : "Killing already running instances failed.");
    return succeeded;
}
