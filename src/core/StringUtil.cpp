/*
 * Converts, folds, splits and formats text for callers that use both std::string and QString. The
 * functions share no state and can be called in any order; case folding and the basic split are
 * delegated to StringUtils.
 */
#include "core/StringUtil.h"

#include "duvoz/duvoz/util/StringUtils.h"

#include <algorithm>
#include <cstdlib>

namespace core {

std::string StringUtil::toLower(std::string s)
{
    return StringUtils::toLowerCase(std::move(s));
}

std::string StringUtil::toUpper(std::string s)
{
    return StringUtils::toUpperCase(std::move(s));
}

std::string StringUtil::toStdString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The explicit length keeps zero bytes inside the text, where a plain C string would end.
    return std::string(utf8.constData(), size_t(utf8.size()));
}

QString StringUtil::toQString(const std::string& text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

QString StringUtil::unaccent(const QString& text)
{
    // Decomposition splits "é" into "e" and a separate accent, which the loop can then drop by its
    // category.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString result;
    result.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category != QChar::Mark_NonSpacing && category != QChar::Mark_SpacingCombining)
            result.append(c);
    }
    return result;
}

QString StringUtil::escapeForCsv(const QString& text)
{
    QString result = text;
    result.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return result;
}

// The inner quotes are doubled before the outer ones are added: a"b becomes "a""b". A null pointer
// is ignored.
void StringUtil::quoteAndEscapeForCsv(QString* text)
{
    if (!text)
        return;
    *text = QLatin1Char('"') + escapeForCsv(*text) + QLatin1Char('"');
}

std::vector<std::string> StringUtil::split(const std::string& s, char separator, bool keepEmpty)
{
    std::vector<std::string> parts = StringUtils::split(s, separator);
    if (!keepEmpty)
        parts.erase(std::remove_if(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); }),
                    parts.end());
    return parts;
}

std::string StringUtil::itoa(int value, int base)
{
    if (base < 2 || base > 16)
        return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string text;
    int rest = value;
    // Running the body at least once gives "0" for zero. Digits come out lowest first: -255 in
    // base 16 collects "ff", then the sign, and the reversal makes "-ff".
    do {
        // The remainder's magnitude keeps INT_MIN exact without negating it.
        text += digits[std::abs(rest % base)];
        rest /= base;
    } while (rest != 0);
    if (value < 0)
        text += '-';
    std::reverse(text.begin(), text.end());
    return text;
}

} // namespace core
