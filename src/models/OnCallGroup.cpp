/*
 * Reads on-call groups from maps or JSON and works out which shifts, members and notes apply on a
 * date or at an instant. The shift queries go over the entries twice, once for the day itself and
 * once for the day before, whose overnight entries reach past midnight. For each shift one entry
 * counts, an override before the weekly schedule, and a match is returned as a copy of the shift
 * with its start and end filled in. Members are listed from those copies. Parsed lists are handed
 * to OnCallGroupCache.
 */
#include "models/OnCallGroup.h"

#include "models/OnCallGroupCache.h"
#include "models/RecordFields.h"
#include "qslog/QsLog.h"
#include "util/DateTimeUtil.h"
#include "json/qt-json/Json.h"

#include <cmath>
#include <limits>

namespace {

// The cast is needed because QVariant::Type has no name for some metatypes, such as Float.
bool isOfType(const QVariant& value, QMetaType::Type type)
{
    return static_cast<QMetaType::Type>(value.type()) == type;
}

// The first and last instant of an entry on `date`, as the zone's clocks run.
// A start that did not parse is the start of the day; an entry that neither
// ends later the same day nor runs past midnight ends with the day.
struct Span
{
    QDateTime first;
    QDateTime last;
};

// An overnight entry from 22:00 to 06:00 dated Monday runs from Monday 22:00 to Tuesday 06:00. One
// that starts at 08:00 and has no valid end time runs to the last millisecond of Monday. The start
// asks for the earlier instant and the end for the later, so that a wall-clock time with two
// possible instants is covered in full.
Span spanOf(const QDate& date, const OnCallGroup::Shift::Day& entry, const QTimeZone& zone)
{
    Span span;
    const QTime start = entry.startTime.isValid() ? entry.startTime : QTime(0, 0);
    span.first = DateTimeUtil::instantOfWallClock(date, start, zone, DateTimeUtil::EarlierInstant);
    if (entry.isOvernight() && entry.endTime.isValid()) {
        span.last = DateTimeUtil::instantOfWallClock(date.addDays(1), entry.endTime, zone,
                                                     DateTimeUtil::LaterInstant);
    } else if (entry.endTime > entry.startTime) {
        span.last = DateTimeUtil::instantOfWallClock(date, entry.endTime, zone, DateTimeUtil::LaterInstant);
    } else {
        // The last instant belongs to the span, hence one millisecond before the next midnight.
        // Going by the next date instead of adding 24 hours stays right on days when the clocks
        // change.
        span.last =
            DateTimeUtil::instantOfWallClock(date.addDays(1), QTime(0, 0), zone, DateTimeUtil::EarlierInstant)
                .addMSecs(-1);
    }
    return span;
}

// The time test of a wall-clock query; an invalid time is any time of the day.
bool coversWallClock(const OnCallGroup::Shift::Day& entry, bool previousDay, const QTime& time)
{
    if (!time.isValid())
        return true;
    if (previousDay)
        return time <= entry.endTime; // the part after midnight; an invalid end time covers nothing
    // An invalid start time compares as less than any valid time, so such an entry passes this
    // test and counts from the start of the day, as in spanOf.
    if (time < entry.startTime)
        return false;
    return entry.endTime > entry.startTime ? time <= entry.endTime : true; // else up to the end of the day
}

} // namespace

OnCallGroup OnCallGroup::fromMap(const QVariantMap& map, QStringList* misread)
{
    // The group's own fields come from the same map, and both readers note what they cannot take
    // in the same list.
    OnCallGroup group(KivoGroup::fromMap(map, misread));
    const RecordFields fields(map, misread);
    for (const RecordFields& entry : fields.items("shifts")) {
        const Shift shift = Shift::fromMap(entry.map(), entry.misread());
        if (!shift.isEmpty())
            group.shifts.append(shift);
    }
    for (const QString& member : fields.texts("members"))
        group.members.insert(member);
    for (const RecordFields& notesOfMember : fields.items("member_notes")) {
        const QString kivoId = notesOfMember.text("kivo_id");
        QVector<Note> notes;
        for (const RecordFields& note : notesOfMember.items("notes"))
            notes.append({note.text("author"), note.text("note"), kivoId});
        // A later element for the same member replaces an earlier one.
        group.memberNotes.insert(kivoId, notes);
    }
    group.lastUpdatedEpoch = epochFromVariant(map.value(QStringLiteral("last_updated_epoch")));
    return group;
}

QList<OnCallGroup> OnCallGroup::fromList(const QVariantList& list)
{
    QList<OnCallGroup> groups;
    groups.reserve(list.size());
    for (const QVariant& entry : list) {
        OnCallGroup group = fromMap(entry.toMap());
        // An entry that is not a map turns into an empty one, so it has no kivo id and is dropped
        // here too.
        if (!group.kivoId.isEmpty())
            groups.append(std::move(group));
    }
    return groups;
}

// Anything that is not a number, is negative or does not fit gives 0. Fractions are cut off, so
// 12.9 gives 12.
quint64 OnCallGroup::epochFromVariant(const QVariant& value)
{
    if (!isJsonNumber(value))
        return 0;
    if (isOfType(value, QMetaType::Double) || isOfType(value, QMetaType::Float)) {
        const double number = std::trunc(value.toDouble());
        // 2^64 itself does not fit; the comparison is exact for doubles.
        if (!std::isfinite(number) || number < 0 || number >= 18446744073709551616.0)
            return 0;
        // The range test has to come first, since converting a double that does not fit the
        // integer type is undefined.
        return static_cast<quint64>(number);
    }
    // Unsigned values leave before the signed conversion below, which cannot hold those above 2^63
    // - 1.
    if (isOfType(value, QMetaType::ULongLong))
        return value.toULongLong();
    const qlonglong number = value.toLongLong();
    return number < 0 ? 0 : static_cast<quint64>(number);
}

// Gives the first reason to refuse the entry, or a null string if there is none. It is stricter
// than fromMap, which turns a negative epoch into 0 where this reports it. A missing epoch is
// accepted.
QString OnCallGroup::malformation(const QVariant& entry)
{
    if (!isOfType(entry, QMetaType::QVariantMap))
        return QStringLiteral("not an object");
    const QVariantMap map = entry.toMap();
    const QVariant kivoId = map.value(QStringLiteral("kivo_id"));
    if (!isOfType(kivoId, QMetaType::QString) || kivoId.toString().isEmpty())
        return QStringLiteral("no kivo_id");
    const auto epoch = map.constFind(QStringLiteral("last_updated_epoch"));
    qint64 epochNumber = 0;
    if (epoch != map.constEnd() &&
        !wholeNumberOf(*epoch, 0, std::numeric_limits<qint64>::max(), &epochNumber))
        return QStringLiteral("last_updated_epoch is not a whole number of zero or more");
    QStringList misread;
    // The group is built only to collect the misread members and is then thrown away.
    fromMap(map, &misread);
    if (!misread.isEmpty())
        return misread.join(QStringLiteral(", ")) + QStringLiteral(" of the wrong type");
    return QString();
}

bool OnCallGroup::parseGroupList(const QVariantList& list, quint64 basedOnGeneration)
{
    // Parsed outside the lock; only the swap holds it.
    const QList<OnCallGroup> groups = fromList(list);
    return OnCallGroupCache::install(groups, list, basedOnGeneration);
}

// An empty text counts as an empty list and is still passed on for installing, whereas a text that
// is not a JSON array returns false before the cache is touched.
bool OnCallGroup::parseJson(const QString& text, quint64 basedOnGeneration)
{
    QVariantList list;
    if (!text.isEmpty()) {
        bool parsed = false;
        const QVariant value = Json::parse(text, parsed);
        if (!parsed || !isOfType(value, QMetaType::QVariantList)) {
            QLOG_ERROR() << "The on-call group list is not a JSON array; the cached groups stay as they were";
            return false;
        }
        list = value.toList();
    }
    return parseGroupList(list, basedOnGeneration);
}

// Calls visit at most once for each shift, with the entry that counts on the date and the override
// it came from, or null for the weekly schedule. For PreviousDay the caller passes the date of the
// day before, and only overnight entries are visited, as the others do not reach into the next
// day.
template <typename Visit> void OnCallGroup::forEachEntry(const QDate& date, Pass pass, Visit visit) const
{
    for (const Shift& shift : shifts) {
        if (!shift.appliesOn(date))
            continue;
        if (const Shift::Override* override = shift.overrideOn(date)) {
            // A disabled override takes the shift off for the date, schedule and all.
            if (!override->enabled || (pass == PreviousDay && !override->isOvernight()))
                continue;
            visit(shift, override->toDay(), override);
            // An override settles the shift for this date, so the weekly entries are not looked
            // at.
            continue;
        }
        for (const Shift::Day& day : shift.days) {
            if (day.weekDay != date.dayOfWeek())
                continue;
            // Only the first entry of the week day counts.
            if (day.enabled && (pass == SameDay || day.isOvernight()))
                visit(shift, day, nullptr);
            // A disabled first entry ends the search as well; a second one for the same week day
            // does not step in.
            break;
        }
    }
}

// The date must be the day on which the entry starts, which for the part after midnight is the day
// before the one asked for; otherwise startsAt and endsAt would lie a day late.
OnCallGroup::Shift OnCallGroup::chosenCopy(const Shift& shift, const Shift::Day& entry,
                                           const Shift::Override* override, const QDate& date,
                                           const QTimeZone& zone)
{
    Shift copy = shift;
    copy.day = entry;
    // The override's lists and notes replace those of the shift even when they are empty.
    if (override) {
        copy.primaryMembers = override->primaryMembers;
        copy.backupMembers = override->backupMembers;
        copy.notes = override->notes;
    }
    const Span span = spanOf(date, entry, zone);
    copy.startsAt = span.first;
    copy.endsAt = span.last;
    return copy;
}

// Asked for Tuesday 02:00, the second pass visits Monday's entries and finds an overnight one from
// 22:00 to 06:00, since 02:00 is not after 06:00. Its copy is dated from Monday. An invalid time
// takes every entry visited in either pass.
QList<OnCallGroup::Shift> OnCallGroup::shiftsForDateTime(const QDate& date, const QTime& time) const
{
    QList<Shift> chosen;
    const QTimeZone zone = QTimeZone::systemTimeZone();
    for (const Pass pass : {SameDay, PreviousDay}) {
        const QDate passDate = pass == SameDay ? date : date.addDays(-1);
        forEachEntry(passDate, pass,
                     [&](const Shift& shift, const Shift::Day& entry, const Shift::Override* override) {
                         if (coversWallClock(entry, pass == PreviousDay, time))
                             chosen.append(chosenCopy(shift, entry, override, passDate, zone));
                     });
    }
    return chosen;
}

OnCallGroup::Shift OnCallGroup::shiftForDateTime(const QDate& date, const QTime& time) const
{
    const QList<Shift> chosen = shiftsForDateTime(date, time);
    // Entries of the day itself stand before overnight ones of the day before, so they win when
    // both fit.
    return chosen.isEmpty() ? Shift() : chosen.first();
}

QList<OnCallGroup::Shift> OnCallGroup::shiftsAt(const QDateTime& instant, const QTimeZone& zone) const
{
    QList<Shift> chosen;
    if (!instant.isValid())
        return chosen;
    // The zone decides both which local date the instant falls on and how the wall-clock times of
    // the entries are read, so the same one is used throughout.
    const QTimeZone usedZone = zone.isValid() ? zone : QTimeZone::utc();
    const QDate localDate = instant.toTimeZone(usedZone).date();
    for (const Pass pass : {SameDay, PreviousDay}) {
        const QDate passDate = pass == SameDay ? localDate : localDate.addDays(-1);
        forEachEntry(passDate, pass,
                     [&](const Shift& shift, const Shift::Day& entry, const Shift::Override* override) {
                         const Span span = spanOf(passDate, entry, usedZone);
                         // Both ends count: with shifts from 07:00 to 15:00 and from 15:00 to
                         // 23:00, exactly 15:00 returns both.
                         if (span.first <= instant && instant <= span.last)
                             chosen.append(chosenCopy(shift, entry, override, passDate, usedZone));
                     });
    }
    return chosen;
}

QList<OnCallGroup::MemberHours> OnCallGroup::membersAt(const QDateTime& instant, const QTimeZone& zone) const
{
    return membersOf(shiftsAt(instant, zone));
}

QStringList OnCallGroup::notesAt(const QDateTime& instant, const QTimeZone& zone) const
{
    QStringList notes;
    for (const Shift& shift : shiftsAt(instant, zone)) {
        if (!shift.notes.isEmpty())
            notes.append(shift.notes);
    }
    return notes;
}

OnCallGroup::Shift OnCallGroup::currentShift() const
{
    const QList<Shift> chosen = shiftsAt(QDateTime::currentDateTime());
    return chosen.isEmpty() ? Shift() : chosen.first();
}

QList<OnCallGroup::MemberHours> OnCallGroup::membersForDate(const QDate& date) const
{
    // The invalid time stands for the whole day, so members of an overnight entry begun the day
    // before are listed too.
    return membersOf(shiftsForDateTime(date, QTime()));
}

// Gives one row for each member of each shift, primary before backup, so a person in two shifts
// appears twice. The hours are read from the shift's day field, which chosenCopy fills with the
// entry that applied.
QList<OnCallGroup::MemberHours> OnCallGroup::membersOf(const QList<Shift>& chosen)
{
    QList<MemberHours> hours;
    for (const Shift& shift : chosen) {
        for (const bool backup : {false, true}) {
            for (const QString& kivoId : backup ? shift.backupMembers : shift.primaryMembers) {
                hours.append({kivoId, shift.day.startTime, shift.day.endTime, backup,
                              shift.day.startDayOfWeek, shift.day.endDayOfWeek});
            }
        }
    }
    return hours;
}

QStringList OnCallGroup::notesForDate(const QDate& date) const
{
    QStringList notes;
    for (const Shift& shift : shifts) {
        if (!shift.appliesOn(date))
            continue;
        const Shift::Override* override = shift.overrideOn(date);
        // Only overrides dated on this very day count; the shift's own notes and an overnight
        // override of the day before are left out, unlike in notesAt.
        if (override && override->enabled && !override->notes.isEmpty())
            notes.append(override->notes);
    }
    return notes;
}
