/*
 * Passes text to the kx conversion functions with explicit lengths, so a NUL inside the text does
 * not end it; the base functions forward to the class.
 */
#include "json/base/UtfConverter.h"

#include "duvoz/duvoz/util/UtfConversion.h"

std::string UtfConverter::ToUtf8(const base::string16& text)
{
    return kx::utf16ToUtf8(text.data(), text.size());
}

base::string16 UtfConverter::FromUtf8(const std::string& text)
{
    return kx::utf8ToUtf16(text.data(), text.size());
}

namespace base {

std::string UTF16ToUTF8(const string16& text)
{
    return UtfConverter::ToUtf8(text);
}

string16 UTF8ToUTF16(const std::string& text)
{
    return UtfConverter::FromUtf8(text);
}

} // namespace base
