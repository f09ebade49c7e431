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
