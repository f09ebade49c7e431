#pragma once

#include "json/base/UtfConverter.h"

#include <cstdarg>
#include <string>

namespace base {

bool IsStringASCII(const std::string& text);
bool IsStringASCII(const string16& text);

// Replaces the first `find` at or after `offset`; nothing happens when the
// offset is npos or not inside the text. An empty `find` inserts at the offset.
void ReplaceFirstSubstringAfterOffset(std::string* text, std::string::size_type offset, const std::string& find,
                                      const std::string& replacement);

// printf into a new string, whatever the length (up to 32 MiB; beyond that nothing).
std::string StringPrintf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void StringAppendV(std::string* text, const char* format, va_list arguments);

} // namespace base
