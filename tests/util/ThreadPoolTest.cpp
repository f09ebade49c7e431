/*
 * Runs the same function through three ways into the pool and checks that it ran once, on another
 * thread, and was then freed. A shared pointer captured by the function serves as witness: when
 * the last copy dies, the pool has let go of the function.
 */
#include "EventLoopWait.h"
#include "util/FunctionRunnable.h"
#include "util/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using kivo::test::processEventsUntil;

namespace {

TEST(ThreadPoolTest, AFunctionRunsOnceOnAPoolThreadAndIsFreedAfterwards)
{
    const struct {
        const char* name;
        std::function<void(std::function<void()>)> start;
    } ways[] = {
        {"function", [](std::function<void()> f) { ThreadPool::staticStart(std::move(f)); }},
        {"runnable", [](std::function<void()> f) { ThreadPool::staticStart(new FunctionRunnable(std::move(f))); }},
        {"instance", [](std::function<void()> f) { ThreadPool::instance()->start(std::move(f)); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        auto witness = std::make_shared<int>(0);
        std::weak_ptr<int> watch = witness;
        std::atomic<int> runs{0};
        std::atomic<bool> onOtherThread{false};
        const std::thread::id caller = std::this_thread::get_id();

        // The counters are captured by reference, so the loop body must outlive the function;
        // waiting for the witness to expire ensures that.
        way.start([witness, &runs, &onOtherThread, caller] {
            onOtherThread.store(std::this_thread::get_id() != caller);
            ++runs;
        });
        // Drops the test's own reference. With it kept, the weak pointer could not expire and the
        // wait would fail.
        witness.reset();

        // The captured witness goes with the runnable the pool deletes.
        ASSERT_TRUE(processEventsUntil([&] { return watch.expired(); }));
        EXPECT_EQ(runs.load(), 1);
        EXPECT_TRUE(onOtherThread.load());
    }
}

} // namespace
