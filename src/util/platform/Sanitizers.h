#pragma once

// Which sanitizer this build runs under, whatever compiles it: GCC defines
// __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, clang answers only through
// __has_feature. Every check for a sanitizer goes through these two.
#if defined(__SANITIZE_ADDRESS__)
#define KIVO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVO_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define KIVO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KIVO_THREAD_SANITIZER 1
#endif
#endif
