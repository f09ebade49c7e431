#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Byte-string helpers of kxlib. Texts are UTF-8 in std::string; case folding
// touches the ASCII letters only, so multi-byte characters compare as bytes.
class StringUtils
{
public:
    enum CaseSensitivity : int { CaseSensitive = 0, CaseInsensitive = 1 };

    static bool startsWith(const char* data, size_t dataLength, const char* prefix, size_t prefixLength,
                           CaseSensitivity cs = CaseSensitive);
    static bool startsWith(const std::string& s, const std::string& prefix, CaseSensitivity cs = CaseSensitive);
    // A null prefix counts as empty.
    static bool startsWith(const std::string& s, const char* prefix, CaseSensitivity cs = CaseSensitive);
    static bool endsWith(const char* data, size_t dataLength, const char* suffix, size_t suffixLength,
                         CaseSensitivity cs = CaseSensitive);
    static bool endsWith(const std::string& s, const std::string& suffix, CaseSensitivity cs = CaseSensitive);
    static bool endsWith(const std::string& s, const char* suffix, CaseSensitivity cs = CaseSensitive);

    // Compares exactly n folded byte pairs, NUL bytes included.
    static int compareCaseInsensitive(const char* a, const char* b, size_t n);
    static int compareCaseInsensitive(const char* a, const char* b);
    static int compareCaseInsensitive(const std::string& a, const std::string& b);

    // Index of the first match of the needle's first `count` bytes at or after `from`, or -1.
    static int findCaseInsensitive(const std::string& haystack, const std::string& needle, size_t from,
                                   size_t count);
    static int findCaseInsensitive(const std::string& haystack, const std::string& needle, size_t from = 0);
    static bool containsCaseInsensitive(const std::string& haystack, const std::string& needle, size_t from = 0);
    static bool containsCaseInsensitive(const std::string& haystack, const std::string& needle, size_t from,
                                        size_t count);
    static bool contains(const std::string& haystack, const std::string& needle, size_t from = 0);

    // First occurrence of the needle lying wholly inside the first `length` bytes; null when none.
    static const char* strnstr(const char* buffer, const char* needle, size_t length);
    // Last (possibly overlapping) occurrence; an empty pattern gives the terminating NUL.
    static const char* strrstr(const char* text, const char* pattern);

    // The first n bytes; any negative n, or n at least the length, gives the whole string.
    static std::string left(const std::string& s, int n);
    static int indexOf(const std::string& s, char ch, int from = 0);
    // Bytes [start, end) cut at the end of s; throws std::out_of_range when start is past the end.
    static std::string extractRegion(const std::string& s, size_t start, size_t end);
    // std::stoi: throws std::invalid_argument or std::out_of_range.
    static int convertToInt(const std::string& s);

    static std::string toUpperCase(std::string s);
    static std::string toLowerCase(std::string s);

    // A trailing separator gives no empty last part; an empty text gives no parts.
    static std::vector<std::string> split(const std::string& s, char separator);

    static std::string& ltrim(std::string& s);
    static std::string& rtrim(std::string& s);
    static std::string& trim(std::string& s);

    // Replaces left to right without searching replaced text again. An empty
    // search text matches nothing, so the string is left as it is.
    static std::string& replace(std::string& s, const std::string& from, const std::string& to);
    // An empty list gives an empty string.
    static std::string join(const std::vector<std::string>& parts, const std::string& separator);

    // Escapes the characters that are special in regular expressions.
    static std::string escapeChar(char c);
    static std::string escapeString(const std::string& s);
    static std::vector<std::string> escapeStrings(const std::vector<std::string>& list);

    // Whole-text match of \s*[+-]?([1-9][0-9]*|0[0-7]*|0[xX][0-9a-fA-F]+).
    static bool isAnInteger(const std::string& s);

    // White space as the classic "C" locale has it.
    static bool isSpace(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
};
