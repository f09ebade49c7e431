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

} // namespace kx
