/*
 * Measures the resident size before and after making the allocator give up its free pages, and
 * reports the drop. Which allocator call is used is settled at compile time.
 */
#include "util/platform/FreedMemory.h"

#include "util/platform/Sanitizers.h"

#include <QFile>
#include <QList>

#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(KIVO_ADDRESS_SANITIZER)
extern "C" void __sanitizer_purge_allocator();
#endif

namespace platform {

qint64 residentBytes()
{
    // "size resident shared ..." in pages.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readLine().split(' ');
    bool ok = false;
    // Field 1 is the resident page count: with 4096-byte pages, "5000 1200" gives 1200 * 4096 =
    // 4915200. Fewer than two fields leave ok false, hence -1.
    const qint64 pages = fields.size() > 1 ? fields.at(1).toLongLong(&ok) : 0;
    return ok ? pages * qint64(::sysconf(_SC_PAGESIZE)) : -1;
}

qint64 freedHeapBytes()
{
#if defined(__GLIBC__)
    return qint64(::mallinfo2().fordblks);
#else
    return 0;
#endif
}

qint64 releaseFreedMemory()
{
#if defined(KIVO_ADDRESS_SANITIZER) || defined(__GLIBC__)
    const qint64 before = residentBytes();
#if defined(KIVO_ADDRESS_SANITIZER)
    // AddressSanitizer's allocator takes the place of glibc's (the sanitizer build).
    __sanitizer_purge_allocator();
#else
    ::malloc_trim(0);
#endif
    const qint64 after = residentBytes();
    // Other threads may allocate between the readings; growth counts as 0, as does a failed
    // reading.
    return before >= 0 && after >= 0 && before > after ? before - after : 0;
#else
    return 0;
#endif
}

} // namespace platform
