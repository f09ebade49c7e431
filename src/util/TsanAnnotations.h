#pragma once

// Qt's thread pool and event queues synchronise inside QtCore, which is not
// built with ThreadSanitizer, so the sanitizer cannot see that a job handed
// over there was completely written before another thread reads it. Our
// hand-over points say so explicitly; outside sanitizer builds these are no-ops.

#if defined(__SANITIZE_THREAD__)
#define KIVO_TSAN_ENABLED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KIVO_TSAN_ENABLED 1
#endif
#endif

#if defined(KIVO_TSAN_ENABLED)
#include <sanitizer/tsan_interface.h>
#endif

namespace kivo {

// Called by the handing thread once the object is complete.
inline void tsanHandOver(const void* object)
{
#if defined(KIVO_TSAN_ENABLED)
    __tsan_release(const_cast<void*>(object));
#else
    (void)object;
#endif
}

// Called by the receiving thread before it reads the object.
inline void tsanTakeOver(const void* object)
{
#if defined(KIVO_TSAN_ENABLED)
    __tsan_acquire(const_cast<void*>(object));
#else
    (void)object;
#endif
}

} // namespace kivo
