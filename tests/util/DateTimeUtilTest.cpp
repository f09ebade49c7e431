#include "util/DateTimeUtil.h"
#include "ScopedTimeZone.h"

#include <QThread>

#include <gtest/gtest.h>

using kivo::test::ScopedTimeZone;

namespace {

QDateTime utc(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

// Each row: a zone, an instant, and what the server must be told for it.
// Winter and summer of one zone differ; minutes of half-hour zones are kept.
TEST(DateTimeUtilTest, OffsetAndIsoTextAreThoseInForceAtTheDate)
{
    const struct
    {
        const char* zone;
        const char* instant;
        int offset;
        const char* offsetText;
        const char* iso;
    } cases[] = {
        {"Europe/Paris", "2020-03-01T13:05:09Z", 100, "+0100", "2020-03-01T14:05:09+0100"},
        {"Europe/Paris", "2020-07-01T14:05:09Z", 200, "+0200", "2020-07-01T16:05:09+0200"},
        {"America/New_York", "2020-03-01T14:05:09Z", -500, "-0500", "2020-03-01T09:05:09-0500"},
        {"America/New_York", "2020-07-01T14:05:09Z", -400, "-0400", "2020-07-01T10:05:09-0400"},
        {"Asia/Kolkata", "2020-03-01T14:05:09Z", 530, "+0530", "2020-03-01T19:35:09+0530"},
        {"America/St_Johns", "2020-01-15T12:00:00Z", -330, "-0330", "2020-01-15T08:30:00-0330"},
        {"Pacific/Honolulu", "2020-01-15T12:00:00Z", -1000, "-1000", "2020-01-15T02:00:00-1000"},
        {"UTC", "2020-03-01T14:05:09Z", 0, "+0000", "2020-03-01T14:05:09+0000"},
        // The first second of summer time in Paris.
        {"Europe/Paris", "2020-03-29T01:00:00Z", 200, "+0200", "2020-03-29T03:00:00+0200"},
        {"Europe/Paris", "2020-03-29T00:59:59Z", 100, "+0100", "2020-03-29T01:59:59+0100"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.zone) + " " + each.instant);
        ScopedTimeZone zone(each.zone);
        const QDateTime instant = utc(each.instant);
        ASSERT_TRUE(instant.isValid());
        EXPECT_EQ(DateTimeUtil::timeZoneOffset(instant), each.offset);
        EXPECT_EQ(DateTimeUtil::timeZoneOffsetString(instant), QLatin1String(each.offsetText));
        // Callers pass local date-times; one in UTC is shown in local time as well.
        EXPECT_EQ(DateTimeUtil::toIsoStringWithTz(instant.toLocalTime()), QLatin1String(each.iso));
        EXPECT_EQ(DateTimeUtil::toIsoStringWithTz(instant), QLatin1String(each.iso));
        const QDateTime back = DateTimeUtil::fromIsoStringWithTz(QLatin1String(each.iso));
        EXPECT_EQ(back.toMSecsSinceEpoch(), instant.toMSecsSinceEpoch());
        EXPECT_EQ(back.timeSpec(), Qt::LocalTime);
    }
}

TEST(DateTimeUtilTest, LocalDateTimeIsWrittenWithoutFractions)
{
    ScopedTimeZone zone("Europe/Paris");
    const QDateTime local(QDate(2020, 3, 1), QTime(14, 5, 9, 789), Qt::LocalTime);
    EXPECT_EQ(DateTimeUtil::toIsoStringWithTz(local), QStringLiteral("2020-03-01T14:05:09+0100"));
    EXPECT_TRUE(DateTimeUtil::toIsoStringWithTz(QDateTime()).isEmpty());
}

TEST(DateTimeUtilTest, CurrentOffsetInZonesWithoutDaylightSaving)
{
    const struct
    {
        const char* zone;
        int offset;
        const char* text;
    } cases[] = {{"Asia/Kolkata", 530, "+0530"},
                 {"UTC", 0, "+0000"},
                 {"Asia/Tokyo", 900, "+0900"},
                 {"America/Phoenix", -700, "-0700"}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.zone);
        ScopedTimeZone zone(each.zone);
        EXPECT_EQ(DateTimeUtil::timeZoneOffset(), each.offset);
        EXPECT_EQ(DateTimeUtil::timeZoneOffsetString(), QLatin1String(each.text));
    }
}

// Texts written elsewhere, at other offsets or in other ISO forms, come back
// as the instant they denote, to the minute.
TEST(DateTimeUtilTest, ReadsTextsWrittenAtOtherOffsets)
{
    ScopedTimeZone zone("Europe/Paris");
    const qint64 expected = utc("2020-03-01T14:05:09Z").toMSecsSinceEpoch();
    const char* const texts[] = {"2020-03-01T19:35:09+0530", "2020-03-01T19:35:09+05:30",
                                 "2020-03-01T09:05:09-0500", "2020-03-01T14:05:09Z",
                                 "2020-03-01T15:05:09",      " 2020-03-01T15:05:09+0100 "};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const QDateTime parsed = DateTimeUtil::fromIsoStringWithTz(QLatin1String(text));
        ASSERT_TRUE(parsed.isValid());
        EXPECT_EQ(parsed.toMSecsSinceEpoch(), expected);
        EXPECT_EQ(parsed.time(), QTime(15, 5, 9));
    }
    EXPECT_FALSE(DateTimeUtil::fromIsoStringWithTz(QStringLiteral("yesterday")).isValid());
    EXPECT_FALSE(DateTimeUtil::fromIsoStringWithTz(QString()).isValid());
}

TEST(DateTimeUtilTest, CpuTimeAdvancesWithWorkNotWithSleep)
{
    // Plain arithmetic between the reads: where a sanitizer turns clock reads
    // into system calls, a loop of clock reads earns system time, not user
    // time. Bounded by the wall clock for a machine loaded by other work.
    const double wallStart = get_wall_time();
    const double cpuStart = get_cpu_time();
    double cpuAfterWork = cpuStart;
    volatile unsigned sink = 0;
    while (cpuAfterWork <= cpuStart && get_wall_time() - wallStart < 10) {
        for (int i = 0; i < 1000000; ++i)
            sink = sink + 1;
        cpuAfterWork = get_cpu_time();
    }
    EXPECT_GT(cpuAfterWork, cpuStart);

    const double wallBeforeSleep = get_wall_time();
    QThread::msleep(100);
    EXPECT_GE(get_wall_time() - wallBeforeSleep, 0.1);
    EXPECT_LT(get_cpu_time() - cpuAfterWork, 0.05);
}

} // namespace
