#include "debug/json/JsonSyntaxHighlighter.h"

#include <QRegExp>
#include <QTextDocument>

namespace {

// Every expression but the punctuation and the number is minimal: a name or a
// string ends at its first closing quote, a placeholder at its first brace.
QRegExp minimalExpression(const char* pattern)
{
    QRegExp expression{QLatin1String(pattern)};
    expression.setMinimal(true);
    return expression;
}

} // namespace

JsonSyntaxHighlighter::JsonSyntaxHighlighter(QTextDocument* document) : QSyntaxHighlighter(document)
{
    m_punctuationFormat.setForeground(QColor(Qt::black));
    m_memberNameFormat.setForeground(QColor(0x80, 0x00, 0x80));
    m_stringValueFormat.setForeground(stringColor());
    m_keywordFormat.setForeground(booleanColor());
    m_numberFormat.setForeground(numberColor());
    // Placeholders stand out as white on the colour of what they stand in.
    m_placeholderFormat.setForeground(QColor(Qt::white));
    m_placeholderFormat.setBackground(m_stringValueFormat.foreground());
    m_hashPlaceholderFormat.setForeground(QColor(Qt::white));
    m_hashPlaceholderFormat.setBackground(m_memberNameFormat.foreground());
}

JsonSyntaxHighlighter::~JsonSyntaxHighlighter() = default;

QColor JsonSyntaxHighlighter::stringColor()
{
    return QColor(Qt::darkGreen);
}

QColor JsonSyntaxHighlighter::valueColor()
{
    return QColor(Qt::darkGreen);
}

QColor JsonSyntaxHighlighter::numberColor()
{
    return QColor(0x00, 0x00, 0x80);
}

QColor JsonSyntaxHighlighter::booleanColor()
{
    return QColor(0x80, 0x80, 0x00);
}

QColor JsonSyntaxHighlighter::foundBackgroundColor()
{
    return QColor(Qt::yellow);
}

void JsonSyntaxHighlighter::highlightBlock(const QString& text)
{
    static const QRegExp punctuation(QLatin1String("(\\{|\\}|\\[|\\]|\\:|\\,)"));
    static const QRegExp keyword = minimalExpression("\\b(true|false|null)\\b");
    static const QRegExp memberName = minimalExpression("\".*\" *\\:");
    static const QRegExp stringValue = minimalExpression("\\: *\".*\"");
    // Greedy, unlike the others: a minimal match would end after the first
    // digit and leave the rest of the number uncoloured.
    static const QRegExp number(QLatin1String("\\: *\\d+(\\.\\d+)?"));
    static const QRegExp placeholder = minimalExpression("\\$\\{[^#][a-zA-Z].*\\}");
    static const QRegExp hashPlaceholder = minimalExpression("\\$\\{#[a-zA-Z].*\\}");

    QString line = text;
    // Later formats replace earlier ones where they overlap.
    setFormatForExpression(line, m_punctuationFormat, punctuation, 0, 0);
    // An escaped quote must neither open nor close a string; two blanks keep
    // every position where it was.
    line.replace(QLatin1String("\\\""), QLatin1String("  "));
    setFormatForExpression(line, m_keywordFormat, keyword, 0, 0);
    setFormatForExpression(line, m_memberNameFormat, memberName, 0, -1);
    setFormatForExpression(line, m_stringValueFormat, stringValue, 1, -1);
    setFormatForExpression(line, m_numberFormat, number, 1, -1);
    setFormatForExpression(line, m_placeholderFormat, placeholder, 0, 0);
    setFormatForExpression(line, m_hashPlaceholderFormat, hashPlaceholder, 0, 0);
}

void JsonSyntaxHighlighter::setFormatForExpression(const QString& text, const QTextCharFormat& format,
                                                   const QRegExp& expression, int startOffset, int lengthOffset)
{
    // QRegExp keeps its last match inside: a copy, so the shared expressions stay const.
    QRegExp matcher(expression);
    int position = matcher.indexIn(text, 0);
    while (position >= 0) {
        const int length = matcher.matchedLength();
        setFormat(position + startOffset, length + lengthOffset, format);
        // None of the expressions matches nothing, but a step forward keeps
        // the loop finite whatever they become.
        position = matcher.indexIn(text, position + qMax(length, 1));
    }
}
