/*
 * Provides ASCII tests, a single substring replacement and printf-style formatting into
 * std::string. StringPrintf wraps its arguments in a va_list and leaves the work to StringAppendV,
 * which tries a stack buffer first and moves to the heap only for longer results.
 */
#include "json/base/StringFunctions.h"

#include <cerrno>
#include <cstdio>
#include <vector>

namespace base {

bool IsStringASCII(const std::string& text)
{
    for (const char c : text) {
        // Plain char may be signed, in which case bytes from 0x80 up would be negative and pass
        // the test without this cast.
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

bool IsStringASCII(const string16& text)
{
    for (const char16_t c : text) {
        if (c > 0x7f)
            return false;
    }
    return true;
}

void ReplaceFirstSubstringAfterOffset(std::string* text, std::string::size_type offset, const std::string& find,
                                      const std::string& replacement)
{
    if (!text || offset == std::string::npos || offset >= text->size())
        return;
    // In "a.b.c" with offset 2, a search for "." finds the one at 3 and leaves the first alone.
    const std::string::size_type at = text->find(find, offset);
    if (at != std::string::npos)
        text->replace(at, find.size(), replacement);
}

void StringAppendV(std::string* text, const char* format, va_list arguments)
{
    constexpr size_t maxSize = 32 * 1024 * 1024;
    char stackBuffer[1024];

    // vsnprintf uses up the list it is given, so every attempt works on a fresh copy and the
    // caller's list stays usable for the next.
    va_list copy;
    va_copy(copy, arguments);
    errno = 0;
    int result = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, copy);
    va_end(copy);
    if (result >= 0 && size_t(result) < sizeof stackBuffer) {
        text->append(stackBuffer, size_t(result));
        return;
    }

    size_t size = sizeof stackBuffer;
    for (;;) {
        // A negative result with errno set is a real error and leaves the text unchanged; without
        // errno it is taken as a buffer too small, and the size doubles.
        if (result < 0) {
            if (errno != 0)
                return;
            size *= 2;
        } else {
            // The result excludes the terminating NUL: 3000 characters need 3001 bytes, and the
            // next attempt then fits.
            size = size_t(result) + 1;
        }
        if (size > maxSize)
            return;
        std::vector<char> buffer(size, '\0');
        va_copy(copy, arguments);
        result = std::vsnprintf(buffer.data(), size, format, copy);
        va_end(copy);
        if (result >= 0 && size_t(result) < size) {
            text->append(buffer.data(), size_t(result));
            return;
        }
    }
}

std::string StringPrintf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string result;
    StringAppendV(&result, format, arguments);
    va_end(arguments);
    return result;
}

} // namespace base
