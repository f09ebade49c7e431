/*
 * Keeps the account of one decode: bytes held, work units and processor time, each against its own
 * bound. Library allocations pass through the same byte count as buffers a decoder reports itself.
 * Passing a bound sets a flag that is not cleared, so later work and time checks fail too, while
 * the first error text stays.
 */
#include "util/picture/DecodeBudget.h"

#include <cstdlib>
#include <ctime>
#include <new>

namespace {

// Each block the libraries get carries its size in front, so that what is
// released is counted back exactly; aligned as malloc aligns.
constexpr std::size_t blockHeader = alignof(std::max_align_t);

// The clock is a system call: read once in this many calls of inTime().
constexpr int callsPerClockRead = 16;

} // namespace

// Build it on the thread that decodes: the start is that thread's own clock, and later readings
// are subtracted from it.
DecodeBudget::DecodeBudget(qint64 bytes, qint64 cpuNanoseconds)
    : m_limit(bytes), m_cpuLimit(cpuNanoseconds), m_cpuStart(threadCpuNanoseconds())
{}

qint64 DecodeBudget::threadCpuNanoseconds()
{
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return 0;
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

qint64 DecodeBudget::cpuNanoseconds() const
{
    return threadCpuNanoseconds() - m_cpuStart;
}

void DecodeBudget::fail(const QString& error)
{
    if (m_error.isEmpty())
        m_error = error;
}

void DecodeBudget::overrun()
{
    m_exceeded = true;
    fail(QStringLiteral("Decoding the picture would take more memory than a picture may"));
}

bool DecodeBudget::take(qint64 bytes)
{
    // Subtracting from the limit avoids overflowing a sum: with 100 allowed and 90 held, 10 passes
    // and 11 is refused.
    if (bytes < 0 || bytes > m_limit - m_held) {
        overrun();
        return false;
    }
    m_held += bytes;
    if (m_held > m_peak)
        m_peak = m_held;
    return true;
}

void DecodeBudget::give(qint64 bytes)
{
    m_held -= qMin(bytes, m_held);
}

void* DecodeBudget::allocate(std::size_t bytes)
{
    // Past the budget however it is asked for: the reason a decode ends is memory.
    if (bytes > std::size_t(m_limit)) {
        overrun();
        return nullptr;
    }
    if (!take(qint64(bytes + blockHeader)))
        return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(bytes + blockHeader));
    if (!block) {
        // The bytes were counted before malloc, so they are handed back; the exceeded flag stays
        // unset.
        give(qint64(bytes + blockHeader));
        fail(QStringLiteral("Out of memory while decoding the picture"));
        return nullptr;
    }
    *reinterpret_cast<std::size_t*>(block) = bytes + blockHeader;
    return block + blockHeader;
}

void DecodeBudget::release(void* memory)
{
    if (!memory)
        return;
    // Only pointers from allocate() fit here, since the size is read from just before them.
    auto* block = static_cast<unsigned char*>(memory) - blockHeader;
    give(qint64(*reinterpret_cast<std::size_t*>(block)));
    std::free(block);
}

bool DecodeBudget::work(qint64 units)
{
    m_work += qMax<qint64>(0, units);
    // Even within the work bound, an earlier overrun of memory or time answers false.
    if (m_workLimit < 0 || m_work <= m_workLimit)
        return !m_exceeded;
    if (!m_exceeded) {
        m_exceeded = true;
        fail(QStringLiteral("Decoding the picture would take more work than a picture may"));
    }
    return false;
}

bool DecodeBudget::inTime()
{
    // Calls 1 to 15 return at once and the 16th reads the clock.
    if (++m_calls < callsPerClockRead && !m_exceeded)
        return true;
    return inTimeNow();
}

bool DecodeBudget::inTimeNow()
{
    m_calls = 0;
    if (m_exceeded)
        return false;
    if (cpuNanoseconds() > m_cpuLimit) {
        m_exceeded = true;
        fail(QStringLiteral("Decoding the picture would take longer than a picture may"));
        return false;
    }
    return true;
}
