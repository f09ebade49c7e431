#pragma once

#include <chrono>
#include <string>

namespace kx {

// Times are seconds since 1970-01-01 00:00 UTC; 0 means "no time" and
// formats as the empty text. Safe to call from any thread.
class TimeUtil
{
public:
    // `when` broken down in local time (the zone's rules for that date) and
    // formatted with a strftime pattern; empty for 0.
    static std::string toString(long when, const char* format);
    // `when` broken down in UTC and formatted; " GMT" is appended when the
    // formatted text is not empty. Empty for 0.
    static std::string toUtcString(long when, const char* format);
    // Local time as "%Y-%m-%d %H:%M:%S".
    static std::string toIsoString(long when);

    // The text read with a strptime pattern as local wall-clock time, the zone
    // deciding daylight saving for that date. Text after the pattern is
    // ignored. 0 for empty text and for text that does not match the pattern.
    static long fromString(const std::string& text, const char* format);
    // The text read as wall-clock time at the given offset east of UTC.
    static long fromString(const std::string& text, const char* format, std::chrono::seconds offset);
    // The text read as UTC: reads back what toUtcString wrote, at any date.
    static long fromUtcString(const std::string& text, const char* format);

    // The local zone's offset east of UTC now, daylight saving included.
    static std::chrono::seconds utcOffset();

    // Local time with the offset in force at that date, as the desktop writes
    // times into messages: "2021-03-04T14:05:09+0100". Empty for 0.
    static std::string toIsoStringWithOffset(long when);
    // An ISO 8601 date and time, "T" or a blank between them, optional
    // fractions of a second, then an offset (Z, ±hh, ±hhmm or ±hh:mm) or none;
    // without one the text is local time, as toIsoString writes it. 0 for
    // anything else.
    static long fromIsoString(const std::string& text);
};

} // namespace kx
