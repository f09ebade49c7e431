// The network activity indicator: web requests on the wire and SIP traffic
// in the last 500 ms, on an injected clock.
#include "service/NetworkIndicator.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

class NetworkIndicatorTest : public ::testing::Test
{
protected:
    std::atomic<std::int64_t> clock{1000};
    NetworkIndicator indicator{[this] { return clock.load(); }};
};

TEST_F(NetworkIndicatorTest, AFreshOrResetIndicatorIsInactive)
{
    EXPECT_FALSE(indicator.isActive());
    indicator.registerWebRequest(7);
    indicator.reportActivity();
    indicator.reset();
    EXPECT_FALSE(indicator.isActive());
    EXPECT_EQ(indicator.webRequestCount(), 0);
}

TEST_F(NetworkIndicatorTest, ARequestIsActiveUntilItsResponseAndTwoRegistrationsAreOne)
{
    indicator.registerWebRequest(7);
    EXPECT_TRUE(indicator.isActive());
    indicator.registerWebResponse(8);
    EXPECT_TRUE(indicator.isActive());
    indicator.registerWebResponse(7);
    EXPECT_FALSE(indicator.isActive());

    indicator.registerWebRequest(7);
    indicator.registerWebRequest(7);
    indicator.registerWebResponse(7);
    EXPECT_FALSE(indicator.isActive());
    // A response with nothing pending leaves it untouched.
    indicator.registerWebResponse(7);
    EXPECT_FALSE(indicator.isActive());
}

TEST_F(NetworkIndicatorTest, SipActivityCountsForFiveHundredMilliseconds)
{
    indicator.onSipActivity();
    clock += 499;
    EXPECT_TRUE(indicator.isActive());
    clock += 1;
    EXPECT_FALSE(indicator.isActive());
    // A request answered while SIP traffic is recent leaves it active.
    indicator.reportActivity();
    indicator.registerWebRequest(3);
    indicator.registerWebResponse(3);
    EXPECT_TRUE(indicator.isActive());
}

TEST_F(NetworkIndicatorTest, ARequestWhoseReplyIsLostStopsCountingAfterTheBound)
{
    indicator.registerWebRequest(11);
    clock += NetworkIndicator::lostReplyMs - 1;
    indicator.registerWebRequest(12);
    EXPECT_TRUE(indicator.isActive());
    clock += 1;
    EXPECT_TRUE(indicator.isActive());
    EXPECT_FALSE(indicator.isWebRequestPending(11));
    indicator.registerWebResponse(12);
    EXPECT_FALSE(indicator.isActive());
}

} // namespace
