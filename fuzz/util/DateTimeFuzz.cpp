#include "FuzzTargets.h"

#include "duvoz/duvoz/util/TimeUtil.h"
#include "util/DateTimeUtil.h"
#include "json/JsonUtil.h"

#include <QDateTime>
#include <QString>

#include <ctime>
#include <string>

namespace kivo::fuzz {

namespace {

void envelopeDate(const QString& text)
{
    const QDateTime read = JsonUtil::parseDateTime(text);
    if (!read.isValid())
        return;
    const QString written = JsonUtil::formatDateTime(read);
    require(JsonUtil::parseDateTime(written) == read, "an envelope date-time does not read back");
}

void isoDate(const QString& text)
{
    const QDateTime read = DateTimeUtil::fromIsoStringWithTz(text);
    // ISO text carries four-digit years; a date near either end may leave
    // that range once shown in local time.
    const int year = read.toLocalTime().date().year();
    if (!read.isValid() || year < 1 || year > 9999)
        return;
    const QDateTime back = DateTimeUtil::fromIsoStringWithTz(DateTimeUtil::toIsoStringWithTz(read));
    require(back.isValid(), "a date-time read from ISO text writes text that does not read");
    // The text has whole seconds, and an offset of whole minutes: historic
    // local mean times had seconds in their offset, which move the instant by
    // less than a minute.
    const qint64 milliseconds = read.toMSecsSinceEpoch();
    const qint64 wholeSeconds = milliseconds - ((milliseconds % 1000) + 1000) % 1000;
    require(qAbs(back.toMSecsSinceEpoch() - wholeSeconds) < 60 * 1000, "an ISO date-time moved when written");
}

// strptime reads at most four digits of a year, so times past 9999 (a leap
// second or a day of overflow away from the largest text) do not read back.
bool hasFourDigitYear(long when, std::tm* (*breakDown)(const std::time_t*, std::tm*))
{
    const std::time_t seconds = when;
    std::tm broken{};
    return breakDown(&seconds, &broken) != nullptr && broken.tm_year + 1900 <= 9999;
}

void libraryTime(const std::string& text, const char* pattern)
{
    const long utc = kx::TimeUtil::fromUtcString(text, pattern);
    if (utc != 0 && hasFourDigitYear(utc, &::gmtime_r))
        require(kx::TimeUtil::fromUtcString(kx::TimeUtil::toUtcString(utc, pattern), pattern) == utc,
                "a UTC time does not read back");
    // In the hour that repeats when daylight saving ends a wall-clock text
    // names two instants, and either may come back; the text stays the same.
    const long local = kx::TimeUtil::fromString(text, pattern);
    if (local != 0 && hasFourDigitYear(local, &::localtime_r)) {
        const std::string written = kx::TimeUtil::toString(local, pattern);
        require(kx::TimeUtil::toString(kx::TimeUtil::fromString(written, pattern), pattern) == written,
                "a local time does not read back");
    }
}

} // namespace

int dateTimeText(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const QString text = QString::fromStdString(bytes);
    envelopeDate(text);
    isoDate(text);
    // The patterns kxlib's records write and read their times with.
    libraryTime(bytes, "%Y-%m-%dT%H:%M:%S");
    libraryTime(bytes, "%Y-%m-%d %H:%M:%S");
    return 0;
}

} // namespace kivo::fuzz
