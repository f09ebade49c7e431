#pragma once

#include <string>

namespace base {

// 16-bit text: UTF-16 code units; the JSON reader counts positions in them.
using string16 = std::u16string;

std::string UTF16ToUTF8(const string16& text);
string16 UTF8ToUTF16(const std::string& text);

} // namespace base

// Conversions that never fail: malformed UTF-8 and unpaired surrogates become
// U+FFFD. NUL bytes and units are converted like any other.
class UtfConverter
{
public:
    static std::string ToUtf8(const base::string16& text);
    static base::string16 FromUtf8(const std::string& text);
};
