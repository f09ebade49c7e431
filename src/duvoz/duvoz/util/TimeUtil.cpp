#include "duvoz/duvoz/util/TimeUtil.h"

#include <cstring>
#include <ctime>
#include <vector>

namespace kx {

namespace {

// strftime reports both "did not fit" and "formatted to nothing" as 0, so a
// marker character is formatted after the pattern: a result of 0 then always
// means the buffer was too small, and the buffer grows until the text fits.
// Long texts come back whole rather than cut.
std::string formatTime(const std::tm& broken, const char* pattern)
{
    if (pattern == nullptr || *pattern == '\0')
        return std::string();
    std::string marked(pattern);
    marked += '|';
    std::vector<char> buffer(128);
    for (;;) {
        const std::size_t written = std::strftime(buffer.data(), buffer.size(), marked.c_str(), &broken);
        if (written > 0)
            return std::string(buffer.data(), written - 1);
        if (buffer.size() >= (std::size_t(1) << 20))
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

// 0 is "no time" and formats as nothing.
std::string formatSeconds(long when, const char* pattern, std::tm* (*breakDown)(const std::time_t*, std::tm*))
{
    if (when == 0)
        return std::string();
    const std::time_t seconds = when;
    std::tm broken{};
    if (breakDown(&seconds, &broken) == nullptr)
        return std::string();
    return formatTime(broken, pattern);
}

// Fields a pattern does not mention read as the first day of 1900 at midnight.
bool parse(const std::string& text, const char* pattern, std::tm* broken)
{
    std::memset(broken, 0, sizeof(*broken));
    broken->tm_mday = 1;
    broken->tm_isdst = -1;
    return pattern != nullptr && ::strptime(text.c_str(), pattern, broken) != nullptr;
}

} // namespace

std::string TimeUtil::toString(long when, const char* format)
{
    return formatSeconds(when, format, &::localtime_r);
}

std::string TimeUtil::toUtcString(long when, const char* format)
{
    std::string text = formatSeconds(when, format, &::gmtime_r);
    if (!text.empty())
        text += " GMT";
    return text;
}

std::string TimeUtil::toIsoString(long when)
{
    return toString(when, "%Y-%m-%d %H:%M:%S");
}

long TimeUtil::fromString(const std::string& text, const char* format)
{
    if (text.empty())
        return 0;
    std::tm broken{};
    if (!parse(text, format, &broken))
        return 0;
    const std::time_t seconds = std::mktime(&broken);
    return seconds == static_cast<std::time_t>(-1) ? 0 : static_cast<long>(seconds);
}

long TimeUtil::fromString(const std::string& text, const char* format, std::chrono::seconds offset)
{
    if (text.empty())
        return 0;
    std::tm broken{};
    if (!parse(text, format, &broken))
        return 0;
    // timegm reads the fields as UTC whatever the local zone, so no
    // daylight-saving guess is involved; the offset then moves it.
    broken.tm_isdst = 0;
    const std::time_t seconds = ::timegm(&broken);
    if (seconds == static_cast<std::time_t>(-1))
        return 0;
    return static_cast<long>(seconds - offset.count());
}

long TimeUtil::fromUtcString(const std::string& text, const char* format)
{
    return fromString(text, format, std::chrono::seconds(0));
}

std::chrono::seconds TimeUtil::utcOffset()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr)
        return std::chrono::seconds(0);
    return std::chrono::seconds(local.tm_gmtoff);
}

std::string TimeUtil::toIsoStringWithOffset(long when)
{
    return toString(when, "%Y-%m-%dT%H:%M:%S%z");
}

namespace {

bool digitsAt(const std::string& text, std::size_t at, std::size_t count)
{
    if (at + count > text.size())
        return false;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

int numberAt(const std::string& text, std::size_t at, std::size_t count)
{
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// The offset east of UTC at the end of the text, in seconds; false when the
// rest is no offset. `hasOffset` is false for an empty rest (local time).
bool parseOffset(const std::string& rest, bool* hasOffset, long* seconds)
{
    *hasOffset = false;
    *seconds = 0;
    if (rest.empty())
        return true;
    *hasOffset = true;
    if (rest == "Z")
        return true;
    if (rest[0] != '+' && rest[0] != '-')
        return false;
    int hours = 0;
    int minutes = 0;
    if (rest.size() == 3 && digitsAt(rest, 1, 2)) {
        hours = numberAt(rest, 1, 2);
    } else if (rest.size() == 5 && digitsAt(rest, 1, 4)) {
        hours = numberAt(rest, 1, 2);
        minutes = numberAt(rest, 3, 2);
    } else if (rest.size() == 6 && rest[3] == ':' && digitsAt(rest, 1, 2) && digitsAt(rest, 4, 2)) {
        hours = numberAt(rest, 1, 2);
        minutes = numberAt(rest, 4, 2);
    } else {
        return false;
    }
    if (hours > 23 || minutes > 59)
        return false;
    *seconds = (rest[0] == '-' ? -1L : 1L) * (hours * 3600L + minutes * 60L);
    return true;
}

} // namespace

long TimeUtil::fromIsoString(const std::string& text)
{
    // yyyy-mm-dd?hh:mm:ss, with "T" or a blank at ?
    if (text.size() < 19 || !digitsAt(text, 0, 4) || text[4] != '-' || !digitsAt(text, 5, 2) ||
        text[7] != '-' || !digitsAt(text, 8, 2) || (text[10] != 'T' && text[10] != ' ') ||
        !digitsAt(text, 11, 2) || text[13] != ':' || !digitsAt(text, 14, 2) || text[16] != ':' ||
        !digitsAt(text, 17, 2))
        return 0;
    std::size_t end = 19;
    if (end < text.size() && (text[end] == '.' || text[end] == ',')) {
        ++end;
        const std::size_t digits = end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end == digits)
            return 0;
    }
    bool hasOffset = false;
    long offset = 0;
    if (!parseOffset(text.substr(end), &hasOffset, &offset))
        return 0;
    std::tm broken{};
    broken.tm_year = numberAt(text, 0, 4) - 1900;
    broken.tm_mon = numberAt(text, 5, 2) - 1;
    broken.tm_mday = numberAt(text, 8, 2);
    broken.tm_hour = numberAt(text, 11, 2);
    broken.tm_min = numberAt(text, 14, 2);
    broken.tm_sec = numberAt(text, 17, 2);
    if (broken.tm_mon > 11 || broken.tm_mday < 1 || broken.tm_mday > 31 || broken.tm_hour > 23 ||
        broken.tm_min > 59 || broken.tm_sec > 60)
        return 0;
    std::time_t seconds;
    if (hasOffset) {
        seconds = ::timegm(&broken);
        if (seconds == static_cast<std::time_t>(-1))
            return 0;
        seconds -= offset;
    } else {
        broken.tm_isdst = -1;
        seconds = std::mktime(&broken);
        if (seconds == static_cast<std::time_t>(-1))
            return 0;
    }
    return static_cast<long>(seconds);
}

} // namespace kx
