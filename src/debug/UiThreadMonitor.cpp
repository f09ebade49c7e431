/*
 * Runs a timer on its own thread whose ticks send pings and measure how long the oldest unanswered
 * one has waited. pong clears that mark, and a wait that reaches the time-out leads to one stack
 * dump. Ticks and answers share the time marks and the dump flag under one mutex.
 */
#include "debug/UiThreadMonitor.h"

#include "qslog/QsLog.h"
#include "util/DrMinGW.h"
#include "util/platform/Clock.h"
#include "util/platform/CrashReport.h"

#include <QElapsedTimer>
#include <QTimer>

UiThreadMonitor::UiThreadMonitor(QObject* parent)
    : QThread(parent), m_guiThreadId(platform::currentThreadId()),
      // Not the wall clock: set back, it would stop the pings for as long. This
      // one counts a suspension, which the ticks must see to tell it from a block.
      m_now([] { return QDateTime::fromMSecsSinceEpoch(platform::bootClockMilliseconds(), Qt::UTC); }),
      m_dumpStack([](quint32 threadId) { DrMinGW::dumpThreadStackTrace(threadId); })
{}

void UiThreadMonitor::setBlockTimeout(int ms)
{
    if (ms > MinPingSpacingMs)
        m_blockTimeoutMs = ms;
}

void UiThreadMonitor::run()
{
    // Created inside run() so that it belongs to this thread and exec() drives it.
    QTimer timer;
    timer.setInterval(TickIntervalMs);
    // The ticks run here, although this object lives on the GUI thread.
    connect(&timer, &QTimer::timeout, this, &UiThreadMonitor::onTimerTimedOut, Qt::DirectConnection);
    timer.start();
    exec();
}

void UiThreadMonitor::onTimerTimedOut()
{
    std::unique_lock<std::mutex> locker(m_lock);
    const QDateTime now = m_now();
    if (m_lastTick.isValid()) {
        const qint64 sinceTick = m_lastTick.msecsTo(now);
        if (sinceTick > m_blockTimeoutMs) {
            QLOG_WARN() << qPrintable(
                QStringLiteral("Monitor thread wasn't running since %1 secs, assuming device "
                               "was suspended")
                    .arg(sinceTick / 1000.0));
            m_waitingSince = QDateTime();
        }
    }
    m_lastTick = now;
    // With ticks every 500 ms and a spacing of 700 ms, every second tick gets past this, about
    // once a second.
    if (m_lastPing.isValid() && m_lastPing.msecsTo(now) < MinPingSpacingMs)
        return;
    const qint64 waited = m_waitingSince.isValid() ? m_waitingSince.msecsTo(now) : 0;
    if (waited < m_blockTimeoutMs) {
        m_dumped = false;
        m_lastPing = now;
        // Set only when no ping is outstanding. Moved with each ping, it would stay about a second
        // old and never reach the time-out.
        if (!m_waitingSince.isValid())
            m_waitingSince = now;
        // Released first, as a directly connected pong() would lock the same non-recursive mutex
        // again.
        locker.unlock();
        emit ping(now);
        return;
    }
    if (m_dumped)
        return;
    QLOG_SUPPO() << "Starting main thread stack dump";
    QElapsedTimer took;
    took.start();
    m_dumpStack(m_guiThreadId);
    QLOG_SUPPO() << "Main thread stack dump took" << took.elapsed() << "ms";
    m_dumped = true;
}

void UiThreadMonitor::pong(const QDateTime&)
{
    qint64 waited = 0;
    int timeout = 0;
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_dumped = false;
        if (m_waitingSince.isValid())
            waited = m_waitingSince.msecsTo(m_now());
        timeout = m_blockTimeoutMs;
        m_waitingSince = QDateTime();
    }
    // With no ping outstanding waited is 0, below any time-out that setBlockTimeout accepts.
    if (waited >= timeout)
        QLOG_SUPPO() << "Restored";
}
