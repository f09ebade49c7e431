// Who is on call: the shifts, members and notes of a group at wall-clock
// dates and times and at instants, in a zone the test fixes.
#include "models/OnCallGroup.h"

#include "ScopedTimeZone.h"
#include "json/qt-json/Json.h"

#include <gtest/gtest.h>

#include <algorithm>

using kivo::test::ScopedTimeZone;

namespace {

// 2024-01-01 is a Monday. "Night" runs Monday nights, Tuesday evenings up to
// midnight and Wednesday round the clock; its Thursday night is switched off,
// its Monday 2024-01-15 is cancelled by a disabled override and its Monday
// 2024-01-22 is covered by O1 through an overnight override (a second override
// of that date comes too late to count). "Day" overlaps it on Tuesdays and
// Wednesdays and has no start date. "Expired" has no end date, so never applies.
const char* const scheduleJson = R"({
  "kivo_id": "OC1", "name": "Cardiology on call", "oncall_type": true, "last_updated_epoch": 1700000000123,
  "members": ["N1", "N2", "D1", "O1"],
  "shifts": [
    {"name": "Night", "start_date": "2024-01-01", "end_date": "2024-12-31",
     "primary_members": ["N1"], "backup_members": ["N2"],
     "schedules": [
       {"enabled": true, "week_day": "Mon", "start_time": "22:00", "end_time": "06:00"},
       {"enabled": true, "week_day": "Tue", "start_time": "16:00", "end_time": "00:00"},
       {"enabled": true, "week_day": "Wed", "start_time": "08:00", "end_time": "08:00"},
       {"enabled": false, "week_day": "Thu", "start_time": "22:00", "end_time": "06:00"}],
     "overrides": [
       {"enabled": false, "date": "2024-01-15", "start_time": "22:00", "end_time": "06:00", "notes": "closed"},
       {"enabled": true, "date": "2024-01-22", "start_time": "20:00", "end_time": "02:00",
        "primary_members": ["O1"], "notes": "O1 covers for N1"},
       {"enabled": true, "date": "2024-01-22", "start_time": "09:00", "end_time": "10:00",
        "primary_members": ["X9"], "notes": "too late to count"}]},
    {"name": "Day", "end_date": "2024-12-31", "primary_members": ["D1"],
     "schedules": [
       {"enabled": true, "week_day": "Mon", "start_time": "08:00", "end_time": "18:00"},
       {"enabled": true, "week_day": "Tue", "start_time": "08:00", "end_time": "18:00"},
       {"enabled": true, "week_day": "Wed", "start_time": "07:00", "end_time": "12:00"}]},
    {"name": "Expired", "start_date": "2024-01-01", "primary_members": ["E1"],
     "schedules": [{"enabled": true, "week_day": "Mon", "start_time": "00:00", "end_time": "23:00"}]}
  ]})";

// Around both daylight-saving changes of 2024 in Berlin (the night of
// Saturday 30 March loses 02:00-03:00, that of Saturday 26 October shows it
// twice): "Late" hands over to "Early" at 02:30; "Overnight" spans both.
const char* const daylightSavingJson = R"({
  "kivo_id": "OC2", "name": "Weekend nights",
  "shifts": [
    {"name": "Late", "start_date": "2024-03-01", "end_date": "2024-11-30", "primary_members": ["L1"],
     "schedules": [{"enabled": true, "week_day": "Sat", "start_time": "20:00", "end_time": "02:30"}]},
    {"name": "Early", "start_date": "2024-03-01", "end_date": "2024-11-30", "primary_members": ["E1"],
     "schedules": [{"enabled": true, "week_day": "Sun", "start_time": "02:30", "end_time": "08:00"}]},
    {"name": "Overnight", "start_date": "2024-03-01", "end_date": "2024-11-30", "primary_members": ["V1"],
     "schedules": [{"enabled": true, "week_day": "Sat", "start_time": "22:00", "end_time": "06:00"}]}
  ]})";

OnCallGroup group(const char* json)
{
    bool ok = false;
    const QVariant value = Json::parse(QString::fromUtf8(json), ok);
    EXPECT_TRUE(ok);
    return OnCallGroup::fromMap(value.toMap());
}

// "Name" for a shift chosen through its schedule, "Name(members)" for one
// chosen through an override.
QStringList describe(const QList<OnCallGroup::Shift>& shifts)
{
    QStringList names;
    for (const OnCallGroup::Shift& shift : shifts) {
        QStringList members(shift.primaryMembers.begin(), shift.primaryMembers.end());
        std::sort(members.begin(), members.end());
        names << (shift.notes.isEmpty() ? shift.name
                                        : shift.name + QLatin1Char('(') + members.join(',') + ')');
    }
    return names;
}

QDateTime utc(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

struct WallClockCase
{
    QDate date;
    QTime time;
    QStringList shifts;
};

TEST(OnCallScheduleTest, ShiftsAtWallClockDatesAndTimes)
{
    ScopedTimeZone zone("Europe/Berlin");
    const OnCallGroup oc = group(scheduleJson);
    ASSERT_EQ(oc.shifts.size(), 3);
    const QStringList none;
    const WallClockCase cases[] = {
        // Monday 22:00-06:00: the same day, then the next morning through the previous-day pass.
        {QDate(2024, 1, 8), QTime(21, 59), none},
        {QDate(2024, 1, 8), QTime(22, 0), {"Night"}},
        {QDate(2024, 1, 8), QTime(23, 0), {"Night"}},
        {QDate(2024, 1, 9), QTime(5, 0), {"Night"}},
        {QDate(2024, 1, 9), QTime(6, 0), {"Night"}},
        {QDate(2024, 1, 9), QTime(7, 0), none},
        // Tuesday: Day, then Night from 16:00 up to midnight, never into Wednesday.
        {QDate(2024, 1, 9), QTime(9, 0), {"Day"}},
        {QDate(2024, 1, 9), QTime(17, 0), {"Night", "Day"}},
        {QDate(2024, 1, 9), QTime(23, 59, 59, 999), {"Night"}},
        {QDate(2024, 1, 10), QTime(0, 0), none},
        {QDate(2024, 1, 10), QTime(0, 30), none},
        // Wednesday 08:00-08:00 runs 24 hours, overlapping Day's 07:00-12:00.
        {QDate(2024, 1, 10), QTime(7, 30), {"Day"}},
        {QDate(2024, 1, 10), QTime(9, 0), {"Night", "Day"}},
        {QDate(2024, 1, 11), QTime(7, 59), {"Night"}},
        {QDate(2024, 1, 11), QTime(8, 0), {"Night"}},
        {QDate(2024, 1, 11), QTime(8, 1), none},
        // Thursday's entry is disabled.
        {QDate(2024, 1, 11), QTime(23, 0), none},
        // The disabled override takes Monday the 15th off, and Tuesday morning with it.
        {QDate(2024, 1, 15), QTime(9, 0), {"Day"}},
        {QDate(2024, 1, 15), QTime(23, 0), none},
        {QDate(2024, 1, 16), QTime(5, 0), none},
        // The override of the 22nd replaces the schedule and its members; the
        // second override of that date does not count.
        {QDate(2024, 1, 22), QTime(9, 30), {"Day"}},
        {QDate(2024, 1, 22), QTime(21, 0), {"Night(O1)"}},
        {QDate(2024, 1, 23), QTime(1, 0), {"Night(O1)"}},
        {QDate(2024, 1, 23), QTime(2, 0), {"Night(O1)"}},
        {QDate(2024, 1, 23), QTime(3, 0), none},
        // Any time of a date: the date's own entries first, then yesterday's that run into it.
        {QDate(2024, 1, 9), QTime(), {"Night", "Day", "Night"}},
        {QDate(2024, 1, 23), QTime(), {"Night", "Day", "Night(O1)"}},
        // Before the first and after the last date of the shifts.
        {QDate(2023, 12, 25), QTime(9, 0), {"Day"}},
        {QDate(2025, 1, 6), QTime(9, 0), none},
        {QDate(2025, 1, 6), QTime(), none},
    };
    for (const WallClockCase& each : cases) {
        const std::string label = each.date.toString(Qt::ISODate).toStdString() + " " +
                                  each.time.toString("HH:mm:ss.zzz").toStdString();
        SCOPED_TRACE(label);
        EXPECT_EQ(describe(oc.shiftsForDateTime(each.date, each.time)), each.shifts);
        // Away from daylight-saving changes the instant of the same wall-clock reading agrees.
        if (each.time.isValid()) {
            EXPECT_EQ(describe(oc.shiftsAt(QDateTime(each.date, each.time, Qt::LocalTime))), each.shifts);
        }
    }
}

TEST(OnCallScheduleTest, SingleShiftQueries)
{
    ScopedTimeZone zone("Europe/Berlin");
    const OnCallGroup oc = group(scheduleJson);
    EXPECT_EQ(oc.shiftForDateTime(QDate(2024, 1, 9), QTime(17, 0)).name, "Night");
    const OnCallGroup::Shift tuesdayNight = oc.shiftForDateTime(QDate(2024, 1, 9), QTime(17, 0));
    EXPECT_EQ(tuesdayNight.day.startTime, QTime(16, 0));
    EXPECT_EQ(tuesdayNight.day.weekDay, 2);
    EXPECT_EQ(tuesdayNight.allMembers(), (QSet<QString>{"N1", "N2"}));

    const OnCallGroup::Shift nobody = oc.shiftForDate(QDate(2025, 2, 3));
    EXPECT_TRUE(nobody.isEmpty());
    EXPECT_TRUE(nobody.name.isEmpty());
    EXPECT_TRUE(nobody.allMembers().isEmpty());

    // An override without backups leaves exactly its primaries.
    const OnCallGroup::Shift covered = oc.shiftForDateTime(QDate(2024, 1, 22), QTime(21, 0));
    EXPECT_EQ(covered.allMembers(), QSet<QString>{"O1"});
    EXPECT_EQ(covered.notes, "O1 covers for N1");
}

TEST(OnCallScheduleTest, MembersAndNotesOfADate)
{
    ScopedTimeZone zone("Europe/Berlin");
    const OnCallGroup oc = group(scheduleJson);
    // Tuesday: Night's evening, Day, and Monday's Night ending in the morning,
    // listed with the week day it started on.
    const QList<OnCallGroup::MemberHours> tuesday = oc.membersForDate(QDate(2024, 1, 9));
    ASSERT_EQ(tuesday.size(), 5);
    const struct
    {
        const char* kivoId;
        bool backup;
        QTime start;
        QTime end;
        int startDay;
        int endDay;
    } expected[] = {
        {"N1", false, QTime(16, 0), QTime(0, 0), 2, 2}, {"N2", true, QTime(16, 0), QTime(0, 0), 2, 2},
        {"D1", false, QTime(8, 0), QTime(18, 0), 2, 2}, {"N1", false, QTime(22, 0), QTime(6, 0), 1, 2},
        {"N2", true, QTime(22, 0), QTime(6, 0), 1, 2},
    };
    for (int i = 0; i < tuesday.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tuesday.at(i).kivoId, QLatin1String(expected[i].kivoId));
        EXPECT_EQ(tuesday.at(i).isBackup, expected[i].backup);
        EXPECT_EQ(tuesday.at(i).startTime, expected[i].start);
        EXPECT_EQ(tuesday.at(i).endTime, expected[i].end);
        EXPECT_EQ(tuesday.at(i).startDayOfWeek, expected[i].startDay);
        EXPECT_EQ(tuesday.at(i).endDayOfWeek, expected[i].endDay);
    }
    EXPECT_TRUE(tuesday.at(3).startsBeforeTimeAndDay(QTime(0, 0), 2));
    EXPECT_TRUE(tuesday.at(0).startsAfterTimeAndDay(QTime(8, 0), 2));
    EXPECT_FALSE(tuesday.at(0).startsAfterTimeAndDay(QTime(16, 0), 2));

    // Notes of a date come from its first enabled override only, never from the day before.
    EXPECT_EQ(oc.notesForDate(QDate(2024, 1, 22)), QStringList{"O1 covers for N1"});
    EXPECT_TRUE(oc.notesForDate(QDate(2024, 1, 23)).isEmpty());
    EXPECT_TRUE(oc.notesForDate(QDate(2024, 1, 15)).isEmpty()); // disabled
}

struct InstantCase
{
    const char* instant;
    QStringList shifts;
    QStringList members;
    QStringList notes;
};

QStringList memberIds(const QList<OnCallGroup::MemberHours>& hours)
{
    QStringList ids;
    for (const OnCallGroup::MemberHours& h : hours)
        ids << (h.isBackup ? h.kivoId + QStringLiteral("(backup)") : h.kivoId);
    return ids;
}

void expectAt(const OnCallGroup& oc, const InstantCase& each)
{
    SCOPED_TRACE(each.instant);
    const QDateTime instant = utc(each.instant);
    ASSERT_TRUE(instant.isValid());
    EXPECT_EQ(describe(oc.shiftsAt(instant)), each.shifts);
    EXPECT_EQ(memberIds(oc.membersAt(instant)), each.members);
    EXPECT_EQ(oc.notesAt(instant), each.notes);
}

TEST(OnCallScheduleTest, MembersAndNotesAtInstants)
{
    ScopedTimeZone zone("Europe/Berlin"); // CET, UTC+1, in January
    const OnCallGroup oc = group(scheduleJson);
    const QStringList none;
    const InstantCase cases[] = {
        {"2024-01-08T22:30:00Z", {"Night"}, {"N1", "N2(backup)"}, none}, // Monday 23:30
        {"2024-01-09T04:59:00Z", {"Night"}, {"N1", "N2(backup)"}, none}, // Tuesday 05:59
        {"2024-01-09T05:01:00Z", none, none, none},                      // Tuesday 06:01
        {"2024-01-10T08:00:00Z", {"Night", "Day"}, {"N1", "N2(backup)", "D1"}, none},
        {"2024-01-22T20:00:00Z", {"Night(O1)"}, {"O1"}, {"O1 covers for N1"}}, // Monday 21:00
        // The override's notes hold on after midnight, while it lasts.
        {"2024-01-23T00:30:00Z", {"Night(O1)"}, {"O1"}, {"O1 covers for N1"}},
        {"2024-01-23T01:00:00Z", {"Night(O1)"}, {"O1"}, {"O1 covers for N1"}},
        {"2024-01-23T01:00:01Z", none, none, none},
        {"2024-01-15T22:00:00Z", none, none, none},
    };
    for (const InstantCase& each : cases)
        expectAt(oc, each);

    // The same instant seen from another zone: 22:30 UTC is Monday 17:30 in New York.
    const OnCallGroup::Shift chosen = oc.shiftsAt(utc("2024-01-08T22:30:00Z")).value(0);
    EXPECT_EQ(chosen.startsAt, utc("2024-01-08T21:00:00Z"));
    EXPECT_EQ(chosen.endsAt, utc("2024-01-09T05:00:00Z"));
    EXPECT_EQ(describe(oc.shiftsAt(utc("2024-01-08T22:30:00Z"), QTimeZone("America/New_York"))),
              QStringList{"Day"});
}

TEST(OnCallScheduleTest, ShiftsAcrossTheSpringChange)
{
    ScopedTimeZone zone("Europe/Berlin");
    const OnCallGroup oc = group(daylightSavingJson);
    const QStringList none;
    const InstantCase cases[] = {
        {"2024-03-30T19:00:00Z", {"Late"}, {"L1"}, none},                    // Sat 20:00 CET
        {"2024-03-31T00:59:59Z", {"Late", "Overnight"}, {"L1", "V1"}, none}, // Sun 01:59:59 CET
        // 02:30 does not exist: Late ends and Early begins when the clocks jump to 03:00 CEST.
        {"2024-03-31T01:00:00Z", {"Early", "Late", "Overnight"}, {"E1", "L1", "V1"}, none},
        {"2024-03-31T01:00:01Z", {"Early", "Overnight"}, {"E1", "V1"}, none},
        {"2024-03-31T04:00:00Z", {"Early", "Overnight"}, {"E1", "V1"}, none}, // 06:00 CEST
        {"2024-03-31T04:00:01Z", {"Early"}, {"E1"}, none},
        {"2024-03-31T06:00:00Z", {"Early"}, {"E1"}, none}, // 08:00 CEST
        {"2024-03-31T06:00:01Z", none, none, none},
    };
    for (const InstantCase& each : cases)
        expectAt(oc, each);
    // The night is an hour short.
    const OnCallGroup::Shift overnight = oc.shiftsAt(utc("2024-03-31T03:00:00Z")).value(1);
    ASSERT_EQ(overnight.name, "Overnight");
    EXPECT_EQ(overnight.startsAt.secsTo(overnight.endsAt), 7 * 3600);
}

TEST(OnCallScheduleTest, ShiftsAcrossTheAutumnChange)
{
    ScopedTimeZone zone("Europe/Berlin");
    const OnCallGroup oc = group(daylightSavingJson);
    const QStringList none;
    const InstantCase cases[] = {
        {"2024-10-26T18:00:00Z", {"Late"}, {"L1"}, none},                    // Sat 20:00 CEST
        {"2024-10-27T00:15:00Z", {"Late", "Overnight"}, {"L1", "V1"}, none}, // 02:15 CEST
        // 02:30 is shown twice: Early begins at the first showing, Late ends at
        // the second, so both are on call in between. By the clock alone Late
        // would be over at this first 02:45.
        {"2024-10-27T00:30:00Z", {"Early", "Late", "Overnight"}, {"E1", "L1", "V1"}, none},
        {"2024-10-27T00:45:00Z", {"Early", "Late", "Overnight"}, {"E1", "L1", "V1"}, none}, // 02:45 CEST
        {"2024-10-27T01:30:00Z", {"Early", "Late", "Overnight"}, {"E1", "L1", "V1"}, none}, // 02:30 CET
        {"2024-10-27T01:45:00Z", {"Early", "Overnight"}, {"E1", "V1"}, none},               // 02:45 CET
        {"2024-10-27T05:00:00Z", {"Early", "Overnight"}, {"E1", "V1"}, none},               // 06:00 CET
        {"2024-10-27T05:00:01Z", {"Early"}, {"E1"}, none},
        {"2024-10-27T07:00:01Z", none, none, none}, // 08:00:01 CET
    };
    for (const InstantCase& each : cases)
        expectAt(oc, each);
    // The night is an hour long.
    const OnCallGroup::Shift overnight = oc.shiftsAt(utc("2024-10-27T03:00:00Z")).value(1);
    ASSERT_EQ(overnight.name, "Overnight");
    EXPECT_EQ(overnight.startsAt.secsTo(overnight.endsAt), 9 * 3600);
}

// Back-to-back shifts leave nobody off call across either change.
TEST(OnCallScheduleTest, HandOverLeavesNoGapOnEitherChangeNight)
{
    ScopedTimeZone zone("Europe/Berlin");
    const OnCallGroup oc = group(daylightSavingJson);
    for (const char* from : {"2024-03-30T19:00:00Z", "2024-10-26T18:00:00Z", "2024-06-15T18:00:00Z"}) {
        SCOPED_TRACE(from);
        const QDateTime start = utc(from);
        for (int minute = 0; minute <= 11 * 60; ++minute) {
            const QDateTime instant = start.addSecs(minute * 60);
            ASSERT_FALSE(oc.shiftsAt(instant).isEmpty()) << instant.toString(Qt::ISODate).toStdString();
        }
    }
}

TEST(OnCallScheduleTest, PastEntries)
{
    ScopedTimeZone zone("Europe/Berlin");
    const OnCallGroup oc = group(scheduleJson);
    const OnCallGroup::Shift day = oc.shiftForDateTime(QDate(2024, 1, 8), QTime(9, 0));
    ASSERT_EQ(day.name, "Day");
    EXPECT_FALSE(day.isPastDateTime(QDateTime(QDate(2024, 1, 8), QTime(17, 0))));
    EXPECT_TRUE(day.isPastDateTime(QDateTime(QDate(2024, 1, 8), QTime(18, 1))));

    const OnCallGroup::Shift monday = oc.shiftForDateTime(QDate(2024, 1, 8), QTime(23, 0));
    ASSERT_EQ(monday.name, "Night");
    EXPECT_FALSE(monday.isPastDateTime(QDateTime(QDate(2024, 1, 8), QTime(23, 30))));
    EXPECT_FALSE(monday.isPastDateTime(QDateTime(QDate(2024, 1, 9), QTime(5, 0))));
    EXPECT_TRUE(monday.isPastDateTime(QDateTime(QDate(2024, 1, 9), QTime(6, 1))));

    // An entry that ends at midnight is not over before the day is.
    const OnCallGroup::Shift evening = oc.shiftForDateTime(QDate(2024, 1, 9), QTime(20, 0));
    ASSERT_EQ(evening.day.startTime, QTime(16, 0));
    EXPECT_FALSE(evening.isPastDateTime(QDateTime(QDate(2024, 1, 9), QTime(23, 59))));
}

} // namespace
