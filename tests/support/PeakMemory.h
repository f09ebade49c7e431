#pragma once

#include <QByteArray>
#include <QFile>

namespace kivo::test {

// The process's peak resident memory as the kernel counts it (VmHWM), in
// bytes; -1 when it cannot be read.
inline qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// Starts the peak again from the memory resident now; false where the kernel
// does not allow it.
inline bool resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// The most the peak grew while `work` ran; -1 when it cannot be measured.
template <typename Work> qint64 peakGrowthOf(Work&& work)
{
    if (!resetPeakResident())
        return -1;
    const qint64 before = peakResidentBytes();
    work();
    const qint64 after = peakResidentBytes();
    return before < 0 || after < 0 ? -1 : after - before;
}

} // namespace kivo::test
