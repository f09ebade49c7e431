#pragma once

#include <QString>

#include <string>
#include <vector>

namespace core {

// Text helpers of the desktop core.
class StringUtil
{
public:
    // ASCII-only folding, as kxlib's helpers do.
    static std::string toLower(std::string s);
    static std::string toUpper(std::string s);

    static std::string toStdString(const QString& text);
    static QString toQString(const std::string& text);

    // Compatibility decomposition without the combining marks: Å -> A, ﬁ -> fi, ① -> 1.
    static QString unaccent(const QString& text);

    static QString escapeForCsv(const QString& text);
    static void quoteAndEscapeForCsv(QString* text);

    static std::vector<std::string> split(const std::string& s, char separator, bool keepEmpty);

    // Digits 0-9a-f; an empty string for a base outside 2..16.
    static std::string itoa(int value, int base);
};

} // namespace core
