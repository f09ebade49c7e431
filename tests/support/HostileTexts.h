#pragma once

#include "emoji/Emoticon.h"

#include <QString>
#include <QStringList>

namespace kivo::test {

// A marker as a peer's client may put it into its text.
inline QString emojiMarker(const QString& code)
{
    return KIVO_EMOTICON_MARKER + code + QLatin1Char('}');
}

// Texts a peer or a server may send that mean something as markup: plainly,
// and spelled in every code the emoji rewrites read (a marker of the
// character, with a text-presentation selector, in lower case). Each must be
// shown as written.
inline QStringList hostileTexts()
{
    const auto m = [](const char* code) { return emojiMarker(QLatin1String(code)); };
    return {
        QStringLiteral("<b>bold</b> & <script>window.pwned=1</script>"),
        QStringLiteral("hello ") + m("3C") + QStringLiteral("img src=x onerror=window.pwned=1") + m("3E"),
        m("3C") + QStringLiteral("b") + m("3E") + QStringLiteral("bold") + m("3C") + QStringLiteral("/b") + m("3E"),
        m("3C-FE0E") + QStringLiteral("script") + m("3e-fe0e") + QStringLiteral("window.pwned=1"),
        m("3c") + QStringLiteral("script") + m("3E") + m("26") + m("22") + m("27"),
        m("26") + QStringLiteral("lt;b") + m("26") + QStringLiteral("gt;"),
        m("3C-1F600") + QStringLiteral("i") + m("3E-200D"),
    };
}

} // namespace kivo::test
