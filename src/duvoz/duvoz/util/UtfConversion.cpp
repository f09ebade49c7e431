#include "duvoz/duvoz/util/UtfConversion.h"

#include <QString>

#include <algorithm>
#include <cstring>

namespace kx {

std::string utf16ToUtf8(const char16_t* text, size_t length)
{
    QString utf16 = QString::fromUtf16(text, int(length));
    // Qt's encoder writes '?' for an unpaired surrogate; the replacement character says what happened.
    for (int i = 0; i < utf16.size(); ++i) {
        const QChar c = utf16.at(i);
        if (c.isHighSurrogate() && i + 1 < utf16.size() && utf16.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            utf16[i] = QChar(QChar::ReplacementCharacter);
    }
    const QByteArray utf8 = utf16.toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

std::u16string utf8ToUtf16(const char* text, size_t length)
{
    const QString utf16 = QString::fromUtf8(text, int(length));
    return std::u16string(reinterpret_cast<const char16_t*>(utf16.utf16()), size_t(utf16.size()));
}

std::string firstCodePoint(const std::string& text)
{
    if (text.empty())
        return std::string();
    // A code point takes at most four bytes; Qt's decoder turns a malformed
    // sequence into U+FFFD.
    const QString decoded = QString::fromUtf8(text.data(), int(std::min<size_t>(text.size(), 4)));
    const int units =
        decoded.size() > 1 && decoded.at(0).isHighSurrogate() && decoded.at(1).isLowSurrogate() ? 2 : 1;
    return utf16ToUtf8(reinterpret_cast<const char16_t*>(decoded.utf16()), size_t(units));
}

std::string convertFromUtf16ToUtf8(const std::u16string& text)
{
    return utf16ToUtf8(text.c_str(), std::char_traits<char16_t>::length(text.c_str()));
}

std::u16string convertFromUtf8ToUtf16(const std::string& text)
{
    return utf8ToUtf16(text.c_str(), std::strlen(text.c_str()));
}

std::string webPasswordBytes(const std::string& utf8)
{
    const QString text = QString::fromUtf8(utf8.data(), int(utf8.size()));
    for (const QChar c : text) {
        // Malformed input reads as U+FFFD and so keeps its bytes as given.
        if (c.unicode() > 0xFF)
            return utf8;
    }
    const QByteArray latin1 = text.toLatin1();
    return std::string(latin1.constData(), size_t(latin1.size()));
}

} // namespace kx
