/*
 * Splits a search text into terms and writes each as a quoted FTS5 string. Both query forms go
 * through terms and then term, so what a caller sees from terms is what the query holds. Pieces
 * without a letter or digit are dropped while splitting.
 */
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
    // FTS5 reads a doubled quote inside a string as one quote character: a"b becomes "a""b".
    out.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QVector<FullTextQuery::Term> FullTextQuery::terms(const QString& text, bool startsWith)
{
    QVector<Term> terms;
    if (startsWith) {
        if (hasToken(text))
            terms.append({text, true});
        return terms;
    }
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
                terms.append({phrase, false});
            // After an unclosed phrase this is one past the size, which ends the loop.
            i = end + 1;
            continue;
        }
        int end = i;
        while (end < text.size() && !text.at(end).isSpace() && text.at(end) != QLatin1Char('"'))
            ++end;
        // A quote ends a word as a blank does, so ab"c d" gives the word ab and the phrase c d.
        QString word = text.mid(i, end - i);
        bool prefix = false;
        // All trailing stars go, so ab** is ab as a prefix; a lone * leaves nothing and is dropped
        // below.
        while (word.endsWith(QLatin1Char('*'))) {
            word.chop(1);
            prefix = true;
        }
        if (hasToken(word))
            terms.append({word, prefix});
        i = end;
    }
    return terms;
}

QString FullTextQuery::term(const Term& term)
{
    return quoted(term.text) + (term.prefix ? QLatin1String(" *") : QLatin1String(""));
}

QString FullTextQuery::allTerms(const QString& text)
{
    QStringList query;
    for (const Term& t : terms(text, false))
        query << term(t);
    return query.join(QLatin1Char(' '));
}

QString FullTextQuery::startsWith(const QString& text)
{
    const QVector<Term> all = terms(text, true);
    return all.isEmpty() ? QString() : term(all.first());
}
