#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QTimeZone>

// Local UTC offsets and ISO 8601 date-time texts as the servers expect them.
// Offsets are written ±hhmm with their minutes (India is +0530), and every
// date-time carries the offset that was in force at that date, so a winter
// date written in summer still gets its winter offset.
class DateTimeUtil
{
public:
    // The local offset from UTC as hours × 100 plus minutes, signed: UTC+1 gives
    // 100, UTC-5 gives -500, UTC+05:30 gives 530, UTC-03:30 gives -330.
    static int timeZoneOffset();
    // The same for the given instant; an invalid date-time means now.
    static int timeZoneOffset(const QDateTime& at);

    // "+" for zero and east, "-" for west, then four digits: +0100, +0000, -0500, +0530.
    static QString timeZoneOffsetString();
    static QString timeZoneOffsetString(const QDateTime& at);

    // The local wall-clock time as yyyy-MM-ddTHH:mm:ss (no fractions) directly
    // followed by the offset of that date: 2020-03-01T14:05:09+0100. A date-time
    // in another zone is shown in local time first. Empty for an invalid date-time.
    static QString toIsoStringWithTz(const QDateTime& dateTime);

    // The instant an ISO 8601 text denotes, as local time. An offset (±hhmm,
    // ±hh:mm, ±hh or Z) is honoured to the minute; without one the text is
    // local time. Invalid for text that is not ISO 8601.
    static QDateTime fromIsoStringWithTz(const QString& text);

    // Milliseconds since the epoch from the wall clock.
    static qint64 timeWithMs();

    // Which instant a wall-clock time names when the zone's clocks show it
    // twice (the hour repeated when summer time ends).
    enum RepeatedTime { EarlierInstant, LaterInstant };
    // The instant at which the zone's clocks show the date and time, from the
    // zone's rules. A time the clocks skip (the hour lost when summer time
    // begins) names the first instant after the jump. Invalid when the date,
    // the time or the zone is.
    static QDateTime instantOfWallClock(const QDate& date, const QTime& time, const QTimeZone& zone,
                                        RepeatedTime repeated);
};

// Seconds from a steady clock; only differences between two readings mean
// anything. 0 when the clock cannot be read.
double get_wall_time();

// Processor time this process has spent in user mode, in seconds; it does not
// advance while the process sleeps or waits. 0 when it cannot be read.
double get_cpu_time();
