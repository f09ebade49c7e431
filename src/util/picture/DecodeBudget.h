#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>

// What one decode may spend: bytes held at once (the decoder's own buffers,
// the libraries' allocations, the pixels made) and work done (a JPEG's blocks
// visited scan after scan, a GIF's pixels inflated), each counted as the
// decoder goes, so that the same picture is shown or refused on any machine.
// The processor time of the decoding thread is looked at too, but only as a
// last guard far above what any picture within the other bounds takes. Past
// any bound the decode ends with the reason as its error.
//
// One budget per decode, on the thread that decodes.
class DecodeBudget
{
public:
    DecodeBudget(qint64 bytes, qint64 cpuNanoseconds);
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // Counts `bytes` as held; false, with the error set, when that would pass the budget.
    bool take(qint64 bytes);
    // A decode weighed and found past the budget before it took anything.
    void overrun();
    void give(qint64 bytes);
    // Memory counted in the budget, for the libraries' allocators: null past it.
    void* allocate(std::size_t bytes);
    void release(void* block);

    // Counts `units` of work done; false, with the error set, past the
    // decoder's bound on it.
    bool work(qint64 units);
    // The work the decoder may do in all, in its own units, once its header
    // says what it holds; unbounded until set.
    void setWorkLimit(qint64 units) { m_workLimit = units; }
    qint64 workDone() const { return m_work; }

    // False, with the error set, once the thread has used its time; looks at
    // the clock only every few calls, which are cheap between.
    bool inTime();
    // The same, looking at the clock now.
    bool inTimeNow();

    qint64 bytesLeft() const { return m_limit - m_held; }
    qint64 peakBytes() const { return m_peak; }
    // Processor time the thread spent since the budget was made.
    qint64 cpuNanoseconds() const;

    bool exceeded() const { return m_exceeded; }
    QString error() const { return m_error; }
    // The first reason a decode failed is kept; later ones are its echoes.
    void fail(const QString& error);

    static qint64 threadCpuNanoseconds();

private:
    qint64 m_limit;
    qint64 m_held = 0;
    qint64 m_peak = 0;
    qint64 m_cpuLimit;
    qint64 m_cpuStart;
    qint64 m_work = 0;
    qint64 m_workLimit = -1;
    int m_calls = 0;
    bool m_exceeded = false;
    QString m_error;
};
