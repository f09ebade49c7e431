/*
 * Byte-based string helpers: prefix and suffix tests, searches, trimming, splitting, replacing,
 * escaping and a check for integer text. Overloads for strings and C strings mostly reduce to one
 * version that takes pointers and lengths. Case is folded for ASCII letters alone, one byte at a
 * time, so lengths and positions stay the same in folded and unfolded text. The trim functions and
 * replace edit the caller's string and return it, while the case conversions work on a copy.
 */
#include "duvoz/duvoz/util/StringUtils.h"

#include <cstring>
#include <stdexcept>

namespace {

// Folding by hand keeps the result independent of the process locale.
inline unsigned char foldLower(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // Bytes outside A to Z pass through unchanged, so accented letters in UTF-8 match only when
    // their bytes are identical.
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

inline char foldUpper(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? static_cast<char>(u - ('a' - 'A')) : c;
}

bool equalBytes(const char* a, const char* b, size_t n, StringUtils::CaseSensitivity cs)
{
    // The zero test comes first because memcmp needs valid pointers even for no bytes.
    if (cs == StringUtils::CaseSensitive)
        return n == 0 || std::memcmp(a, b, n) == 0;
    return StringUtils::compareCaseInsensitive(a, b, n) == 0;
}

inline bool isDigitIn(char c, char first, char last)
{
    return c >= first && c <= last;
}

inline bool isHexDigit(char c)
{
    return isDigitIn(c, '0', '9') || isDigitIn(c, 'a', 'f') || isDigitIn(c, 'A', 'F');
}

} // namespace

bool StringUtils::startsWith(const char* data, size_t dataLength, const char* prefix, size_t prefixLength,
                             CaseSensitivity cs)
{
    if (prefixLength > dataLength)
        return false;
    return equalBytes(data, prefix, prefixLength, cs);
}

bool StringUtils::startsWith(const std::string& s, const std::string& prefix, CaseSensitivity cs)
{
    return startsWith(s.data(), s.size(), prefix.data(), prefix.size(), cs);
}

bool StringUtils::startsWith(const std::string& s, const char* prefix, CaseSensitivity cs)
{
    // A null prefix counts as an empty one, which every string starts with.
    if (!prefix)
        return true;
    return startsWith(s.data(), s.size(), prefix, std::strlen(prefix), cs);
}

bool StringUtils::endsWith(const char* data, size_t dataLength, const char* suffix, size_t suffixLength,
                           CaseSensitivity cs)
{
    if (suffixLength > dataLength)
        return false;
    // The length check above keeps this subtraction from wrapping below zero.
    return equalBytes(data + (dataLength - suffixLength), suffix, suffixLength, cs);
}

bool StringUtils::endsWith(const std::string& s, const std::string& suffix, CaseSensitivity cs)
{
    return endsWith(s.data(), s.size(), suffix.data(), suffix.size(), cs);
}

bool StringUtils::endsWith(const std::string& s, const char* suffix, CaseSensitivity cs)
{
    if (!suffix)
        return true;
    return endsWith(s.data(), s.size(), suffix, std::strlen(suffix), cs);
}

int StringUtils::compareCaseInsensitive(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        // Bytes are compared as unsigned values after folding, so "a" against "B" gives 97 - 98 =
        // -1.
        const int diff = int(foldLower(a[i])) - int(foldLower(b[i]));
        if (diff != 0)
            return diff;
    }
    return 0;
}

int StringUtils::compareCaseInsensitive(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const int diff = int(foldLower(*a)) - int(foldLower(*b));
        // With no difference, a NUL in one string is a NUL in both, so neither is read past its
        // end. "ab" against "abc" stops at 0 - 99.
        if (diff != 0 || *a == '\0')
            return diff;
    }
}

int StringUtils::compareCaseInsensitive(const std::string& a, const std::string& b)
{
    return compareCaseInsensitive(a.c_str(), b.c_str());
}

int StringUtils::findCaseInsensitive(const std::string& haystack, const std::string& needle, size_t from,
                                     size_t count)
{
    const size_t length = haystack.size();
    // An empty search matches at the start position itself, the end of the haystack included.
    // Returning here also means that needle[0] below exists.
    if (count == 0)
        return from <= length ? int(from) : -1;
    // The needle must hold the bytes asked for; reading past it would compare garbage.
    if (count > needle.size() || count > length || length - count < from)
        return -1;
    const unsigned char first = foldLower(needle[0]);
    // The last possible start is length - count: 7 for 10 bytes and a count of 3. The check above
    // rules out a wrapped difference. Comparing the first byte here spares a call at most
    // positions that can't match.
    for (size_t p = from; p <= length - count; ++p) {
        if (foldLower(haystack[p]) == first
            && compareCaseInsensitive(haystack.data() + p + 1, needle.data() + 1, count - 1) == 0)
            return int(p);
    }
    return -1;
}

int StringUtils::findCaseInsensitive(const std::string& haystack, const std::string& needle, size_t from)
{
    return findCaseInsensitive(haystack, needle, from, needle.size());
}

bool StringUtils::containsCaseInsensitive(const std::string& haystack, const std::string& needle, size_t from)
{
    return findCaseInsensitive(haystack, needle, from) != -1;
}

bool StringUtils::containsCaseInsensitive(const std::string& haystack, const std::string& needle, size_t from,
                                          size_t count)
{
    return findCaseInsensitive(haystack, needle, from, count) != -1;
}

bool StringUtils::contains(const std::string& haystack, const std::string& needle, size_t from)
{
    return haystack.find(needle, from) != std::string::npos;
}

const char* StringUtils::strnstr(const char* buffer, const char* needle, size_t length)
{
    if (length == 0 || !needle || !buffer)
        return buffer;
    const size_t needleLength = std::strlen(needle);
    if (needleLength == 0)
        return buffer;
    // strncmp stops at the buffer's NUL, so a short buffer is never read past its end.
    for (size_t i = 0; needleLength <= length - i && buffer[i] != '\0'; ++i) {
        if (std::strncmp(buffer + i, needle, needleLength) == 0)
            return buffer + i;
    }
    return nullptr;
}

const char* StringUtils::strrstr(const char* text, const char* pattern)
{
    if (!text)
        return nullptr;
    // An empty pattern matches at its last possible place, the terminating NUL.
    if (!pattern || *pattern == '\0')
        return text + std::strlen(text);
    const char* last = nullptr;
    // Moving on by one byte rather than by the pattern's length also finds overlapping hits: "aa"
    // in "aaa" is found last at index 1.
    for (const char* hit = std::strstr(text, pattern); hit; hit = std::strstr(hit + 1, pattern))
        last = hit;
    return last;
}

std::string StringUtils::left(const std::string& s, int n)
{
    // A negative count asks for the whole string.
    if (n < 0 || size_t(n) >= s.size())
        return s;
    return s.substr(0, size_t(n));
}

int StringUtils::indexOf(const std::string& s, char ch, int from)
{
    if (from < 0 || size_t(from) >= s.size())
        return -1;
    const size_t at = s.find(ch, size_t(from));
    return at == std::string::npos ? -1 : int(at);
}

std::string StringUtils::extractRegion(const std::string& s, size_t start, size_t end)
{
    if (start > s.size())
        throw std::out_of_range("extractRegion");
    // An end at or before the start gives an empty string, and substr clips an end beyond the
    // string. A start equal to the size is still valid.
    return s.substr(start, end > start ? end - start : 0);
}

int StringUtils::convertToInt(const std::string& s)
{
    // Reads a leading decimal number and ignores what follows, so "12ab" gives 12. Throws
    // std::invalid_argument without digits and std::out_of_range when the number doesn't fit an
    // int.
    return std::stoi(s);
}

std::string StringUtils::toUpperCase(std::string s)
{
    for (char& c : s)
        c = foldUpper(c);
    return s;
}

std::string StringUtils::toLowerCase(std::string s)
{
    for (char& c : s)
        c = char(foldLower(c));
    return s;
}

std::vector<std::string> StringUtils::split(const std::string& s, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at = s.find(separator); at != std::string::npos; at = s.find(separator, start)) {
        parts.emplace_back(s, start, at - start);
        start = at + 1;
    }
    // Empty parts between separators are kept, but one at the very end is not: "a,,b," gives "a",
    // "" and "b", and an empty string gives no parts.
    if (start < s.size())
        parts.emplace_back(s, start);
    return parts;
}

std::string& StringUtils::ltrim(std::string& s)
{
    size_t i = 0;
    while (i < s.size() && isSpace(s[i]))
        ++i;
    s.erase(0, i);
    return s;
}

std::string& StringUtils::rtrim(std::string& s)
{
    size_t n = s.size();
    while (n > 0 && isSpace(s[n - 1]))
        --n;
    s.erase(n);
    return s;
}

std::string& StringUtils::trim(std::string& s)
{
    // Trimming the right end first leaves fewer characters to move when the left end is erased.
    return ltrim(rtrim(s));
}

std::string& StringUtils::replace(std::string& s, const std::string& from, const std::string& to)
{
    // An empty search text would match at the same place again and again, and the loop would not
    // end.
    if (from.empty())
        return s;
    std::string result;
    size_t start = 0;
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, start)) {
        if (result.empty())
            result.reserve(s.size());
        result.append(s, start, at - start).append(to);
        // The search resumes after the match in the source, so inserted text is not searched
        // again: "a" replaced by "aa" turns "aa" into "aaaa".
        start = at + from.size();
    }
    // Each match moves start forward by at least one, so zero means that nothing matched.
    if (start == 0)
        return s;
    result.append(s, start, std::string::npos);
    s.swap(result);
    return s;
}

std::string StringUtils::join(const std::vector<std::string>& parts, const std::string& separator)
{
    std::string result;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            result += separator;
        result += parts[i];
    }
    return result;
}

std::string StringUtils::escapeChar(char c)
{
    static const char special[] = ".|*?+(){}[]^$\\";
    // strchr also finds the terminating NUL of the list, so without the first test a NUL character
    // would be escaped.
    if (c != '\0' && std::strchr(special, c))
        return std::string{'\\', c};
    return std::string(1, c);
}

std::string StringUtils::escapeString(const std::string& s)
{
    std::string result;
    result.reserve(s.size());
    for (char c : s)
        result += escapeChar(c);
    return result;
}

std::vector<std::string> StringUtils::escapeStrings(const std::vector<std::string>& list)
{
    std::vector<std::string> result;
    result.reserve(list.size());
    for (const std::string& s : list)
        result.push_back(escapeString(s));
    return result;
}

// Accepts integers written as in C, after optional leading space and one sign: decimal, octal with
// a leading 0, or hexadecimal with 0x. Checks the form only, not whether the value fits a type.
bool StringUtils::isAnInteger(const std::string& s)
{
    size_t i = 0;
    const size_t n = s.size();
    while (i < n && isSpace(s[i]))
        ++i;
    if (i < n && (s[i] == '+' || s[i] == '-'))
        ++i;
    if (i == n)
        return false;
    auto allFrom = [&](size_t from, auto accept) {
        for (size_t k = from; k < n; ++k) {
            if (!accept(s[k]))
                return false;
        }
        return true;
    };
    if (isDigitIn(s[i], '1', '9'))
        return allFrom(i + 1, [](char c) { return isDigitIn(c, '0', '9'); });
    if (s[i] != '0')
        return false;
    // At least one digit must follow the prefix: "0x1F" passes and "0x" does not.
    if (i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X'))
        return i + 2 < n && allFrom(i + 2, isHexDigit);
    // A lone "0" passes because no digits are left to check; "017" passes as octal, and "08"
    // fails.
    return allFrom(i + 1, [](char c) { return isDigitIn(c, '0', '7'); });
}
