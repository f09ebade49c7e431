// How the chat engine counts and paces failed tries: a failure that may pass
// with an outage counts once per registration cycle, everything else every
// time; passing failures and status messages pause, growing to a limit.
#include "core/connect/DeliveryRetries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

using core::connect::DeliveryRetries;

namespace {

DeliveryRetries::Settings settings()
{
    DeliveryRetries::Settings s;
    s.minCycleMs = 300000;
    s.notFoundAfterRegistrationMs = 60000;
    s.firstPauseMs = 1000;
    s.longestPauseMs = 8000;
    return s;
}

TEST(DeliveryRetries, WhichFailuresMayPassWithAnOutage)
{
    struct Case
    {
        int status;
        qint64 sinceRegistrationMs; // -1: never registered
        bool passing;
    };
    const Case cases[] = {
        {408, -1, true},    {503, -1, true},     {-1, -1, true},  {404, -1, false}, {404, 0, true},
        {404, 59999, true}, {404, 60000, false}, {480, 0, false}, {1104, 0, false}, {493, 0, false},
        // A recipient's 503 reaches the sender as the proxy's 500.
        {500, -1, true},    {502, -1, true},     {504, -1, true}, {599, -1, true},  {600, -1, false},
    };
    for (const Case& c : cases) {
        DeliveryRetries r(settings());
        if (c.sinceRegistrationMs >= 0)
            r.registered(1000);
        EXPECT_EQ(r.isPassing(c.status, 1000 + std::max<qint64>(0, c.sinceRegistrationMs)), c.passing)
            << c.status << " " << c.sinceRegistrationMs;
    }
}

// A restart's quick 408s and 503s count once per cycle; a registration after
// a lost one, or one at least the shortest cycle later, starts the next.
TEST(DeliveryRetries, PassingFailuresCountOncePerRegistrationCycle)
{
    DeliveryRetries retries(settings());
    retries.registered(0);
    EXPECT_EQ(retries.cycle(), 1);
    EXPECT_TRUE(retries.failed(DeliveryRetries::Message, 7, true, 10));
    EXPECT_FALSE(retries.failed(DeliveryRetries::Message, 7, true, 20));
    // The registrations the engine asks for after each 408 come back soon:
    // no new cycle.
    retries.registered(5000);
    EXPECT_EQ(retries.cycle(), 1);
    EXPECT_FALSE(retries.failed(DeliveryRetries::Message, 7, true, 5100));
    // Another item counts on its own.
    EXPECT_TRUE(retries.failed(DeliveryRetries::Message, 8, true, 5100));
    // The registration was lost and is back: a new cycle.
    retries.registrationLost();
    retries.registered(9000);
    EXPECT_EQ(retries.cycle(), 2);
    EXPECT_TRUE(retries.failed(DeliveryRetries::Message, 7, true, 9100));
    // A refresh a long cycle later starts one too.
    retries.registered(9000 + 300000);
    EXPECT_EQ(retries.cycle(), 3);
    EXPECT_TRUE(retries.failed(DeliveryRetries::Message, 7, true, 309100));
    EXPECT_EQ(retries.failures(DeliveryRetries::Message, 7), 3);
    // Any other failure counts every time.
    EXPECT_TRUE(retries.failed(DeliveryRetries::Message, 9, false, 309200));
    EXPECT_TRUE(retries.failed(DeliveryRetries::Message, 9, false, 309300));
}

TEST(DeliveryRetries, PassingFailuresAndStatusMessagesPauseWithGrowingPauses)
{
    DeliveryRetries retries(settings());
    retries.registered(0);
    qint64 now = 100;
    const qint64 pauses[] = {1000, 2000, 4000, 8000, 8000};
    for (const qint64 pause : pauses) {
        retries.failed(DeliveryRetries::OpenedStatus, 3, false, now);
        EXPECT_FALSE(retries.isDue(DeliveryRetries::OpenedStatus, 3, now + pause - 1)) << pause;
        EXPECT_EQ(retries.nextDueInMs(now), pause);
        EXPECT_TRUE(retries.isDue(DeliveryRetries::OpenedStatus, 3, now + pause)) << pause;
        now += pause;
    }
    // A message that failed for good reason waits for the next run only.
    retries.failed(DeliveryRetries::Message, 4, false, now);
    EXPECT_TRUE(retries.isDue(DeliveryRetries::Message, 4, now));
    retries.failed(DeliveryRetries::Message, 5, true, now);
    EXPECT_FALSE(retries.isDue(DeliveryRetries::Message, 5, now));
    // Never failed, or forgotten after a success: due.
    EXPECT_TRUE(retries.isDue(DeliveryRetries::Ack, 5, now));
    retries.forget(DeliveryRetries::Message, 5);
    EXPECT_TRUE(retries.isDue(DeliveryRetries::Message, 5, now));
    EXPECT_FALSE(retries.hasFailed(DeliveryRetries::Message, 5));
}

// Another clock for the engine: the cycle and the registration count from
// its now, so a registration soon after starts no cycle of its own.
TEST(DeliveryRetries, AnotherClockKeepsTheCycle)
{
    DeliveryRetries retries(settings());
    retries.registered(900000000);
    retries.clockChanged(5000);
    retries.registered(6000);
    EXPECT_EQ(retries.cycle(), 1);
    EXPECT_TRUE(retries.isPassing(404, 7000));
}

// What kept the items from going may be over once the registration is back:
// a new cycle makes every pausing item due at once.
TEST(DeliveryRetries, ANewCycleEndsEveryPause)
{
    DeliveryRetries retries(settings());
    retries.registered(0);
    retries.failed(DeliveryRetries::Message, 1, true, 100);
    retries.failed(DeliveryRetries::RecalledStatus, 2, false, 100);
    EXPECT_GT(retries.nextDueInMs(100), 0);
    retries.registrationLost();
    retries.registered(200);
    EXPECT_TRUE(retries.isDue(DeliveryRetries::Message, 1, 200));
    EXPECT_TRUE(retries.isDue(DeliveryRetries::RecalledStatus, 2, 200));
    EXPECT_EQ(retries.nextDueInMs(200), -1);
}

} // namespace

// The next wake-up follows the items' own times as they change: paused
// again (later), paused for good (forgotten), freed (endPause), all freed,
// cleared. Thousands of paused items, each step checked against the item
// with the earliest time still waiting, computed here from scratch.
TEST(DeliveryRetries, TheNextDueItemFollowsEveryChangeOfTheItemsTimes)
{
    DeliveryRetries retries(settings());
    retries.registered(0);
    std::map<int, qint64> due; // id -> due time, of the items still waiting
    const auto expected = [&](qint64 now) {
        qint64 next = -1;
        for (const auto& item : due) {
            if (item.second > now && (next < 0 || item.second - now < next))
                next = item.second - now;
        }
        return next;
    };
    // Status messages pause on every failure: 1 s, 2 s, 4 s, 8 s.
    for (int id = 1; id <= 3000; ++id) {
        const qint64 now = id;
        const int tries = 1 + id % 4;
        for (int t = 0; t < tries; ++t)
            retries.failed(DeliveryRetries::OpenedStatus, id, false, now);
        due[id] = now + (qint64(1000) << (tries - 1));
    }
    EXPECT_EQ(retries.nextDueInMs(3000), expected(3000));
    struct Step
    {
        const char* what;
        std::function<void()> apply;
        qint64 now;
    };
    const Step steps[] = {
        {"the earliest forgotten",
         [&] {
             retries.forget(DeliveryRetries::OpenedStatus, 4);
             due.erase(4);
         },
         3000},
        {"the earliest freed",
         [&] {
             retries.endPause(DeliveryRetries::OpenedStatus, 8);
             due.erase(8);
         },
         3000},
        {"the earliest paused again, later",
         [&] {
             retries.pause(DeliveryRetries::OpenedStatus, 12, 3000);
             due[12] = 3000 + 2000;
         },
         3000},
        {"a message failing for good reason is due at once",
         [&] {
             retries.failed(DeliveryRetries::Message, 16, false, 3000);
             retries.failed(DeliveryRetries::OpenedStatus, 16, false, 3000);
             retries.forget(DeliveryRetries::OpenedStatus, 16);
             due.erase(16);
         },
         3000},
        {"time passes beyond some", [] {}, 4500},
        {"time passes beyond most", [] {}, 9000},
        {"every pause ended",
         [&] {
             retries.endPauses();
             due.clear();
         },
         9000},
        {"paused anew after all ended",
         [&] {
             retries.pause(DeliveryRetries::DeletedStatus, 7, 9000);
             due[-7] = 9000 + 1000;
         },
         9000},
        {"cleared",
         [&] {
             retries.clear();
             due.clear();
         },
         9000},
    };
    for (const Step& step : steps) {
        step.apply();
        EXPECT_EQ(retries.nextDueInMs(step.now), expected(step.now)) << step.what;
    }
}
