/*
 * Turns the kernel's two-part clock and usage readings into single numbers; no state is kept
 * between calls.
 */
#include "util/platform/Clock.h"

#include <sys/resource.h>
#include <time.h>

namespace platform {

double monotonicSeconds()
{
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0.0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

qint64 bootClockMilliseconds()
{
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return 0;
    // The product is formed in 64 bits; 2 s and 345678901 ns give 2345, the rest being cut off.
    return qint64(now.tv_sec) * 1000 + qint64(now.tv_nsec) / 1000000;
}

double processUserCpuSeconds()
{
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return 0.0;
    return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) * 1e-6;
}

} // namespace platform
