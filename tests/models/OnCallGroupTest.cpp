// Reading on-call groups from the server's JSON.
#include "models/OnCallGroup.h"

#include "LogCapture.h"
#include "json/qt-json/Json.h"

#include <gtest/gtest.h>

#include <limits>

using kivo::test::LogCapture;
using Day = OnCallGroup::Shift::Day;

namespace {

// Turns a JSON text into the map that the fromMap functions take. Text that does not parse fails
// the running test without stopping it, and a value that is no object comes back as an empty map.
QVariantMap parse(const char* json)
{
    bool ok = false;
    const QVariant value = Json::parse(QString::fromUtf8(json), ok);
    EXPECT_TRUE(ok) << json;
    return value.toMap();
}

TEST(OnCallGroupTest, WeekDaysAndTheOvernightRule)
{
    const struct
    {
        const char* text;
        // 0 means that the text names no week day. The match is exact: other case, a full name or
        // a leading blank makes it fail.
        int day;
    } days[] = {{"Mon", 1}, {"Tue", 2}, {"Wed", 3},    {"Thu", 4}, {"Fri", 5}, {"Sat", 6},
                {"Sun", 7}, {"mon", 0}, {"Monday", 0}, {"", 0},    {" Mon", 0}};
    for (const auto& each : days) {
        SCOPED_TRACE(each.text);
        // Without this, an error logged for an earlier row would still be found in a later one,
        // where a valid day must log none.
        LogCapture::instance().clear();
        EXPECT_EQ(Day::parseDayOfWeek(QLatin1String(each.text)), each.day);
        EXPECT_EQ(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                  QStringLiteral("Cannot parse day's 'week_day':")),
                  each.day == 0);
        if (each.day != 0) {
            EXPECT_EQ(Day::shortDayOfWeekString(each.day), QLatin1String(each.text));
        }
    }
    EXPECT_EQ(Day::shortDayOfWeekString(0), QString());
    EXPECT_EQ(Day::shortDayOfWeekString(8), QString());
    // 0, the unknown day, stays 0 instead of turning into Monday, while Sunday wraps from 7 to 1.
    EXPECT_EQ(Day::incrementDayOfWeek(0), 0);
    EXPECT_EQ(Day::incrementDayOfWeek(1), 2);
    EXPECT_EQ(Day::incrementDayOfWeek(7), 1);

    const struct
    {
        QTime start;
        QTime end;
        // An entry is overnight when its end is not later than its start, so 08:00-08:00 lasts 24
        // hours. An end at 00:00 is the exception: 16:00-00:00 stays within its day, unless the
        // start is 00:00 too. An invalid QTime sorts before every valid one and is not midnight,
        // which makes 22:00 to invalid overnight and invalid to 06:00 not.
        bool overnight;
    } times[] = {
        {QTime(22, 0), QTime(6, 0), true},  {QTime(16, 0), QTime(0, 0), false}, // ends at midnight, its own
                                                                                // day
        {QTime(8, 0), QTime(8, 0), true},                                       // 24 hours
        {QTime(8, 0), QTime(18, 0), false}, {QTime(0, 0), QTime(0, 0), true},   {QTime(), QTime(), true},
        {QTime(), QTime(6, 0), false},      {QTime(22, 0), QTime(), true},
    };
    for (const auto& each : times) {
        SCOPED_TRACE(each.start.toString().toStdString() + "-" + each.end.toString().toStdString());
        EXPECT_EQ(Day::isTimeOvernight(each.start, each.end), each.overnight);
    }
}

TEST(OnCallGroupTest, ScheduleEntriesEndOnTheNextWeekDayWhenTheyRunPastMidnight)
{
    const struct
    {
        const char* json;
        int weekDay;
        // The week day, moved on by one if the entry is overnight: Monday 22:00-06:00 ends on day
        // 2, and Sunday's wraps from 7 to day 1. Tuesday's entry ends at midnight and so stays on
        // day 2.
        int endDay;
    } cases[] = {
        {R"({"enabled":true,"week_day":"Mon","start_time":"22:00","end_time":"06:00"})", 1, 2},
        {R"({"enabled":true,"week_day":"Sun","start_time":"22:00","end_time":"06:00"})", 7, 1},
        {R"({"enabled":true,"week_day":"Tue","start_time":"16:00","end_time":"00:00"})", 2, 2},
        {R"({"enabled":true,"week_day":"Wed","start_time":"08:00","end_time":"08:00"})", 3, 4},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.json);
        const Day day = Day::fromMap(parse(each.json));
        EXPECT_TRUE(day.enabled);
        EXPECT_EQ(day.weekDay, each.weekDay);
        EXPECT_EQ(day.startDayOfWeek, each.weekDay);
        EXPECT_EQ(day.endDayOfWeek, each.endDay);
        EXPECT_EQ(day.isOvernight(), each.endDay != each.weekDay);
    }

    LogCapture::instance().clear();
    // Times that cannot be read do not discard the entry here: it comes back with invalid times,
    // and each failure is logged with the offending text.
    const Day bad = Day::fromMap(parse(R"({"week_day":"Fri","start_time":"8am","end_time":"25:00"})"));
    EXPECT_FALSE(bad.startTime.isValid());
    EXPECT_FALSE(bad.endTime.isValid());
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("Cannot parse day's 'start_time': \"8am\"")));
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("Cannot parse day's 'end_time': \"25:00\"")));
}

TEST(OnCallGroupTest, UnusableEntriesShiftsAndGroupsAreDropped)
{
    LogCapture::instance().clear();
    const QVariantList list = Json::parse(QStringLiteral(R"([
        {"kivo_id":"G1","name":"Cardiology","oncall_type":true,"members":["U1","U2"],
         "shifts":[
            {"name":"kept","start_date":"2024-01-01","end_date":"2024-12-31","primary_members":["U1"],
             "schedules":[{"enabled":true,"week_day":"Monday","start_time":"08:00","end_time":"18:00"},
                          {"enabled":true,"week_day":"Tue","start_time":"08:00","end_time":"18:00"}],
             "overrides":[{"enabled":true,"date":"01/02/2024"},{"enabled":false,"date":"2024-02-01"}]},
            {"name":"only a misspelt day","end_date":"2024-12-31",
             "schedules":[{"enabled":true,"week_day":"mon","start_time":"08:00","end_time":"18:00"}]},
            {"name":"only an override","end_date":"2024-12-31","overrides":[{"date":"2024-03-01"}]}
         ]},
        {"name":"no kivo id","shifts":[]},
        {"kivo_id":"","name":"empty kivo id"},
        "not an object",
        {"kivo_id":"G2"}
    ])"))
                                  .toList();
    const QList<OnCallGroup> groups = OnCallGroup::fromList(list);
    // Of the five entries only G1 and G2 are objects with a kivo_id that is not empty. G2 shows
    // that the id alone is enough.
    ASSERT_EQ(groups.size(), 2);
    const OnCallGroup& g1 = groups.at(0);
    EXPECT_EQ(g1.kivoId, "G1");
    EXPECT_EQ(g1.name, "Cardiology");
    EXPECT_EQ(g1.groupType, KivoGroup::OnCall);
    EXPECT_EQ(g1.members, (QSet<QString>{"U1", "U2"}));
    // A shift needs at least one usable schedule entry or override. The second loses its only
    // entry to the spelling "mon" and goes; the third stays on its override alone.
    ASSERT_EQ(g1.shifts.size(), 2);
    EXPECT_EQ(g1.shifts.at(0).name, "kept");
    ASSERT_EQ(g1.shifts.at(0).days.size(), 1);
    EXPECT_EQ(g1.shifts.at(0).days.at(0).weekDay, 2);
    // The date must be in ISO form, so 01/02/2024 is dropped. The disabled override is kept,
    // because it is what takes a shift off on its date.
    ASSERT_EQ(g1.shifts.at(0).overrides.size(), 1);
    EXPECT_EQ(g1.shifts.at(0).overrides.at(0).date, QDate(2024, 2, 1));
    EXPECT_EQ(g1.shifts.at(0).primaryMembers, QSet<QString>{"U1"});
    EXPECT_EQ(g1.shifts.at(1).name, "only an override");
    // A missing start date is logged as an error but does not drop the shift, which then has no
    // first day.
    EXPECT_FALSE(g1.shifts.at(1).startDate.isValid());
    EXPECT_TRUE(g1.shifts.at(0).day.startTime.isNull()); // the empty entry until a query chooses one
    EXPECT_EQ(groups.at(1).kivoId, "G2");
    EXPECT_TRUE(groups.at(1).shifts.isEmpty());
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel, QStringLiteral("Cannot parse override's 'date': \"01/02/2024\"")));
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("Cannot parse shift's 'start_date': \"\"")));
}

TEST(OnCallGroupTest, MemberNotesAreKeptPerMemberAndALaterEntryReplacesAnEarlierOne)
{
    const OnCallGroup group = OnCallGroup::fromMap(parse(R"({"kivo_id":"G1","member_notes":[
        {"kivo_id":"U1","notes":[{"author":"A","note":"first"}]},
        {"kivo_id":"U2","notes":[{"author":"B","note":"pager only"},{"author":"C","note":"prefers SMS"}]},
        {"kivo_id":"U1","notes":[{"author":"D","note":"second"}]},
        {"kivo_id":"U3","notes":[]}
    ]})"));
    // U1 is listed twice. The second entry replaces the first instead of adding to it, so one note
    // is left.
    ASSERT_EQ(group.notesForMember(QStringLiteral("U1")).size(), 1);
    EXPECT_EQ(group.notesForMember(QStringLiteral("U1")).at(0).text, "second");
    EXPECT_EQ(group.notesForMember(QStringLiteral("U1")).at(0).author, "D");
    // The id comes from the enclosing member entry, whereas the author stands in the note itself.
    EXPECT_EQ(group.notesForMember(QStringLiteral("U1")).at(0).kivoId, "U1");
    const QVector<OnCallGroup::Note> u2 = group.notesForMember(QStringLiteral("U2"));
    ASSERT_EQ(u2.size(), 2);
    EXPECT_EQ(u2.at(0).text, "pager only");
    EXPECT_EQ(u2.at(1).author, "C");
    // Having an entry is what counts: U3's list is empty, yet it is present, while U4 has none.
    // Ids are compared with case, so u1 is not U1.
    EXPECT_TRUE(group.hasNotesForMember(QStringLiteral("U3")));
    EXPECT_TRUE(group.notesForMember(QStringLiteral("U3")).isEmpty());
    EXPECT_FALSE(group.hasNotesForMember(QStringLiteral("U4")));
    EXPECT_FALSE(group.hasNotesForMember(QStringLiteral("u1")));
}

// The stamp is compared for equality and sent back: it must survive whole.
TEST(OnCallGroupTest, TheUpdateStampKeepsSixtyFourBits)
{
    const struct
    {
        const char* json;
        // Fractions are cut off, so 3.7 gives 3, and 1.7e12 is taken at its full value. Text,
        // booleans, null, negative numbers and a missing key give 0.
        quint64 epoch;
    } cases[] = {
        {R"({"last_updated_epoch":1700000000})", 1700000000ULL},
        {R"({"last_updated_epoch":1700000000123})", 1700000000123ULL},       // milliseconds
        {R"({"last_updated_epoch":2147483648})", 2147483648ULL},             // 2^31
        {R"({"last_updated_epoch":4294967297})", 4294967297ULL},             // 2^32 + 1, not 1
        {R"({"last_updated_epoch":9007199254740993})", 9007199254740993ULL}, // past a double's precision
        {R"({"last_updated_epoch":3.7})", 3ULL},
        {R"({"last_updated_epoch":1.7e12})", 1700000000000ULL},
        {R"({"last_updated_epoch":"5"})", 0ULL},
        {R"({"last_updated_epoch":-1})", 0ULL},
        {R"({"last_updated_epoch":true})", 0ULL},
        {R"({"last_updated_epoch":null})", 0ULL},
        {R"({})", 0ULL},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.json);
        EXPECT_EQ(OnCallGroup::fromMap(parse(each.json)).lastUpdatedEpoch, each.epoch);
    }
    EXPECT_EQ(OnCallGroup::epochFromVariant(QVariant(std::numeric_limits<quint64>::max())),
              std::numeric_limits<quint64>::max());
    // Converting a double outside the target range to an integer is undefined in C++, so the range
    // has to be checked first. NaN compares false with everything and would slip past a check that
    // only looks for values too small or too large.
    EXPECT_EQ(OnCallGroup::epochFromVariant(QVariant(1e30)), 0ULL);
    EXPECT_EQ(OnCallGroup::epochFromVariant(QVariant(std::numeric_limits<double>::quiet_NaN())), 0ULL);
}

TEST(OnCallGroupTest, MalformedEntriesAreNamed)
{
    const struct
    {
        QVariant entry;
        // malformation returns a text that names the problem, or an empty one for a well-formed
        // entry. It is stricter than fromMap, which reads 3.7 as 3 and the text "5" as 0, while
        // here 1.5 and the text "5" are faults. 1e3 passes as the whole number 1000, and
        // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds.
        bool malformed;
    } cases[] = {
        {parse(R"({"kivo_id":"G1"})"), false},
        {parse(R"({"kivo_id":"G1","last_updated_epoch":5,"shifts":[],"members":["U1"],"member_notes":[]})"),
         false},
        {parse(R"({"kivo_id":"G1","last_updated_epoch":1e3})"), false},
        // A fraction, -0 or a time past 64 bits is no time of an update.
        {parse(R"({"kivo_id":"G1","last_updated_epoch":1.5})"), true},
        {parse(R"({"kivo_id":"G1","last_updated_epoch":-0})"), true},
        {parse(R"({"kivo_id":"G1","last_updated_epoch":9223372036854775808})"), true},
        {QVariant(QStringLiteral("G1")), true},
        {QVariant(QVariantList{QVariantMap{{"kivo_id", "G1"}}}), true},
        {parse(R"({"name":"no id"})"), true},
        {parse(R"({"kivo_id":""})"), true},
        {parse(R"({"kivo_id":12})"), true},
        {parse(R"({"kivo_id":"G1","last_updated_epoch":"5"})"), true},
        {parse(R"({"kivo_id":"G1","last_updated_epoch":-5})"), true},
        {parse(R"({"kivo_id":"G1","shifts":{"name":"x"}})"), true},
        {parse(R"({"kivo_id":"G1","shifts":["x"]})"), true},
        {parse(R"({"kivo_id":"G1","members":"U1"})"), true},
        {parse(R"({"kivo_id":"G1","members":[{"kivo_id":"U1"}]})"), true},
        {parse(R"({"kivo_id":"G1","member_notes":[1]})"), true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(Json::toJson(each.entry).toStdString());
        EXPECT_EQ(!OnCallGroup::malformation(each.entry).isEmpty(), each.malformed)
            << OnCallGroup::malformation(each.entry).toStdString();
    }
}

} // namespace
