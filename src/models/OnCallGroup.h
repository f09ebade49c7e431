#pragma once

#include "models/KivoGroup.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QTimeZone>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QVector>

#include <limits>

// A group whose members take turns being reachable: shifts with a weekly
// schedule and dated overrides, primary and backup members, and notes about
// members. Read from the server's JSON (the list stored under
// "oncall_group_list"); every key is optional and reads as empty, false or 0.
//
// Which shift is on call is asked either by wall-clock date and time (the
// schedule views) or by instant (routing a message now). By instant, each
// schedule entry is laid on the real timeline through the zone's rules: an
// entry across midnight or a daylight-saving change lasts as long as the
// clocks say, a start the clocks skip begins when they jump, and a time the
// clocks show twice starts an entry at its first showing and ends one at its
// last, so back-to-back shifts never leave a moment with nobody on call.
class OnCallGroup : public KivoGroup
{
public:
    class Shift
    {
    public:
        // One entry of the weekly schedule. Week days are numbered as Qt does,
        // 1 Monday to 7 Sunday; 0 is unknown.
        class Day
        {
        public:
            bool enabled = false;
            int weekDay = 0;
            QTime startTime;
            QTime endTime;
            int startDayOfWeek = 0;
            int endDayOfWeek = 0; // the next day for an entry that runs past midnight

            static Day fromMap(const QVariantMap& map, QStringList* misread = nullptr);

            bool isOvernight() const { return endDayOfWeek != startDayOfWeek; }
            bool isTimeOvernight() const { return isTimeOvernight(startTime, endTime); }
            // An equal start and end is a 24-hour entry; one that ends exactly at
            // midnight stays on its own day.
            static bool isTimeOvernight(const QTime& start, const QTime& end);
            // "Mon" to "Sun" exactly; anything else is logged and gives 0.
            static int parseDayOfWeek(const QString& text);
            static int incrementDayOfWeek(int day);
            // Empty for a number that is no week day.
            static QString shortDayOfWeekString(int day);
        };

        // A dated replacement of the weekly schedule, with its own members.
        class Override
        {
        public:
            bool enabled = false;
            QDate date;
            QTime startTime;
            QTime endTime;
            QSet<QString> primaryMembers;
            QSet<QString> backupMembers;
            QString notes;

            static Override fromMap(const QVariantMap& map, QStringList* misread = nullptr);
            Day toDay() const;
            bool isOvernight() const { return Day::isTimeOvernight(startTime, endTime); }
        };

        QString name;
        // Both inclusive; a null start date sets no lower bound, a null end
        // date excludes every date.
        QDate startDate;
        QDate endDate;
        QSet<QString> primaryMembers;
        QSet<QString> backupMembers;
        QList<Day> days;
        QList<Override> overrides;

        // Set in the copies the shift queries return: the entry the copy was
        // chosen for (its members are then the override's when an override was
        // chosen), that override's notes, and the first and last instant of the
        // entry on the real timeline. Empty in a shift read from JSON.
        Day day;
        QString notes;
        QDateTime startsAt;
        QDateTime endsAt;

        static Shift fromMap(const QVariantMap& map, QStringList* misread = nullptr);

        // Neither schedule entries nor overrides.
        bool isEmpty() const { return days.isEmpty() && overrides.isEmpty(); }
        // Whether the chosen entry is over at the wall-clock date-time; for an
        // entry within one day only the time of day is compared.
        bool isPastDateTime(const QDateTime& dateTime) const;
        QSet<QString> allMembers() const { return primaryMembers + backupMembers; }

        bool appliesOn(const QDate& date) const;
        // The first override dated `date`, or null.
        const Override* overrideOn(const QDate& date) const;
    };

    // One member's hours in a chosen entry.
    class MemberHours
    {
    public:
        QString kivoId;
        QTime startTime;
        QTime endTime;
        bool isBackup = false;
        int startDayOfWeek = 0;
        int endDayOfWeek = 0;

        // Week days compare as numbers, Monday lowest, without wrapping round the week.
        bool startsBeforeTimeAndDay(const QTime& time, int weekDay) const;
        bool startsAfterTimeAndDay(const QTime& time, int weekDay) const;
    };

    class Note
    {
    public:
        QString author;
        QString text;
        QString kivoId; // the member the note is about
    };

    OnCallGroup() = default;
    explicit OnCallGroup(const KivoGroup& group) : KivoGroup(group) {}

    QList<Shift> shifts;
    QSet<QString> members;
    QMap<QString, QVector<Note>> memberNotes;
    // The server's version stamp of the group, compared only for equality and
    // sent back when asking for updates. 64 bits, so a stamp in milliseconds or
    // past 2^31 is kept whole.
    quint64 lastUpdatedEpoch = 0;

    // Members of a type the reader cannot take are noted in `misread`.
    static OnCallGroup fromMap(const QVariantMap& map, QStringList* misread = nullptr);
    // The groups with a kivo id, in list order.
    static QList<OnCallGroup> fromList(const QVariantList& list);
    // A "last_updated_epoch" value: a number, cut towards zero; 0 for anything
    // else, for a negative number and for one that is not finite.
    static quint64 epochFromVariant(const QVariant& value);

    // Why an entry the server sent cannot be merged into the stored list: not
    // an object, no kivo id, or any member the readers take of the wrong
    // type (which they would read as empty). Empty when it can.
    static QString malformation(const QVariant& entry);

    // The process-wide cache of the parsed list (OnCallGroupCache).
    static constexpr quint64 anyGeneration = std::numeric_limits<quint64>::max();
    // Parses the list and installs it with its records in the cache; with a
    // generation, only when the cache has not changed since it was read.
    // True when installed.
    static bool parseGroupList(const QVariantList& list, quint64 basedOnGeneration = anyGeneration);
    // The empty text is the empty list. A text that is not a JSON array is
    // logged and leaves the cache as it was (false): a damaged stored text must
    // not take every group out of routing.
    static bool parseJson(const QString& text, quint64 basedOnGeneration = anyGeneration);

    // By wall-clock date and time; an invalid time stands for any time of the
    // date. The shifts of the date come first, then yesterday's entries that run
    // into it, each in the order of `shifts`.
    QList<Shift> shiftsForDateTime(const QDate& date, const QTime& time) const;
    // The first of them, or the empty shift.
    Shift shiftForDateTime(const QDate& date, const QTime& time) const;
    Shift shiftForDate(const QDate& date) const { return shiftForDateTime(date, QTime()); }

    // By instant, the entries laid out in the zone (the system's zone rules by
    // default); in the same order as shiftsForDateTime.
    QList<Shift> shiftsAt(const QDateTime& instant,
                          const QTimeZone& zone = QTimeZone::systemTimeZone()) const;
    QList<MemberHours> membersAt(const QDateTime& instant,
                                 const QTimeZone& zone = QTimeZone::systemTimeZone()) const;
    // The notes of the overrides in force at the instant.
    QStringList notesAt(const QDateTime& instant, const QTimeZone& zone = QTimeZone::systemTimeZone()) const;
    // The first shift on call now.
    Shift currentShift() const;

    // The members of every shift that applies at any time of the date, with the
    // hours of their entry; primary members of a shift before its backups.
    QList<MemberHours> membersForDate(const QDate& date) const;
    // The notes of the enabled overrides dated `date` (never the day before).
    QStringList notesForDate(const QDate& date) const;
    bool hasNotesForMember(const QString& kivoId) const { return memberNotes.contains(kivoId); }
    QVector<Note> notesForMember(const QString& kivoId) const { return memberNotes.value(kivoId); }

private:
    enum Pass { SameDay, PreviousDay };
    // Calls visit(shift, entry, override or null) for every enabled entry of the
    // shifts that apply on `date` and, in the previous-day pass, run past midnight.
    template <typename Visit> void forEachEntry(const QDate& date, Pass pass, Visit visit) const;
    static Shift chosenCopy(const Shift& shift, const Shift::Day& entry, const Shift::Override* override,
                            const QDate& date, const QTimeZone& zone);
    static QList<MemberHours> membersOf(const QList<Shift>& chosen);
};
