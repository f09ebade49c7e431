/*
 * Splits text into words with one regular expression and answers questions about them by position.
 * wordAt searches the spans that words returns and relies on their being in text order;
 * endsInWordBeingTyped and occurrencePattern work on their own, without the spans.
 */
#include "declarative/spellcheck/SpellingWords.h"

namespace SpellingWords {

namespace {

bool isLetter(QChar c)
{
    return c.isLetter();
}

bool isApostrophe(QChar c)
{
    return c == QLatin1Char('\'') || c == QChar(0x2019);
}

// An apostrophe is taken in just when word characters follow it, so "dogs'" gives the span "dogs".
const QRegularExpression& wordPattern()
{
    // Unicode properties: \w is every script's letters and digits, not ASCII only.
    static const QRegularExpression pattern(QStringLiteral("\\\\?[\\w,^]+(?:['\\x{2019}][\\w,^]+)*"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

} // namespace

QVector<Span> words(const QString& text)
{
    QVector<Span> found;
    QRegularExpressionMatchIterator it = wordPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        found.append({match.capturedStart(), match.capturedLength()});
    }
    return found;
}

Span wordAt(const QString& text, int column)
{
    Span endingHere;
    for (const Span& word : words(text)) {
        if (word.start > column)
            break;
        if (column < word.end())
            return word;
        // Remembered, not returned, because another word may start at the same column: in
        // "foo\bar" the span "foo" ends at 3 and "\bar" starts there, so column 3 gives "\bar".
        if (column == word.end())
            endingHere = word;
    }
    return endingHere;
}

bool endsInWordBeingTyped(const QString& text)
{
    if (text.isEmpty())
        return false;
    const QChar last = text.at(text.size() - 1);
    if (isLetter(last))
        return true;
    return isApostrophe(last) && text.size() > 1 && isLetter(text.at(text.size() - 2));
}

QRegularExpression occurrencePattern(const QString& word)
{
    // Without the escape, the caret of "x^2" would act as an anchor and match nothing.
    return QRegularExpression(QStringLiteral("\\b") + QRegularExpression::escape(word) +
                                  QStringLiteral("\\b"),
                              QRegularExpression::UseUnicodePropertiesOption);
}

} // namespace SpellingWords
