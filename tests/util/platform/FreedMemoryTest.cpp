#include "util/platform/FreedMemory.h"
#include "util/platform/Sanitizers.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// What a burst of work on another thread leaves: 64 MiB in small blocks,
// written to, then freed, except the last block, which keeps the arena's top
// in use so that nothing is handed back by itself.
std::vector<char*> burst()
{
    std::vector<char*> blocks;
    for (int i = 0; i < 4096; ++i) {
        auto* block = new char[16 * 1024];
        for (int offset = 0; offset < 16 * 1024; offset += 4096)
            block[offset] = char(i);
        blocks.push_back(block);
    }
    return blocks;
}

} // namespace

TEST(FreedMemory, TheResidentSizeIsReadable)
{
    EXPECT_GT(platform::residentBytes(), 0);
}

TEST(FreedMemory, WhatABurstFreedGoesBackToTheSystem)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the allocator has no call to hand freed memory back";
#endif
#if defined(KIVO_THREAD_SANITIZER)
    GTEST_SKIP() << "ThreadSanitizer's allocator takes glibc's place and has no call to hand freed memory back";
#endif
    char* kept = nullptr;
    std::thread worker([&kept] {
        std::vector<char*> blocks = burst();
        kept = blocks.back();
        blocks.pop_back();
        for (char* block : blocks)
            delete[] block;
    });
    worker.join();
    const qint64 held = platform::residentBytes();
    const qint64 given = platform::releaseFreedMemory();
    const qint64 after = platform::residentBytes();
    delete[] kept;
    EXPECT_GE(given, 32 * MiB);
    EXPECT_LE(after, held - 32 * MiB);
}
