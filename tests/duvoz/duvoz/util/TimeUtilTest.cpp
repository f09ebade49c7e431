#include "duvoz/duvoz/util/TimeUtil.h"
#include "ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using kivo::test::ScopedTimeZone;
using kx::TimeUtil;

namespace {

const char* const IsoPattern = "%Y-%m-%dT%H:%M:%S";
constexpr long Winter = 1583071509; // 2020-03-01T14:05:09Z
constexpr long Summer = 1593612309; // 2020-07-01T14:05:09Z

const char* const Zones[] = {"Europe/Paris", "America/New_York", "Asia/Kolkata", "UTC",
                             "Australia/Lord_Howe"};

// What is written as UTC reads back as the same instant in every zone,
// summer dates included.
TEST(TimeUtilTest, UtcTextReadsBackInEveryZoneAndSeason)
{
    const struct
    {
        long when;
        const char* text;
    } cases[] = {
        {Winter, "2020-03-01T14:05:09 GMT"},     {Summer, "2020-07-01T14:05:09 GMT"},
        {1585443600, "2020-03-29T01:00:00 GMT"}, // Paris changes to summer time
        {1604212200, "2020-11-01T06:30:00 GMT"}, // New York is back in standard time
        {1, "1970-01-01T00:00:01 GMT"},          {4102444800, "2100-01-01T00:00:00 GMT"},
    };
    for (const char* zoneName : Zones) {
        ScopedTimeZone zone(zoneName);
        for (const auto& each : cases) {
            SCOPED_TRACE(std::string(zoneName) + " " + each.text);
            EXPECT_EQ(TimeUtil::toUtcString(each.when, IsoPattern), each.text);
            EXPECT_EQ(TimeUtil::fromUtcString(each.text, IsoPattern), each.when);
        }
        // The suffix is outside the pattern; another one is ignored as well.
        EXPECT_EQ(TimeUtil::fromUtcString("2020-07-01T14:05:09 UTC", IsoPattern), Summer);
        EXPECT_EQ(TimeUtil::fromUtcString("2020-07-01T14:05:09", IsoPattern), Summer);
    }
}

TEST(TimeUtilTest, LocalTextFollowsTheZoneRulesOfItsDate)
{
    const struct
    {
        const char* zone;
        long when;
        const char* local;
    } cases[] = {
        {"Europe/Paris", Winter, "2020-03-01 15:05:09"},
        {"Europe/Paris", Summer, "2020-07-01 16:05:09"},
        {"America/New_York", Winter, "2020-03-01 09:05:09"},
        {"America/New_York", Summer, "2020-07-01 10:05:09"},
        {"Asia/Kolkata", Winter, "2020-03-01 19:35:09"},
        {"UTC", Summer, "2020-07-01 14:05:09"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.zone) + " " + each.local);
        ScopedTimeZone zone(each.zone);
        EXPECT_EQ(TimeUtil::toIsoString(each.when), each.local);
        EXPECT_EQ(TimeUtil::toString(each.when, "%Y-%m-%d %H:%M:%S"), each.local);
        EXPECT_EQ(TimeUtil::fromString(each.local, "%Y-%m-%d %H:%M:%S"), each.when);
    }
}

TEST(TimeUtilTest, TextAtAGivenOffset)
{
    for (const char* zoneName : Zones) {
        SCOPED_TRACE(zoneName);
        ScopedTimeZone zone(zoneName);
        EXPECT_EQ(TimeUtil::fromString("2020-03-01T19:35:09", IsoPattern, std::chrono::seconds(19800)),
                  Winter);
        EXPECT_EQ(TimeUtil::fromString("2020-07-01T10:05:09", IsoPattern, std::chrono::hours(-4)), Summer);
    }
}

TEST(TimeUtilTest, UtcOffsetIsTheOneInForceNow)
{
    const struct
    {
        const char* zone;
        long seconds;
    } fixed[] = {{"Asia/Kolkata", 19800}, {"UTC", 0}, {"America/Phoenix", -25200}, {"Asia/Kathmandu", 20700}};
    for (const auto& each : fixed) {
        SCOPED_TRACE(each.zone);
        ScopedTimeZone zone(each.zone);
        EXPECT_EQ(TimeUtil::utcOffset().count(), each.seconds);
    }
    // In a zone with daylight saving, now is either season; the offset must
    // agree with what the zone says of this very moment.
    ScopedTimeZone zone("Europe/Paris");
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ASSERT_NE(::localtime_r(&now, &local), nullptr);
    EXPECT_EQ(TimeUtil::utcOffset().count(), local.tm_isdst > 0 ? 7200 : 3600);
}

TEST(TimeUtilTest, NoTimeAndNoTextAreEmptyAndZero)
{
    ScopedTimeZone zone("Europe/Paris");
    EXPECT_EQ(TimeUtil::toString(0, IsoPattern), "");
    EXPECT_EQ(TimeUtil::toUtcString(0, IsoPattern), "");
    EXPECT_EQ(TimeUtil::toIsoString(0), "");
    EXPECT_EQ(TimeUtil::fromString("", IsoPattern), 0);
    EXPECT_EQ(TimeUtil::fromUtcString("", IsoPattern), 0);
    // A pattern that formats to nothing gets no " GMT" either.
    EXPECT_EQ(TimeUtil::toUtcString(Winter, ""), "");
}

// Callers parse what they wrote themselves; text that does not fit the
// pattern reads as "no time" rather than as whatever the fields held.
TEST(TimeUtilTest, TextNotMatchingThePatternIsNoTime)
{
    ScopedTimeZone zone("UTC");
    for (const char* text : {"yesterday", "2020-13-01T00:00:00", "2020-03-01 14:05:09", "2020-03-01T14:05"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(TimeUtil::fromString(text, IsoPattern), 0);
        EXPECT_EQ(TimeUtil::fromUtcString(text, IsoPattern), 0);
    }
}

TEST(TimeUtilTest, LongFormattedTextComesBackWhole)
{
    ScopedTimeZone zone("UTC");
    std::string pattern;
    for (int i = 0; i < 100; ++i)
        pattern += "%Y-%m-%d ";
    const std::string text = TimeUtil::toUtcString(Winter, pattern.c_str());
    ASSERT_EQ(text.size(), 100u * 11u + 4u);
    EXPECT_EQ(text.substr(0, 11), "2020-03-01 ");
    EXPECT_EQ(text.substr(text.size() - 15), "2020-03-01  GMT");
}

} // namespace
