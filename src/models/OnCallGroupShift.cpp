// The shift records of OnCallGroup: schedule entries, overrides and member hours.
#include "models/OnCallGroup.h"

#include "models/RecordFields.h"
#include "qslog/QsLog.h"

namespace {

// A text has to match the pattern as a whole: "08:00:00" carries seconds and reads as an invalid
// time.
const QString timeFormat = QStringLiteral("HH:mm");
const QString dateFormat = QStringLiteral("yyyy-MM-dd");
const char* const weekDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// A time or date that does not parse stays invalid (or null) and is logged
// with what was there.
QTime timeOf(const RecordFields& fields, const char* key, const char* complaint)
{
    // An absent key reads as empty text, which fails to parse as well, so it is logged like a
    // damaged one.
    const QString text = fields.text(key);
    const QTime time = QTime::fromString(text, timeFormat);
    if (!time.isValid())
        QLOG_ERROR() << complaint << text;
    return time;
}

QDate dateOf(const RecordFields& fields, const char* key, const char* complaint)
{
    const QString text = fields.text(key);
    const QDate date = QDate::fromString(text, dateFormat);
    if (!date.isValid())
        QLOG_ERROR() << complaint << text;
    return date;
}

// A member listed twice counts once, and the order of the list is lost.
QSet<QString> idsOf(const RecordFields& fields, const char* key)
{
    const QStringList ids = fields.texts(key);
    return QSet<QString>(ids.begin(), ids.end());
}

// The week day an entry ends on: its own, or the next for one past midnight.
void setDaysOfWeek(OnCallGroup::Shift::Day* day)
{
    // Reads the week day and both times, so callers fill those in first. Sunday 22:00 to 06:00
    // starts on 7 and ends on 1; an unknown day 0 stays 0 at both ends.
    day->startDayOfWeek = day->weekDay;
    day->endDayOfWeek =
        day->isTimeOvernight() ? OnCallGroup::Shift::Day::incrementDayOfWeek(day->weekDay) : day->weekDay;
}

} // namespace

using Day = OnCallGroup::Shift::Day;
using Override = OnCallGroup::Shift::Override;
using Shift = OnCallGroup::Shift;

Day Day::fromMap(const QVariantMap& map, QStringList* misread)
{
    Day day;
    const RecordFields fields(map, misread, QStringLiteral("schedules"));
    day.enabled = fields.flag("enabled");
    day.weekDay = parseDayOfWeek(fields.text("week_day"));
    day.startTime = timeOf(fields, "start_time", "Cannot parse day's 'start_time':");
    day.endTime = timeOf(fields, "end_time", "Cannot parse day's 'end_time':");
    setDaysOfWeek(&day);
    return day;
}

bool Day::isTimeOvernight(const QTime& start, const QTime& end)
{
    if (start == end)
        return true;
    if (start < end)
        return false;
    // Only an end earlier than the start gets here: 22:00 to 06:00 runs overnight, 16:00 to 00:00
    // does not.
    return end != QTime(0, 0);
}

int Day::parseDayOfWeek(const QString& text)
{
    // The match is case-sensitive. "Wed" sits at index 2 and gives 3; "wed" gives 0, and
    // Shift::fromMap then drops the entry.
    for (int i = 0; i < 7; ++i) {
        if (text == QLatin1String(weekDayNames[i]))
            return i + 1;
    }
    QLOG_ERROR() << "Cannot parse day's 'week_day':" << text;
    return 0;
}

int Day::incrementDayOfWeek(int day)
{
    if (day == 7)
        return 1;
    // Without this case an unknown day would turn into Monday.
    if (day == 0)
        return 0;
    return day + 1;
}

QString Day::shortDayOfWeekString(int day)
{
    if (day < 1 || day > 7)
        return QString();
    return QLatin1String(weekDayNames[day - 1]);
}

Override Override::fromMap(const QVariantMap& map, QStringList* misread)
{
    Override override;
    const RecordFields fields(map, misread, QStringLiteral("overrides"));
    override.enabled = fields.flag("enabled");
    override.date = dateOf(fields, "date", "Cannot parse override's 'date':");
    override.startTime = timeOf(fields, "start_time", "Cannot parse override's 'start_time':");
    override.endTime = timeOf(fields, "end_time", "Cannot parse override's 'end_time':");
    override.primaryMembers = idsOf(fields, "primary_members");
    override.backupMembers = idsOf(fields, "backup_members");
    override.notes = fields.text("notes");
    return override;
}

// Gives an override the same shape as a weekly entry, its week day taken from its date. Members
// and notes are not carried over.
Day Override::toDay() const
{
    Day day;
    day.enabled = enabled;
    day.weekDay = date.dayOfWeek();
    day.startTime = startTime;
    day.endTime = endTime;
    setDaysOfWeek(&day);
    return day;
}

Shift Shift::fromMap(const QVariantMap& map, QStringList* misread)
{
    Shift shift;
    const RecordFields fields(map, misread, QStringLiteral("shifts"));
    shift.name = fields.text("name");
    shift.startDate = dateOf(fields, "start_date", "Cannot parse shift's 'start_date':");
    shift.endDate = dateOf(fields, "end_date", "Cannot parse shift's 'end_date':");
    shift.primaryMembers = idsOf(fields, "primary_members");
    shift.backupMembers = idsOf(fields, "backup_members");
    for (const RecordFields& entry : fields.items("schedules")) {
        const Day day = Day::fromMap(entry.map(), entry.misread());
        // An entry with an unknown week day is dropped; one whose times did not parse is kept.
        if (day.weekDay != 0)
            shift.days.append(day);
    }
    for (const RecordFields& entry : fields.items("overrides")) {
        const Override override = Override::fromMap(entry.map(), entry.misread());
        if (override.date.isValid())
            shift.overrides.append(override);
    }
    return shift;
}

bool Shift::isPastDateTime(const QDateTime& dateTime) const
{
    const QTime time = dateTime.time();
    // For 08:00 to 17:00, 17:00 itself is not yet past but 17:01 is, whatever the date.
    if (day.endTime > day.startTime)
        return time > day.endTime;
    // An end of 00:00 compares below every other time, so an entry such as 16:00 to midnight needs
    // its own case: it never counts as past.
    if (!day.isOvernight() && day.endTime == QTime(0, 0))
        return false;
    // Monday 22:00 to 06:00 ends on day 2: Monday 23:00 is not past, Tuesday 06:30 is. On a day
    // other than the end day the answer is false.
    return dateTime.date().dayOfWeek() == day.endDayOfWeek && time > day.endTime;
}

bool Shift::appliesOn(const QDate& date) const
{
    // An end date that failed to parse is null too, so such a shift applies on no date, while a
    // start date that failed leaves the shift open towards the past.
    if (endDate.isNull() || date > endDate)
        return false;
    return startDate.isNull() || startDate <= date;
}

const Override* Shift::overrideOn(const QDate& date) const
{
    // Disabled overrides are returned too, so the caller checks the flag. The pointer leads into
    // this shift's own list and holds only while that list is unchanged.
    for (const Override& override : overrides) {
        if (override.date == date)
            return &override;
    }
    return nullptr;
}

bool OnCallGroup::MemberHours::startsBeforeTimeAndDay(const QTime& time, int weekDay) const
{
    // The day decides before the time: a start on day 1 at 22:00 is before 02:00 on day 2. A start
    // at exactly the given day and time is neither before nor after.
    return startDayOfWeek < weekDay || (startDayOfWeek == weekDay && startTime < time);
}

bool OnCallGroup::MemberHours::startsAfterTimeAndDay(const QTime& time, int weekDay) const
{
    return startDayOfWeek > weekDay || (startDayOfWeek == weekDay && startTime > time);
}
