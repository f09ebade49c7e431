#pragma once

#include <QDateTime>
#include <QThread>

#include <functional>
#include <mutex>

// A watchdog that notices when the GUI thread stops handling events. From
// its own thread it pings about once a second; the GUI thread answers each
// ping with pong() when its event loop gets to it. When the oldest ping has
// waited the block time-out, the GUI thread's stack is written once through
// the crash hook (DrMinGW::dumpThreadStackTrace) and the block is logged;
// the next answer logs "Restored". A pause of the watchdog itself longer
// than the time-out (the computer slept) is logged and not taken for a block.
//
// Made on the GUI thread, whose id it keeps; ticks run on the watchdog's
// thread, pong on the GUI thread.
class UiThreadMonitor : public QThread
{
    Q_OBJECT

public:
    static constexpr int TickIntervalMs = 500;
    static constexpr int MinPingSpacingMs = 700;
    static constexpr int DefaultBlockTimeoutMs = 5000;

    using Now = std::function<QDateTime()>;
    using DumpStack = std::function<void(quint32 threadId)>;

    explicit UiThreadMonitor(QObject* parent = nullptr);

    // Taken only above 700 ms. Before start().
    void setBlockTimeout(int ms);
    int blockTimeout() const { return m_blockTimeoutMs; }
    quint32 guiThreadId() const { return m_guiThreadId; }

    // For tests: the clock the ticks and answers read, and what a block does.
    void setClock(Now now) { m_now = std::move(now); }
    void setDumpStack(DumpStack dump) { m_dumpStack = std::move(dump); }

signals:
    void ping(const QDateTime& time);

public slots:
    void pong(const QDateTime& time);
    void onTimerTimedOut();

protected:
    void run() override;

private:
    // A plain mutex: ThreadSanitizer sees it, not QMutex's futex inside the
    // uninstrumented QtCore.
    std::mutex m_lock;
    QDateTime m_waitingSince;
    QDateTime m_lastPing;
    // Time between ticks, on the same clock as the pings.
    QDateTime m_lastTick;
    bool m_dumped = false;
    const quint32 m_guiThreadId;
    int m_blockTimeoutMs = DefaultBlockTimeoutMs;
    Now m_now;
    DumpStack m_dumpStack;
};
