#pragma once

#include <QtGlobal>

namespace platform {

// Seconds on a clock that only moves forward at a steady rate; only the
// difference of two readings means anything. 0 when the clock cannot be read.
double monotonicSeconds();

// Milliseconds on a clock that only moves forward and also counts the time the
// computer was suspended (since boot); a change of the wall clock leaves it
// alone. 0 when the clock cannot be read.
qint64 bootClockMilliseconds();

// Seconds of processor time this process has spent in user mode. Time spent
// in the kernel or waiting is not counted. 0 when it cannot be read.
double processUserCpuSeconds();

} // namespace platform
