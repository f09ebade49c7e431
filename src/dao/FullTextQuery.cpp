#include "dao/FullTextQuery.h"

#include <QStringList>

bool FullTextQuery::hasToken(const QString& text)
{
    for (const QChar c : text) {
        if (c.isLetterOrNumber())
            return true;
    }
    return false;
}

QString FullTextQuery::quoted(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QString FullTextQuery::allTerms(const QString& text)
{
    QStringList terms;
    int i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // A phrase up to the closing quote; an unclosed one runs to the end.
            int end = text.indexOf(QLatin1Char('"'), i + 1);
            if (end < 0)
                end = text.size();
            const QString phrase = text.mid(i + 1, end - i - 1);
            if (hasToken(phrase))
                terms << quoted(phrase);
            i = end + 1;
            continue;
        }
        int end = i;
        while (end < text.size() && !text.at(end).isSpace() && text.at(end) != QLatin1Char('"'))
            ++end;
        QString word = text.mid(i, end - i);
        bool prefix = false;
        while (word.endsWith(QLatin1Char('*'))) {
            word.chop(1);
            prefix = true;
        }
        if (hasToken(word))
            terms << quoted(word) + (prefix ? QLatin1String(" *") : QLatin1String(""));
        i = end;
    }
    return terms.join(QLatin1Char(' '));
}

QString FullTextQuery::startsWith(const QString& text)
{
    if (!hasToken(text))
        return QString();
    return quoted(text) + QLatin1String(" *");
}
