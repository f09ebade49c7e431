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

// Wall-clock readings laid on the timeline by the zone's rules: a reading the
// clocks skip names the first instant after the jump; one they show twice
// names its first or its last showing, as asked.
TEST(DateTimeUtilTest, InstantOfWallClockAcrossDaylightSavingChanges)
{
    const struct
    {
        const char* zone;
        QDate date;
        QTime time;
        const char* earlier;
        const char* later;
    } cases[] = {
        {"Europe/Berlin", QDate(2024, 1, 15), QTime(12, 0), "2024-01-15T11:00:00Z", "2024-01-15T11:00:00Z"},
        {"Europe/Berlin", QDate(2024, 7, 15), QTime(12, 0), "2024-07-15T10:00:00Z", "2024-07-15T10:00:00Z"},
        // Spring: 02:00 to 02:59:59 do not exist; 03:00 CEST is the jump.
        {"Europe/Berlin", QDate(2024, 3, 31), QTime(1, 59, 59), "2024-03-31T00:59:59Z",
         "2024-03-31T00:59:59Z"},
        {"Europe/Berlin", QDate(2024, 3, 31), QTime(2, 0), "2024-03-31T01:00:00Z", "2024-03-31T01:00:00Z"},
        {"Europe/Berlin", QDate(2024, 3, 31), QTime(2, 30), "2024-03-31T01:00:00Z", "2024-03-31T01:00:00Z"},
        {"Europe/Berlin", QDate(2024, 3, 31), QTime(3, 0), "2024-03-31T01:00:00Z", "2024-03-31T01:00:00Z"},
        // Autumn: 02:00 to 02:59:59 are shown twice, first in CEST, then in CET.
        {"Europe/Berlin", QDate(2024, 10, 27), QTime(2, 30), "2024-10-27T00:30:00Z", "2024-10-27T01:30:00Z"},
        {"Europe/Berlin", QDate(2024, 10, 27), QTime(3, 0), "2024-10-27T02:00:00Z", "2024-10-27T02:00:00Z"},
        {"America/New_York", QDate(2024, 3, 10), QTime(2, 15), "2024-03-10T07:00:00Z",
         "2024-03-10T07:00:00Z"},
        {"America/New_York", QDate(2024, 11, 3), QTime(1, 15), "2024-11-03T05:15:00Z",
         "2024-11-03T06:15:00Z"},
        // Half-hour zone and one without changes.
        {"Australia/Lord_Howe", QDate(2024, 4, 7), QTime(1, 45), "2024-04-06T14:45:00Z",
         "2024-04-06T15:15:00Z"},
        {"Asia/Kolkata", QDate(2024, 3, 31), QTime(2, 30), "2024-03-30T21:00:00Z", "2024-03-30T21:00:00Z"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.zone) + " " + each.date.toString(Qt::ISODate).toStdString() + " " +
                     each.time.toString().toStdString());
        const QTimeZone zone(each.zone);
        ASSERT_TRUE(zone.isValid());
        const QDateTime earlier =
            DateTimeUtil::instantOfWallClock(each.date, each.time, zone, DateTimeUtil::EarlierInstant);
        const QDateTime later =
            DateTimeUtil::instantOfWallClock(each.date, each.time, zone, DateTimeUtil::LaterInstant);
        EXPECT_EQ(earlier, utc(each.earlier)) << earlier.toUTC().toString(Qt::ISODate).toStdString();
        EXPECT_EQ(later, utc(each.later)) << later.toUTC().toString(Qt::ISODate).toStdString();
    }
    EXPECT_FALSE(
        DateTimeUtil::instantOfWallClock(QDate(), QTime(1, 0), QTimeZone("UTC"), DateTimeUtil::EarlierInstant)
            .isValid());
    EXPECT_FALSE(DateTimeUtil::instantOfWallClock(QDate(2024, 1, 1), QTime(), QTimeZone("UTC"),
                                                  DateTimeUtil::EarlierInstant)
                     .isValid());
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
