#include "util/DateTimeUtil.h"

#include "util/platform/Clock.h"

#include <cstdlib>

namespace {

int offsetFromSeconds(int seconds)
{
    // Offsets are whole minutes in every zone in use today; historic
    // local mean times have seconds, which the ±hhmm form cannot carry.
    const int minutes = seconds / 60;
    return (minutes / 60) * 100 + minutes % 60;
}

QString offsetText(int offset)
{
    const QLatin1Char sign(offset < 0 ? '-' : '+');
    return sign + QStringLiteral("%1").arg(std::abs(offset), 4, 10, QLatin1Char('0'));
}

} // namespace

int DateTimeUtil::timeZoneOffset()
{
    return timeZoneOffset(QDateTime::currentDateTime());
}

int DateTimeUtil::timeZoneOffset(const QDateTime& at)
{
    const QDateTime local = at.isValid() ? at.toLocalTime() : QDateTime::currentDateTime();
    return offsetFromSeconds(local.offsetFromUtc());
}

QString DateTimeUtil::timeZoneOffsetString()
{
    return offsetText(timeZoneOffset());
}

QString DateTimeUtil::timeZoneOffsetString(const QDateTime& at)
{
    return offsetText(timeZoneOffset(at));
}

QString DateTimeUtil::toIsoStringWithTz(const QDateTime& dateTime)
{
    if (!dateTime.isValid())
        return QString();
    const QDateTime local = dateTime.toLocalTime();
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) +
           offsetText(offsetFromSeconds(local.offsetFromUtc()));
}

QDateTime DateTimeUtil::fromIsoStringWithTz(const QString& text)
{
    const QDateTime parsed = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    if (!parsed.isValid() || parsed.timeSpec() == Qt::LocalTime)
        return parsed;
    return parsed.toLocalTime();
}

qint64 DateTimeUtil::timeWithMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

double get_wall_time()
{
    return platform::monotonicSeconds();
}

double get_cpu_time()
{
    return platform::processUserCpuSeconds();
}

QDateTime DateTimeUtil::instantOfWallClock(const QDate& date, const QTime& time, const QTimeZone& zone,
                                           RepeatedTime repeated)
{
    if (!date.isValid() || !time.isValid() || !zone.isValid())
        return QDateTime();
    constexpr qint64 dayMs = 24 * 3600 * 1000LL;
    // The wall-clock reading as if it were UTC; an instant is that minus the offset in force.
    const qint64 wallMs = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    const auto offsetMsAt = [&zone](qint64 ms) {
        return zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)) * 1000LL;
    };
    // No zone changes its offset twice within two days, so the offsets a day
    // either side are the only candidates.
    const qint64 offsetBefore = offsetMsAt(wallMs - dayMs);
    const qint64 offsetAfter = offsetMsAt(wallMs + dayMs);
    qint64 earliest = 0;
    qint64 latest = 0;
    bool found = false;
    for (const qint64 offset : {offsetBefore, offsetAfter}) {
        const qint64 instant = wallMs - offset;
        if (offsetMsAt(instant) != offset)
            continue;
        earliest = found ? qMin(earliest, instant) : instant;
        latest = found ? qMax(latest, instant) : instant;
        found = true;
    }
    if (found)
        return QDateTime::fromMSecsSinceEpoch(repeated == EarlierInstant ? earliest : latest, zone);

    // The clocks jumped over this time: find the jump between the instant the
    // earlier offset would name and the one the later offset would name.
    qint64 low = wallMs - offsetAfter;   // still under the earlier offset
    qint64 high = wallMs - offsetBefore; // already under the later one
    if (low > high)
        qSwap(low, high);
    while (high - low > 1) {
        const qint64 middle = low + (high - low) / 2;
        if (offsetMsAt(middle) == offsetAfter)
            high = middle;
        else
            low = middle;
    }
    return QDateTime::fromMSecsSinceEpoch(high, zone);
}
